#pragma once

#include "engines/audio/AudioDecodeError.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

namespace mirvo::engines {

// What an MP4's boxes say, read without FFmpeg before FFmpeg opens the file: where its metadata lies, and
// how many index entries FFmpeg's MP4 reader will build from its sample tables.
struct Mp4Layout {
    // [start, end) byte ranges of the whole file that the reader reads as metadata: the movie box (moov), and
    // of a fragmented file its fragment boxes (moof), segment indexes (sidx) and random access box (mfra).
    std::vector<std::pair<qint64, qint64>> metadata;
    // Samples (or, for uncompressed audio, chunks) the reader indexes, over all tracks and fragments.
    qint64 indexEntries = 0;
    // An edit list of more than one entry in some track: a cut or joined recording, which only FFmpeg's full
    // edit-list handling (a second copy of the index while it opens) plays as written.
    bool multipleEdits = false;
    // Where the reader is shown the type `skip` in place of a box's own (the offset of the type, in file order):
    // metadata boxes (meta), whose items FFmpeg keeps at a cost that grows with the square of their distinct
    // keys, and which hold nothing of the audio but iTunes' gapless note (iTunSMPB: the encoder's priming, which
    // FFmpeg trims where no edit list does). A list holding that note keeps it, and its other items are skipped.
    std::vector<qint64> skipped;
};

// The most index entries a file of fileSize bytes may claim.
//
// FFmpeg builds its index while it opens the file, before any audio, at about 73 bytes of memory an entry
// at the peak (a 24-hour 48 kHz AAC M4A of 4.05 million entries takes 296 MB above FFmpeg's baseline): 24
// bytes of index and 12 of timing, and both again while it applies an edit list, which every AAC track
// FFmpeg or iTunes writes has. A real file spends at least 5 bytes on an entry: 4 of its size in the
// sample size table and one or more of media (AMR's silence frames; AAC at 48 kHz takes 170-1,000), so
// one entry per 5 bytes holds every codec at any bitrate, and the flat million leaves room for samples of
// one constant size, which have no table. A 24-hour AAC recording is far inside (143 million); a file of
// 2 MB or less claims at most 1.4 million entries, about 100 MB of FFmpeg's memory.
constexpr qint64 maxMp4IndexEntries(qint64 fileSize)
{
    return 1'000'000 + fileSize / 5;
}

// Walks the boxes of an MP4/M4A/MOV file: the top level, the first movie box (moov/trak/mdia/minf/stbl,
// the other containers FFmpeg reads tables from, and the boxes after a sample description's fields), and
// fragment and random-access boxes. Metadata boxes (meta) met on the way are skipped (Mp4Layout::skipped). Only box headers, table headers and counts are read (and the
// sample-to-chunk table of uncompressed audio, which FFmpeg indexes by chunk), never a whole sample table:
// the 16 MB movie box of a day-long recording takes a millisecond, a fragmented one one read a fragment.
//
// Refused as unsupportedFormat (decoding::oversizedStructureCode, not retryable): a metadata box
// that runs past the file's end or its parent, or is smaller than its own header or fields (user data is
// read as loosely as FFmpeg reads it); a table whose entry count is more than its box holds; a track whose
// constant sample size times its sample count is more than the file; a fragment run (trun) of samples with
// no size of their own whose default size times their count is more than the file; and index entries over
// all tracks above maxMp4IndexEntries. The media data (mdat) of a recording cut short may run past the
// end: it is clamped. A read error of the file is initFailed with the errno value, a stop is cancelled.
//
// peek(offset, length) returns up to length bytes at offset of the whole file (fewer at its end) or an
// errno value; size is the file's size in bytes. Every box header is peeked where it lies, so the input
// should be a regular file (StagedInput::peek buffers all it passes over when reading from a pipe).
std::expected<Mp4Layout, AudioDecodeError>
readMp4Layout(const std::function<std::expected<QByteArray, int>(qint64, qint64)>& peek, qint64 size,
              const QString& path, std::stop_token stop = {});

} // namespace mirvo::engines
