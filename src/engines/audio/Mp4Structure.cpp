#include "engines/audio/Mp4Structure.h"

#include <QtEndian>

#include <algorithm>
#include <limits>

namespace mirvo::engines {

namespace {

constexpr quint32 fourcc(const char (&s)[5])
{
    return quint32(quint8(s[0])) << 24 | quint32(quint8(s[1])) << 16 | quint32(quint8(s[2])) << 8 | quint8(s[3]);
}

QString fourccText(quint32 type)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = char(type >> shift);
        text += c >= 0x20 && c < 0x7f ? QChar::fromLatin1(c) : QLatin1Char('?');
    }
    return text;
}

// Containers FFmpeg's reader reads child boxes from, within the movie, a track and a fragment. A sample
// table in any of them inside a track counts for that track.
bool isContainer(quint32 type)
{
    switch (type) {
    case fourcc("trak"):
    case fourcc("mdia"):
    case fourcc("minf"):
    case fourcc("stbl"):
    case fourcc("edts"):
    case fourcc("dinf"):
    case fourcc("udta"):
    case fourcc("mvex"):
    case fourcc("tref"):
    case fourcc("traf"):
        return true;
    default:
        return false;
    }
}

struct Box {
    quint32 type = 0;
    qint64 start = 0;
    qint64 payload = 0; // first byte after the header
    qint64 end = 0;
    qint64 payloadSize() const { return end - payload; }
};

// What one track's tables claim. Where a table comes twice, the one FFmpeg keeps: the first chunk offset
// and sample-to-chunk tables, the last sample size and time-to-sample tables.
struct Track {
    quint32 handler = 0;
    qint64 sampleCount = 0;
    qint64 chunkCount = -1;
    qint64 timeEntries = 0;
    quint32 firstTimeDuration = 0;
    qint64 stscTable = -1; // offset of the sample-to-chunk entries
    qint64 stscEntries = 0;
    bool hasCompositionOffsets = false;
};

struct TrackDefaults {
    quint32 trackId = 0;
    quint32 sampleSize = 0;
};

// Reads small ranges of the file through peek, up to a block at a time but never past the box being read,
// so that the many small boxes of a movie header cost few reads and a fragmented file's fragment headers
// are read without the media between them.
class Reader {
public:
    static constexpr qint64 blockBytes = 32 * 1024;

    Reader(const std::function<std::expected<QByteArray, int>(qint64, qint64)>& peek, qint64 size)
        : m_peek(peek), m_size(size)
    {
    }

    // length bytes at offset, fewer at the end of the file, reading ahead to at most limit; an errno value.
    std::expected<QByteArrayView, int> at(qint64 offset, qint64 length, qint64 limit)
    {
        length = std::min(length, m_size - offset);
        if (length <= 0)
            return QByteArrayView();
        if (m_blockStart < 0 || offset < m_blockStart || offset + length > m_blockStart + m_block.size()) {
            const qint64 ahead = std::clamp(std::min(limit, m_size) - offset, length, std::max(length, blockBytes));
            auto bytes = m_peek(offset, ahead);
            if (!bytes)
                return std::unexpected(bytes.error());
            m_block = std::move(*bytes);
            m_blockStart = offset;
        }
        return QByteArrayView(m_block).sliced(offset - m_blockStart,
                                              std::min<qint64>(length, m_block.size() - (offset - m_blockStart)));
    }

private:
    const std::function<std::expected<QByteArray, int>(qint64, qint64)>& m_peek;
    qint64 m_size;
    QByteArray m_block;
    qint64 m_blockStart = -1;
};

quint32 be32(QByteArrayView bytes, qint64 at)
{
    return qFromBigEndian<quint32>(bytes.data() + at);
}

class Walker {
public:
    Walker(const std::function<std::expected<QByteArray, int>(qint64, qint64)>& peek, qint64 size,
           const QString& path, std::stop_token stop)
        : m_reader(peek, size), m_size(size), m_path(path), m_stop(std::move(stop))
    {
    }

