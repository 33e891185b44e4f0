/*
 * Opens a staged file, has a separate process decode it through DecodeRun, and decides whether a
 * failure belongs to the file or to the decoder. decodeTo16kMonoPCM moves the blocking decodeSync
 * to a pool thread, which ends in decodeInOwnProcess. There a process that ended before reading is
 * replaced once, and an unconfirmed file fault is tested by decoding the built-in clip in another
 * process. The path lookups share one override, guarded by a mutex, which wins over the test seams
 * and the application's directory.
 */
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/AudioPipeline.h"
#include "engines/audio/DecodeEndings.h"
#include "engines/audio/DecodeRun.h"
#include "engines/audio/DecoderLauncher.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

namespace mirvo::engines {

using decoderProcess::Fd;
using decodeEndings::initError;

namespace {
std::mutex executableOverrideLock;
std::optional<QString> executableOverride;
} // namespace

void overrideAudioDecoderExecutable(std::optional<QString> executable)
{
    const std::lock_guard lock(executableOverrideLock);
    executableOverride = std::move(executable);
}

QString audioDecoderPath()
{
    // The lock lasts through the return, so the string is copied before another thread can replace
    // it. An override holding an empty path still counts as set and is returned as it is.
    if (const std::lock_guard lock(executableOverrideLock); executableOverride)
        return *executableOverride;
    if (const auto seams = decoderProcess::testSeams())
        return seams->executable;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(decoderProcess::executableName));
}

QString audioDecoderExecutable()
{
    const QString path = audioDecoderPath();
    return !path.isEmpty() && QFileInfo(path).isExecutable() ? path : QString();
}

QString audioDecoderUnusable()
{
    const QString path = audioDecoderPath();
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists())
        return QStringLiteral("The audio decoder %1 is not installed beside %2")
            .arg(QLatin1String(decoderProcess::executableName), QCoreApplication::applicationFilePath());
    struct stat st {};
    // Directories usually carry execute bits too, so isExecutable() alone would let one through.
    // The stat only fills in the message: permissions rw-r--r-- read as "644".
    if (!file.isFile() || !file.isExecutable())
        return QStringLiteral("The audio decoder %1 cannot be run: it is not an executable file (mode %2)")
            .arg(path, ::stat(QFile::encodeName(path).constData(), &st) == 0 ? QString::number(st.st_mode & 07777, 8)
                                                                             : QStringLiteral("unknown"));
    return QString();
}

QByteArray audioDecoderIdentity()
{
    struct stat st {};
    if (::stat(QFile::encodeName(audioDecoderPath()).constData(), &st) != 0)
        return QByteArray();
    // The change time is included because a chmod moves it while leaving the inode and the
    // modification time as they were.
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) + ':'
        + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':'
        + QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.' + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
}

namespace {

// The file at path, opened for a decode process.
std::expected<int, AudioDecodeError> openForDecoder(const QString& path)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // A negative result here falls into the same check as a failed open, with errno giving the
    // reason.
    if (fd >= 0)
        fd = decoderProcess::aboveRequestNumbers(fd);
    if (fd < 0)
        return std::unexpected(AudioDecodeError::initFailed(path, ErrorInfo::posix(errno)));
    return fd;
}

// Whether a fresh decode process decodes the clip: nullopt where a stop ended the test.
std::optional<bool> decoderDecodesClip(std::stop_token stop)
{
    const QByteArray clip = decoding::knownGoodClip();
    const int memory = ::memfd_create("mirvo-decoder-clip", MFD_CLOEXEC);
    Fd fd(memory >= 0 ? decoderProcess::aboveRequestNumbers(memory) : -1);
    // Writing leaves the offset at the clip's end, hence the rewind. A clip that cannot be made
    // counts as not decoded, so the caller blames the decoder, not the file.
    if (fd.get() < 0 || ::write(fd.get(), clip.constData(), size_t(clip.size())) != ssize_t(clip.size())
        || ::lseek(fd.get(), 0, SEEK_SET) != 0)
        return false;
    const auto seams = decoderProcess::testSeams();
    DecodeRun run(QStringLiteral("built-in clip"), fd.get(), std::nullopt, std::move(stop),
                  seams ? seams->clipFault : QByteArray());
    const DecodedAudio decoded = run.run();
    // Kept apart from false, which the caller would report as a broken decoder.
    if (!decoded && decoded.error().kind() == AudioDecodeError::Kind::cancelled)
        return std::nullopt;
    // The clip is already 16 kHz mono, so its 0.3 s must come back as exactly 4800 samples; a
    // shorter or longer answer is a failure.
    return decoded && decoded->size() == size_t(decoding::knownGoodClipSamples);
}

} // namespace

