/*
 * Records whether the audio decoder works, so that work can be held back while it does not. A
 * decoder fault opens a numbered outage with a retry time. Once that time has come,
 * tryAgainIfDue() decodes a small clip and either closes the outage or doubles the wait. The state
 * is guarded by m_mutex, which is not held while the probe is awaited. A caller takes
 * decodeStarting() before a decode and hands the result to noteDecodeWorked() after it.
 */
#include "engines/audio/DecoderHealth.h"

#include "domain/AnyError.h"
#include "engines/audio/AudioDecodeError.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/AudioPipeline.h"
#include "platform/Log.h"
#include "workerapi/CoordinatorReachability.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

MIRVO_LOG_CATEGORY(lcDecoderHealth, "DecoderHealth")

namespace mirvo::engines {

using namespace Qt::StringLiterals;

namespace {

double secondsFromTo(Clock::MonotonicTime from, Clock::MonotonicTime to)
{
    return std::chrono::duration<double>(to - from).count();
}

Clock::MonotonicTime secondsAfter(Clock::MonotonicTime from, double seconds)
{
    return from + std::chrono::duration_cast<Clock::MonotonicTime::duration>(std::chrono::duration<double>(seconds));
}

QString durationText(double seconds)
{
    return workerapi::CoordinatorReachability::formatDuration(seconds);
}

// The decode's own words ("The audio decoder could not be started: …"), without the file's name.
QString decoderFaultText(const AudioDecodeError& error)
{
    if (error.underlying() && !error.underlying()->description.isEmpty())
        return error.underlying()->description;
    return error.description();
}

} // namespace

// A null clock or an empty function falls back to the system clock, the clip decode and the
// identity of the real decoder.
DecoderHealth::DecoderHealth(Clock* clock, Waits waits, Probe probe, Identity identity)
    : m_clock(clock ? clock : &Clock::system())
    , m_waits(waits)
    , m_probe(probe ? std::move(probe) : Probe(&DecoderHealth::decodeProbeClip))
    , m_identity(identity ? std::move(identity) : Identity(&audioDecoderIdentity))
{
}

// During outage 3 a decode begun now carries 3; one begun before the outage carries 0, so its late
// success cannot end it.
DecoderHealth::DecodeStart DecoderHealth::decodeStarting() const
{
    const std::lock_guard lock(m_mutex);
    return {m_broken ? m_outage : 0};
}

DecoderHealth& DecoderHealth::shared()
{
    static DecoderHealth record;
    return record;
}

QString DecoderHealth::problemText()
{
    return u"The audio decoder is missing or broken; reinstall Mirvo"_s;
}

// The result says whether the decoder was at fault; false leaves the record untouched.
bool DecoderHealth::noteDecodeFailed(const AudioDecodeError& error)
{
    if (!error.isDecoderFault())
        return false;
    noteFault(error);
    return true;
}

bool DecoderHealth::noteFailed(const AnyError& error)
{
    const auto* decode = error.as<AudioDecodeError>();
    return decode && noteDecodeFailed(*decode);
}

void DecoderHealth::noteFault(const AudioDecodeError& error)
{
    const std::lock_guard lock(m_mutex);
    // Decodes that were under way together fail together: the outage is said and timed once.
    if (m_broken)
        return;
    const Clock::MonotonicTime now = m_clock->monotonicNow();
    m_broken = true;
    ++m_outage;
    m_fault = decoderFaultText(error);
    m_since = now;
    m_triedAt = now;
    m_triedIdentity = m_identity();
    // Kept above zero because noteProbeFailed() doubles it, and a doubled zero would never grow.
    m_wait = std::max(m_waits.first, 0.001);
    m_retryAt = secondsAfter(now, m_wait);
    m_tries = 0;
    qCWarning(lcDecoderHealth).noquote()
        << u"%1 (%2). No work is claimed until it decodes again; the next try is in %3."_s.arg(
               problemText(), m_fault, durationText(m_wait));
}

void DecoderHealth::noteProbeFailed(const AudioDecodeError& error)
{
    const std::lock_guard lock(m_mutex);
    // Another decode may have ended the outage while this probe ran.
    if (!m_broken)
        return;
    const Clock::MonotonicTime now = m_clock->monotonicNow();
    ++m_tries;
    m_triedAt = now;
    // With a first wait of 60 s and a maximum of 300 s, the waits run 60, 120, 240, 300, 300. A
    // maximum below the current wait does not shorten it.
    m_wait = std::min(m_wait * 2, std::max(m_waits.max, m_wait));
    m_retryAt = secondsAfter(now, m_wait);
    qCDebug(lcDecoderHealth).noquote() << u"the audio decoder still fails (%1); next try in %2"_s.arg(
        decoderFaultText(error), durationText(m_wait));
}

void DecoderHealth::noteDecodeWorked(DecodeStart started)
{
    const std::lock_guard lock(m_mutex);
    if (!m_broken || started.outage != m_outage)
        return;
    m_broken = false;
    // m_tries counts failed probes and the added 1 is the decode that worked: two failures and a
    // success are logged as 3 tries.
    qCInfo(lcDecoderHealth).noquote() << u"The audio decoder works again after %1 (%2 tries); claiming work again"_s.arg(
        durationText(secondsFromTo(m_since, m_clock->monotonicNow())), QString::number(m_tries + 1));
    m_fault.clear();
    m_wait = 0;
    m_tries = 0;
}

bool DecoderHealth::isBroken() const
{
    const std::lock_guard lock(m_mutex);
    return m_broken;
}

std::optional<double> DecoderHealth::secondsUntilRetry() const
{
    // Read before the lock is taken, so other callers are not held up by it.
    const QByteArray identity = m_identity();
    const std::lock_guard lock(m_mutex);
    if (!m_broken)
        return std::nullopt;
    const Clock::MonotonicTime now = m_clock->monotonicNow();
    double left = secondsFromTo(now, m_retryAt);
    // The helper was put back or changed: tried as soon as a minute has passed since the last try.
    if (identity != m_triedIdentity)
        left = std::min(left, secondsFromTo(now, secondsAfter(m_triedAt, minSecondsBetweenTries)));
    // With 200 s left, a changed identity and the last try 45 s ago, a minimum gap of 60 s makes
    // this 15. A time already past gives 0, which means try now, while an empty result means there
    // is no outage.
    return std::max(0.0, left);
}

QString DecoderHealth::fault() const
{
    const std::lock_guard lock(m_mutex);
    return m_fault;
}

QCoro::Task<void> DecoderHealth::tryAgainIfDue(std::stop_token stop)
{
    const std::optional<double> left = secondsUntilRetry();
    if (!left || *left > 0)
        co_return;
    // Taken before the probe, so that its success closes this outage and not one that begins while
    // it runs.
    const DecodeStart started = decodeStarting();
    {
        const std::lock_guard lock(m_mutex);
        // Recorded before the probe: a helper replaced while it runs then differs from
        // m_triedIdentity and can bring the next try forward.
        m_triedIdentity = m_identity();
        m_triedAt = m_clock->monotonicNow();
    }
    // Two workers of one process may try at once (a rebuild): a second small decode harms nothing.
    const std::optional<AudioDecodeError> failed = co_await m_probe(stop);
    // A cancelled probe proves nothing either way, so it changes neither the wait nor the retry
    // time.
    if (!failed)
        noteDecodeWorked(started);
    else if (failed->kind() != AudioDecodeError::Kind::cancelled)
        noteProbeFailed(*failed);
}

QCoro::Task<std::optional<AudioDecodeError>> DecoderHealth::decodeProbeClip(std::stop_token stop)
{
    // Lives in the coroutine's frame, so the clip stays on disk across the await and is removed
    // with the folder afterwards.
    QTemporaryDir folder;
    const QString path = folder.filePath(u"decoder-probe.wav"_s);
    QFile file(path);
    // flush() brings out a write error, such as a full disk, that buffering would hide. The error
    // returned still counts as a failed try in tryAgainIfDue() and lengthens the wait.
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(decoding::knownGoodClip()) < 0 || !file.flush()) {
        // Nothing said about the decoder: it was not run.
        co_return AudioDecodeError::initFailed(
            path, ErrorInfo::own(decoding::errorDomain, decoding::decoderUnavailableCode,
                                 u"The decoder's test clip could not be written to %1"_s.arg(folder.path())));
    }
    file.close();
    DecodedAudio decoded = co_await AudioPipeline::decodeTo16kMonoPCM(path, std::nullopt, stop);
    if (!decoded)
        co_return decoded.error();
    // A decode that succeeds without samples is a failure too, because the clip is known to hold
    // some.
    if (decoded->empty())
        co_return AudioDecodeError::truncatedOrEmpty(path, decoding::knownGoodClipSamples / decoding::targetSampleRate, 0);
    co_return std::nullopt;
}

} // namespace mirvo::engines