    std::expected<Mp4Layout, AudioDecodeError> run();

private:
    using Result = std::expected<void, AudioDecodeError>;

    std::expected<Box, AudioDecodeError> box(qint64 offset, qint64 parentEnd, bool topLevel, bool lenient = false);
    std::expected<QByteArrayView, AudioDecodeError> fields(const Box& box, qint64 length);
    Result children(const Box& parent, const std::function<Result(const Box&)>& visit, bool lenient = false);
    Result movie(const Box& moov);
    Result movieChild(const Box& box, Track* track);
    Result table(const Box& box, Track& track);
    Result tablesInDescriptions(const Box& stsd, Track& track);
    Result fragment(const Box& moof);
    Result trackFragment(const Box& traf);
    Result randomAccess(const Box& mfra);
    Result skipMetadata(const Box& meta);
    std::expected<bool, AudioDecodeError> isGaplessNote(const Box& item);
    std::expected<qint64, AudioDecodeError> trackEntries(const Track& track);
    Result add(qint64 entries);
    Result checkEntries(const Box& box, qint64 headerBytes, qint64 count, double entryBytes);

    AudioDecodeError refused(const QString& text) const
    {
        return AudioDecodeError::unsupportedFormat(
            m_path, ErrorInfo::own(decoding::errorDomain, decoding::oversizedStructureCode, text));
    }
    AudioDecodeError readError(int error) const { return AudioDecodeError::initFailed(m_path, ErrorInfo::posix(error)); }
    QString where(const Box& box) const
    {
        return QStringLiteral("MP4 box '%1' at byte %2").arg(fourccText(box.type)).arg(box.start);
    }

    Reader m_reader;
    qint64 m_size;
    QString m_path;
    std::stop_token m_stop;
    Mp4Layout m_layout;
    std::vector<TrackDefaults> m_defaults;
    bool m_movieSeen = false;
};

std::expected<Box, AudioDecodeError> Walker::box(qint64 offset, qint64 parentEnd, bool topLevel, bool lenient)
{
    // At the top, the header and what a fragment's header holds (a few hundred bytes), not the media after.
    auto header = m_reader.at(offset, 16, topLevel ? offset + 512 : parentEnd);
    if (!header)
        return std::unexpected(readError(header.error()));
    Box b;
    b.start = offset;
    if (header->size() < 8)
        return std::unexpected(refused(QStringLiteral("MP4 box at byte %1 is cut short by the end of the file").arg(offset)));
    b.type = be32(*header, 4);
    const quint32 size32 = be32(*header, 0);
    qint64 declared = 0;
    if (size32 == 1) {
        if (header->size() < 16 || parentEnd - offset < 16)
            return std::unexpected(refused(QStringLiteral("%1 has a 64-bit size past the end of its parent").arg(where(b))));
        const quint64 large = qFromBigEndian<quint64>(header->data() + 8);
        b.payload = offset + 16;
        if (large < 16)
            return std::unexpected(refused(QStringLiteral("%1 is smaller than its header").arg(where(b))));
        declared = large > quint64(std::numeric_limits<qint64>::max() - offset) ? std::numeric_limits<qint64>::max()
                                                                                : qint64(large);
    } else if (size32 == 0) {
        // To the end of its parent (the file, at the top).
        b.payload = offset + 8;
        declared = parentEnd - offset;
    } else {
        b.payload = offset + 8;
        if (size32 < 8)
            return std::unexpected(refused(QStringLiteral("%1 is smaller than its header").arg(where(b))));
        declared = size32;
    }
    if (declared > parentEnd - offset) {
        // Media data (or anything else the reader passes by) of a recording cut short ends with the file.
        const bool metadata = b.type == fourcc("moov") || b.type == fourcc("moof") || b.type == fourcc("mfra")
            || b.type == fourcc("sidx");
        if ((!topLevel && !lenient) || (topLevel && metadata))
            return std::unexpected(refused(QStringLiteral("%1 claims %2 bytes, past the end of %3 at byte %4")
                                               .arg(where(b))
                                               .arg(declared)
                                               .arg(topLevel ? QStringLiteral("the file") : QStringLiteral("its parent"))
                                               .arg(parentEnd)));
        declared = parentEnd - offset;
    }
    b.end = offset + declared;
    return b;
}

