#include "engines/audio/StagedAudio.h"

#include "platform/Log.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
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
constexpr int ioBufferBytes = 64 * 1024;

bool isAcceptedDemuxer(const AVInputFormat* format)
{
    return format && std::ranges::find(acceptedDemuxers, std::string_view(format->name)) != acceptedDemuxers.end();
}

AudioDecodeError notAcceptedAudio(const QString& path, const AVInputFormat* format)
{
    return AudioDecodeError::unsupportedFormat(
        path, ErrorInfo::own(decoding::errorDomain, decoding::notAcceptedAudioCode,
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
        path, ErrorInfo::own(decoding::errorDomain, decoding::noAudioFrameCode,
                             QStringLiteral("No audio in %1 bytes of the file").arg(decoding::maxBytesWithoutAudio)));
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
    return describeFile();
}

int StagedInput::adopt(int fd, std::stop_token stop)
{
    m_stop = std::move(stop);
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0)
        return errno;
    return describeFile();
}

int StagedInput::describeFile()
{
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
    m_from = offset;
}

void StagedInput::showAs(QByteArray header, qint64 from, qint64 to)
{
    if (!m_seekable)
        return;
    m_header = std::move(header);
    m_from = from;
    m_to = std::min(to, m_size);
}

void StagedInput::declareMetadata(qint64 from, qint64 to)
{
    if (to <= from)
        return;
    // Ranges come in the file's order (a fragmented MP4 has one a fragment): joined at the end.
    if (m_metadata.empty() || from > m_metadata.back().to) {
        m_metadata.push_back(Range{from, to});
        return;
    }
    if (from >= m_metadata.back().from) {
        m_metadata.back().to = std::max(m_metadata.back().to, to);
        return;
    }
    const auto at = std::ranges::upper_bound(m_metadata, from, {}, &Range::from);
    m_metadata.insert(at, Range{from, to});
    // Keep the ranges apart: join each with those it touches.
    std::vector<Range> joined;
    joined.reserve(m_metadata.size());
    for (const Range& r : m_metadata) {
        if (!joined.empty() && r.from <= joined.back().to)
            joined.back().to = std::max(joined.back().to, r.to);
        else
            joined.push_back(r);
    }
    m_metadata = std::move(joined);
}

void StagedInput::skipBox(qint64 typeOffset)
{
    if (!m_seekable)
        return;
    if (m_skipped.empty() || m_skipped.back() < typeOffset)
        m_skipped.push_back(typeOffset);
    else if (const auto at = std::ranges::lower_bound(m_skipped, typeOffset); *at != typeOffset)
        m_skipped.insert(at, typeOffset);
}

void StagedInput::retypeSkipped(uint8_t* buffer, qint64 length, qint64 at) const
{
    static constexpr char skip[] = "skip";
    // A type that begins up to 3 bytes before the buffer reaches into it.
    for (auto it = std::ranges::lower_bound(m_skipped, at - 3); it != m_skipped.end() && *it < at + length; ++it) {
        for (qint64 i = std::max<qint64>(0, at - *it); i < 4 && *it + i < at + length; ++i)
            buffer[*it + i - at] = uint8_t(skip[i]);
    }
}

qint64 StagedInput::viewSize() const
{
    if (!m_seekable)
        return -1;
    return m_header.size() + std::max<qint64>(0, (m_to >= 0 ? m_to : m_size) - m_from);
}

// Bytes of the file in [from, to) that are declared metadata.
qint64 StagedInput::metadataIn(qint64 from, qint64 to) const
{
    qint64 total = 0;
    auto it = std::ranges::upper_bound(m_metadata, from, {}, &Range::from);
    if (it != m_metadata.begin())
        --it;
    for (; it != m_metadata.end() && it->from < to; ++it)
        total += std::max<qint64>(0, std::min(to, it->to) - std::max(from, it->from));
    return total;
}

ssize_t StagedInput::readFile(uint8_t* buffer, qint64 length, qint64 at)
{
    if (!m_seekable) {
        // The probe has read a pipe through its leading tags and beyond.
        if (at < m_probed.size()) {
            const qint64 n = std::min<qint64>(length, m_probed.size() - at);
            std::memcpy(buffer, m_probed.constData() + at, size_t(n));
            return ssize_t(n);
        }
        return readOnce(buffer, size_t(length));
    }
    if (m_to >= 0)
        length = std::min(length, m_to - at);
    if (length <= 0)
        return 0;
    ssize_t n;
    do
        n = ::pread(m_fd, buffer, size_t(length), at);
    while (n < 0 && errno == EINTR);
    return n;
}

