#include "engines/AudioDecodeProcess.h"
#include "engines/AudioPipeline.h"
#include "engines/MonoOutput.h"

#include "domain/StringUtilities.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

MIRVO_LOG_CATEGORY(lcDecodeProcess, "AudioPipeline")

namespace mirvo::engines {

namespace {

using Clock = std::chrono::steady_clock;
constexpr qint64 mebibyte = qint64(1) << 20;

// Each limit is set from the largest legitimate file of its shape, with room for a processor four times slower, and
// a file's largest cost is a quarter of it at most on a fast core (tst_audiolimits). A hostile file of a few
// megabytes gets the base and little more.
//
// Memory: the process takes about 60 MiB of writable memory (45-50 MB resident) to decode a small file, and samples
// leave it in blocks of a few MiB: the base is four times what it holds, and no more than a hostile file of a few
// megabytes may cost. What grows is FFmpeg's index, built while it opens the file: about 40 bytes a packet (an MP4's
// index, a FLAC or Ogg seek table), where a legitimate MP4 spends as few as 7 bytes of file on a packet (AAC of
// near silence), so up to 6 bytes of memory a byte of file: 48 hours of 48 kHz AAC in 77 MB are 8.1 million packets
// and take 330 MB. Four times that is allowed, up to a cap that holds the index of two days of 96 kHz AAC; a large
// file gets half a byte a byte beside it.
constexpr qint64 baseMemoryBytes = 240 * mebibyte;
constexpr qint64 memoryPerFileByte = 2; // divisor: half a byte of memory per byte of file
constexpr qint64 indexMemoryPerFileByte = 24;
constexpr qint64 maxIndexMemoryBytes = qint64(2) << 30;
// Processor time: a base for the process and a small file, one second per MB of file (reading forward from the
// start through the lowest bit rates, or building the index of the densest file), and one per 100 s of audio
// asked (decoding and resampling at 10x the slowest codec's pace).
constexpr qint64 baseProcessorSeconds = 10;
constexpr double processorSecondsPerFileMB = 1.0;
constexpr double processorSecondsPerOutputSecond = 0.01;
// Time from start to answer: the processor time three times over, as a busy machine shares it.
constexpr qint64 baseWallSeconds = 30;
constexpr qint64 wallPerProcessorSecond = 3;

// The samples of a window: exactly its length, as the decode keeps it.
constexpr size_t maxAnswerSamples = size_t(decoding::maxOutputSeconds * decoding::targetSampleRate) + 16000 * 60;

AudioDecodeError initError(const QString& path, qint64 code, const QString& text)
{
    return AudioDecodeError::initFailed(path, ErrorInfo::own(decoding::errorDomain, code, text));
}

AudioDecodeError fileError(const QString& path, qint64 code, const QString& text)
{
    return AudioDecodeError::unsupportedFormat(path, ErrorInfo::own(decoding::errorDomain, code, text));
}

// fd moved to a number above the process's own (closing fd); -1 on failure.
int aboveChildNumbers(int fd)
{
    if (fd > decoderProcess::answerDescriptor)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, decoderProcess::answerDescriptor + 1);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// The limits a test asked for, in place of the computed ones.
void applyTestLimits(DecodeLimits& limits)
{
    const QByteArray asked = qgetenv(decoderProcess::limitsVariable);
    for (const QByteArray& item : asked.split(',')) {
        const auto parts = item.split('=');
        if (parts.size() != 2)
            continue;
        bool ok = false;
        const qint64 value = parts[1].toLongLong(&ok);
        if (!ok || value <= 0)
            continue;
        if (parts[0] == "memory")
            limits.memoryBytes = value;
        else if (parts[0] == "cpu")
            limits.processorSeconds = value;
        else if (parts[0] == "wall")
            limits.wallSeconds = value;
    }
}

QString signalName(int sig)
{
    const char* name = sigabbrev_np(sig);
    return name ? QStringLiteral("SIG%1").arg(QString::fromLatin1(name)) : QString::number(sig);
}

// One decode process, from start to answer.
class DecodeRun {
public:
    DecodeRun(const QString& path, const std::optional<AudioWindow>& window, std::stop_token stop)
        : m_path(path), m_window(window), m_stop(std::move(stop))
    {
    }
    ~DecodeRun() { reap(true); }