// The first length bytes of the box's payload; refused when the box is shorter.
std::expected<QByteArrayView, AudioDecodeError> Walker::fields(const Box& box, qint64 length)
{
    if (box.payloadSize() < length)
        return std::unexpected(refused(QStringLiteral("%1 is too short for its fields").arg(where(box))));
    auto bytes = m_reader.at(box.payload, length, box.end);
    if (!bytes)
        return std::unexpected(readError(bytes.error()));
    if (bytes->size() < length)
        return std::unexpected(refused(QStringLiteral("%1 is cut short by the end of the file").arg(where(box))));
    return *bytes;
}

// Walks the boxes in parent. Leniently (user data, which taggers write loosely), as FFmpeg reads every
// list: a box past the end of its parent is cut at that end, and one smaller than its header ends the list.
Walker::Result Walker::children(const Box& parent, const std::function<Result(const Box&)>& visit, bool lenient)
{
    qint64 at = parent.payload;
    // Fewer than 8 bytes left in a box are no box (QuickTime ends some lists with 4 zero bytes); FFmpeg
    // passes them too.
    while (parent.end - at >= 8) {
        if (m_stop.stop_requested())
            return std::unexpected(AudioDecodeError::cancelled(m_path));
        auto child = box(at, parent.end, false, lenient);
        if (!child && lenient && child.error().kind() == AudioDecodeError::Kind::unsupportedFormat)
            return {};
        if (!child)
            return std::unexpected(child.error());
        if (auto done = visit(*child); !done)
            return done;
        at = child->end;
    }
    return {};
}

Walker::Result Walker::checkEntries(const Box& box, qint64 headerBytes, qint64 count, double entryBytes)
{
    const double room = double(box.payloadSize() - headerBytes);
    if (double(count) * entryBytes > room)
        return std::unexpected(refused(QStringLiteral("%1 claims %2 entries, more than its %3 bytes hold")
                                           .arg(where(box))
                                           .arg(count)
                                           .arg(box.end - box.start)));
    return {};
}

Walker::Result Walker::add(qint64 entries)
{
    m_layout.indexEntries = std::min(m_layout.indexEntries + entries, std::numeric_limits<qint64>::max() / 2);
    if (m_layout.indexEntries > maxMp4IndexEntries(m_size))
        return std::unexpected(refused(
            QStringLiteral("MP4 sample tables claim %1 index entries or more, more than the %2 a file of %3 bytes may hold")
                .arg(m_layout.indexEntries)
                .arg(maxMp4IndexEntries(m_size))
                .arg(m_size)));
    return {};
}

