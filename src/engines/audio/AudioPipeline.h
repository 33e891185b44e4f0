#pragma once

#include "domain/ClaimedJob.h"
#include "domain/FailReason.h"
#include "engines/audio/AudioDecodeError.h"

#include <QCoroTask>
#include <QString>

#include <expected>
#include <optional>
#include <stop_token>
#include <vector>


namespace mirvo::engines {


// Decodes a staged audio file, or the part of it that a window names, to 16 kHz mono float
// samples with FFmpeg. The file is one audio file of an accepted container (WAV, MP3, FLAC, Ogg, MP4,
// AAC, AIFF, CAF), recognised by its content and read through its own descriptor: no demuxer opens
// any other file or address. Only the window is read: the demuxer seeks near its start and decoding
// stops after its end, in packet-sized chunks, so memory follows the window rather than the file.
// A window is the audio asked for or an error: its first sample is placed by the decoder's own frames,
// and a decode whose reading stopped before the demuxer's end of the file is fileTruncatedOrEmpty, never a
// shorter success; no header's count decides where the audio ends.
// Whatever a file claims, the output stays bounded: rates outside what audio uses are refused, and
// no decode produces more than maxOutputSeconds.
class AudioPipeline {
public:
    static constexpr double targetSampleRate = decoding::targetSampleRate;
    static constexpr int minimumSampleRate = decoding::minimumSampleRate;
    static constexpr int maximumSampleRate = decoding::maximumSampleRate;
    static constexpr double maxOutputSeconds = decoding::maxOutputSeconds;
    static constexpr qint64 maxBytesWithoutAudio = decoding::maxBytesWithoutAudio;
    static inline const QString errorDomain = decoding::errorDomain;
    static constexpr double maxSampleMagnitude = decoding::maxSampleMagnitude;
    static constexpr qint64 notAcceptedAudioCode = decoding::notAcceptedAudioCode;
    static constexpr qint64 noAudioFrameCode = decoding::noAudioFrameCode;
    static constexpr qint64 nonFiniteSampleCode = decoding::nonFiniteSampleCode;
    static constexpr qint64 oversizedStructureCode = decoding::oversizedStructureCode;

    // Decodes on a worker thread of the global pool. A stop ends the decode between two packets
    // with AudioDecodeError::cancelled.
    static QCoro::Task<DecodedAudio> decodeTo16kMonoPCM(QString filePath, std::optional<AudioWindow> window,
                                                        std::stop_token stop = {});

    // The same, on the calling thread.
    static DecodedAudio decodeSync(const QString& filePath, const std::optional<AudioWindow>& window,
                                   std::stop_token stop = {});
};

} // namespace mirvo::engines
