#include "engines/StagedAudio.h"

#include "platform/Log.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

MIRVO_LOG_CATEGORY(lcStagedAudio, "AudioPipeline")

namespace mirvo::engines {

namespace {

// The containers shard audio may come in, by FFmpeg's demuxer names: each keeps its audio in the one
// file. Nothing that opens other files or URLs (playlists, manifests, concat lists, image or file
// sequences) is among them.
constexpr std::array<std::string_view, 8> acceptedDemuxers{"wav", "mp3", "flac", "ogg", "mov,mp4,m4a,3gp,3g2,mj2",
                                                           "aac", "aiff", "caf"};
// The same as FFmpeg's own check of the demuxer it opens reads them (any one name of a demuxer's list).
constexpr char acceptedDemuxerNames[] = "wav,mp3,flac,ogg,mov,aac,aiff,caf";

// The content is probed from 2 KiB up to 1 MiB (FFmpeg's own range), doubling until a demuxer is sure.
constexpr qint64 probeFirstBytes = 2048;
constexpr qint64 probeLastBytes = 1 << 20;
// Real files carry one leading tag, rarely two; a run of them is not a file's start.
constexpr int maxLeadingTags = 16;
constexpr int ioBufferBytes = 64 * 1024;

bool isAcceptedDemuxer(const AVInputFormat* format)
{
    return format && std::ranges::find(acceptedDemuxers, std::string_view(format->name)) != acceptedDemuxers.end();
}

AudioDecodeError notAcceptedAudio(const QString& path, const AVInputFormat* format)
{
    return AudioDecodeError::unsupportedFormat(
        path, ErrorInfo::own(AudioPipeline::errorDomain, AudioPipeline::notAcceptedAudioCode,
                             QStringLiteral("Not a single audio file of an accepted container (%1)")
                                 .arg(format ? QString::fromLatin1(format->name) : QStringLiteral("unrecognised"))));
}

int readStaged(void* input, uint8_t* buffer, int size)
{
    return static_cast<StagedInput*>(input)->read(buffer, size);
}

int64_t seekStaged(void* input, int64_t offset, int whence)
{
    return static_cast<StagedInput*>(input)->seek(offset, whence);
}

// Every file or URL a demuxer asks to open besides the staged file (a playlist's entries, a movie's
// external references) is refused here.
int refuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    qCWarning(lcStagedAudio, "Shard audio asked to open another file or address; refused");
    return AVERROR(EPERM);
}

// The size an ID3v2 header at h declares, header and footer included; 0 when h is no such header.
qint64 id3v2Size(const unsigned char* h)
{
    if (std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xff || h[4] == 0xff || ((h[6] | h[7] | h[8] | h[9]) & 0x80))
        return 0;
    return 10 + (qint64(h[6]) << 21 | qint64(h[7]) << 14 | qint64(h[8]) << 7 | qint64(h[9])) + ((h[5] & 0x10) ? 10 : 0);
}

} // namespace

AudioDecodeError noAudioFrame(const QString& path)
{
    return AudioDecodeError::unsupportedFormat(
        path, ErrorInfo::own(AudioPipeline::errorDomain, AudioPipeline::noAudioFrameCode,
                             QStringLiteral("No audio in %1 bytes of the file").arg(AudioPipeline::maxBytesWithoutAudio)));
}

// ---- The staged file --------------------------------------------------------------------------

StagedInput::~StagedInput()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int StagedInput::open(const QString& path, std::stop_token stop)
{
    m_stop = std::move(stop);
    do
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return errno;
    m_seekable = S_ISREG(st.st_mode);
    m_size = m_seekable ? qint64(st.st_size) : -1;
    return 0;
}