int StagedInput::read(uint8_t* buffer, int size)
{
    if (m_stop.stop_requested())
        return AVERROR_EXIT;
    const qint64 room = decoding::maxBytesWithoutAudio - m_sinceAudio;
    if (room <= 0) {
        m_starved = true;
        return AVERROR_INVALIDDATA;
    }
    // The rewritten header first: metadata, free.
    if (m_position < m_header.size()) {
        const qint64 n = std::min<qint64>(size, m_header.size() - m_position);
        std::memcpy(buffer, m_header.constData() + m_position, size_t(n));
        m_position += n;
        return int(n);
    }
    // As many bytes as leave at most room of them outside the metadata.
    const qint64 at = fileOffset(m_position);
    qint64 want = size;
    if (want - metadataIn(at, at + want) > room) {
        qint64 end = at, left = room;
        auto it = std::ranges::upper_bound(m_metadata, at, {}, &Range::from);
        if (it != m_metadata.begin() && std::prev(it)->to > at)
            --it;
        for (; it != m_metadata.end() && end < at + want; ++it) {
            const qint64 gap = std::max<qint64>(0, it->from - end);
            if (gap >= left)
                break;
            left -= gap;
            end = std::max(end, it->to);
        }
        want = std::min(at + want, end + left) - at;
    }
    const ssize_t n = readFile(buffer, want, at);
    if (n < 0)
        return AVERROR(errno);
    if (n == 0)
        return AVERROR_EOF;
    if (m_passInlineTags)
        blankInlineTags(buffer, n, at);
    if (!m_skipped.empty())
        retypeSkipped(buffer, n, at);
    m_position += n;
    m_sinceAudio += n - metadataIn(at, at + n);
    return int(n);
}

int64_t StagedInput::seek(int64_t offset, int whence)
{
    if (whence & AVSEEK_SIZE)
        return m_seekable ? viewSize() : AVERROR(ENOSYS);
    if (!m_seekable)
        return AVERROR(ESPIPE);
    qint64 base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = m_position; break;
    case SEEK_END: base = viewSize(); break;
    default: return AVERROR(EINVAL);
    }
    qint64 target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > std::numeric_limits<qint64>::max() / 2)
        return AVERROR(EINVAL);
    m_position = target;
    return target;
}

void StagedInput::seekLanded()
{
    m_sinceAudio = 0;
    m_starved = false;
}

qint64 StagedInput::inlineTagAt(qint64 offset)
{
    const auto head = peek(offset, 14);
    if (!head || head->size() < 14)
        return 0;
    const auto* h = reinterpret_cast<const unsigned char*>(head->constData());
    const qint64 size = id3v2Size(h);
    if (size == 0 || (m_size >= 0 && offset + size > m_size))
        return 0;
    // A real tag starts with a frame (upper-case letters and digits) or padding, unless an extended header comes
    // first; bytes of audio that merely look like a tag's header rarely do.
    if (!(h[5] & 0x40)) {
        const int idLength = h[3] == 2 ? 3 : 4;
        const bool padding = std::all_of(h + 10, h + 10 + idLength, [](unsigned char c) { return c == 0; });
        const bool frame = std::all_of(h + 10, h + 10 + idLength,
                                       [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
        if (!padding && !frame)
            return 0;
    }
    // and is followed by a frame, another tag or the end of the file.
    if (m_size >= 0 && offset + size == m_size)
        return size;
    const auto next = peek(offset + size, 3);
    if (!next || next->size() < 3)
        return 0;
    const auto* n = reinterpret_cast<const unsigned char*>(next->constData());
    const bool sync = n[0] == 0xff && (n[1] & 0xe0) == 0xe0;
    return sync || next->startsWith("ID3") || next->startsWith("TAG") ? size : 0;
}

// Tags between frames are metadata: their bytes read as zeros, which no parser takes for a frame.
void StagedInput::blankInlineTags(uint8_t* buffer, qint64 length, qint64 at)
{
    const auto blank = [&](const Range& r) {
        const qint64 from = std::max(at, r.from), to = std::min(at + length, r.to);
        if (to > from)
            std::memset(buffer + (from - at), 0, size_t(to - from));
    };
    auto it = std::ranges::upper_bound(m_blanked, at, {}, &Range::from);
    if (it != m_blanked.begin())
        --it;
    for (; it != m_blanked.end() && it->from < at + length; ++it)
        blank(*it);
    for (qint64 i = 0; i < length;) {
        const void* found = std::memchr(buffer + i, 'I', size_t(length - i));
        if (!found)
            break;
        i = static_cast<const uint8_t*>(found) - buffer;
        const bool maybe = i + 3 > length || (buffer[i + 1] == 'D' && buffer[i + 2] == '3');
        const qint64 size = maybe ? inlineTagAt(at + i) : 0;
        if (size == 0) {
            ++i;
            continue;
        }
        const Range tag{at + i, at + i + size};
        if (m_blanked.empty() || m_blanked.back().from < tag.from)
            m_blanked.push_back(tag);
        else
            m_blanked.insert(std::ranges::upper_bound(m_blanked, tag.from, {}, &Range::from), tag);
        declareMetadata(tag.from, tag.to);
        blank(tag);
        i += size;
    }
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
    // However many there are, as FFmpeg passes them: each costs a read of its header.
    for (;;) {
        const auto head = input.peek(offset, 10);
        if (!head)
            return std::unexpected(AudioDecodeError::initFailed(path, ErrorInfo::posix(head.error())));
        const qint64 size = head->size() == 10 ? id3v2Size(reinterpret_cast<const unsigned char*>(head->constData())) : 0;
        if (size == 0)
            break;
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

int openStaged(StagedInput& input, const AVInputFormat* format, bool simpleEditLists, AVFormatContext** context,
               AVIOContext** io)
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
    // One edit a track (an encoder's priming) is applied by its start alone; the full handling copies the whole
    // index, a quarter of a gigabyte for a day-long recording.
    if (simpleEditLists)
        av_dict_set(&options, "advanced_editlist", "0", 0);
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
