#include "engines/audio/AudioPipeline.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/ContainerLayout.h"
#include "engines/audio/FrameWalk.h"
#include "engines/audio/MonoOutput.h"
#include "engines/audio/StagedAudio.h"

#include "domain/ClaimedJob.h"
#include "domain/FailReason.h"
#include "domain/StringUtilities.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

MIRVO_LOG_CATEGORY(lcAudioPipeline, "AudioPipeline")

namespace mirvo::engines {

// ---- Decoding ---------------------------------------------------------------------------------

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

constexpr int targetRate = 16000;
// How far before a window's start the demuxer is asked to seek, so that decoders that need
// pre-roll (and seek points that land a little late) still deliver the window's first samples.
constexpr double seekPrerollSeconds = 0.5;
// A window's output space is reserved up front, up to this much; a longer one grows as it arrives.
constexpr double maxReservedWindowSeconds = 30 * 60.0;
constexpr size_t maxOutputSamples = size_t(AudioPipeline::maxOutputSeconds * targetRate);

bool isPlausibleRate(int rate)
{
    return rate >= AudioPipeline::minimumSampleRate && rate <= AudioPipeline::maximumSampleRate;
}

void forwardFfmpegLog(void* avcl, int level, const char* format, va_list args)
{
    if (level > AV_LOG_WARNING || !lcAudioPipeline().isDebugEnabled())
        return;
    char line[1024];
    int printPrefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &printPrefix);
    qCDebug(lcAudioPipeline, "ffmpeg: %s", qPrintable(logCorrelationSafe(QString::fromUtf8(line).trimmed())));
}

void setUpFfmpegOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // FFmpeg's allocations are bounded by the decode process's memory limit alone: its index of a recording of
        // days is a block of hundreds of megabytes.
        av_log_set_callback(forwardFfmpegLog);
    });
}

// Source sample positions of the window, in one sample rate. end is exclusive.
struct FrameRange {
    qint64 start = 0;
    qint64 end = std::numeric_limits<qint64>::max();
};

std::optional<FrameRange> windowFrames(const AudioWindow& window, int rate)
{
    const double start = std::floor(window.startSeconds() * rate);
    const double end = std::ceil(window.endSeconds() * rate);
    constexpr double limit = 9.2e18; // below 2^63
    if (!(start >= 0) || !(start < limit) || !(end > start))
        return std::nullopt;
    FrameRange r;
    r.start = qint64(start);
    r.end = end < limit ? qint64(end) : std::numeric_limits<qint64>::max();
    return r;
}

// A plain RIFF/WAVE file of 16-bit PCM, mono at 16 kHz, is already what the engines take: its samples
// are read and scaled straight from the file, as FFmpeg would give them, without a demuxer, decoder or
// resampler, a block at a time into out (which sends each on as it fills). Anything else, anything unusual
// about the file, is left to FFmpeg (none).
constexpr qint64 plainWavBlockSamples = qint64(1) << 16;

std::optional<DecodedAudio> readPlainWav(StagedInput& input, const std::optional<AudioWindow>& window, MonoOutput& out,
                                         const QString& path, const std::stop_token& stop)
{
    const auto layout = readWavLayout(input);
    if (!layout || layout->clamped || !layout->ds64.isEmpty())
        return std::nullopt;
    const auto u16 = [](const char* p) { return quint16(quint8(p[0]) | quint8(p[1]) << 8); };
    const auto u32 = [](const char* p) {
        return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16
            | quint32(quint8(p[3])) << 24;
    };
    // PCM, plainly or as the extensible format's PCM subtype.
    const char* fmt = layout->format.constData() + 8;
    const qint64 fmtSize = layout->format.size() - 8;
    quint16 tag = u16(fmt);
    if (tag == 0xFFFE && fmtSize >= 40)
        tag = u16(fmt + 24);
    if (fmtSize > 64 + 1 || tag != 1 || u16(fmt + 2) != 1 || u32(fmt + 4) != 16000 || u16(fmt + 12) != 2
        || u16(fmt + 14) != 16)
        return std::nullopt;
    const qint64 size = layout->dataBytes;
    if (size == 0 || size % 2 != 0 || size_t(size / 2) > maxOutputSamples)
        return std::nullopt;
    qint64 first = 0, end = size / 2;
    if (window) {
        const auto range = windowFrames(*window, targetRate);
        if (!range)
            return std::nullopt;
        first = range->start;
        end = std::min(end, range->end);
        // As the decoder keeps exactly the window's length.
        const double expected = std::ceil((window->endSeconds() - window->startSeconds()) * targetRate);
        if (expected > 0 && expected < double(end - first))
            end = first + qint64(expected);
    }
    if (end <= first)
        return std::nullopt;
    for (qint64 at = first; at < end;) {
        if (stop.stop_requested())
            return std::unexpected(AudioDecodeError::cancelled(path));
        const qint64 count = std::min(plainWavBlockSamples, end - at);
        const auto bytes = input.peek(layout->dataStart + at * 2, count * 2);
        if (!bytes)
            return std::unexpected(AudioDecodeError::initFailed(path, ErrorInfo::posix(bytes.error())));
        // The file shrank under the read: it holds less than its header said a moment ago.
        if (bytes->size() != count * 2)
            return std::unexpected(AudioDecodeError::truncatedOrEmpty(path, double(size / 2) / targetRate, at - first));
        auto to = out.extend(size_t(count));
        if (!to)
            return std::unexpected(to.error());
        for (qint64 i = 0; i < count; ++i)
            (*to)[i] = float(qint16(u16(bytes->constData() + 2 * i))) * (1.0f / 32768.0f);
        at += count;
    }
    auto taken = out.take();
    if (!taken)
        return std::unexpected(taken.error());
    return std::move(*taken);
}

