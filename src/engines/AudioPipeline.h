#pragma once

#include "domain/ClaimedJob.h"
#include "domain/FailReason.h"
#include "engines/ErrorInfo.h"

#include <QCoroTask>
#include <QString>

#include <expected>
#include <optional>
#include <stop_token>
#include <vector>


namespace mirvo::engines {

// Why a shard's audio could not be decoded; each case carries a code and a retry flag for the
// coordinator.
class AudioDecodeError {
public:
    enum class Kind {
        avAudioFileInitFailed,
        unsupportedFormat,
        fileTruncatedOrEmpty,
        sampleRateUnsupported,
        channelsUnsupported,
        durationUnsupported, // more output than the pipeline produces (see AudioPipeline::maxOutputSeconds)
        cancelled,           // the caller stopped the decode; never reported to the coordinator as such
    };

    static AudioDecodeError initFailed(const QString& filePath, ErrorInfo underlying);
    static AudioDecodeError unsupportedFormat(const QString& filePath, std::optional<ErrorInfo> underlying);
    static AudioDecodeError truncatedOrEmpty(const QString& filePath, double reportedDurationSeconds,
                                             qint64 actualSampleCount);
    static AudioDecodeError sampleRateUnsupported(double rate);
    static AudioDecodeError channelsUnsupported(quint32 count);
    static AudioDecodeError durationUnsupported(const QString& filePath, double seconds);
    static AudioDecodeError cancelled(const QString& filePath);

    Kind kind() const { return m_kind; }
    QString filePath() const { return m_filePath; }
    const std::optional<ErrorInfo>& underlying() const { return m_underlying; }
    double reportedDurationSeconds() const { return m_reportedDurationSeconds; }
    qint64 actualSampleCount() const { return m_actualSampleCount; }
    double rate() const { return m_rate; }
    quint32 channelCount() const { return m_channelCount; }

    QString description() const;
    QString code() const;
    bool isRetryable() const;
    FailReason failureReason() const;

private:
    explicit AudioDecodeError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_filePath;
    std::optional<ErrorInfo> m_underlying;
    double m_reportedDurationSeconds = 0;
    qint64 m_actualSampleCount = 0;
    double m_rate = 0;
    quint32 m_channelCount = 0;
};

using DecodedAudio = std::expected<std::vector<float>, AudioDecodeError>;

// Decodes a staged audio file, or the part of it that a window names, to 16 kHz mono float
// samples with FFmpeg. The file is one audio file of an accepted container (WAV, MP3, FLAC, Ogg, MP4,
// AAC, AIFF, CAF), recognised by its content and read through its own descriptor: no demuxer opens
// any other file or address. Only the window is read: the demuxer seeks near its start and decoding
// stops after its end, in packet-sized chunks, so memory follows the window rather than the file.
// A window is the audio asked for or an error: its first sample is placed by the decoder's own frames,
// and a decode that stops short of the window's end, or of the duration the container tells, where the
// audio does not end, is fileTruncatedOrEmpty, never a shorter success.
// Whatever a file claims, the output stays bounded: rates outside what audio uses are refused, and
// no decode produces more than maxOutputSeconds.
class AudioPipeline {
public:
    static constexpr double targetSampleRate = 16000.0;
    // Rates audio is recorded at; anything outside is a damaged or hostile header (1 Hz resampled to
    // 16 kHz turns a few kilobytes into gigabytes).
    static constexpr int minimumSampleRate = 4000;
    static constexpr int maximumSampleRate = 768000;
    // The most audio one decode returns (4 hours).
    static constexpr double maxOutputSeconds = 4 * 3600.0;
    // Bytes read without audio, after which reading stops: garbage is refused after that many bytes, whatever the
    // file's size. Metadata a container declares by its size never counts (see StagedInput).
    static constexpr qint64 maxBytesWithoutAudio = qint64(8) << 20;
    // Our own errors' domain.
    static inline const QString errorDomain = QStringLiteral("AudioPipeline");
    // The largest block FFmpeg may allocate: a backstop only. What a file's tables claim is bounded by the file
    // before FFmpeg reads them (an MP4's index, see readMp4Layout); the index of a 24-hour AAC recording at 48 kHz
    // takes about 100 MB.
    static constexpr size_t maxFfmpegAllocationBytes = size_t(512) << 20;
    // Float samples beyond this magnitude (60 dB over full scale) are damage, not loud audio.
    static constexpr double maxSampleMagnitude = 1000.0;
    // Our own codes of unsupportedFormat's underlying error, none retryable: the file is not a single audio
    // file of an accepted container (a playlist, a manifest, a list of files, nothing recognised), it
    // yielded no audio within maxBytesWithoutAudio, its samples are not all numbers within maxSampleMagnitude, or
    // its structure claims more than a file of its size holds.
    static constexpr qint64 notAcceptedAudioCode = -10;
    static constexpr qint64 noAudioFrameCode = -11;
    static constexpr qint64 nonFiniteSampleCode = -12;
    static constexpr qint64 oversizedStructureCode = -13;

    // Decodes on a worker thread of the global pool. A stop ends the decode between two packets
    // with AudioDecodeError::cancelled.
    static QCoro::Task<DecodedAudio> decodeTo16kMonoPCM(QString filePath, std::optional<AudioWindow> window,
                                                        std::stop_token stop = {});

    // The same, on the calling thread.
    static DecodedAudio decodeSync(const QString& filePath, const std::optional<AudioWindow>& window,
                                   std::stop_token stop = {});
};

// Shortest text that reads back as the same double, always with a fractional part ("16000.0").
QString formatDoubleForMessage(double value);

} // namespace mirvo::engines
