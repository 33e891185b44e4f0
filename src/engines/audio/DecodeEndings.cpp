/*
 * Turns the wait status of an ended decoder process into the error reported for a path. Two
 * classifiers split the work by when the process ended: before it was ready, each outcome becomes
 * an initError; after, the signal, the processor time used and the exit code decide between
 * fileError and initError. Both look at signals first, since an exit code means something only for
 * a process that exited. Nothing is kept between calls.
 */
#include "engines/audio/DecodeEndings.h"

#include "engines/audio/AudioDecodeProcess.h"

#include <csignal>
#include <cstring>

#include <sys/wait.h>

namespace mirvo::engines::decodeEndings {

namespace {

QString signalName(int sig)
{
    // The abbreviation comes without its prefix (9 gives "KILL", shown as SIGKILL), and is null
    // for a signal with no name, which is then shown by its number.
    const char* name = sigabbrev_np(sig);
    return name ? QStringLiteral("SIG%1").arg(QString::fromLatin1(name)) : QString::number(sig);
}

constexpr qint64 mebibyte = qint64(1) << 20;

} // namespace

AudioDecodeError initError(const QString& path, qint64 code, const QString& text)
{
    return AudioDecodeError::initFailed(path, ErrorInfo::own(decoding::errorDomain, code, text));
}

// Shares its error domain with initError; the two differ in the kind of AudioDecodeError they
// build, so the choice between them says whether the file or the decoder is blamed.
AudioDecodeError fileError(const QString& path, qint64 code, const QString& text)
{
    return AudioDecodeError::unsupportedFormat(path, ErrorInfo::own(decoding::errorDomain, code, text));
}

AudioDecodeError endedBeforeReady(const QString& path, int status)
{
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // These signals are normally sent by another process, so they don't show a broken decoder;
        // any other signal here counts as a crash.
        if (sig == SIGKILL || sig == SIGTERM || sig == SIGINT || sig == SIGHUP || sig == SIGQUIT)
            return initError(path, decoding::decoderKilledCode,
                             QStringLiteral("The audio decoder was ended from outside (%1)").arg(signalName(sig)));
        return initError(path, decoding::decoderBrokenCode,
                         QStringLiteral("The audio decoder crashed as it started (%1): it is broken").arg(signalName(sig)));
    }
    const int code = WEXITSTATUS(status);
    // 127 is the customary exit status of a child whose exec failed.
    if (code == 127)
        return initError(path, decoding::decoderUnavailableCode, QStringLiteral("The audio decoder could not be started"));
    if (code == decoderProcess::limitsExit)
        return initError(path, decoding::decoderUnavailableCode,
                         QStringLiteral("The audio decoder could not set its limits: this session's hard limits are lower "
                                        "(see ulimit -H)"));
    if (code == decoderProcess::sandboxExit)
        return initError(path, decoding::decoderUnavailableCode,
                         QStringLiteral("The audio decoder could not confine itself: this system refuses its system call "
                                        "filter"));
    if (code == decoderProcess::threadsExit)
        return initError(path, decoding::decoderBrokenCode,
                         QStringLiteral("The audio decoder's libraries started threads of their own, which its decode "
                                        "processes cannot copy: it is broken"));
    // Exit 0 lands here too: ending before being ready is a failure whatever the code.
    return initError(path, decoding::decoderBrokenCode,
                     QStringLiteral("The audio decoder ended as it started (exit %1): it is broken").arg(code));
}

AudioDecodeError endedAfterReady(const QString& path, int status, double processorSeconds, const DecodeLimits& limits,
                                 bool& fileFault)
{
    // Set first so that the limit and crash returns keep it; both initError paths clear it.
    fileFault = true;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // SIGXCPU marks the processor limit by itself, but SIGKILL has other senders, so the time
        // used decides: with a limit of 10 s, a kill at 10.2 s is the limit's, one at 3 s is
        // reported as from outside.
        if (sig == SIGXCPU || (sig == SIGKILL && processorSeconds >= double(limits.processorSeconds)))
            return fileError(path, decoding::processorLimitCode,
                             QStringLiteral("Decoding needs more than %1 s of processor time: a file of its size takes less")
                                 .arg(limits.processorSeconds));
        // Only a fault the decode raised is the file's; any other signal came from outside (a quit, the system).
        const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT
            || sig == SIGSYS || sig == SIGTRAP;
        if (!fault) {
            fileFault = false;
            return initError(path, decoding::decoderKilledCode,
                             QStringLiteral("The audio decoder was ended from outside (%1)").arg(signalName(sig)));
        }
        return fileError(path, decoding::decoderCrashedCode,
                         QStringLiteral("The audio decoder crashed on the file (%1)").arg(signalName(sig)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == decoderProcess::memoryExit)
        return fileError(path, decoding::memoryLimitCode,
                         QStringLiteral("Decoding needs more than %1 MiB of memory: a file of its size takes less")
                             .arg(limits.memoryBytes / mebibyte));
    // Any other exit code, 0 included, says nothing against the file.
    fileFault = false;
    return initError(path, decoding::decoderProtocolCode,
                     QStringLiteral("The audio decoder ended without an answer (exit %1)").arg(WEXITSTATUS(status)));
}

} // namespace mirvo::engines::decodeEndings
