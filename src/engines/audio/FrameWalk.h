#pragma once

#include <QtGlobal>

#include <optional>
#include <stop_token>

namespace mirvo::engines {

class StagedInput;

// MP3 and ADTS streams have no index: a window deep in one is reached by walking their frame headers, each of
// which tells its length in bytes and the samples it codes at the rate it names. The time of a frame is the
// samples before it at that rate; a decoder may put out more samples at a higher rate (HE-AAC's SBR doubles
// both), never another length of time.
struct FrameHeader {
    int bytes = 0;
    int samples = 0;   // at rate
    int rate = 0;      // as the header names it
    int rateIndex = 0; // the header's own rate field
    bool oneSize = false; // MP3: every frame of this bit rate and rate is as long, none needs padding
};

// The frame header at h (at least 7 bytes), or none where h is no MP3 (layer III) or ADTS frame header.
std::optional<FrameHeader> frameHeaderAt(const unsigned char* h, bool mp3);

// Where a walk from one frame to a time lands: the last frame that starts at or before it.
struct FrameLanding {
    qint64 offset = 0;  // in the file
    qint64 samples = 0; // before that frame, from the first, at rate
    int rate = 0;
    int rateIndex = 0;
};

// The length of an MP3 stream as its first frame tells it (a Xing, Info or VBRI header's frame count), from the
// frame at offset; none where it tells none.
std::optional<double> mp3HeaderSeconds(StagedInput& input, qint64 offset);

// Walks the frames of the file from the frame at offset (time 0 of the walk) to the last one that starts at or
// before seconds, passing ID3v2 tags between frames. An MP3 whose frames are all of one size up to the end of the
// file is landed in by bytes, the frames checked where it lands and at spaced places before. None where a header is not as expected (another rate, a
// damaged frame) or a stop came: the caller then reaches the time another way.
std::optional<FrameLanding> walkFrames(StagedInput& input, qint64 offset, double seconds, bool mp3, std::stop_token stop);

} // namespace mirvo::engines
