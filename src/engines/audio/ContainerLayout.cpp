#include "engines/audio/ContainerLayout.h"

#include "engines/audio/Mp4Structure.h"
#include "engines/audio/StagedAudio.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <map>
#include <string_view>

extern "C" {
#include <libavcodec/vorbis_parser.h>
#include <libavformat/avformat.h>
}

namespace mirvo::engines {

namespace {

// A header chunk (a format, a sample table's size chunk) larger than this is no header a real file has; one up to
// it is read whole (a format's extension may run to 64 KiB and a little over).
constexpr qint64 maxHeaderChunk = 16 << 20;
// A FLAC seek table is kept up to this size; the demuxer finds its way without one.
constexpr qint64 maxSeekTable = 1 << 20;

// The file's bytes as a walk through its chunk headers reads them: a block at a time, not a read a header, and
// no copy of each (a file may hold millions of empty chunks).
class Bytes {
public:
    explicit Bytes(StagedInput& input) : m_input(input) {}

    // length bytes at offset, valid until the next call; none where the file ends before them, cannot be read,
    // or a stop came.
    std::optional<QByteArrayView> at(qint64 offset, qint64 length)
    {
        if ((++m_calls & 4095) == 0 && m_input.stopToken().stop_requested())
            return std::nullopt;
        if (offset < m_at || offset + length > m_at + m_block.size()) {
            auto block = m_input.peek(offset, std::max(length, blockBytes));
            if (!block)
                return std::nullopt;
            m_block = std::move(*block);
            m_at = offset;
        }
        if (offset + length > m_at + m_block.size())
            return std::nullopt;
        return QByteArrayView(m_block).sliced(offset - m_at, length);
    }

private:
    static constexpr qint64 blockBytes = 64 * 1024;

