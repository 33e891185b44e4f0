/*
 * Builds the errors of audio decoding, words and classifies them, and carries them as bytes. The
 * factory functions set the kind and only the fields that kind uses; code(), description() and
 * isRetryable() are worked out from these on demand, and failureReason() bundles the three.
 * serialized() and fromSerialized() must agree on field order, and the file path is not part of
 * the bytes, so the reader supplies it. Underlying errors form a linked chain, which is flattened
 * for writing and linked again on reading. The end of the file also generates a small WAV clip in
 * memory.
 */
#include "engines/audio/AudioDecodeError.h"
#include "engines/audio/StagedAudio.h"

#include "domain/FailReason.h"

#include <QDataStream>
#include <QFileInfo>
#include <QIODevice>
#include <QLocale>

#include <cmath>
#include <memory>

extern "C" {
#include <libavutil/error.h>
}

namespace mirvo::engines {

AudioDecodeError AudioDecodeError::initFailed(const QString& filePath, ErrorInfo underlying)
{
    AudioDecodeError e(Kind::avAudioFileInitFailed);
    e.m_filePath = filePath;
    e.m_underlying = std::move(underlying);
    return e;
}

AudioDecodeError AudioDecodeError::unsupportedFormat(const QString& filePath, std::optional<ErrorInfo> underlying)
{
    AudioDecodeError e(Kind::unsupportedFormat);
    e.m_filePath = filePath;
    e.m_underlying = std::move(underlying);
    return e;
}

AudioDecodeError AudioDecodeError::truncatedOrEmpty(const QString& filePath, double reportedDurationSeconds,
                                                    qint64 actualSampleCount)
{
    AudioDecodeError e(Kind::fileTruncatedOrEmpty);
    e.m_filePath = filePath;
    e.m_reportedDurationSeconds = reportedDurationSeconds;
    e.m_actualSampleCount = actualSampleCount;
    return e;
}

AudioDecodeError AudioDecodeError::sampleRateUnsupported(double rate)
{
    AudioDecodeError e(Kind::sampleRateUnsupported);
    e.m_rate = rate;
    return e;
}

AudioDecodeError AudioDecodeError::channelsUnsupported(quint32 count)
{
    AudioDecodeError e(Kind::channelsUnsupported);
    e.m_channelCount = count;
    return e;
}

// The seconds share a field with truncatedOrEmpty(), but description() prints them here as the
// length that was exceeded.
AudioDecodeError AudioDecodeError::durationUnsupported(const QString& filePath, double seconds)
{
    AudioDecodeError e(Kind::durationUnsupported);
    e.m_filePath = filePath;
    e.m_reportedDurationSeconds = seconds;
    return e;
}

AudioDecodeError AudioDecodeError::cancelled(const QString& filePath)
{
    AudioDecodeError e(Kind::cancelled);
    e.m_filePath = filePath;
    return e;
}

namespace {

// An error's chain is a few links; more is not an error any decode process sends.
constexpr int maxChainLinks = 8;

// Writes the number of links, then the links from the outermost inwards. A null info writes a
// count of 0, and links deeper than maxChainLinks are dropped, so a chain of 10 goes out as its
// outer 8.
void writeInfo(QDataStream& out, const ErrorInfo* info)
{
    qint32 links = 0;
    for (const ErrorInfo* i = info; i && links < maxChainLinks; i = i->underlying.get())
        ++links;
    out << links;
    for (const ErrorInfo* i = info; i && links-- > 0; i = i->underlying.get())
        out << i->domain << i->code << i->description;
}

// The chain as written; nullopt when it is not one writeInfo wrote.
std::optional<std::optional<ErrorInfo>> readInfo(QDataStream& in)
{
    qint32 count = -1;
    in >> count;
    // The count is checked before it sizes the vector, so a corrupt value can neither turn
    // negative into a huge size nor ask for more than maxChainLinks elements.
    if (in.status() != QDataStream::Ok || count < 0 || count > maxChainLinks)
        return std::nullopt;
    std::vector<ErrorInfo> links(static_cast<size_t>(count));
    for (ErrorInfo& info : links)
        in >> info.domain >> info.code >> info.description;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    // The two levels of optional differ in meaning: an empty inner one is a valid "no underlying
    // error", while an empty outer one is malformed data. Returning here also keeps size() - 1
    // below from wrapping round.
    if (links.empty())
        return std::optional<ErrorInfo>();
    // Linking runs from the innermost error outwards, because each link is moved into its parent
    // and must already hold its own tail. With three links, 2 goes into 1, then 1 into 0; the
    // other order would lose link 2.
    for (size_t i = links.size() - 1; i > 0; --i)
        links[i - 1].underlying = std::make_shared<const ErrorInfo>(std::move(links[i]));
    return std::optional<ErrorInfo>(std::move(links.front()));
}

} // namespace

// The kind travels as its number, so reordering the enumerators changes the format. No stream
// version is set, so writer and reader depend on the same QDataStream default.
QByteArray AudioDecodeError::serialized() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(m_kind) << m_reportedDurationSeconds << qint64(m_actualSampleCount) << m_rate << m_channelCount;
    writeInfo(out, m_underlying ? &*m_underlying : nullptr);
    return bytes;
}

