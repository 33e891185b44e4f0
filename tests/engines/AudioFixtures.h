#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include <sys/resource.h>

namespace mirvo::test {

enum class WavSamples { Int16, Float32, Float64 };

// A RIFF WAV header as a writer put it, however implausible its fields (a rate of 0 or 1 Hz, no channels,
// more data than follows).
inline QByteArray wavHeader(quint32 rate, quint16 channels, WavSamples kind, quint32 dataBytes)
{
    const quint16 bytesPerSample = kind == WavSamples::Int16 ? 2 : kind == WavSamples::Float32 ? 4 : 8;
    QByteArray out;
    auto u16 = [&](quint16 v) { out.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 2); };
    auto u32 = [&](quint32 v) { out.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 4); };
    out.append("RIFF");
    u32(36 + dataBytes);
    out.append("WAVEfmt ");
    u32(16);
    u16(kind == WavSamples::Int16 ? 1 : 3);
    u16(channels);
    u32(rate);
    u32(rate * channels * bytesPerSample);
    u16(quint16(channels * bytesPerSample));
    u16(quint16(bytesPerSample * 8));
    out.append("data");
    u32(dataBytes);
    return out;
}

// Writes interleaved samples as a RIFF WAV file (PCM 16-bit or IEEE float).
inline bool writeWav(const QString& path, int rate, int channels, WavSamples kind, const std::vector<float>& interleaved)
{
    const int bytesPerSample = kind == WavSamples::Int16 ? 2 : kind == WavSamples::Float32 ? 4 : 8;
    QByteArray out = wavHeader(quint32(rate), quint16(channels), kind, quint32(interleaved.size() * size_t(bytesPerSample)));
    for (float s : interleaved) {
        if (kind == WavSamples::Int16) {
            const auto v = qint16(std::lround(std::clamp(s, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
            out.append(reinterpret_cast<const char*>(&v), 2);
        } else if (kind == WavSamples::Float32) {
            out.append(reinterpret_cast<const char*>(&s), 4);
        } else {
            const double d = s;
            out.append(reinterpret_cast<const char*>(&d), 8);
        }
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

// frames x channels interleaved samples of f(time in seconds, channel).
inline std::vector<float> synthesize(int rate, int channels, double seconds, const std::function<float(double, int)>& f)
{
    const auto frames = size_t(std::llround(seconds * rate));
    std::vector<float> samples(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * size_t(channels) + size_t(c)] = f(double(i) / rate, c);
    return samples;
}

// Runs the ffmpeg tool quietly; true when it succeeded within timeoutMs.
inline bool runFfmpeg(const QStringList& arguments, QString* errors = nullptr, int timeoutMs = 120000)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                        QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                        QStringLiteral("-y")}
                                                + arguments);
    if (!process.waitForFinished(timeoutMs))
        return false;
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A tone whose pitch steps every second and never comes back within `seconds` (the pitch of second k is
// 200 + 10 * (97k mod 181) Hz, 181 being prime), with no jump in phase: any window of the audio differs from
// any other, so a window read from the wrong place shows.
inline std::function<float(double, int)> steppedTone(double seconds, float amplitude = 0.5f)
{
    auto phase = std::make_shared<std::vector<double>>(size_t(std::ceil(seconds)) + 2);
    const auto pitch = [](size_t k) { return 200.0 + 10.0 * double(k * 97 % 181); };
    for (size_t k = 1; k < phase->size(); ++k)
        (*phase)[k] = std::fmod((*phase)[k - 1] + pitch(k - 1), 1.0);
    return [phase, pitch, amplitude](double t, int) {
        const auto k = std::min(size_t(t), phase->size() - 1);
        return float(amplitude * std::sin(2 * std::numbers::pi * ((*phase)[k] + pitch(k) * (t - double(k)))));
    };
}
// The pitch of steppedTone's second k.
inline double steppedPitch(size_t k) { return 200.0 + 10.0 * double(k * 97 % 181); }

// The largest difference between count samples of a from aFirst and of b from bFirst, leaving out edge
// samples at either end (a resampler started afresh at a window's edges differs there); where at.
inline float largestDifference(const std::vector<float>& a, size_t aFirst, const std::vector<float>& b, size_t bFirst,
                               size_t count, size_t edge = 160, size_t* at = nullptr)
{
    float worst = 0;
    for (size_t i = edge; i + edge < count; ++i) {
        const float d = std::abs(a[aFirst + i] - b[bFirst + i]);
        if (!(d <= worst)) { // NaN counts as worst
            worst = d;
            if (at)
                *at = i;
        }
    }
    return worst;
}

// The root mean square of count samples from first.
inline double rms(const std::vector<float>& samples, size_t first, size_t count)
{
    double sum = 0;
    for (size_t i = first; i < first + count && i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

// An ID3v2.3 tag of one private frame, as a large cover picture would be.
inline QByteArray id3PrivTag(qint64 payloadBytes)
{
    const QByteArray payload = QByteArray("owner", 6) + QByteArray(payloadBytes, '\x5a');
    QByteArray frame = "PRIV" + QByteArray(4, '\0') + QByteArray(2, '\0') + payload;
    qToBigEndian(quint32(payload.size()), frame.data() + 4);
    const auto size = quint32(frame.size());
    const char header[] = {'I', 'D', '3', 3, 0, 0, char(size >> 21 & 0x7f), char(size >> 14 & 0x7f),
                           char(size >> 7 & 0x7f), char(size & 0x7f)};
    return QByteArray(header, 10) + frame;
}

// An ID3v2.4 tag of `count` compressed pictures, each `bytes` of one colour once inflated: a few kilobytes
// on disk each.
inline QByteArray id3CompressedPicturesTag(int count, qsizetype bytes)
{
    QByteArray tag;
    const auto syncsafe = [](quint32 v) {
        const char b[] = {char(v >> 21 & 0x7f), char(v >> 14 & 0x7f), char(v >> 7 & 0x7f), char(v & 0x7f)};
        return QByteArray(b, 4);
    };
    const QByteArray picture = QByteArray("\0image/png\0\x03\0", 13) + QByteArray(bytes, '\0');
    const QByteArray packed = qCompress(picture, 9).mid(4); // a zlib stream
    for (int i = 0; i < count; ++i) {
        const QByteArray body = syncsafe(quint32(picture.size())) + packed;
        tag += "APIC" + syncsafe(quint32(body.size())) + QByteArray("\0\x09", 2) + body;
    }
    return QByteArray("ID3\x04\0\0", 6) + syncsafe(quint32(tag.size())) + tag;
}

// Recomputes the checksum of the Ogg page at page after its header was changed; false where no whole page is there.
inline bool resealOggPage(QByteArray& bytes, qsizetype page)
{
    if (page + 27 > bytes.size() || bytes.mid(page, 4) != "OggS")
        return false;
    const int segments = quint8(bytes[page + 26]);
    qsizetype size = 27 + segments;
    for (int i = 0; i < segments && page + 27 + i < bytes.size(); ++i)
        size += quint8(bytes[page + 27 + i]);
    if (page + size > bytes.size())
        return false;
    qToLittleEndian<quint32>(0, bytes.data() + page + 22);
    quint32 crc = 0;
    for (qsizetype i = page; i < page + size; ++i) {
        crc ^= quint32(quint8(bytes[i])) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
    }
    qToLittleEndian(crc, bytes.data() + page + 22);
    return true;
}

// An Ogg stream as a recorder that joined it mid-stream saves it: its pages up to the end of its `headerPackets`
// header packets, then its pages from the first that starts a packet and tells a granule at or past `from`, their
// granules as they were. Empty where bytes holds no such pages.
inline QByteArray oggFromGranule(const QByteArray& bytes, qint64 from, int headerPackets)
{
    QByteArray kept;
    int packets = 0;
    bool joined = false;
    for (qsizetype page = 0; page + 27 <= bytes.size();) {
        if (bytes.mid(page, 4) != "OggS")
            return {};
        const int segments = quint8(bytes[page + 26]);
        qsizetype size = 27 + segments;
        int ends = 0;
        for (int i = 0; i < segments && page + 27 + i < bytes.size(); ++i) {
            size += quint8(bytes[page + 27 + i]);
            ends += quint8(bytes[page + 27 + i]) < 255;
        }
        const auto granule = qFromLittleEndian<qint64>(bytes.constData() + page + 6);
        const bool continued = quint8(bytes[page + 5]) & 1;
        if (packets < headerPackets) {
            packets += ends;
            kept += bytes.mid(page, size);
        } else if (joined || (granule >= from && !continued)) {
            joined = true;
            kept += bytes.mid(page, size);
        }
        page += size;
    }
    return joined ? kept : QByteArray();
}

#ifdef MIRVO_FIXTURE_CACHE
// A fixture that is dear to make, kept where the build root keeps its caches (MIRVO_RECORDINGS_CACHE: shared by the
// normal and the sanitizer build and by later checkouts), else in the build folder: made by make(path) on the first
// run, found there by every later one. name says how it is made (a new recipe, a new name). Made under a name of its
// own and renamed when whole, so that a run cut short leaves nothing half made. Empty where it could not be made.
inline QString cachedFixture(const QString& name, const std::function<bool(const QString&)>& make)
{
    const QString shared = qEnvironmentVariable("MIRVO_RECORDINGS_CACHE");
    const QString folder = shared.isEmpty() ? QStringLiteral(MIRVO_FIXTURE_CACHE) : shared;
    const QString file = folder + u'/' + name;
    if (QFile::exists(file))
        return file;
    if (!QDir().mkpath(folder))
        return {};
    const QString partial = file + QStringLiteral(".part-") + QString::number(QCoreApplication::applicationPid());
    QFile::remove(partial);
    if (!make(partial) || !QFile::rename(partial, file)) {
        QFile::remove(partial);
        return QFile::exists(file) ? file : QString();
    }
    return file;
}
#endif

// Where each ADTS frame of a stream of nothing else starts, in order; a header that is not one ends the list.
inline std::vector<qsizetype> adtsFrames(const QByteArray& bytes)
{
    std::vector<qsizetype> frames;
    for (qsizetype at = 0; at + 7 <= bytes.size();) {
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
        const int length = (h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5;
        if (h[0] != 0xff || (h[1] & 0xf6) != 0xf0 || length < 7)
            break;
        frames.push_back(at);
        at += length;
    }
    return frames;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Raw 32-bit float samples, as `ffmpeg -f f32le` or the decode probe's --samples write them.
inline std::vector<float> readFloats(const QString& path)
{
    const QByteArray bytes = readAll(path);
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

#ifdef MIRVO_DECODE_PROBE
// Decodes file (a window when end > start) with the decode probe, in a process of its own whose address
// space is limited, and returns what it printed: "samples <count>" or "error <code> <retryable>", then
// "read <bytes>" and "peak <KiB>", then its errors. extra: more of the probe's arguments.
inline QString probeOutcome(const QString& file, double start, double end, const QStringList& extra = {})
{
    QProcess probe;
    QStringList arguments{file};
    if (end > start)
        arguments << QString::number(start, 'g', 17) << QString::number(end, 'g', 17);
#if !defined(__SANITIZE_ADDRESS__)
    // The shadow memory of a sanitizer build needs an unlimited address space.
    probe.setChildProcessModifier([] {
        const rlimit limit{768ULL << 20, 768ULL << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    });
#endif
    probe.start(QStringLiteral(MIRVO_DECODE_PROBE), arguments + extra);
    if (!probe.waitForFinished(-1) || probe.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("the probe did not finish: ") + QString::fromUtf8(probe.readAllStandardError());
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed() + u' '
           + QString::fromUtf8(probe.readAllStandardError());
}

// The probe's "peak <KiB>" line, or -1.
inline qint64 probePeakKiB(const QString& printed)
{
    static const QRegularExpression peakLine(QStringLiteral("\\bpeak (\\d+)"));
    const auto peak = peakLine.match(printed);
    return peak.hasMatch() ? peak.captured(1).toLongLong() : -1;
}
#endif

// A chunk of a RIFF (little-endian sizes) or IFF (big-endian) file inserted before the chunk named before.
inline bool insertChunk(QByteArray& file, const QByteArray& id, const QByteArray& body, const QByteArray& before,
                        bool bigEndian)
{
    const qsizetype at = file.indexOf(before, 12);
    if (at < 0)
        return false;
    QByteArray chunk = id + QByteArray(4, '\0') + body;
    if (bigEndian)
        qToBigEndian(quint32(body.size()), chunk.data() + 4);
    else
        qToLittleEndian(quint32(body.size()), chunk.data() + 4);
    if (body.size() % 2)
        chunk += '\0';
    file.insert(at, chunk);
    const auto size = quint32(file.size() - 8);
    if (bigEndian)
        qToBigEndian(size, file.data() + 4);
    else
        qToLittleEndian(size, file.data() + 4);
    return true;
}

// Makes the first sample table of an MP4 after from claim count samples of 100 bytes and 1,024 frames each, all in
// one chunk after another; false where it has no such table.
inline bool claimSamples(QByteArray& mp4, qsizetype from, quint32 count)
{
    const struct {
        const char* box;
        int offset;
        quint32 value;
    } fields[] = {{"stsz", 8, 100}, {"stsz", 12, count}, {"stts", 8, 1}, {"stts", 12, count},
                  {"stts", 16, 1024}, {"stsc", 8, 1}, {"stsc", 12, 1}, {"stsc", 16, count}};
    for (const auto& field : fields) {
        const qsizetype at = mp4.indexOf(field.box, from);
        if (from < 0 || at <= from)
            return false;
        qToBigEndian(field.value, mp4.data() + at + field.offset);
    }
    return true;
}

// Small files (a second of a 440 Hz tone each) whose tables, tags or chunks claim much: "tracks", an MP4 of 24
// tracks whose sample tables claim a million samples each; "wav-pictures" and "aiff-pictures", an ID3 chunk of 100
// compressed pictures of 5 MB; "comments", a FLAC of 10,000 distinct comments; "info", a WAV LIST/INFO chunk of
// 20,000 items; "junk", a 16 kHz WAV of 5,000,000 empty JUNK chunks before its samples; "opus-comments", an Opus
// file of 30,000 distinct comments; "m4a-items", an M4A of 30,000 metadata items; "adts-ape", ADTS followed by an
// APE tag of 30,000 items; "mp4-edits", an MP4 of 10,000 edits each replaying its track; "opus-cover" and
// "vorbis-cover", a comment header of 7 MB (audio that must decode); "wav-second-fmt", a WAV with its fmt chunk
// again before its data; "wav-large-chunk", a fact chunk of 100 KB. False, with ffmpeg's
// errors, where one cannot be made.
inline bool makeCostlySmallFile(const QString& shape, const QString& file, QString* errors)
{
    using namespace Qt::StringLiterals;
    const auto sine = [&](const QString& out, const QStringList& encode) {
        const QStringList tone{u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=44100:duration=1"_s};
        return runFfmpeg(tone + encode + QStringList{out}, errors);
    };
    QByteArray bytes;
    if (shape == u"tracks") {
        QStringList encode;
        for (int i = 0; i < 24; ++i)
            encode << u"-map"_s << u"0:a"_s;
        if (!sine(file, encode + QStringList{u"-c:a"_s, u"aac"_s, u"-f"_s, u"mp4"_s}))
            return false;
        bytes = readAll(file);
        // Each track: chunks of a million samples of 100 bytes each, 1,024 frames long; 24 million entries in all,
        // far more than a file of its size holds.
        constexpr quint32 claimed = 1'000'000;
        const qsizetype moov = bytes.indexOf("moov");
        if (moov <= 0)
            return false;
        int tracks = 0;
        for (qsizetype trak = bytes.indexOf("trak", moov); trak > 0;
             trak = bytes.indexOf("trak", trak + 4), ++tracks) {
            if (!claimSamples(bytes, trak, claimed))
                return false;
        }
        if (tracks != 24)
            return false;
    } else if (shape.endsWith(u"-pictures")) {
        const bool aiff = shape.startsWith(u"aiff");
        const QString codec = aiff ? u"pcm_s16be"_s : u"pcm_s16le"_s;
        if (!sine(file, {u"-c:a"_s, codec, u"-f"_s, aiff ? u"aiff"_s : u"wav"_s}))
            return false;
        bytes = readAll(file);
        if (!insertChunk(bytes, aiff ? "ID3 " : "id3 ", id3CompressedPicturesTag(100, 5'000'000), aiff ? "SSND" : "data",
                         aiff))
            return false;
    } else if (shape == u"comments") {
        if (!sine(file, {u"-c:a"_s, u"flac"_s, u"-f"_s, u"flac"_s}))
            return false;
        bytes = readAll(file);
        // A comment block of 10,000 distinct keys in place of the encoder's own, its blocks kept in order.
        QByteArray comments("\x08\0\0\0mirvo-ts", 12);
        comments += QByteArray(4, '\0');
        constexpr quint32 count = 10'000;
        qToLittleEndian(count, comments.data() + 12);
        for (quint32 i = 0; i < count; ++i) {
            const QByteArray comment = "KEY" + QByteArray::number(i) + "=value " + QByteArray::number(i);
            QByteArray length(4, '\0');
            qToLittleEndian(quint32(comment.size()), length.data());
            comments += length + comment;
        }
        qsizetype at = 4;
        bool replaced = false;
        for (bool last = false; !last && at + 4 <= bytes.size();) {
            const auto header = quint8(bytes[at]);
            last = header & 0x80;
            const qsizetype length = qsizetype(quint8(bytes[at + 1])) << 16 | qsizetype(quint8(bytes[at + 2])) << 8
                                     | quint8(bytes[at + 3]);
            if ((header & 0x7f) == 4) {
                QByteArray block(4, '\0');
                block[0] = char(header);
                block[1] = char(comments.size() >> 16);
                block[2] = char(comments.size() >> 8);
                block[3] = char(comments.size());
                bytes.replace(at, 4 + length, QByteArray(block + comments));
                replaced = true;
                break;
            }
            at += 4 + length;
        }
        if (!replaced)
            return false;
    } else if (shape == u"info") {
        if (!sine(file, {u"-c:a"_s, u"pcm_s16le"_s, u"-f"_s, u"wav"_s, u"-bitexact"_s}))
            return false;
        bytes = readAll(file);
        QByteArray info("INFO");
        for (int i = 0; i < 20'000; ++i) {
            const char key[] = {char('A' + i / 17576), char('A' + i / 676 % 26), char('A' + i / 26 % 26),
                                char('A' + i % 26), 2, 0, 0, 0, 'x', 0};
            info.append(key, sizeof key);
        }
        if (!insertChunk(bytes, "LIST", info, "data", false))
            return false;
    } else if (shape == u"opus-comments" || shape == u"m4a-items" || shape == u"adts-ape") {
        // 30,000 distinct keys: Ogg comments, MP4 metadata items, or an APE tag after ADTS frames.
        constexpr int count = 30'000;
        if (shape == u"adts-ape") {
            if (!sine(file, {u"-c:a"_s, u"aac"_s, u"-f"_s, u"adts"_s}))
                return false;
            bytes = readAll(file);
            QByteArray items;
            for (int i = 0; i < count; ++i) {
                const QByteArray value = "value " + QByteArray::number(i);
                QByteArray item(8, '\0');
                qToLittleEndian(quint32(value.size()), item.data());
                items += item + "Key" + QByteArray::number(i) + '\0' + value;
            }
            QByteArray footer("APETAGEX", 8);
            footer += QByteArray(24, '\0');
            qToLittleEndian(quint32(2000), footer.data() + 8);
            qToLittleEndian(quint32(items.size() + 32), footer.data() + 12);
            qToLittleEndian(quint32(count), footer.data() + 16);
            bytes += items + footer;
        } else {
            const QString metadata = file + u".txt"_s;
            QByteArray lines(";FFMETADATA1\n");
            for (int i = 0; i < count; ++i)
                lines += "key" + QByteArray::number(i) + "=value " + QByteArray::number(i) + '\n';
            if (!writeAll(metadata, lines))
                return false;
            const bool opus = shape == u"opus-comments";
            const QStringList tone{u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=48000:duration=1"_s,
                                   u"-i"_s, metadata, u"-map"_s, u"0:a"_s, u"-map_metadata"_s, u"1"_s};
            const QStringList encode = opus ? QStringList{u"-c:a"_s, u"libopus"_s, u"-f"_s, u"ogg"_s}
                                            : QStringList{u"-c:a"_s, u"aac"_s, u"-movflags"_s, u"use_metadata_tags"_s,
                                                          u"-f"_s, u"mp4"_s};
            const bool made = runFfmpeg(tone + encode + QStringList{file}, errors);
            QFile::remove(metadata);
            if (!made)
                return false;
            bytes = readAll(file);
        }
    } else if (shape == u"opus-cover" || shape == u"vorbis-cover") {
        // A comment header of 7 MB, as a cover picture makes it: audio all the same.
        const QString metadata = file + u".txt"_s;
        if (!writeAll(metadata, ";FFMETADATA1\ncover=" + QByteArray(7'000'000, 'A') + '\n'))
            return false;
        const bool opus = shape == u"opus-cover";
        const QStringList tone{u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=48000:duration=1"_s,
                               u"-i"_s, metadata, u"-map"_s, u"0:a"_s, u"-map_metadata"_s, u"1"_s,
                               u"-c:a"_s, opus ? u"libopus"_s : u"libvorbis"_s, u"-f"_s, u"ogg"_s, file};
        const bool made = runFfmpeg(tone, errors);
        QFile::remove(metadata);
        if (!made)
            return false;
        bytes = readAll(file);
    } else if (shape == u"mp4-edits") {
        // 10,000 edits, each playing the whole track again.
        if (!sine(file, {u"-c:a"_s, u"aac"_s, u"-f"_s, u"mp4"_s}))
            return false;
        bytes = readAll(file);
        const qsizetype moov = bytes.indexOf("moov") - 4;
        const qsizetype trak = bytes.indexOf("trak", moov) - 4;
        const qsizetype mdhd = bytes.indexOf("mdhd", trak);
        const qsizetype edts = bytes.indexOf("edts", trak) - 4;
        const qsizetype mdat = bytes.indexOf("mdat");
        // The movie box after the media: no chunk offset moves.
        if (moov < 0 || trak < 0 || edts < 0 || mdhd < 0 || mdat > moov || edts > mdhd)
            return false;
        const quint32 edtsSize = qFromBigEndian<quint32>(bytes.constData() + edts);
        constexpr quint32 edits = 10'000;
        QByteArray elst(16, '\0');
        elst.append(QByteArray(qsizetype(edits) * 12, '\0'));
        qToBigEndian(quint32(elst.size()), elst.data());
        std::memcpy(elst.data() + 4, "elst", 4);
        qToBigEndian(edits, elst.data() + 12);
        for (quint32 i = 0; i < edits; ++i) {
            qToBigEndian(quint32(1000), elst.data() + 16 + 12 * i);     // a second, in the movie's time scale
            qToBigEndian(quint32(0), elst.data() + 16 + 12 * i + 4);    // from the track's start
            qToBigEndian(quint32(0x10000), elst.data() + 16 + 12 * i + 8);
        }
        QByteArray box(8, '\0');
        qToBigEndian(quint32(8 + elst.size()), box.data());
        std::memcpy(box.data() + 4, "edts", 4);
        box += elst;
        const qsizetype delta = box.size() - qsizetype(edtsSize);
        bytes.replace(edts, edtsSize, box);
        for (const qsizetype at : {moov, trak})
            qToBigEndian(quint32(qFromBigEndian<quint32>(bytes.constData() + at) + delta), bytes.data() + at);
    } else if (shape == u"wav-second-fmt" || shape == u"wav-large-chunk") {
        if (!sine(file, {u"-c:a"_s, u"pcm_s16le"_s, u"-f"_s, u"wav"_s, u"-bitexact"_s}))
            return false;
        bytes = readAll(file);
        const qsizetype fmt = bytes.indexOf("fmt ", 12);
        if (fmt < 0)
            return false;
        const QByteArray body = shape == u"wav-second-fmt"
                                    ? bytes.mid(fmt + 8, qFromLittleEndian<quint32>(bytes.constData() + fmt + 4))
                                    : QByteArray(100'000, 'b');
        if (!insertChunk(bytes, shape == u"wav-second-fmt" ? "fmt " : "fact", body, "data", false))
            return false;
    } else if (shape == u"junk") {
        // 16 kHz mono 16-bit: the file the pipeline reads itself, without FFmpeg.
        if (!sine(file, {u"-ar"_s, u"16000"_s, u"-c:a"_s, u"pcm_s16le"_s, u"-f"_s, u"wav"_s, u"-bitexact"_s}))
            return false;
        bytes = readAll(file);
        const qsizetype data = bytes.indexOf("data", 12);
        if (data <= 0)
            return false;
        QByteArray junk;
        junk.reserve(qsizetype(5'000'000) * 8);
        for (int i = 0; i < 5'000'000; ++i)
            junk.append("JUNK\0\0\0\0", 8);
        bytes.insert(data, junk);
        qToLittleEndian(quint32(bytes.size() - 8), bytes.data() + 4);
    }
    return !bytes.isEmpty() && writeAll(file, bytes);
}

} // namespace mirvo::test