    StagedInput& m_input;
    QByteArray m_block;
    qint64 m_at = 0;
    quint32 m_calls = 0;
};

quint32 le32(QByteArrayView b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint32 be32(QByteArrayView b, int at) { return qFromBigEndian<quint32>(b.constData() + at); }

QByteArray le32Bytes(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray be32Bytes(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

// WAV: its format chunks and a data chunk header no larger than the file, then the samples. Tags (LIST, id3,
// bext, iXML), padding and whatever follows the samples are not shown.
void showWav(StagedInput& input)
{
    const auto layout = readWavLayout(input);
    if (!layout)
        return;
    QByteArray header = layout->riff + layout->ds64;
    if (!layout->ds64.isEmpty() && layout->clamped) {
        // The size chunk tells the data's length, and its sample count (0: reckoned from the length).
        qToLittleEndian(quint64(layout->dataBytes), header.data() + 12 + 8 + 8);
        qToLittleEndian(quint64(0), header.data() + 12 + 8 + 16);
    }
    header += layout->format + layout->fact + QByteArray("data", 4);
    header += layout->ds64.isEmpty() ? le32Bytes(quint32(std::min<qint64>(layout->dataBytes, 0xffffffffLL)))
                                     : le32Bytes(0xffffffffu);
    input.showAs(std::move(header), layout->dataStart, layout->dataStart + layout->dataBytes);
}

// AIFF and AIFF-C: the chunks that describe the samples (COMM, FVER, CHAN, wave), then the sound chunk. Names,
// annotations, comments and ID3 chunks are not shown.
void showAiff(StagedInput& input)
{
    Bytes bytes(input);
    const qint64 base = input.start();
    const auto head = bytes.at(base, 12);
    if (!head || !head->startsWith("FORM") || !(head->endsWith("AIFF") || head->endsWith("AIFC")))
        return;
    const QByteArray type = head->right(4).toByteArray();
    QByteArray kept;
    qint64 sound = -1, soundBytes = 0;
    for (qint64 pos = base + 12; sound < 0;) {
        const auto chunk = bytes.at(pos, 8);
        if (!chunk)
            return;
        const qint64 size = be32(*chunk, 4);
        const QByteArrayView id = chunk->left(4);
        if (id == "SSND") {
            sound = pos + 8;
            soundBytes = std::min(size, input.size() - sound);
            break;
        }
        if ((id == "COMM" || id == "FVER" || id == "CHAN" || id == "wave") && !kept.contains(id.toByteArray())) {
            if (size > maxHeaderChunk)
                return;
            const auto whole = bytes.at(pos, 8 + size + (size & 1));
            if (!whole)
                return;
            kept += *whole;
        }
        pos += 8 + size + (size & 1);
    }
    if (!kept.contains("COMM") || soundBytes < 8)
        return;
    const QByteArray header = QByteArray("FORM", 4) + be32Bytes(quint32(4 + kept.size() + 8 + soundBytes))
                              + type + kept + QByteArray("SSND", 4) + be32Bytes(quint32(soundBytes));
    input.showAs(header, sound, sound + soundBytes);
}

// FLAC: its stream information and seek table, then the frames. Comments, pictures, cue sheets and application
// blocks are not shown.
void showFlac(StagedInput& input)
{
    Bytes bytes(input);
    const qint64 base = input.start();
    const auto magic = bytes.at(base, 4);
    if (!magic || *magic != "fLaC")
        return;
    QByteArray kept;
    qint64 lastKept = -1;
    qint64 pos = base + 4;
    for (bool last = false; !last;) {
        const auto head = bytes.at(pos, 4);
        if (!head)
            return;
        const auto* h = reinterpret_cast<const unsigned char*>(head->constData());
        last = h[0] & 0x80;
        const int type = h[0] & 0x7f;
        const qint64 length = qint64(h[1]) << 16 | qint64(h[2]) << 8 | h[3];
        if ((type == 0 && kept.isEmpty()) || (type == 3 && length <= maxSeekTable)) {
            const auto block = bytes.at(pos, 4 + length);
            if (!block)
                return;
            lastKept = kept.size();
            kept += *block;
            kept[lastKept] = char(type);
        }
        pos += 4 + length;
    }
    if (kept.isEmpty() || pos > input.size())
        return;
    kept[lastKept] = char(kept[lastKept] | 0x80);
    input.showAs(QByteArray("fLaC", 4) + kept, pos, input.size());
}

// CAF: every chunk but the audio data (descriptions, the packet table, strings) is declared by its size.
void declareCafMetadata(StagedInput& input)
{
    Bytes bytes(input);
    const qint64 base = input.start();
    const auto head = bytes.at(base, 8);
    if (!head || !head->startsWith("caff"))
        return;
    for (qint64 pos = base + 8;;) {
        const auto chunk = bytes.at(pos, 12);
        if (!chunk)
            return;
        const auto size = qint64(qFromBigEndian<quint64>(chunk->constData() + 4));
        if (chunk->startsWith("data"))
            return;
        if (size < 0 || size > input.size() - pos - 12)
            return;
        input.declareMetadata(pos, pos + 12 + size);
        pos += 12 + size;
    }
}

// Ogg's page checksum: CRC-32 of polynomial 0x04c11db7, not reflected, from 0, over the page with its own checksum
// field read as zeros.
quint32 oggCrc(QByteArrayView page)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    quint32 crc = 0;
    for (qsizetype i = 0; i < page.size(); ++i) {
        const quint8 c = i >= 22 && i < 26 ? 0 : quint8(page[i]);
        crc = (crc << 8) ^ table[((crc >> 24) ^ c) & 0xff];
    }
    return crc;
}

// Packets laid out as pages of one logical stream (granule 0: headers), from page sequence 0.
QByteArray oggPages(const std::vector<QByteArray>& packets, quint32 serial)
{
    QByteArray out;
    quint32 sequence = 0;
    for (size_t p = 0; p < packets.size(); ++p) {
        const QByteArray& packet = packets[p];
        qsizetype at = 0;
        bool continued = false;
        do {
            // Up to 255 segments a page; a packet that fills them goes on in the next page.
            QByteArray lacing;
            qsizetype body = 0;
            while (lacing.size() < 255) {
                const qsizetype segment = std::min<qsizetype>(255, packet.size() - at - body);
                lacing += char(segment);
                body += segment;
                if (segment < 255)
                    break;
            }
            QByteArray page("OggS\0", 5);
            page += char((continued ? 1 : 0) | (p == 0 && !continued ? 2 : 0));
            page += QByteArray(8, '\0'); // granule 0
            page += le32Bytes(serial) + le32Bytes(sequence++) + le32Bytes(0);
            page += char(lacing.size()) + lacing + packet.mid(at, body);
            qToLittleEndian(oggCrc(page), page.data() + 22);
            out += page;
            at += body;
            continued = true;
            if (quint8(lacing.back()) < 255)
                break;
        } while (true);
    }
    return out;
}

// The header packets of an Ogg Opus or Vorbis stream, its comment packet left out (an empty one in its place), and
// where its first audio page lies. None where the stream is another codec or its header packets are not laid out as
// the formats require. [base, end): the stream's pages.
struct OggHeaders {
    std::vector<QByteArray> packets;
    quint32 serial = 0;
    qint64 audioFrom = 0;
    bool opus() const { return packets.size() == 2; }
};

std::optional<OggHeaders> readOggHeaders(Bytes& bytes, qint64 base, qint64 end)
{
    std::vector<QByteArray> packets;
    QByteArray packet;
    bool inComment = false;
    size_t needed = 0; // header packets of the stream's codec
    std::optional<quint32> serial;
    qint64 pos = base;
    while (needed == 0 || packets.size() < needed) {
        const auto head = bytes.at(pos, 27);
        if (!head || !head->startsWith("OggS") || (*head)[4] != 0)
            return std::nullopt;
        // Read before the next call, which may move the view.
        const auto segments = quint8((*head)[26]);
        const quint32 pageSerial = le32(*head, 14);
        const auto lacing = bytes.at(pos + 27, segments);
        if (!lacing)
            return std::nullopt;
        if (serial && *serial != pageSerial)
            return std::nullopt; // another stream among the headers
        serial = pageSerial;
        const QByteArray sizes = lacing->toByteArray();
        qint64 at = pos + 27 + segments;
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const auto size = quint8(sizes[i]);
            // The comment packet is skipped, not read: only its first bytes tell which it is.
            const qint64 keep = inComment ? 0 : size;
            if (keep > 0) {
                if (packet.size() + keep > maxHeaderChunk)
                    return std::nullopt;
                const auto segment = bytes.at(at, keep);
                if (!segment)
                    return std::nullopt;
                packet += *segment;
            }
            if (!inComment && packets.size() == 1 && packet.size() >= 8) {
                inComment = true; // the second packet is the comment header of both codecs
                packet.clear();
            }
            at += size;
            if (size < 255) {
                if (packets.empty()) {
                    if (packet.startsWith("OpusHead") && packet.size() >= 19)
                        needed = 2;
                    else if (packet.startsWith(QByteArray("\x01vorbis", 7)) && packet.size() >= 30)
                        needed = 3;
                    else
                        return std::nullopt;
                }
                if (inComment) {
                    // No vendor, no comments (and Vorbis's framing bit).
                    packets.push_back(needed == 2 ? QByteArray("OpusTags\0\0\0\0\0\0\0\0", 16)
                                                  : QByteArray("\x03vorbis\0\0\0\0\0\0\0\0\x01", 16));
                    inComment = false;
                } else {
                    packets.push_back(std::move(packet));
                }
                packet.clear();
                if (packets.size() == needed && i + 1 != sizes.size())
                    return std::nullopt; // the last header packet ends its page
            }
        }
        pos = at;
        if (pos > end)
            return std::nullopt;
    }
    if (packets.size() < 2 || packets[1].size() < 8)
        return std::nullopt;
    return OggHeaders{std::move(packets), *serial, pos};
}

// Ogg Opus and Vorbis: their header packets with an empty comment packet in place of the file's, then the file from
// its first audio page. Comments and cover pictures are not shown (FFmpeg's reading of many distinct keys costs
// time that grows with their square, and a cover runs to megabytes). Any other stream, or a file whose header
// packets are not laid out as the formats require, is shown as it is. [base, end): the stream's pages.
bool showOgg(StagedInput& input, qint64 base, qint64 end)
{
    Bytes bytes(input);
    const auto headers = readOggHeaders(bytes, base, end);
    if (!headers)
        return false;
    input.showAs(oggPages(headers->packets, headers->serial), headers->audioFrom, end);
    return true;
}

// The samples an Opus packet codes, at 48 kHz, by its table of contents; 0 where it tells none.
int opusPacketSamples(QByteArrayView packet)
{
    if (packet.isEmpty())
        return 0;
    const auto toc = quint8(packet[0]);
    const int config = toc >> 3;
    static constexpr int silk[4] = {480, 960, 1920, 2880}, hybrid[2] = {480, 960}, celt[4] = {120, 240, 480, 960};
    const int frame = config < 12 ? silk[config & 3] : config < 16 ? hybrid[config & 1] : celt[config & 3];
    int frames = 1;
    if ((toc & 3) == 1 || (toc & 3) == 2)
        frames = 2;
    else if ((toc & 3) == 3)
        frames = packet.size() >= 2 ? quint8(packet[1]) & 0x3f : 0;
    return frame * frames;
}

// A page of an Ogg file as its header tells it.
struct OggPage {
    qint64 offset = 0;
    qint64 size = 0; // header and body
    quint32 serial = 0;
    qint64 granule = -1;
    bool begins = false; // the first page of its stream
};

class OggPages {
public:
    explicit OggPages(StagedInput& input) : m_input(input), m_bytes(input) {}

    // The page that starts at offset, whole and with its checksum right.
    std::optional<OggPage> at(qint64 offset)
    {
        const auto head = m_bytes.at(offset, 27);
        if (!head || !head->startsWith("OggS") || (*head)[4] != 0)
            return std::nullopt;
        OggPage page;
        page.offset = offset;
        page.begins = quint8((*head)[5]) & 2;
        page.granule = qFromLittleEndian<qint64>(head->constData() + 6);
        page.serial = le32(*head, 14);
        const int segments = quint8((*head)[26]);
        const auto lacing = m_bytes.at(offset + 27, segments);
        if (!lacing)
            return std::nullopt;
        page.size = 27 + segments;
        for (const char c : *lacing)
            page.size += quint8(c);
        const auto whole = m_bytes.at(offset, page.size);
        if (!whole || oggCrc(*whole) != le32(*whole, 22))
            return std::nullopt;
        return page;
    }

    // The first page that starts in [from, limit).
    std::optional<OggPage> after(qint64 from, qint64 limit)
    {
        for (qint64 pos = from; pos < limit;) {
            if (m_input.stopToken().stop_requested())
                return std::nullopt;
            const auto block = m_input.peek(pos, std::min<qint64>(scanBytes, limit - pos + 3));
            if (!block || block->size() < 4)
                return std::nullopt;
            for (qsizetype i = block->indexOf("OggS"); i >= 0 && pos + i < limit; i = block->indexOf("OggS", i + 1)) {
                if (auto page = at(pos + i))
                    return page;
            }
            pos += block->size() - 3;
        }
        return std::nullopt;
    }

    Bytes& bytes() { return m_bytes; }

    // The first packet's first bytes where it begins on the page.
    QByteArray firstPacket(const OggPage& page, qint64 length)
    {
        const auto head = m_bytes.at(page.offset, 27);
        if (!head)
            return {};
        const qint64 body = page.offset + 27 + quint8((*head)[26]);
        const auto bytes = m_bytes.at(body, std::min(length, page.offset + page.size - body));
        return bytes ? bytes->toByteArray() : QByteArray();
    }

private:
    static constexpr qint64 scanBytes = 64 * 1024;
    StagedInput& m_input;
    Bytes m_bytes;
};

struct VorbisParserFreer {
    void operator()(AVVorbisParseContext* p) const { av_vorbis_parse_free(&p); }
};

// The timeline of the stream whose pages start at from (see readOggTimeline).
std::optional<OggTimeline> oggTimeline(Bytes& bytes, const StagedInput& input, qint64 from, qint64 end)
{
    const auto headers = readOggHeaders(bytes, from, end);
    if (!headers)
        return std::nullopt;
    OggTimeline timeline;
    std::unique_ptr<AVVorbisParseContext, VorbisParserFreer> vorbis;
    if (headers->opus()) {
        timeline.rate = 48000;
        timeline.preSkip = qFromLittleEndian<quint16>(headers->packets[0].constData() + 10);
    } else {
        timeline.rate = int(std::min<quint32>(le32(headers->packets[0], 12), std::numeric_limits<int>::max()));
        // The parser reads block sizes from the identification header and each mode's block from the setup header,
        // given as the decoder's extradata (Xiph lacing).
        QByteArray extradata(1, 2);
        for (int i = 0; i < 2; ++i) {
            qsizetype n = headers->packets[size_t(i)].size();
            for (; n >= 255; n -= 255)
                extradata += char(255);
            extradata += char(n);
        }
        for (const QByteArray& packet : headers->packets)
            extradata += packet;
        vorbis.reset(av_vorbis_parse_init(reinterpret_cast<const uint8_t*>(extradata.constData()), int(extradata.size())));
        if (!vorbis)
            return std::nullopt;
    }
    if (timeline.rate <= 0)
        return std::nullopt;

    // The packets that end on the first audio pages, up to the first page that tells a granule: each one's first
    // bytes. A packet continued from before the first audio page (a recording begun mid-page) is none of the stream's.
    std::vector<QByteArray> packets;
    QByteArray packet;
    bool skipping = false;
    for (qint64 pos = headers->audioFrom; pos < end;) {
        if (input.stopToken().stop_requested())
            return std::nullopt;
        const auto head = bytes.at(pos, 27);
        if (!head || !head->startsWith("OggS") || (*head)[4] != 0 || le32(*head, 14) != headers->serial)
            return std::nullopt;
        const bool continued = quint8((*head)[5]) & 1;
        const auto granule = qFromLittleEndian<qint64>(head->constData() + 6);
        const int segments = quint8((*head)[26]);
        const auto lacing = bytes.at(pos + 27, segments);
        if (!lacing)
            return std::nullopt;
        const QByteArray sizes = lacing->toByteArray();
        if (pos == headers->audioFrom)
            skipping = continued;
        qint64 at = pos + 27 + segments;
        for (const char c : sizes) {
            const auto size = quint8(c);
            if (!skipping && packet.size() < 2 && size > 0) {
                const auto first = bytes.at(at, std::min<qint64>(size, 2 - packet.size()));
                if (!first)
                    return std::nullopt;
                packet += *first;
            }
            at += size;
            if (size < 255) {
                if (!skipping)
                    packets.push_back(std::move(packet));
                packet.clear();
                skipping = false;
            }
        }
        if (granule >= 0 && !packets.empty()) {
            // The granule tells where the page's last packet ends; the packets before it are counted back from
            // there. A Vorbis stream's first packet gives no samples (it only primes the next), so its first sample
            // is where that packet ends; an Opus decoder drops the pre-skip from its first packet, which the
            // timestamps count before their 0.
            qint64 before = 0;
            for (size_t i = 0; i < packets.size(); ++i) {
                const QByteArray& p = packets[i];
                if (vorbis) {
                    const int samples = p.isEmpty() ? 0
                                                    : av_vorbis_parse_frame(vorbis.get(),
                                                                            reinterpret_cast<const uint8_t*>(p.constData()),
                                                                            int(p.size()));
                    if (samples < 0)
                        return std::nullopt;
                    if (i > 0)
                        before += samples;
                } else {
                    before += opusPacketSamples(p);
                }
            }
            timeline.origin = std::max<qint64>(0, granule - before);
            return timeline;
        }
        pos = at;
    }
    return std::nullopt;
}

// Below this a link's end is looked for page by page rather than by halving.
constexpr qint64 oggBisectBytes = 64 * 1024;

// MP3 and ADTS: an APE tag at the end (before an ID3v1 tag, if any) is not shown: FFmpeg's reading of many
// distinct items costs time that grows with their square.
void hideTrailingApeTag(StagedInput& input)
{
    if (!input.seekable() || input.size() < 32)
        return;
    Bytes bytes(input);
    qint64 end = input.size();
    if (const auto id3v1 = bytes.at(end - 128, 3); id3v1 && *id3v1 == "TAG")
        end -= 128;
    const auto footer = bytes.at(end - 32, 32);
    if (!footer || !footer->startsWith("APETAGEX"))
        return;
    const qint64 size = le32(*footer, 12) + ((le32(*footer, 20) & 0x80000000u) ? 32 : 0);
    const qint64 tag = end - size;
    if (size < 32 || tag <= input.start())
        return;
    input.showAs({}, input.start(), tag);
}

} // namespace

std::optional<WavLayout> readWavLayout(StagedInput& input)
{
    if (!input.seekable())
        return std::nullopt;
    Bytes bytes(input);
    const qint64 base = input.start();
    const auto riff = bytes.at(base, 12);
    if (!riff || !(riff->startsWith("RIFF") || riff->startsWith("RF64") || riff->startsWith("BW64"))
        || !riff->endsWith("WAVE"))
        return std::nullopt;
    WavLayout layout;
    layout.riff = riff->toByteArray();
    const bool rf64 = !layout.riff.startsWith("RIFF");
    qint64 ds64Data = -1;
    bool dataSeen = false;
    for (qint64 pos = base + 12; !(dataSeen && !layout.format.isEmpty());) {
        const auto chunk = bytes.at(pos, 8);
        if (!chunk)
            return std::nullopt;
        const QByteArrayView id = chunk->left(4);
        const qint64 size = le32(*chunk, 4);
        const qint64 body = pos + 8;
        // The first of each is the one the demuxer reads; a repeat is passed over as it passes it.
        const auto keep = [&](QByteArray& into) {
            if (!into.isEmpty())
                return true;
            if (size > maxHeaderChunk)
                return false;
            auto whole = bytes.at(pos, 8 + size + (size & 1));
            if (!whole)
                whole = bytes.at(pos, 8 + size); // the last chunk may lack its pad byte
            if (!whole)
                return false;
            into = whole->toByteArray();
            return true;
        };
        if (id == "ds64" && rf64) {
            if (size < 28 || !keep(layout.ds64))
                return std::nullopt;
            ds64Data = qint64(std::min<quint64>(qFromLittleEndian<quint64>(layout.ds64.constData() + 16),
                                                quint64(std::numeric_limits<qint64>::max() / 2)));
        } else if (id == "fmt ") {
            if (!keep(layout.format))
                return std::nullopt;
        } else if (id == "fact") {
            if (!keep(layout.fact))
                return std::nullopt;
        } else if (id == "data" && !dataSeen) {
            dataSeen = true;
            layout.dataChunk = pos;
            layout.dataStart = body;
            qint64 declared = size;
            if (rf64 && size == 0xffffffffLL)
                declared = ds64Data;
            else if (size == 0xffffffffLL || size == 0) // written while streaming: the samples run to the end
                declared = std::numeric_limits<qint64>::max() / 2;
            if (declared < 0)
                return std::nullopt;
            const qint64 available = std::max<qint64>(0, input.size() - body);
            layout.dataBytes = std::min(declared, available);
            layout.clamped = declared > available;
            if (layout.clamped)
                break; // nothing follows samples that run to the end
            pos = body + declared + (declared & 1);
            continue;
        }
        pos = body + size + (size & 1);
    }
    if (!dataSeen || layout.format.size() < 8 + 16)
        return std::nullopt;
    return layout;
}

std::expected<DemuxerOptions, AudioDecodeError> arrangeView(StagedInput& input, const AVInputFormat* format,
                                                            const QString& path)
{
    DemuxerOptions options;
    const std::string_view name(format->name);
    if (name == "mp3" || name == "aac") {
        input.passInlineTags();
        hideTrailingApeTag(input);
        return options;
    }
    if (!input.seekable())
        return options;
    if (name == "wav")
        showWav(input);
    else if (name == "aiff")
        showAiff(input);
    else if (name == "flac")
        showFlac(input);
    else if (name == "ogg")
        showOgg(input, input.start(), input.size());
    else if (name == "caf")
        declareCafMetadata(input);
    else if (name.starts_with("mov,")) {
        const qint64 base = input.start();
        const auto layout = readMp4Layout([&](qint64 offset, qint64 length) { return input.peek(base + offset, length); },
                                          input.size() - base, path, input.stopToken());
        if (!layout)
            return std::unexpected(layout.error());
        for (const auto& [from, to] : layout->metadata)
            input.declareMetadata(base + from, base + to);
        for (const qint64 type : layout->skipped)
            input.skipBox(base + type);
        options.simpleEditLists = !layout->multipleEdits;
    }
    return options;
}

std::optional<OggTimeline> readOggTimeline(StagedInput& input, qint64 from, qint64 end)
{
    if (!input.seekable())
        return std::nullopt;
    Bytes bytes(input);
    return oggTimeline(bytes, input, from, end);
}

std::vector<OggLink> readOggChain(StagedInput& input)
{
    if (!input.seekable())
        return {};
    OggPages pages(input);
    const qint64 end = input.size();
    // Pages read while halving, by offset: later links' searches start from what earlier ones saw.
    std::map<qint64, OggPage> probed;
    std::vector<OggLink> links;
    for (qint64 at = input.start(); at < end;) {
        const auto first = pages.at(at);
        if (!first || !first->begins)
            return {};
        if (const auto second = pages.at(at + first->size); second && second->begins)
            return {}; // streams side by side
        // Each link is timed as the decode of it alone times it: its granules from its own first sample on,
        // whatever granule it starts at (a recording begun mid-stream, a link that goes on from the one before).
        const auto timeline = oggTimeline(pages.bytes(), input, at, end);
        if (!timeline)
            return {};

        // The link ends where the first page of another serial starts: every page of its serial lies before, every
        // other after.
        const quint32 serial = first->serial;
        qint64 lo = at + first->size, hi = end;
        qint64 lastPage = -1, granule = -1;
        const auto narrow = [&](const OggPage& page) {
            if (page.serial == serial) {
                lo = std::max(lo, page.offset + page.size);
                if (page.granule >= 0 && page.offset > lastPage) {
                    lastPage = page.offset;
                    granule = page.granule;
                }
            } else {
                hi = std::min(hi, page.offset);
            }
        };
        for (auto it = probed.upper_bound(at); it != probed.end(); ++it)
            narrow(it->second);
        while (hi - lo > oggBisectBytes) {
            const auto page = pages.after(lo + (hi - lo) / 2, hi);
            if (!page)
                break;
            probed.emplace(page->offset, *page);
            narrow(*page);
        }
        for (qint64 pos = lo; pos < hi;) {
            auto page = pages.at(pos);
            if (!page)
                page = pages.after(pos, hi);
            if (!page)
                break;
            if (page->serial != serial) {
                hi = page->offset;
                break;
            }
            narrow(*page);
            pos = page->offset + page->size;
        }
        if (input.stopToken().stop_requested())
            return {};
        const qint64 samples = granule >= 0 ? timeline->samples(granule) : 0;
        links.push_back({at, hi, samples, double(samples) / timeline->rate, *timeline});
        at = hi;
    }
    if (links.size() < 2)
        return {};
    return links;
}

void showOggLink(StagedInput& input, const OggLink& link)
{
    if (!showOgg(input, link.from, link.to))
        input.showAs({}, link.from, link.to);
}

} // namespace mirvo::engines