// Gives nullopt for short data, an unknown kind, a bad chain or bytes left over after the chain.
// Every field is written for every kind, so the layout up to the chain is fixed.
std::optional<AudioDecodeError> AudioDecodeError::fromSerialized(const QByteArray& bytes, const QString& filePath)
{
    QDataStream in(bytes);
    qint32 kind = -1;
    qint64 count = 0;
    // The kind is a placeholder until the number read has passed the range check.
    AudioDecodeError e(Kind::cancelled);
    in >> kind >> e.m_reportedDurationSeconds >> count >> e.m_rate >> e.m_channelCount;
    // The range check relies on avAudioFileInitFailed being the lowest enumerator and cancelled
    // the highest; a kind added outside them would be rejected.
    if (in.status() != QDataStream::Ok || kind < qint32(Kind::avAudioFileInitFailed) || kind > qint32(Kind::cancelled))
        return std::nullopt;
    auto underlying = readInfo(in);
    if (!underlying || !in.atEnd())
        return std::nullopt;
    e.m_kind = Kind(kind);
    e.m_actualSampleCount = count;
    e.m_filePath = filePath;
    e.m_underlying = std::move(*underlying);
    return e;
}

QString AudioDecodeError::description() const
{
    // Only the file's name goes into messages, not its folder.
    const QString name = QFileInfo(m_filePath).fileName();
    switch (m_kind) {
    case Kind::avAudioFileInitFailed:
        // Passing both strings to one arg() call replaces them in a single pass, so a "%2" within
        // the file name stays as it is.
        return QStringLiteral("AudioDecodeError.avAudioFileInitFailed(%1): %2")
            .arg(name, m_underlying ? m_underlying->fullDescription() : QString());
    case Kind::unsupportedFormat:
        return QStringLiteral("AudioDecodeError.unsupportedFormat(%1): %2")
            .arg(name, m_underlying ? m_underlying->describe() : QStringLiteral("no underlying error"));
    case Kind::fileTruncatedOrEmpty:
        return QStringLiteral("AudioDecodeError.fileTruncatedOrEmpty(%1): reportedDurationSeconds=%2, actualSampleCount=%3")
            .arg(name, formatDoubleForMessage(m_reportedDurationSeconds))
            .arg(m_actualSampleCount);
    case Kind::sampleRateUnsupported:
        return QStringLiteral("AudioDecodeError.sampleRateUnsupported(rate=%1)").arg(formatDoubleForMessage(m_rate));
    case Kind::channelsUnsupported:
        return QStringLiteral("AudioDecodeError.channelsUnsupported(count=%1)").arg(m_channelCount);
    case Kind::durationUnsupported:
        return QStringLiteral("AudioDecodeError.durationUnsupported(%1): more than %2 seconds of audio")
            .arg(name, formatDoubleForMessage(m_reportedDurationSeconds));
    case Kind::cancelled:
        return QStringLiteral("AudioDecodeError.cancelled(%1)").arg(name);
    }
    return {};
}

QString AudioDecodeError::code() const
{
    switch (m_kind) {
    case Kind::avAudioFileInitFailed: return QStringLiteral("audio_decode_init");
    case Kind::unsupportedFormat: return QStringLiteral("audio_decode_format");
    case Kind::fileTruncatedOrEmpty: return QStringLiteral("audio_decode_truncated");
    // These three kinds share one code; only the description tells them apart.
    case Kind::sampleRateUnsupported:
    case Kind::channelsUnsupported:
    case Kind::durationUnsupported: return QStringLiteral("audio_decode_unsupported");
    case Kind::cancelled: return QStringLiteral("audio_decode_cancelled");
    }
    return {};
}