    DecodedAudio run();
    DecodeUsage usage() const
    {
        return {m_limits,
                double(m_usage.ru_utime.tv_sec + m_usage.ru_stime.tv_sec)
                    + double(m_usage.ru_utime.tv_usec + m_usage.ru_stime.tv_usec) / 1e6,
                qint64(m_usage.ru_maxrss) * 1024};
    }

private:
    enum class Wait { ready, stopped, timedOut };
    Wait waitReadable();
    // Reads exactly size bytes; false at the end of the stream, a stop or the deadline (see m_ended).
    bool readExact(void* buffer, size_t size);
    std::expected<bool, AudioDecodeError> readMessage();
    AudioDecodeError endedWithoutAnswer();
    bool awaitExit();
    void reap(bool kill);

    QString m_path;
    std::optional<AudioWindow> m_window;
    std::stop_token m_stop;
    DecodeLimits m_limits;
    Clock::time_point m_deadline;
    Fd m_socket;
    Fd m_stopEvent;
    pid_t m_pid = -1;
    int m_status = 0;
    rusage m_usage{};
    std::optional<Wait> m_ended; // why reading stopped short
    SampleStore m_samples;
    std::optional<AudioDecodeError> m_error;
};

DecodeRun::Wait DecodeRun::waitReadable()
{
    for (;;) {
        if (m_stop.stop_requested())
            return Wait::stopped;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        if (left <= 0)
            return Wait::timedOut;
        pollfd fds[2] = {{m_socket.get(), POLLIN, 0}, {m_stopEvent.get(), POLLIN, 0}};
        const int n = ::poll(fds, 2, int(std::min<qint64>(left, 60'000)));
        if (n < 0 && errno != EINTR)
            return Wait::timedOut;
        if (n > 0 && fds[0].revents)
            return Wait::ready;
    }
}

bool DecodeRun::readExact(void* buffer, size_t size)
{
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        if (const Wait w = waitReadable(); w != Wait::ready) {
            m_ended = w;
            return false;
        }
        const ssize_t n = ::recv(m_socket.get(), at, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= size_t(n);
    }
    return true;
}

// true once the answer is whole; an error where a message is not one the process sends.
std::expected<bool, AudioDecodeError> DecodeRun::readMessage()
{
    char tag = 0;
    quint64 count = 0;
    if (!readExact(&tag, 1) || !readExact(&count, sizeof count))
        return std::unexpected(endedWithoutAnswer());
    const auto garbled = [&] {
        return initError(m_path, decoding::decoderProtocolCode, QStringLiteral("The audio decoder sent what it never sends"));
    };
    switch (tag) {
    case decoderProcess::beginTag:
        if (count != 0)
            return std::unexpected(garbled());
        m_samples = SampleStore();
        return false;
    case decoderProcess::samplesTag:
    case decoderProcess::doneTag: {
        if (count % sizeof(float) != 0 || count / sizeof(float) > maxAnswerSamples - m_samples.size())
            return std::unexpected(garbled());
        // Held in blocks, joined once at the end: no copy of all that came before at each block.
        float* to = nullptr;
        try {
            to = count > 0 ? m_samples.extend(count / sizeof(float)) : nullptr;
        } catch (const std::bad_alloc&) {
            return std::unexpected(initError(m_path, -5, QStringLiteral("Unable to allocate destination PCM buffer")));
        }
        if (count > 0 && !readExact(to, count))
            return std::unexpected(endedWithoutAnswer());
        return tag == decoderProcess::doneTag;
    }
    case decoderProcess::errorTag: {
        if (count > 64 * 1024)
            return std::unexpected(garbled());
        QByteArray bytes(qsizetype(count), Qt::Uninitialized);
        if (!readExact(bytes.data(), count))
            return std::unexpected(endedWithoutAnswer());
        m_error = AudioDecodeError::fromSerialized(bytes, m_path);
        if (!m_error)
            return std::unexpected(garbled());
        return true;
    }
    default:
        return std::unexpected(garbled());
    }
}

// Its end follows the socket's at once; one that lingers is ended. false: it lingered.
bool DecodeRun::awaitExit()
{
    const auto lingerUntil = Clock::now() + std::chrono::seconds(2);
    while (m_pid > 0 && Clock::now() < lingerUntil) {
        const pid_t r = ::wait4(m_pid, &m_status, WNOHANG, &m_usage);
        if (r == m_pid || (r < 0 && errno != EINTR))
            m_pid = -1;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (m_pid <= 0)
        return true;
    reap(true);
    return false;
}

void DecodeRun::reap(bool kill)
{
    if (m_pid <= 0)
        return;
    if (kill)
        ::kill(m_pid, SIGKILL);
    pid_t r;
    do
        r = ::wait4(m_pid, &m_status, 0, &m_usage);
    while (r < 0 && errno == EINTR);
    m_pid = -1;
}

// The process closed its socket, was stopped or ran out of time before its answer was whole: why.
AudioDecodeError DecodeRun::endedWithoutAnswer()
{
    if (m_ended == Wait::stopped) {
        reap(true);
        return AudioDecodeError::cancelled(m_path);
    }
    if (m_ended == Wait::timedOut) {
        reap(true);
        return initError(m_path, decoding::decoderStalledCode,
                         QStringLiteral("The audio decoder gave no answer within %1 s").arg(m_limits.wallSeconds));
    }
    if (!awaitExit()) {
        return initError(m_path, decoding::decoderProtocolCode, QStringLiteral("The audio decoder closed its answer unfinished"));
    }
    const double cpu = double(m_usage.ru_utime.tv_sec + m_usage.ru_stime.tv_sec)
        + double(m_usage.ru_utime.tv_usec + m_usage.ru_stime.tv_usec) / 1e6;
    if (WIFSIGNALED(m_status)) {
        const int sig = WTERMSIG(m_status);
        if (sig == SIGXCPU || (sig == SIGKILL && cpu >= double(m_limits.processorSeconds)))
            return fileError(m_path, decoding::processorLimitCode,
                             QStringLiteral("Decoding needs more than %1 s of processor time: a file of its size takes less")
                                 .arg(m_limits.processorSeconds));
        // Only a fault the decode raised is the file's; any other signal came from outside (a quit, the system).
        const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT
            || sig == SIGSYS || sig == SIGTRAP;
        if (!fault)
            return initError(m_path, decoding::decoderKilledCode,
                             QStringLiteral("The audio decoder was ended from outside (%1)").arg(signalName(sig)));
        return fileError(m_path, decoding::decoderCrashedCode,
                         QStringLiteral("The audio decoder crashed on the file (%1)").arg(signalName(sig)));
    }
    if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == 127)
        return initError(m_path, decoding::decoderUnavailableCode, QStringLiteral("The audio decoder could not be started"));
    if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == 3)
        return fileError(m_path, decoding::memoryLimitCode,
                         QStringLiteral("Decoding needs more than %1 MiB of memory: a file of its size takes less")
                             .arg(m_limits.memoryBytes / mebibyte));
    return initError(m_path, decoding::decoderProtocolCode,
                     QStringLiteral("The audio decoder ended without an answer (exit %1)").arg(WEXITSTATUS(m_status)));
}

DecodedAudio DecodeRun::run()
{
    if (m_stop.stop_requested())
        return std::unexpected(AudioDecodeError::cancelled(m_path));
    const QString executable = audioDecoderExecutable();
    if (executable.isEmpty())
        return std::unexpected(initError(m_path, decoding::decoderUnavailableCode,
                                         QStringLiteral("The audio decoder %1 is not installed beside %2")
                                             .arg(QLatin1String(decoderProcess::executableName),
                                                  QCoreApplication::applicationFilePath())));

    int fd;
    do
        fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(AudioDecodeError::initFailed(m_path, ErrorInfo::posix(errno)));
    // Above the numbers the process is given them as: dup2 onto its own number would keep close-on-exec.
    fd = aboveChildNumbers(fd);
    if (fd < 0)
        return std::unexpected(AudioDecodeError::initFailed(m_path, ErrorInfo::posix(errno)));
    const Fd file(fd);
    struct stat st {};
    const qint64 size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
    m_limits = DecodeLimits::forFile(size, m_window);
    applyTestLimits(m_limits);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return std::unexpected(AudioDecodeError::initFailed(m_path, ErrorInfo::posix(errno)));
    m_socket.reset(pair[0]);
    Fd childEnd(aboveChildNumbers(pair[1]));
    if (childEnd.get() < 0)
        return std::unexpected(AudioDecodeError::initFailed(m_path, ErrorInfo::posix(errno)));
    m_stopEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (m_stopEvent.get() < 0)
        return std::unexpected(AudioDecodeError::initFailed(m_path, ErrorInfo::posix(errno)));
    const std::stop_callback wake(m_stop, [fd = m_stopEvent.get()] { (void)::eventfd_write(fd, 1); });

    // Arguments: the limits it sets on itself before it reads the file, the parent it dies with, and the window.
    QList<QByteArray> args{QFile::encodeName(executable),
                           QByteArray::number(m_limits.memoryBytes),
                           QByteArray::number(m_limits.processorSeconds),
                           QByteArray::number(qint64(::getpid()))};
    if (m_window) {
        args << QByteArray::number(m_window->startSeconds(), 'g', 17) << QByteArray::number(m_window->endSeconds(), 'g', 17);
    }
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, decoderProcess::fileDescriptor);
    posix_spawn_file_actions_adddup2(&actions, childEnd.get(), decoderProcess::answerDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, decoderProcess::answerDescriptor + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawn(&m_pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Only the process holds its end: its end is the socket's.
    childEnd.reset();
    if (spawned != 0) {
        m_pid = -1;
        return std::unexpected(initError(m_path, decoding::decoderUnavailableCode,
                                         QStringLiteral("The audio decoder could not be started: %1")
                                             .arg(QString::fromLocal8Bit(std::strerror(spawned)))));
    }
    const auto started = Clock::now();
    m_deadline = started + std::chrono::seconds(m_limits.wallSeconds);

    for (;;) {
        auto message = readMessage();
        if (!message)
            return std::unexpected(message.error());
        if (*message)
            break;
    }
    (void)awaitExit();
    qCDebug(lcDecodeProcess, "Decoded %s in a process: %.3f s, %.3f s of processor time, peak %ld KiB",
            qPrintable(logCorrelationSafe(QFileInfo(m_path).fileName())),
            std::chrono::duration<double>(Clock::now() - started).count(),
            double(m_usage.ru_utime.tv_sec + m_usage.ru_stime.tv_sec) + double(m_usage.ru_utime.tv_usec + m_usage.ru_stime.tv_usec) / 1e6,
            m_usage.ru_maxrss);
    if (m_error)
        return std::unexpected(*m_error);
    std::vector<float> samples;
    try {
        samples = m_samples.take();
    } catch (const std::bad_alloc&) {
        return std::unexpected(initError(m_path, -5, QStringLiteral("Unable to allocate destination PCM buffer")));
    }
    if (m_window) {
        // The decode keeps exactly the window's length; samples it sent on before its end are trimmed here.
        const double expected = std::ceil((m_window->endSeconds() - m_window->startSeconds()) * decoding::targetSampleRate);
        if (expected > 0 && expected < double(samples.size()))
            samples.resize(size_t(expected));
    }
    return samples;
}

} // namespace

DecodeLimits DecodeLimits::forFile(qint64 fileBytes, const std::optional<AudioWindow>& window)
{
    const qint64 bytes = std::max<qint64>(fileBytes, 0);
    const double outputSeconds = window ? std::min(window->endSeconds() - window->startSeconds(), decoding::maxOutputSeconds)
                                        : decoding::maxOutputSeconds;
    DecodeLimits limits;
    const qint64 index = bytes < maxIndexMemoryBytes / indexMemoryPerFileByte ? bytes * indexMemoryPerFileByte
                                                                                : maxIndexMemoryBytes;
    limits.memoryBytes = baseMemoryBytes + bytes / memoryPerFileByte + index;
    limits.processorSeconds = baseProcessorSeconds + qint64(std::ceil(double(bytes) / 1e6 * processorSecondsPerFileMB))
        + qint64(std::ceil(std::max(outputSeconds, 0.0) * processorSecondsPerOutputSecond));
    limits.wallSeconds = baseWallSeconds + limits.processorSeconds * wallPerProcessorSecond;
    return limits;
}

namespace {
std::mutex executableOverrideLock;
std::optional<QString> executableOverride;
} // namespace

void overrideAudioDecoderExecutable(std::optional<QString> executable)
{
    const std::lock_guard lock(executableOverrideLock);
    executableOverride = std::move(executable);
}

QString audioDecoderExecutable()
{
    if (const std::lock_guard lock(executableOverrideLock); executableOverride)
        return *executableOverride;
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(decoderProcess::executableName));
    if (QFileInfo(beside).isExecutable())
        return beside;
#ifdef MIRVO_AUDIO_DECODER_BUILD_PATH
    // A program of the build tree (a test, a benchmark) runs the one the build made.
    if (const QString built = QStringLiteral(MIRVO_AUDIO_DECODER_BUILD_PATH); QFileInfo(built).isExecutable())
        return built;
#endif
    return {};
}

DecodedAudio decodeInOwnProcess(const QString& filePath, const std::optional<AudioWindow>& window, std::stop_token stop,
                                DecodeUsage* usage)
{
    DecodeRun run(filePath, window, std::move(stop));
    auto decoded = run.run();
    if (usage)
        *usage = run.usage();
    return decoded;
}

DecodedAudio AudioPipeline::decodeSync(const QString& filePath, const std::optional<AudioWindow>& window,
                                       std::stop_token stop)
{
    return decodeInOwnProcess(filePath, window, std::move(stop));
}

QCoro::Task<DecodedAudio> AudioPipeline::decodeTo16kMonoPCM(QString filePath, std::optional<AudioWindow> window,
                                                            std::stop_token stop)
{
    co_return co_await QtConcurrent::run([filePath, window, stop] { return decodeSync(filePath, window, stop); });
}

} // namespace mirvo::engines