// An FFmpeg error while opening or reading. FFmpeg runs out of memory only past the decode process's memory limit,
// which holds what a legitimate file of its size needs: a structure no audio file of its size has.
AudioDecodeError ffmpegError(const QString& path, int code)
{
    if (code == AVERROR(ENOMEM))
        return AudioDecodeError::unsupportedFormat(
            path, ErrorInfo::own(AudioPipeline::errorDomain, AudioPipeline::oversizedStructureCode,
                                 QStringLiteral("Needs more memory to read than a file of its size may take: malformed"),
                                 std::make_shared<const ErrorInfo>(ErrorInfo::ffmpeg(code))));
    return AudioDecodeError::initFailed(path, ErrorInfo::ffmpeg(code));
}

// How a decode reaches its window: by the container's index or the frames' headers; where such a landing proved
// wrong or the window came out short, by reading every packet from the start, those before the window undecoded;
// where the packets' times jump before the window, by decoding every packet from the start, as a whole decode does.
enum class Landing { seek, readForward, decodeAll };
// Ogg parts joined by stream copy overlap where they meet by their encoders' priming and padding, a block or two: their
// granules step back there by up to this much, and the timeline still runs forward.
constexpr double oggOverlapSeconds = 0.25;
// The most an MP3 encoder pads at the start and at the end (12-bit fields of the Info frame), in samples.
constexpr int mp3PaddingSamples = 2 * 4096;