DecodedAudio decodeInOwnProcess(const QString& filePath, const std::optional<AudioWindow>& window, std::stop_token stop,
                                DecodeUsage* usage)
{
    if (stop.stop_requested())
        return std::unexpected(AudioDecodeError::cancelled(filePath));
    const auto fd = openForDecoder(filePath);
    if (!fd)
        return std::unexpected(fd.error());
    const Fd file(*fd);
    // The next process is made once this decode has given its samples (or its error), not beside it.
    struct PrepareNext {
        // Declared after the early returns, so a decode that never started asks for nothing. On
        // every later return it runs once the result is built, after any clip test.
        ~PrepareNext() { DecoderLauncher::instance().prepareNext(); }
    } prepareNext;
    QByteArray fault;
    if (const auto seams = decoderProcess::testSeams())
        fault = seams->fault;
    DecodedAudio decoded;
    bool confirm = false;
    // A process ended from outside before it read the file is replaced once: the file was never its fault.
    for (int attempt = 0;; ++attempt) {
        DecodeRun run(filePath, file.get(), window, stop, fault, usage != nullptr);
        decoded = run.run();
        confirm = !decoded && run.fileFaultUnconfirmed();
        // Overwritten by a second attempt, so the caller sees the last process's use; the clip
        // test's is not included.
        if (usage)
            *usage = run.usage();
        // The rewind comes last, so it happens only when a retry will follow, and both attempts
        // read the same descriptor from its start. If it fails, the first error stands.
        if (decoded || !run.endedUnread() || attempt > 0 || ::lseek(file.get(), 0, SEEK_SET) != 0)
            break;
    }
    if (!confirm)
        return decoded;
    // A crash or a limit hit is the file's only where the decoder works: a fresh one decodes the clip.
    const auto works = decoderDecodesClip(stop);
    // The stop came before the fault could be confirmed, so the file is not charged with the crash
    // or limit.
    if (!works)
        return std::unexpected(AudioDecodeError::cancelled(filePath));
    if (*works)
        return decoded;
    // confirm is set only where decoded holds an error, so reading decoded.error() is valid here.
    return std::unexpected(initError(filePath, decoding::decoderBrokenCode,
                                     QStringLiteral("The audio decoder failed on the file (%1) and then on a clip "
                                                    "that decodes anywhere: it is broken")
                                         .arg(decoded.error().underlying() ? decoded.error().underlying()->description
                                                                           : QString())));
}

std::shared_future<void> startAudioDecoder()
{
    DecoderLauncher::instance().start();
    std::promise<void> started;
    std::shared_future<void> done = started.get_future().share();
    // A promise and a detached thread let the caller drop the future without waiting; one from
    // std::async would block in its destructor.
    std::thread([started = std::move(started)]() mutable {
        DecoderLauncher::instance().waitStarted();
        started.set_value();
    }).detach();
    return done;
}

DecodedAudio AudioPipeline::decodeSync(const QString& filePath, const std::optional<AudioWindow>& window,
                                       std::stop_token stop)
{
    return decodeInOwnProcess(filePath, window, std::move(stop));
}

QCoro::Task<DecodedAudio> AudioPipeline::decodeTo16kMonoPCM(QString filePath, std::optional<AudioWindow> window,
                                                            std::stop_token stop)
{
    // Everything is captured by value, so the pool thread's work does not depend on the
    // coroutine's frame staying alive.
    auto r = co_await QtConcurrent::run([filePath, window, stop] { return decodeSync(filePath, window, stop); });
    co_return r;
}

} // namespace mirvo::engines