std::expected<QByteArray, int> StagedInput::peek(qint64 offset, qint64 length)
{
    if (!m_seekable) {
        while (m_probed.size() < offset + length) {
            char chunk[16384];
            const ssize_t n = readOnce(chunk, size_t(std::min<qint64>(sizeof chunk, offset + length - m_probed.size())));
            if (n < 0)
                return std::unexpected(errno);
            if (n == 0)
                break;
            m_probed.append(chunk, n);
        }
        return m_probed.mid(offset, length);
    }
    QByteArray bytes(length, Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, bytes.data() + done, size_t(length - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(errno);
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

void StagedInput::startAt(qint64 offset)
{
    m_start = offset;
    m_position = offset;
}

int StagedInput::read(uint8_t* buffer, int size)
{
    if (m_stop.stop_requested())
        return AVERROR_EXIT;
    const qint64 room = AudioPipeline::maxBytesWithoutAudio - m_sinceAudio;
    if (room <= 0) {
        m_starved = true;
        return AVERROR_INVALIDDATA;
    }
    size = int(std::min<qint64>(size, room));
    ssize_t n = 0;
    if (!m_seekable) {
        // The probe has read a pipe through its leading tags and beyond.
        if (m_position < m_probed.size()) {
            n = ssize_t(std::min<qint64>(size, m_probed.size() - m_position));
            std::memcpy(buffer, m_probed.constData() + m_position, size_t(n));
        } else {
            n = readOnce(buffer, size_t(size));
        }
    } else {
        do
            n = ::pread(m_fd, buffer, size_t(size), m_position);
        while (n < 0 && errno == EINTR);
    }
    if (n < 0)
        return AVERROR(errno);
    if (n == 0)
        return AVERROR_EOF;
    m_position += n;
    m_sinceAudio += n;
    return int(n);
}

int64_t StagedInput::seek(int64_t offset, int whence)
{
    if (whence & AVSEEK_SIZE)
        return m_seekable ? m_size - m_start : AVERROR(ENOSYS);
    if (!m_seekable)
        return AVERROR(ESPIPE);
    qint64 base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = m_position - m_start; break;
    case SEEK_END: base = m_size - m_start; break;
    default: return AVERROR(EINVAL);
    }
    qint64 target = 0;
    qint64 position = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || __builtin_add_overflow(target, m_start, &position))
        return AVERROR(EINVAL);
    m_position = position;
    return target;
}

void StagedInput::seekLanded()
{
    m_sinceAudio = 0;
    m_starved = false;
}

ssize_t StagedInput::readOnce(void* buffer, size_t size)
{
    ssize_t n;
    do
        n = ::read(m_fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// ---- What the file is -------------------------------------------------------------------------

std::expected<const AVInputFormat*, AudioDecodeError> probeContent(StagedInput& input, const QString& path)
{
    // Leading ID3v2 tags are passed by their declared sizes, as FFmpeg passes them when it opens a file;
    // the demuxer never reads them, so no picture in them is ever unpacked.
    qint64 offset = 0;
    for (int tags = 0;; ++tags) {
        const auto head = input.peek(offset, 10);
        if (!head)
            return std::unexpected(AudioDecodeError::initFailed(path, ErrorInfo::posix(head.error())));
        const qint64 size = head->size() == 10 ? id3v2Size(reinterpret_cast<const unsigned char*>(head->constData())) : 0;
        if (size == 0)
            break;
        if (tags == maxLeadingTags)
            return std::unexpected(notAcceptedAudio(path, nullptr));
        offset += size;
    }
    input.startAt(offset);
    for (qint64 size = probeFirstBytes;; size *= 2) {
        const auto bytes = input.peek(offset, size);
        if (!bytes)
            return std::unexpected(AudioDecodeError::initFailed(path, ErrorInfo::posix(bytes.error())));
        const bool last = size >= probeLastBytes || bytes->size() < size;
        QByteArray padded = *bytes;
        padded.append(AVPROBE_PADDING_SIZE, '\0');
        AVProbeData data{};
        data.filename = "";
        data.buf = reinterpret_cast<unsigned char*>(padded.data());
        data.buf_size = int(bytes->size());
        int score = 0;
        const AVInputFormat* format = av_probe_input_format3(&data, 1, &score);
        if (format && (score > AVPROBE_SCORE_RETRY || (last && score > 0))) {
            if (!isAcceptedDemuxer(format))
                return std::unexpected(notAcceptedAudio(path, format));
            return format;
        }
        if (last)
            return std::unexpected(notAcceptedAudio(path, nullptr));
    }
}

// ---- The demuxer's only way in ----------------------------------------------------------------

int openStaged(StagedInput& input, const AVInputFormat* format, AVFormatContext** context, AVIOContext** io)
{
    *context = nullptr;
    *io = nullptr;
    // The demuxer reads the staged file through this reader only: it is given no name or address to open.
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferBytes));
    if (!buffer)
        return AVERROR(ENOMEM);
    *io = avio_alloc_context(buffer, ioBufferBytes, 0, &input, readStaged, nullptr,
                             input.seekable() ? seekStaged : nullptr);
    if (!*io) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        closeStaged(context, io);
        return AVERROR(ENOMEM);
    }
    raw->pb = *io;
    // Whatever else a demuxer would open goes through here, and is refused.
    raw->io_open = refuseToOpen;
    raw->probesize = 1 << 20;
    raw->max_analyze_duration = 5 * int64_t(AV_TIME_BASE);
    AVDictionary* options = nullptr;
    // Only the accepted demuxers may open (FFmpeg checks the one given against these names),
    av_dict_set(&options, "format_whitelist", acceptedDemuxerNames, 0);
    // and no protocol at all: the staged file is already open.
    av_dict_set(&options, "protocol_whitelist", "", 0);
    // A movie's references to media in other files are not followed, by relative or absolute path.
    av_dict_set(&options, "enable_drefs", "0", 0);
    av_dict_set(&options, "use_absolute_path", "0", 0);
    // No name either: nothing is resolved against the staged file's folder.
    const int rc = avformat_open_input(&raw, "", format, &options);
    av_dict_free(&options);
    if (rc < 0) { // the context is freed already
        closeStaged(context, io);
        return rc;
    }
    *context = raw;
    return 0;
}

void closeStaged(AVFormatContext** context, AVIOContext** io)
{
    avformat_close_input(context);
    if (*io) {
        // The buffer may have been replaced by the reader; the current one is freed.
        av_freep(&(*io)->buffer);
        avio_context_free(io);
    }
}

} // namespace mirvo::engines
