#pragma once

#include "domain/FailReason.h"
#include "engines/ErrorInfo.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

namespace mirvo::engines {

// What every part of shard audio decoding shares: its bounds and its own error codes.
namespace decoding {

constexpr double targetSampleRate = 16000.0;
// Rates audio is recorded at; anything outside is a damaged or hostile header (1 Hz resampled to
// 16 kHz turns a few kilobytes into gigabytes).
constexpr int minimumSampleRate = 4000;
constexpr int maximumSampleRate = 768000;
// The most audio one decode returns (4 hours).
constexpr double maxOutputSeconds = 4 * 3600.0;
// Bytes read without audio, after which reading stops: garbage is refused after that many bytes, whatever the
// file's size. Metadata a container declares by its size never counts (see StagedInput).
constexpr qint64 maxBytesWithoutAudio = qint64(8) << 20;
// Our own errors' domain.
inline const QString errorDomain = QStringLiteral("AudioPipeline");
// Float samples beyond this magnitude (60 dB over full scale) are damage, not loud audio.
constexpr double maxSampleMagnitude = 1000.0;
// Our own codes of unsupportedFormat's underlying error, none retryable: the file is not a single audio
// file of an accepted container (a playlist, a manifest, a list of files, nothing recognised), it
// yielded no audio within maxBytesWithoutAudio, its samples are not all numbers within maxSampleMagnitude, or
// its structure claims more than a file of its size holds.
constexpr qint64 notAcceptedAudioCode = -10;
constexpr qint64 noAudioFrameCode = -11;
constexpr qint64 nonFiniteSampleCode = -12;
constexpr qint64 oversizedStructureCode = -13;
// The decode process ended on the file without an answer: killed by a signal of its own making (a crash), or past
// the processor time or memory its file's size allows. Each is the file's doing: not retryable.
constexpr qint64 decoderCrashedCode = -14;
constexpr qint64 processorLimitCode = -15;
constexpr qint64 memoryLimitCode = -16;
// Our own codes of avAudioFileInitFailed's underlying error, all retryable: this worker could not run the decode
// process, it did not finish in the time allowed though within its processor time (a stalled disk, a machine
// too busy), the system killed it, or it sent what no decode process sends.
constexpr qint64 decoderUnavailableCode = -20;
constexpr qint64 decoderStalledCode = -21;
constexpr qint64 decoderKilledCode = -22;
constexpr qint64 decoderProtocolCode = -23;
// The decode process is this worker's fault, never the file's: it ended before it said it was ready, or it failed
// on a file and then failed on a small clip that decodes anywhere. Retryable, and it stops this worker's claims.
constexpr qint64 decoderBrokenCode = -24;

// A clip that decodes anywhere (0.3 s of a tone, 16 kHz mono 16-bit PCM WAV): the decode process is shown to work
// on it, and its launcher warms up on it.
constexpr int knownGoodClipSamples = 4800;
QByteArray knownGoodClip();

} // namespace decoding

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
        durationUnsupported, // more output than the pipeline produces (see decoding::maxOutputSeconds)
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

    // The error as the decode process sends it, and read back by its parent, which names the file.
    QByteArray serialized() const;
    static std::optional<AudioDecodeError> fromSerialized(const QByteArray& bytes, const QString& filePath);

    QString description() const;
    QString code() const;
    bool isRetryable() const;
    // The decode helper itself cannot work here (missing, cannot start, broken): the shard goes back and this
    // worker stops claiming until a decode works again.
    bool isDecoderFault() const;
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

// Shortest text that reads back as the same double, always with a fractional part ("16000.0").
QString formatDoubleForMessage(double value);

} // namespace mirvo::engines