class Decoder {
public:
    // link: one link of a chained Ogg file, decoded alone on its own timeline.
    Decoder(int fd, const QString& path, const std::optional<AudioWindow>& window, std::stop_token stop, Landing landing,
            const OggLink* link = nullptr)
        : m_fd(fd), m_path(path), m_window(window), m_stop(std::move(stop)), m_landing(landing), m_link(link)
    {
    }
    ~Decoder()
    {
        m_codec.reset();
        closeStaged(&m_format, &m_io);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    DecodedAudio run();
    // The window this decode gave cannot be judged (its landing was contradicted, it came out short after a seek, or
    // the file's times jump): decode it again this way.
    std::optional<Landing> decodeAgain() const { return m_again; }

private:
    DecodedAudio decode();
    std::optional<AudioDecodeError> open();
    std::optional<AudioDecodeError> seekToWindow();
    bool stepTo(double seconds, bool mp3);
    void clockSteppedPacket(AVPacket* packet);
    bool checkLanding(qint64 position, int count, int rate);
    std::optional<AudioDecodeError> checkEnd(bool cut) const;
    std::optional<AudioDecodeError> takeFrame(const AVFrame* frame);

    int m_fd;
    QString m_path;
    std::optional<AudioWindow> m_window;
    std::stop_token m_stop;
    Landing m_landing;
    const OggLink* m_link;
    std::optional<OggTimeline> m_oggTimeline;

    // Closed in this order from the top of the destructor: the decoder, the demuxer, its reader, the file.
    StagedInput m_input;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    CodecPtr m_codec;
    AVStream* m_stream = nullptr;
    int m_rate = 0;
    int m_channels = 0;
    double m_reportedSeconds = 0;
    // The container's duration where it tells it (not a guess from the bit rate); 0: not known.
    double m_knownSeconds = 0;
    // An MP3's length from its Info frame counts the encoder's padding, which FFmpeg trims by the packets' times
    // where that length ends: how far before it the trimming may reach (0: none).
    double m_paddingSeconds = 0;
    qint64 m_startTs = 0;
    // Packets of the audio stream that end before this are read and dropped, not decoded (in the
    // stream's time base).
    std::optional<qint64> m_skipBefore;
    qint64 m_nextPosition = 0; // where the next frame goes, at m_countRate
    // After a walk over frame headers: each packet's time from its header, counted from the walk's first frame.
    struct StepClock {
        qint64 firstPts; // the first frame's, in the stream's time base
        qint64 samples;  // at rate, from the first frame to the next packet
        int rate;
        int rateIndex;
        bool mp3;
    };
    std::optional<StepClock> m_steppedTo;
    // Reading forward, packets before the window: where the next one should start, and the last one's length.
    std::optional<int64_t> m_expectPts;
    int64_t m_lastDuration = 0;
    // After a seek: the first frame that came out, until the next one confirms where it lay.
    bool m_landed = false;
    std::optional<std::pair<qint64, int>> m_firstLanded; // its position and samples, at rate
    std::optional<Landing> m_again;
    // A frame is placed where the one before it ended, as a whole decode appends it; only the first is placed by its
    // time. A later frame whose time says otherwise marks the times as not to be trusted.
    bool m_counting = false;
    int m_countRate = 0;
    bool m_timesJump = false;
    // Ogg's granules are its timeline wherever they run forward: the last frame's time, to tell.
    bool m_ogg = false;
    std::optional<qint64> m_lastStamp;
    double m_longestFrameSeconds = 0;
    qint64 m_sourceFramesTaken = 0;
    qint64 m_sourceFramesDecoded = 0;
    double m_audioEndSeconds = 0; // where the last frame decoded ends, by its time
    bool m_pastWindow = false;

    MonoOutput m_out{m_path};
};

std::optional<AudioDecodeError> Decoder::open()
{
    const auto demuxer = probeContent(m_input, m_path);
    if (!demuxer)
        return demuxer.error();
    auto options = std::expected<DemuxerOptions, AudioDecodeError>(DemuxerOptions{});
    // An Ogg stream is timed from its own first sample, as its link's place in a chain is.
    if (std::string_view((*demuxer)->name) == "ogg")
        m_oggTimeline = m_link ? std::optional(m_link->timeline) : readOggTimeline(m_input, m_input.start(), m_input.size());
    if (m_link && std::string_view((*demuxer)->name) == "ogg")
        showOggLink(m_input, *m_link);
    else
        options = arrangeView(m_input, *demuxer, m_path);
    if (!options)
        return options.error();

    AVFormatContext* raw = nullptr;
    int rc = openStaged(m_input, *demuxer, options->simpleEditLists, &raw, &m_io);
    if (rc < 0)
        return ffmpegError(m_path, rc);
    m_format = raw;

    rc = avformat_find_stream_info(m_format, nullptr);
    if (rc < 0)
        return ffmpegError(m_path, rc);
    // The ADTS demuxer looks for the next frame after bytes that are none (a tag between frames reads as zeros)
    // only within its probe size of the start, so a tag further in would end the stream there; the budget of bytes
    // without audio bounds that search instead.
    if (std::string_view(m_format->iformat->name) == "aac")
        m_format->probesize = std::numeric_limits<int64_t>::max();

    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index == AVERROR_DECODER_NOT_FOUND)
        return AudioDecodeError::unsupportedFormat(m_path, ErrorInfo::ffmpeg(index));
    if (index < 0)
        return AudioDecodeError::initFailed(m_path, ErrorInfo::ffmpeg(index));
    m_stream = m_format->streams[index];
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (int(i) != index)
            m_format->streams[i]->discard = AVDISCARD_ALL;
    }

    const AVCodecParameters* par = m_stream->codecpar;
    m_rate = par->sample_rate;
    m_channels = par->ch_layout.nb_channels;
    if (m_stream->duration != AV_NOPTS_VALUE && m_stream->duration > 0)
        m_reportedSeconds = double(m_stream->duration) * av_q2d(m_stream->time_base);
    else if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
        m_reportedSeconds = double(m_format->duration) / AV_TIME_BASE;
    // MP3 and ADTS tell no length of their own but in an MP3's first frame; what FFmpeg reports for them
    // otherwise is a guess from the bit rate and the file's size.
    const std::string_view name(m_format->iformat->name);
    m_ogg = name == "ogg";
    if (name == "mp3") {
        m_knownSeconds = mp3HeaderSeconds(m_input, m_input.start()).value_or(0);
        if (m_knownSeconds > 0 && m_rate > 0)
            m_paddingSeconds = double(mp3PaddingSamples) / m_rate;
    }
    else if (name != "aac" && m_format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        m_knownSeconds = m_reportedSeconds;
    if (!isPlausibleRate(m_rate))
        return AudioDecodeError::sampleRateUnsupported(m_rate);
    if (m_channels <= 0)
        return AudioDecodeError::channelsUnsupported(0);

    m_codec.reset(avcodec_alloc_context3(codec));
    if (!m_codec)
        return decodeOutOfMemory(m_path);
    rc = avcodec_parameters_to_context(m_codec.get(), par);
    if (rc < 0)
        return ffmpegError(m_path, rc);
    m_codec->pkt_timebase = m_stream->time_base;
    rc = avcodec_open2(m_codec.get(), codec, nullptr);
    if (rc < 0)
        return AudioDecodeError::unsupportedFormat(m_path, ErrorInfo::ffmpeg(rc));

    m_startTs = m_stream->start_time != AV_NOPTS_VALUE ? m_stream->start_time : 0;
    // The demuxer's start of a Vorbis stream begun mid-stream counts its first packet, which gives no samples.
    if (m_oggTimeline && m_oggTimeline->rate > 0)
        m_startTs = av_rescale_q(m_oggTimeline->origin, AVRational{1, m_oggTimeline->rate}, m_stream->time_base);
    return std::nullopt;
}

