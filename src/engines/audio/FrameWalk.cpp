#include "engines/audio/FrameWalk.h"

#include "engines/audio/StagedAudio.h"

#include <QByteArray>

#include <algorithm>

namespace mirvo::engines {

std::optional<FrameHeader> frameHeaderAt(const unsigned char* h, bool mp3)
{
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return std::nullopt;
    FrameHeader f;
    if (mp3) {
        static constexpr int bitrates[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                                                {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
        static constexpr int rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
        const int version = h[1] >> 3 & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int layer = h[1] >> 1 & 3;   // 1: layer III
        const int bitrate = h[2] >> 4, rate = h[2] >> 2 & 3;
        if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || rate == 3)
            return std::nullopt;
        const bool one = version == 3;
        f.rate = rates[version][rate];
        f.samples = one ? 1152 : 576;
        const int slots = (one ? 144000 : 72000) * bitrates[one ? 0 : 1][bitrate];
        f.bytes = slots / f.rate + (h[2] >> 1 & 1);
        f.oneSize = slots % f.rate == 0;
        f.rateIndex = version << 2 | rate;
        return f;
    }
    static constexpr int rates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000,
                                      7350, 0, 0, 0};
    if ((h[1] & 0xf6) != 0xf0)
        return std::nullopt;
    f.bytes = (h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5;
    f.samples = 1024 * ((h[6] & 3) + 1);
    f.rateIndex = h[2] >> 2 & 0xf;
    f.rate = rates[f.rateIndex];
    if (f.bytes < 7 || f.rate == 0)
        return std::nullopt;
    return f;
}

std::optional<double> mp3HeaderSeconds(StagedInput& input, qint64 offset)
{
    const auto bytes = input.peek(offset, 64);
    if (!bytes || bytes->size() < 64)
        return std::nullopt;
    const auto* h = reinterpret_cast<const unsigned char*>(bytes->constData());
    const auto frame = frameHeaderAt(h, true);
    if (!frame)
        return std::nullopt;
    const auto be32 = [&](int at) { return quint32(h[at]) << 24 | quint32(h[at + 1]) << 16 | quint32(h[at + 2]) << 8 | h[at + 3]; };
    const bool one = frame->samples == 1152, mono = (h[3] >> 6) == 3;
    const int xing = 4 + (one ? (mono ? 17 : 32) : (mono ? 9 : 17));
    quint32 frames = 0;
    if ((bytes->mid(xing, 4) == "Xing" || bytes->mid(xing, 4) == "Info") && (be32(xing + 4) & 1))
        frames = be32(xing + 8);
    else if (bytes->mid(36, 4) == "VBRI")
        frames = be32(36 + 14);
    if (frames == 0)
        return std::nullopt;
    return double(frames) * frame->samples / frame->rate;
}

namespace {

// Frames of one size, none padded, nothing between them, to the end of the file (less an ID3v1 tag): the frame
// of a time is found by bytes alone. Checked at the frame asked for, its neighbours and spaced frames before it;
// anything else (padding, another bit rate, a tag or a second recording between) leaves it to the walk.
std::optional<FrameLanding> landByBytes(StagedInput& input, qint64 offset, double seconds, bool mp3)
{
    if (!mp3 || input.size() <= offset)
        return std::nullopt;
    const auto first = input.peek(offset, 4);
    if (!first || first->size() < 4)
        return std::nullopt;
    const auto* h = reinterpret_cast<const unsigned char*>(first->constData());
    const auto frame = frameHeaderAt(h, true);
    // The padding bit set, or a size a frame's bit rate does not give whole, means frames of two sizes.
    if (!frame || !frame->oneSize || (h[2] & 2))
        return std::nullopt;
    qint64 end = input.size();
    if (const auto tail = input.peek(end - 128, 3); tail && *tail == "TAG")
        end -= 128;
    const qint64 frames = (end - offset) / frame->bytes;
    if ((end - offset) % frame->bytes != 0 || frames < 2)
        return std::nullopt;
    const qint64 target = std::clamp<qint64>(qint64(seconds * frame->rate) / frame->samples, 0, frames - 1);
    const auto sameAt = [&](qint64 index) {
        const auto bytes = input.peek(offset + index * frame->bytes, 3);
        return bytes && bytes->size() == 3 && bytes->at(0) == first->at(0) && bytes->at(1) == first->at(1)
            && bytes->at(2) == first->at(2);
    };
    constexpr int spaced = 64;
    for (int i = 1; i <= spaced; ++i) {
        if (!sameAt(frames * i / (spaced + 1)))
            return std::nullopt;
    }
    for (qint64 index : {target - 1, target, target + 1, frames - 1}) {
        if (index >= 0 && index < frames && !sameAt(index))
            return std::nullopt;
    }
    return FrameLanding{offset + target * frame->bytes, target * frame->samples, frame->rate, frame->rateIndex};
}

} // namespace

std::optional<FrameLanding> walkFrames(StagedInput& input, qint64 offset, double seconds, bool mp3, std::stop_token stop)
{
    if (auto landing = landByBytes(input, offset, seconds, mp3))
        return landing;

    // A megabyte of the file at a time.
    constexpr qint64 chunk = 1 << 20;
    QByteArray bytes;
    qint64 bytesAt = 0;
    std::optional<FrameLanding> landing;
    qint64 samples = 0;
    for (;;) {
        if (stop.stop_requested())
            return std::nullopt;
        if (offset + 7 > bytesAt + bytes.size()) {
            auto more = input.peek(offset, chunk);
            if (!more)
                return std::nullopt;
            if (more->size() < 7) // the end of the file: the time lies past the last frame
                return landing;
            bytes = std::move(*more);
            bytesAt = offset;
        }
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.constData()) + (offset - bytesAt);
        const auto frame = frameHeaderAt(h, mp3);
        if (!frame) {
            // A tag between two frames is passed by its size; anything else ends the walk.
            const qint64 tag = input.inlineTagAt(offset);
            if (tag == 0)
                return std::nullopt;
            offset += tag;
            continue;
        }
        if (landing && frame->rateIndex != landing->rateIndex)
            return std::nullopt;
        if (!landing)
            landing = FrameLanding{offset, 0, frame->rate, frame->rateIndex};
        if (double(samples + frame->samples) / frame->rate > seconds)
            return landing;
        samples += frame->samples;
        offset += frame->bytes;
        landing->offset = offset;
        landing->samples = samples;
    }
}

} // namespace mirvo::engines