// For the first two kinds the answer is yes unless the underlying error proves the file itself is
// at fault, so a missing underlying error is retryable. The domain is compared along with the code
// because the same number may mean something else in another domain.
bool AudioDecodeError::isRetryable() const
{
    switch (m_kind) {
    case Kind::avAudioFileInitFailed:
        // The file's own content refused at open (empty, not audio, a header no reader accepts, no audio
        // stream) is the same on every worker; anything else (a read error, no memory) may not be.
        return !(m_underlying && m_underlying->domain == ErrorInfo::ffmpegDomain
                 && (m_underlying->code == AVERROR_INVALIDDATA || m_underlying->code == AVERROR_EOF
                     || m_underlying->code == AVERROR_STREAM_NOT_FOUND));
    case Kind::unsupportedFormat:
        // A file that is not one audio file of an accepted kind, or that yields no audio, is so everywhere.
        return !(m_underlying && m_underlying->domain == decoding::errorDomain
                 && (m_underlying->code == decoding::notAcceptedAudioCode
                     || m_underlying->code == decoding::noAudioFrameCode
                     || m_underlying->code == decoding::nonFiniteSampleCode
                     || m_underlying->code == decoding::oversizedStructureCode
                     || m_underlying->code == decoding::decoderCrashedCode
                     || m_underlying->code == decoding::processorLimitCode
                     || m_underlying->code == decoding::memoryLimitCode));
    case Kind::cancelled:
        return true;
    case Kind::fileTruncatedOrEmpty:
    case Kind::sampleRateUnsupported:
    case Kind::channelsUnsupported:
    case Kind::durationUnsupported:
        return false;
    }
    return false;
}

// Such an error is also retryable, since isRetryable() rules out only FFmpeg-domain codes for this
// kind.
bool AudioDecodeError::isDecoderFault() const
{
    return m_kind == Kind::avAudioFileInitFailed && m_underlying && m_underlying->domain == decoding::errorDomain
        && (m_underlying->code == decoding::decoderUnavailableCode || m_underlying->code == decoding::decoderBrokenCode);
}

FailReason AudioDecodeError::failureReason() const
{
    return FailReason{code(), description(), isRetryable()};
}

// Gives the shortest digits that read back as the same double, with ".0" added to whole numbers:
// 60 becomes "60.0", while 0.5 and 1e+22 stay as they are.
QString formatDoubleForMessage(double value)
{
    // NaN and infinities are handled first, as their text has neither "." nor "e" and would
    // otherwise gain ".0".
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// The text is read as Latin-1. A given cause becomes the next link of the chain; without one the
// chain ends at this error.
AudioDecodeError ownInitError(const QString& path, int code, const char* text, std::optional<ErrorInfo> cause)
{
    std::shared_ptr<const ErrorInfo> underlying;
    if (cause)
        underlying = std::make_shared<const ErrorInfo>(*cause);
    return AudioDecodeError::initFailed(
        path, ErrorInfo::own(decoding::errorDomain, code, QString::fromLatin1(text), std::move(underlying)));
}

// Builds a complete WAV file: a 44-byte header, then 16-bit mono PCM at 16000 Hz holding a 440 Hz
// sine.
QByteArray decoding::knownGoodClip()
{
    QByteArray wav;
    // WAV numbers are little-endian, so the lowest byte goes first: 16000 (0x3E80) is written as
    // 80 3E 00 00.
    const auto put32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) wav.append(char((v >> (8 * i)) & 0xff)); };
    const auto put16 = [&](quint16 v) { wav.append(char(v & 0xff)).append(char(v >> 8)); };
    const quint32 dataBytes = knownGoodClipSamples * 2;
    wav.append("RIFF");
    // The RIFF size leaves out its own 8-byte chunk header: 44 - 8 = 36, plus the samples. With
    // 1000 samples that is 2036 in a file of 2044 bytes.
    put32(36 + dataBytes);
    wav.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    // Bytes per second: 16000 samples of 2 bytes. It must change together with the rate, channel
    // count or sample width.
    put32(32000);
    put16(2);
    put16(16);
    wav.append("data");
    put32(dataBytes);
    // The peak of 8000 is well within the 16-bit range, and the cast through qint16 keeps negative
    // samples in two's complement.
    for (int i = 0; i < knownGoodClipSamples; ++i)
        put16(quint16(qint16(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * i / 16000.0)))));
    return wav;
}

} // namespace mirvo::engines