std::optional<AudioDecodeError> Decoder::seekToWindow()
{
    if (!m_window)
        return std::nullopt;
    const auto range = windowFrames(*m_window, m_rate);
    // A window whose start lies beyond any position a file can hold cannot overlap the audio.
    if (!range)
        return AudioDecodeError::truncatedOrEmpty(m_path, m_reportedSeconds, 0);
    double seekSeconds = m_window->startSeconds() - seekPrerollSeconds;
    const std::string_view demuxer(m_format->iformat->name);
    // A window that reaches where an MP3's padding is trimmed is read forward, so that the demuxer places each packet.
    if (m_paddingSeconds > 0) {
        if (m_landing == Landing::seek && m_window->endSeconds() > m_knownSeconds - m_paddingSeconds)
            m_landing = Landing::readForward;
        seekSeconds = std::min(seekSeconds, m_knownSeconds - m_paddingSeconds - seekPrerollSeconds);
    }
    if (seekSeconds <= 0 || m_landing == Landing::decodeAll) {
        if (m_landing == Landing::seek)
            m_landing = Landing::readForward;
        return std::nullopt;
    }
    const qint64 seekFrame = qint64(std::floor(seekSeconds * m_rate));
    const qint64 ts = m_startTs + av_rescale_q(seekFrame, AVRational{1, m_rate}, m_stream->time_base);
    // MP3 and ADTS have no index: FFmpeg's seek in them reads every packet up to the window, out of our
    // sight. We walk their frame headers instead. Where that fails, a seek fails, or an earlier landing proved
    // wrong, the packets are read from the start, each counting as audio, and dropped undecoded.
    if (m_landing == Landing::seek) {
        if (demuxer == "mp3" || demuxer == "aac") {
            if (stepTo(seekSeconds, demuxer == "mp3"))
                return std::nullopt;
        } else if (av_seek_frame(m_format, m_stream->index, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
            avcodec_flush_buffers(m_codec.get());
            m_input.seekLanded();
            m_landed = true;
            return std::nullopt;
        }
    }
    m_landing = Landing::readForward;
    m_skipBefore = ts;
    return std::nullopt;
}

bool Decoder::stepTo(double seconds, bool mp3)
{
    // The first packet anchors the walk: its place in the file and on the time line.
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_read_frame(m_format, packet.get()) < 0 || packet->stream_index != m_stream->index
        || packet->pos < 0 || packet->pts == AV_NOPTS_VALUE)
        return false;
    const qint64 firstPts = packet->pts;
    const qint64 firstOffset = m_input.fileOffset(packet->pos);
    av_packet_unref(packet.get());
    const double from = double(firstPts - m_startTs) * av_q2d(m_stream->time_base);
    const auto landing = walkFrames(m_input, firstOffset, seconds - from, mp3, m_stop);
    if (!landing || av_seek_frame(m_format, m_stream->index, m_input.viewOffset(landing->offset), AVSEEK_FLAG_BYTE) < 0)
        return false;
    avcodec_flush_buffers(m_codec.get());
    m_input.seekLanded();
    // Where the demuxer lands by bytes it knows no time: each packet is given its place from here, by the time its
    // header codes, so that a frame the decoder drops moves no other.
    m_steppedTo = StepClock{firstPts, landing->samples, landing->rate, landing->rateIndex, mp3};
    m_landed = true;
    return true;
}