Walker::Result Walker::table(const Box& box, Track& track)
{
    switch (box.type) {
    case fourcc("stsz"): {
        auto f = fields(box, 12);
        if (!f)
            return std::unexpected(f.error());
        const quint32 sampleSize = be32(*f, 4);
        const quint32 count = be32(*f, 8);
        if (sampleSize == 0) {
            if (auto ok = checkEntries(box, 12, count, 4); !ok)
                return ok;
        } else if (double(sampleSize) * double(count) > double(m_size)) {
            return std::unexpected(refused(QStringLiteral("%1 claims %2 samples of %3 bytes, more than the file's %4 bytes")
                                               .arg(where(box))
                                               .arg(count)
                                               .arg(sampleSize)
                                               .arg(m_size)));
        }
        track.sampleCount = count;
        return {};
    }
    case fourcc("stz2"): {
        auto f = fields(box, 12);
        if (!f)
            return std::unexpected(f.error());
        const int fieldBits = quint8((*f)[7]);
        const quint32 count = be32(*f, 8);
        if (fieldBits == 4 || fieldBits == 8 || fieldBits == 16) {
            if (auto ok = checkEntries(box, 12, count, fieldBits / 8.0); !ok)
                return ok;
        }
        track.sampleCount = count;
        return {};
    }
    case fourcc("stco"):
    case fourcc("co64"): {
        auto f = fields(box, 8);
        if (!f)
            return std::unexpected(f.error());
        const quint32 count = be32(*f, 4);
        if (auto ok = checkEntries(box, 8, count, box.type == fourcc("stco") ? 4 : 8); !ok)
            return ok;
        if (track.chunkCount < 0)
            track.chunkCount = count;
        return {};
    }
    case fourcc("stsc"): {
        auto f = fields(box, 8);
        if (!f)
            return std::unexpected(f.error());
        const quint32 count = be32(*f, 4);
        if (auto ok = checkEntries(box, 8, count, 12); !ok)
            return ok;
        if (track.stscTable < 0 && count > 0) {
            track.stscTable = box.payload + 8;
            track.stscEntries = count;
        }
        return {};
    }
    case fourcc("stts"): {
        auto f = fields(box, 8);
        if (!f)
            return std::unexpected(f.error());
        const quint32 count = be32(*f, 4);
        if (auto ok = checkEntries(box, 8, count, 8); !ok)
            return ok;
        track.timeEntries = count;
        track.firstTimeDuration = 0;
        if (count > 0) {
            auto first = fields(box, 16);
            if (!first)
                return std::unexpected(first.error());
            track.firstTimeDuration = be32(*first, 12);
        }
        return {};
    }
    case fourcc("ctts"): {
        auto f = fields(box, 8);
        if (!f)
            return std::unexpected(f.error());
        const quint32 count = be32(*f, 4);
        track.hasCompositionOffsets = track.hasCompositionOffsets || count > 0;
        return checkEntries(box, 8, count, 8);
    }
    case fourcc("stss"):
    case fourcc("stps"): {
        auto f = fields(box, 8);
        if (!f)
            return std::unexpected(f.error());
        return checkEntries(box, 8, be32(*f, 4), 4);
    }
    case fourcc("sbgp"): {
        auto f = fields(box, 8);
        if (!f)
            return std::unexpected(f.error());
        const qint64 header = quint8((*f)[0]) == 1 ? 16 : 12;
        auto h = fields(box, header);
        if (!h)
            return std::unexpected(h.error());
        return checkEntries(box, header, be32(*h, header - 4), 8);
    }
    case fourcc("elst"): {
        auto f = fields(box, 8);
        if (!f)
            return std::unexpected(f.error());
        if (be32(*f, 4) > 1)
            m_layout.multipleEdits = true;
        return {};
    }
    case fourcc("hdlr"): {
        auto f = fields(box, 12);
        if (!f)
            return std::unexpected(f.error());
        const quint32 handler = be32(*f, 8);
        if (handler == fourcc("vide") || handler == fourcc("soun") || handler == fourcc("m1a "))
            track.handler = handler;
        return {};
    }
    default:
        return {};
    }
}

