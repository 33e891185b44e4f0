#pragma once

#include "engines/AudioDecodeError.h"

#include <QByteArray>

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

// One link of a chained Ogg file (Ogg files joined end to end, each a stream of its own serial): its pages, and its
// length on the timeline by its last granule.
struct OggLink {
    qint64 from = 0; // its first page, in the file
    qint64 to = 0;   // after its last page
    double seconds = 0;
};
// The links of a chained Ogg Opus or Vorbis file, in order, found from the pages at the links' ends: a new serial's
// first page starts a link, and each end is found by bisection over the file, not by reading it. Empty where the
// file is no chain (one link, another codec, streams side by side, pages that do not read as such).
std::vector<OggLink> readOggChain(StagedInput& input);
// Shows the demuxer one link alone, as readOggChain found it, as arrangeView shows an Ogg file.
void showOggLink(StagedInput& input, const OggLink& link);

} // namespace mirvo::engines