void Decoder::clockSteppedPacket(AVPacket* packet)
{
    StepClock& clock = *m_steppedTo;
    const auto frame = packet->size >= 7 ? frameHeaderAt(packet->data, clock.mp3) : std::nullopt;
    if (!frame || frame->rateIndex != clock.rateIndex) {
        packet->pts = packet->dts = AV_NOPTS_VALUE;
        return;
    }
    const AVRational rate{1, clock.rate};
    packet->pts = packet->dts = clock.firstPts + av_rescale_q(clock.samples, rate, m_stream->time_base);
    packet->duration = av_rescale_q(frame->samples, rate, m_stream->time_base);
    clock.samples += frame->samples;
}

// The first frame after a seek must start at or before the window, and the next must follow it by the samples it
// held: a landing placed by headers or an index that the decoder's own frames contradict is not trusted.
bool Decoder::checkLanding(qint64 position, int count, int rate)
{
    if (!m_landed || !m_window)
        return true;
    if (!m_firstLanded) {
        const auto range = windowFrames(*m_window, rate);
        m_firstLanded = std::pair{position, count};
        return range && position <= range->start;
    }
    m_landed = false;
    const qint64 follows = m_firstLanded->first + m_firstLanded->second;
    // In Ogg a run of frames may restart a little before where the count reached (parts joined by stream copy):
    // the timeline still runs forward.
    if (m_ogg)
        return position > m_firstLanded->first && position <= follows + 2;
    return std::llabs(position - follows) <= 2;
}

// Where a decode stops short of its window's end, or a whole decode ends: the audio ends where the demuxer read the
// file to its end, whatever a header counted (an Info frame, a duration field, a STREAMINFO of a joined file).
// Reading cut at bytes without audio (the budget) is a file cut short, unless the audio had reached the length its
// container tells: a header may accept an end, never refuse one.
std::optional<AudioDecodeError> Decoder::checkEnd(bool cut) const
{
    if (m_pastWindow || !cut)
        return std::nullopt;
    const double slack = m_window ? m_longestFrameSeconds + m_paddingSeconds : std::max(1.0, m_knownSeconds * 0.001);
    if (m_knownSeconds > 0 && m_audioEndSeconds >= m_knownSeconds - slack)
        return std::nullopt;
    return AudioDecodeError::truncatedOrEmpty(m_path, m_reportedSeconds, m_sourceFramesDecoded);
}

