#pragma once

#include "engines/audio/AudioDecodeError.h"

#include <QByteArray>

#include <algorithm>
#include <expected>
#include <optional>
#include <vector>

struct AVInputFormat;

namespace mirvo::engines {

class StagedInput;

// Where a container keeps its metadata, read from its own headers before any demuxer sees the file. Tags,
// comments, pictures and indexes are declared by their sizes: a transcript needs none of them, so the demuxer
// is shown the container without those it would parse (WAV, AIFF, FLAC; an MP4's metadata boxes, shown as
// skipped in place), or told which bytes are metadata it must read (an MP4's moov, a CAF's packet table), so
// that no budget for garbage counts them.

// A RIFF WAV's format and where its samples lie: from dataStart, dataBytes of them (no more than the file holds).
struct WavLayout {
    QByteArray riff;   // the 12-byte RIFF/RF64 header
    QByteArray ds64;   // RF64's size chunk, whole; empty for RIFF
    QByteArray format; // the fmt chunk, whole
    QByteArray fact;   // the fact chunk, whole, where there is one
    qint64 dataChunk = 0; // where the data chunk's header lies
    qint64 dataStart = 0;
    qint64 dataBytes = 0;
    bool clamped = false; // the header claims more data than the file holds
};
std::optional<WavLayout> readWavLayout(StagedInput& input);

// How the demuxer is to read what the view shows.
struct DemuxerOptions {
    // An MP4 of at most one edit a track: FFmpeg applies it without a second copy of the index.
    bool simpleEditLists = false;
};

// Shows the demuxer of format its container without the metadata it would parse, or declares the metadata it
// must read. Refuses a container whose headers claim what no file of its size holds; a container it cannot read
// is left as it is, for the demuxer to judge.
std::expected<DemuxerOptions, AudioDecodeError> arrangeView(StagedInput& input, const AVInputFormat* format,
                                                            const QString& path);

// Where the audio of one Ogg Opus or Vorbis stream lies on its own timeline, in the demuxer's timestamps (samples at
// rate; Opus's count from the end of its pre-skip). Its first sample is the first the decoder gives, placed by the
// granule of the first audio page less the packets that page ends (as the demuxer times them), whatever that granule
// is: a recording begun mid-stream starts minutes in, a link joined by a tool goes on from the one before. Every
// later sample lies where its granules put it, and the last ends at the last granule. A window of the stream, a
// link's place in a chain and the link's own decode are all reckoned from this.
struct OggTimeline {
    int rate = 0;
    qint64 origin = 0;  // the first sample, as the demuxer stamps it
    qint64 preSkip = 0; // Opus: the granules count this much before the timestamps' 0
    // The audio from the first sample to where the stream's last granule, lastGranule, ends it.
    qint64 samples(qint64 lastGranule) const { return std::max<qint64>(0, lastGranule - preSkip - origin); }
};
// The timeline of the Ogg Opus or Vorbis stream whose pages lie from from (its first page) up to end, from its header
// packets and first audio pages; none where it is no such stream or its pages do not read as such.
std::optional<OggTimeline> readOggTimeline(StagedInput& input, qint64 from, qint64 end);

// One link of a chained Ogg file (Ogg files joined end to end, each a stream of its own serial): its pages, its own
// timeline, and its length on it by its last granule. A link starts on the file's timeline where the link before
// it ends.
struct OggLink {
    qint64 from = 0; // its first page, in the file
    qint64 to = 0;   // after its last page
    qint64 samples = 0; // from its first sample to its last granule, at its timeline's rate
    double seconds = 0;
    OggTimeline timeline;
};
// The links of a chained Ogg Opus or Vorbis file, in order, found from the pages at the links' ends: a new serial's
// first page starts a link, and each end is found by bisection over the file, not by reading it. Empty where the
// file is no chain (one link, another codec, streams side by side, pages that do not read as such).
std::vector<OggLink> readOggChain(StagedInput& input);
// Shows the demuxer one link alone, as readOggChain found it, as arrangeView shows an Ogg file.
void showOggLink(StagedInput& input, const OggLink& link);

} // namespace mirvo::engines