// Samples FFmpeg indexes for one track. Uncompressed audio (an audio track whose one time-to-sample entry
// lasts one tick) is indexed by chunk, in pieces of at most 1,024 samples (or of whole frames of at least
// 160 samples): ceil(samples in the chunk / 160) bounds every case. Every other track is indexed by
// sample, the sample size table's count, whatever the chunks hold.
std::expected<qint64, AudioDecodeError> Walker::trackEntries(const Track& track)
{
    // FFmpeg takes a duration near 2^32 for a correction and makes it 1 tick.
    const quint32 d = track.firstTimeDuration;
    const bool byChunk = track.timeEntries == 1 && (d == 1 || d >= 0x80000000u) && track.handler != fourcc("vide");
    if (!byChunk)
        return track.sampleCount;
    qint64 pieces = 0;
    const qint64 limit = maxMp4IndexEntries(m_size) + 1;
    if (track.stscTable >= 0 && track.chunkCount > 0) {
        qint64 previousFirst = -1;
        qint64 previousSamples = 0;
        const auto piecesOf = [](qint64 chunks, qint64 samples) {
            return std::max<qint64>(chunks, 0) * ((std::max<qint64>(samples, 1) + 159) / 160);
        };
        for (qint64 i = 0; i < track.stscEntries && pieces < limit; ++i) {
            if (i % 4096 == 0 && m_stop.stop_requested())
                return std::unexpected(AudioDecodeError::cancelled(m_path));
            auto entry = m_reader.at(track.stscTable + i * 12, 12, track.stscTable + track.stscEntries * 12);
            if (!entry)
                return std::unexpected(readError(entry.error()));
            if (entry->size() < 12)
                break;
            const qint64 first = be32(*entry, 0);
            const qint64 samples = be32(*entry, 4);
            if (previousFirst >= 0)
                pieces += piecesOf(first - previousFirst, previousSamples);
            previousFirst = first;
            previousSamples = samples;
        }
        if (previousFirst >= 0 && pieces < limit)
            pieces += piecesOf(track.chunkCount - (previousFirst - 1), previousSamples);
    }
    // Composition offsets are spread over every sample, chunks or not.
    if (track.hasCompositionOffsets)
        pieces += track.sampleCount;
    // A track FFmpeg may not take for audio, or whose duration it may not make 1, is indexed by sample.
    if ((track.handler != fourcc("soun") && track.handler != fourcc("m1a ")) || d != 1)
        pieces = std::max(pieces, track.sampleCount);
    return pieces;
}

Walker::Result Walker::movieChild(const Box& box, Track* track)
{
    if (box.type == fourcc("trak")) {
        // FFmpeg makes a stream of every track box, nested ones too.
        Track inner;
        if (auto done = children(box, [&](const Box& child) { return movieChild(child, &inner); }); !done)
            return done;
        auto entries = trackEntries(inner);
        if (!entries)
            return std::unexpected(entries.error());
        return add(*entries);
    }
    if (box.type == fourcc("meta"))
        return skipMetadata(box);
    if (box.type == fourcc("cmov"))
        // FFmpeg inflates a compressed movie header (to a size it declares) and reads the tables inside;
        // none can be bounded before that, and no recorder of this century writes one.
        return std::unexpected(refused(QStringLiteral("%1: a compressed movie header, whose tables cannot be checked").arg(where(box))));
    if (box.type == fourcc("trex")) {
        auto f = fields(box, 24);
        if (!f)
            return std::unexpected(f.error());
        m_defaults.push_back({be32(*f, 4), be32(*f, 16)});
        return {};
    }
    if (isContainer(box.type))
        return children(box, [&](const Box& child) { return movieChild(child, track); }, box.type == fourcc("udta"));
    if (track && box.type == fourcc("stsd"))
        return tablesInDescriptions(box, *track);
    if (track)
        return table(box, *track);
    return {};
}

// FFmpeg reads the boxes that follow a sample description's own fields as boxes of the track, sample tables
// among them, and where those fields end depends on the codec. A table's type anywhere in the descriptions
// (a few dozen bytes of codec settings in any real file) is read as the table it would be.
Walker::Result Walker::tablesInDescriptions(const Box& stsd, Track& track)
{
    static constexpr quint32 tables[] = {fourcc("stsz"), fourcc("stz2"), fourcc("stco"), fourcc("co64"),
                                         fourcc("stsc"), fourcc("stts"), fourcc("ctts"), fourcc("stss"),
                                         fourcc("stps"), fourcc("sbgp")};
    // A box's type follows its 4-byte size; the descriptions start after the count at payload + 8.
    for (qint64 at = stsd.payload + 12; at + 4 <= stsd.end; ++at) {
        if ((at & 0xfff) == 0 && m_stop.stop_requested())
            return std::unexpected(AudioDecodeError::cancelled(m_path));
        auto type = m_reader.at(at, 4, stsd.end);
        if (!type)
            return std::unexpected(readError(type.error()));
        if (type->size() < 4)
            break;
        if (std::find(std::begin(tables), std::end(tables), be32(*type, 0)) == std::end(tables))
            continue;
        // What does not fit the descriptions as a box is none FFmpeg reads as one.
        auto inner = box(at - 4, stsd.end, false);
        if (!inner && inner.error().kind() != AudioDecodeError::Kind::unsupportedFormat)
            return std::unexpected(inner.error());
        if (!inner)
            continue;
        if (auto done = table(*inner, track); !done)
            return done;
    }
    return {};
}