std::optional<AudioDecodeError> Decoder::takeFrame(const AVFrame* frame)
{
    const int n = frame->nb_samples;
    const int rate = frame->sample_rate > 0 ? frame->sample_rate : m_rate;
    if (n <= 0)
        return std::nullopt;
    m_input.audioReached();
    // A stream may change its rate midway; the new one is checked like the first.
    if (!isPlausibleRate(rate))
        return AudioDecodeError::sampleRateUnsupported(rate);
    m_sourceFramesDecoded += n;

    // Where the frame lies: the first by the decoder's own timestamp, every later one where the one before ended.
    std::optional<qint64> stamped;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        stamped = av_rescale_q(frame->best_effort_timestamp - m_startTs, m_stream->time_base, AVRational{1, rate});
    qint64 position = stamped.value_or(0);
    if (m_counting) {
        position = m_countRate == rate ? m_nextPosition : av_rescale(m_nextPosition, rate, m_countRate);
        // Frames are placed by count within a run of frames, as FFmpeg's own command places them; an Ogg's
        // granules that restart elsewhere are the container's own timeline, not a fault, where they run forward or
        // step back by no more than parts joined by stream copy overlap.
        if (stamped && std::llabs(*stamped - position) > n
            && (!m_ogg || *stamped < m_lastStamp.value_or(-1) - qint64(oggOverlapSeconds * rate)))
            m_timesJump = true;
    }
    if (stamped)
        m_lastStamp = stamped;
    m_counting = true;
    m_countRate = rate;
    m_nextPosition = position + n;
    m_audioEndSeconds = std::max(m_audioEndSeconds, double(stamped.value_or(position) + n) / rate);
    m_longestFrameSeconds = std::max(m_longestFrameSeconds, double(n) / rate);

    if (!m_window) {
        m_sourceFramesTaken += n;
        return m_out.append(frame, 0, n);
    }
    if (!checkLanding(stamped.value_or(position), n, rate)) {
        m_again = Landing::readForward;
        return AudioDecodeError::cancelled(m_path);
    }

    const auto range = windowFrames(*m_window, rate);
    if (!range || position >= range->end) {
        m_pastWindow = true;
        return std::nullopt;
    }
    const qint64 begin = std::max(position, range->start);
    const qint64 end = std::min(position + n, range->end);
    if (end <= begin)
        return std::nullopt;
    m_sourceFramesTaken += end - begin;
    if (end == range->end)
        m_pastWindow = true;
    return m_out.append(frame, int(begin - position), int(end - begin));
}

DecodedAudio Decoder::run()
{
    if (const int error = m_input.adopt(m_fd, m_stop))
        return std::unexpected(AudioDecodeError::initFailed(m_path, ErrorInfo::posix(error)));
    if (auto plain = readPlainWav(m_input, m_window, m_out, m_path, m_stop))
        return std::move(*plain);
    DecodedAudio decoded = decode();
    if (!decoded && m_stop.stop_requested())
        return std::unexpected(AudioDecodeError::cancelled(m_path));
    // Cut off after too many bytes without audio before any audio, however the demuxer reported it.
    if (!decoded && m_input.starved() && m_sourceFramesDecoded == 0)
        return std::unexpected(noAudioFrame(m_path));
    return decoded;
}