// A free-form item (----) whose name is iTunSMPB, read as FFmpeg reads the item's parts: a size, a type and
// flags each, a name's text after them.
std::expected<bool, AudioDecodeError> Walker::isGaplessNote(const Box& item)
{
    if (item.type != fourcc("----"))
        return false;
    for (qint64 at = item.payload; item.end - at >= 12;) {
        auto head = m_reader.at(at, 8, item.end);
        if (!head)
            return std::unexpected(readError(head.error()));
        const qint64 length = head->size() < 8 ? 0 : be32(*head, 0);
        if (length < 12 || length > item.end - at)
            return false;
        if (be32(*head, 4) == fourcc("name")) {
            auto name = m_reader.at(at + 12, length - 12, item.end);
            if (!name)
                return std::unexpected(readError(name.error()));
            const qsizetype end = name->indexOf('\0');
            return (end < 0 ? *name : name->first(end)) == QByteArrayView("iTunSMPB");
        }
        at += length;
    }
    return false;
}

Walker::Result Walker::skipMetadata(const Box& meta)
{
    // FFmpeg reads a metadata box's children from its handler box, found 4 bytes at a time (QuickTime's box
    // has no version and flags before it).
    Box list = meta;
    list.payload = -1;
    for (qint64 at = meta.payload + 4; meta.end - at >= 8; at += 4) {
        auto type = m_reader.at(at, 4, meta.end);
        if (!type)
            return std::unexpected(readError(type.error()));
        if (type->size() == 4 && be32(*type, 0) == fourcc("hdlr")) {
            list.payload = at - 4;
            break;
        }
    }
    std::vector<qint64> others;
    bool noteKept = false;
    if (list.payload >= 0) {
        auto walked = children(list, [&](const Box& child) -> Result {
            if (child.type != fourcc("ilst"))
                return {};
            std::vector<qint64> items;
            bool note = false;
            auto listed = children(child, [&](const Box& item) -> Result {
                auto gapless = isGaplessNote(item);
                if (!gapless)
                    return std::unexpected(gapless.error());
                if (*gapless)
                    note = true;
                else
                    items.push_back(item.start + 4);
                return {};
            }, true);
            if (!listed)
                return listed;
            if (note)
                others.insert(others.end(), items.begin(), items.end());
            else
                others.push_back(child.start + 4);
            noteKept = noteKept || note;
            return {};
        }, true);
        if (!walked)
            return walked;
    }
    if (noteKept)
        m_layout.skipped.insert(m_layout.skipped.end(), others.begin(), others.end());
    else
        m_layout.skipped.push_back(meta.start + 4);
    return {};
}

Walker::Result Walker::movie(const Box& moov)
{
    return children(moov, [&](const Box& child) { return movieChild(child, nullptr); });
}

Walker::Result Walker::trackFragment(const Box& traf)
{
    quint32 defaultSize = 0;
    return children(traf, [&](const Box& child) -> Result {
        if (child.type == fourcc("tfhd")) {
            auto f = fields(child, 8);
            if (!f)
                return std::unexpected(f.error());
            const quint32 flags = be32(*f, 0) & 0xffffff;
            const quint32 trackId = be32(*f, 4);
            defaultSize = 0;
            for (const TrackDefaults& d : m_defaults) {
                if (d.trackId == trackId)
                    defaultSize = d.sampleSize;
            }
            if (flags & 0x10) {
                // base data offset (8), sample description (4), default duration (4) come before the size.
                const qint64 at = 8 + (flags & 0x1 ? 8 : 0) + (flags & 0x2 ? 4 : 0) + (flags & 0x8 ? 4 : 0);
                auto s = fields(child, at + 4);
                if (!s)
                    return std::unexpected(s.error());
                defaultSize = be32(*s, at);
            }
            return {};
        }
        if (child.type == fourcc("meta"))
            return skipMetadata(child);
        if (child.type == fourcc("trun")) {
            auto f = fields(child, 8);
            if (!f)
                return std::unexpected(f.error());
            const quint32 flags = be32(*f, 0) & 0xffffff;
            const quint32 count = be32(*f, 4);
            const qint64 header = 8 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
            const int perSample = (flags & 0x100 ? 4 : 0) + (flags & 0x200 ? 4 : 0) + (flags & 0x400 ? 4 : 0)
                + (flags & 0x800 ? 4 : 0);
            if (auto ok = checkEntries(child, header, count, perSample); !ok)
                return ok;
            if (!(flags & 0x200) && double(defaultSize) * double(count) > double(m_size))
                return std::unexpected(refused(QStringLiteral("%1 claims %2 samples of %3 bytes, more than the file's %4 bytes")
                                                   .arg(where(child))
                                                   .arg(count)
                                                   .arg(defaultSize)
                                                   .arg(m_size)));
            return add(count);
        }
        return {};
    });
}

Walker::Result Walker::fragment(const Box& moof)
{
    return children(moof, [&](const Box& child) -> Result {
        if (child.type == fourcc("traf"))
            return trackFragment(child);
        if (child.type == fourcc("meta"))
            return skipMetadata(child);
        return {};
    });
}

Walker::Result Walker::randomAccess(const Box& mfra)
{
    return children(mfra, [&](const Box& child) -> Result {
        if (child.type != fourcc("tfra"))
            return {};
        auto f = fields(child, 16);
        if (!f)
            return std::unexpected(f.error());
        const int version = quint8((*f)[0]);
        const quint32 lengths = be32(*f, 8);
        const qint64 entryBytes = (version == 1 ? 16 : 8) + ((lengths >> 4 & 3) + 1) + ((lengths >> 2 & 3) + 1)
            + ((lengths & 3) + 1);
        return checkEntries(child, 16, be32(*f, 12), double(entryBytes));
    });
}

std::expected<Mp4Layout, AudioDecodeError> Walker::run()
{
    qint64 at = 0;
    // Fewer than 8 bytes at the end are no box.
    while (m_size - at >= 8) {
        if (m_stop.stop_requested())
            return std::unexpected(AudioDecodeError::cancelled(m_path));
        auto b = box(at, m_size, true);
        if (!b)
            return std::unexpected(b.error());
        Result done;
        switch (b->type) {
        case fourcc("moov"):
            // FFmpeg reads the first movie box and passes any other by.
            if (m_movieSeen)
                break;
            m_movieSeen = true;
            m_layout.metadata.emplace_back(b->start, b->end);
            done = movie(*b);
            break;
        case fourcc("moof"):
            m_layout.metadata.emplace_back(b->start, b->end);
            done = fragment(*b);
            break;
        case fourcc("mfra"):
            m_layout.metadata.emplace_back(b->start, b->end);
            done = randomAccess(*b);
            break;
        case fourcc("sidx"):
            m_layout.metadata.emplace_back(b->start, b->end);
            break;
        case fourcc("meta"):
            done = skipMetadata(*b);
            break;
        default:
            break;
        }
        if (!done)
            return std::unexpected(done.error());
        at = b->end;
    }
    return std::move(m_layout);
}

} // namespace

std::expected<Mp4Layout, AudioDecodeError>
readMp4Layout(const std::function<std::expected<QByteArray, int>(qint64, qint64)>& peek, qint64 size,
              const QString& path, std::stop_token stop)
{
    return Walker(peek, size, path, std::move(stop)).run();
}

} // namespace mirvo::engines