DecodedAudio Decoder::decode()
{
    if (auto error = open())
        return std::unexpected(*error);
    // A whole file whose index or data size runs past the cap is refused at once, not after decoding the cap (and
    // its parent holding it). Not by a length a header counts apart from the audio (an MP3's Info frame, a FLAC's
    // STREAMINFO, an Ogg's last granule): files joined by stream copy or written by a recorder that never went
    // back keep the first part's count or a wrong one, and their audio is decoded to the demuxer's end.
    const std::string_view container(m_format->iformat->name);
    const bool countedApart = container == "mp3" || container == "flac" || container == "ogg";
    if (!m_window && !countedApart && m_knownSeconds > AudioPipeline::maxOutputSeconds + 1)
        return std::unexpected(AudioDecodeError::durationUnsupported(m_path, AudioPipeline::maxOutputSeconds));
    if (auto error = seekToWindow())
        return std::unexpected(*error);

    double expectSeconds = m_reportedSeconds;
    if (m_window)
        expectSeconds = std::min({m_window->endSeconds() - m_window->startSeconds(),
                                  expectSeconds > 0 ? expectSeconds : maxReservedWindowSeconds, maxReservedWindowSeconds});
    if (auto error = m_out.reserve(expectSeconds))
        return std::unexpected(*error);

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return std::unexpected(decodeOutOfMemory(m_path));

    auto drain = [&]() -> std::optional<AudioDecodeError> {
        for (;;) {
            const int rc = avcodec_receive_frame(m_codec.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return std::nullopt;
            if (rc < 0) // a damaged frame: skip it, as a player would
                return std::nullopt;
            auto error = takeFrame(frame.get());
            av_frame_unref(frame.get());
            if (error)
                return error;
            if (m_pastWindow)
                return std::nullopt;
        }
    };

    // Reading ends at the window's end, at the end of the file, or where the budget cut it.
    bool ended = false;
    while (!m_pastWindow) {
        if (m_stop.stop_requested())
            return std::unexpected(AudioDecodeError::cancelled(m_path));
        const int rc = av_read_frame(m_format, packet.get());
        if (rc == AVERROR_EOF || (rc < 0 && m_input.starved())) {
            ended = true;
            break;
        }
        if (rc == AVERROR(ENOMEM))
            return std::unexpected(ffmpegError(m_path, rc));
        if (rc < 0)
            return std::unexpected(AudioDecodeError::truncatedOrEmpty(m_path, m_reportedSeconds, m_sourceFramesDecoded));
        if (packet->stream_index == m_stream->index) {
            if (m_steppedTo)
                clockSteppedPacket(packet.get());
            const int64_t duration = std::max<int64_t>(packet->duration, 0);
            if (m_skipBefore && packet->pts != AV_NOPTS_VALUE) {
                // Packets are dropped by their times only while each follows the one before: where they jump (a
                // second stream chained after the first, a gap), only counting every decoded sample places the window.
                // In Ogg only times that run backward past the overlap of joined parts are a jump: its granules are
                // its timeline.
                const int64_t off = m_expectPts ? packet->pts - *m_expectPts : 0;
                const int64_t slack = std::max(duration, m_lastDuration) + 1;
                const int64_t overlap = av_rescale_q(int64_t(oggOverlapSeconds * AV_TIME_BASE), AV_TIME_BASE_Q,
                                                     m_stream->time_base);
                if (m_ogg ? off < -slack - overlap : std::llabs(off) > slack) {
                    m_again = Landing::decodeAll;
                    return std::unexpected(AudioDecodeError::cancelled(m_path));
                }
                m_expectPts = packet->pts + duration;
                m_lastDuration = duration;
            }
            if (m_skipBefore && packet->pts != AV_NOPTS_VALUE && packet->pts + duration <= *m_skipBefore) {
                m_input.audioReached(); // on the way to the window
            } else {
                m_skipBefore.reset();
                avcodec_send_packet(m_codec.get(), packet.get()); // damaged packets are skipped
            }
        }
        av_packet_unref(packet.get());
        if (auto error = drain())
            return std::unexpected(*error);
    }
    if (ended && avcodec_send_packet(m_codec.get(), nullptr) >= 0) {
        if (auto error = drain())
            return std::unexpected(*error);
    }
    if (auto error = m_out.flush())
        return std::unexpected(*error);

    if (m_out.size() == 0 && m_input.starved())
        return std::unexpected(noAudioFrame(m_path));
    // After a seek, a window is trusted only whole and where the frames' times ran on without a jump: the seek
    // may have landed by times that repeat or leap (chained streams). Anything else is read again from the start.
    if (m_window && m_landing == Landing::seek && (!m_pastWindow || m_timesJump)) {
        m_again = Landing::readForward;
        return std::unexpected(AudioDecodeError::cancelled(m_path));
    }
    if (m_out.size() == 0)
        return std::unexpected(AudioDecodeError::truncatedOrEmpty(m_path, m_reportedSeconds, 0));
    if (auto error = checkEnd(m_input.starved()))
        return std::unexpected(*error);

    auto taken = m_out.take();
    if (!taken)
        return std::unexpected(taken.error());
    std::vector<float> out = std::move(*taken);
    if (m_window) {
        // The resampler's tail may run a little past the window; keep exactly its length.
        const double expected = std::ceil((m_window->endSeconds() - m_window->startSeconds()) * targetRate);
        if (expected > 0 && expected < double(out.size()))
            out.resize(size_t(expected));
    }
    qCDebug(lcAudioPipeline, "Decoded %s: %lld of %lld source frames @ %f Hz x %d ch -> %zu frames @ 16 kHz mono",
            qPrintable(logCorrelationSafe(QFileInfo(m_path).fileName())), qlonglong(m_sourceFramesTaken),
            qlonglong(m_sourceFramesDecoded), double(m_rate), m_channels, out.size());
    return out;
}

// The links of the file behind fd where it is a chained Ogg file (else none).
std::vector<OggLink> chainedOggLinks(int fd, std::stop_token stop)
{
    StagedInput input;
    if (input.adopt(fd, stop) != 0 || !input.seekable())
        return {};
    const auto magic = input.peek(input.start(), 4);
    if (!magic || *magic != "OggS")
        return {};
    return readOggChain(input);
}

// A chained Ogg file: each link the window covers is decoded alone on its own timeline, and the links follow one
// another: each holds, at the output rate, the samples its whole decode gives (by its granules, from its first sample
// to its last granule), so a window and the whole decode place every link alike. A link's part comes out exactly
// that long (a sample the resampler gives more or less is dropped or made up); the last one's what there is. A link
// whose window cannot be judged is decoded again as a single file's is, and the output begins anew.
DecodedAudio decodeChain(int fd, const QString& path, const std::optional<AudioWindow>& window,
                         const std::vector<OggLink>& links, const std::stop_token& stop)
{
    // As the resampler gives a whole input: to the nearest sample.
    const auto length = [](const OggLink& link) {
        return size_t((link.samples * targetRate + link.timeline.rate / 2) / link.timeline.rate);
    };
    double total = 0;
    for (const OggLink& link : links)
        total += link.seconds;
    if (!window && total > AudioPipeline::maxOutputSeconds + 1)
        return std::unexpected(AudioDecodeError::durationUnsupported(path, AudioPipeline::maxOutputSeconds));
    const size_t wanted = window ? size_t(std::ceil((window->endSeconds() - window->startSeconds()) * targetRate))
                                 : maxOutputSamples + MonoOutput::resamplerReach;
    const double first = window ? window->startSeconds() * targetRate : 0;
    std::vector<Landing> landings(links.size(), Landing::seek);
    for (bool again = true; again;) {
        again = false;
        ContinuedSink sink;
        sink.restart();
        std::vector<float> out;
        size_t given = 0;
        size_t linkStart = 0;
        for (size_t i = 0; i < links.size() && given < wanted; linkStart += length(links[i]), ++i) {
            const bool last = i + 1 == links.size();
            const size_t linkLength = length(links[i]);
            // Of this link: from its sample `from` on, `count` of them.
            const double from = std::max(0.0, first - double(linkStart));
            if (from >= double(linkLength) && !last)
                continue;
            // The last link gives what there is: its decode may run past its last granule (a stream cut where its
            // encoder's last packet was not yet trimmed).
            const size_t count = last ? wanted - given
                                      : std::min(wanted - given, linkLength - std::min(linkLength, size_t(from)));
            if (!window && !last && linkLength > wanted - given)
                return std::unexpected(AudioDecodeError::durationUnsupported(path, AudioPipeline::maxOutputSeconds));
            std::optional<AudioWindow> local;
            if (window) {
                local = AudioWindow::make(from / targetRate, (from + double(count)) / targetRate);
                if (!local)
                    continue;
            }
            Decoder decoder(fd, path, local, stop, landings[i], &links[i]);
            const size_t before = given;
            auto decoded = decoder.run();
            if (const auto landing = decoder.decodeAgain(); landing && *landing > landings[i] && !stop.stop_requested()) {
                landings[i] = *landing;
                again = true;
                break;
            }
            if (!decoded)
                return decoded;
            // What the link's decode gave the sink as it went, then what it held.
            given = std::max(given, sink.written());
            const size_t spilled = given - before;
            const size_t keep = last ? std::min(decoded->size(), count - std::min(count, spilled))
                                     : count - std::min(count, spilled);
            if (last && !window && spilled + decoded->size() > count)
                return std::unexpected(AudioDecodeError::durationUnsupported(path, AudioPipeline::maxOutputSeconds));
            decoded->resize(keep); // made up with silence where the resampler gave a sample less
            if (sink)
                sink.write(decoded->data(), keep);
            else
                out.insert(out.end(), decoded->begin(), decoded->end());
            given += keep;
        }
        if (again)
            continue;
        if (given == 0)
            return std::unexpected(AudioDecodeError::truncatedOrEmpty(path, total, 0));
        return out;
    }
    return std::unexpected(AudioDecodeError::cancelled(path));
}

} // namespace

DecodedAudio decodeStagedFile(int fd, const QString& filePath, const std::optional<AudioWindow>& window,
                              std::stop_token stop)
{
    setUpFfmpegOnce();
    if (const auto links = chainedOggLinks(fd, stop); !links.empty())
        return decodeChain(fd, filePath, window, links, stop);
    for (Landing landing = Landing::seek;;) {
        Decoder decoder(fd, filePath, window, stop, landing);
        auto decoded = decoder.run();
        const auto again = decoder.decodeAgain();
        if (!again || *again <= landing || stop.stop_requested())
            return decoded;
        qCDebug(lcAudioPipeline, "The window of %s could not be judged as decoded; reading from the start",
                qPrintable(logCorrelationSafe(QFileInfo(filePath).fileName())));
        landing = *again;
    }
}

} // namespace mirvo::engines
