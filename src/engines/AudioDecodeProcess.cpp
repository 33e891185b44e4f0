#include "engines/AudioDecodeProcess.h"
#include "engines/AudioPipeline.h"
#include "engines/MonoOutput.h"

#include "domain/StringUtilities.h"
#include "platform/EndedChildren.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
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
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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
// The launcher loads the decoding libraries (about 0.1 s); past this it is broken, or the machine is.
constexpr std::chrono::seconds launcherStartWait{30};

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
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

QString signalName(int sig)
{
    const char* name = sigabbrev_np(sig);
    return name ? QStringLiteral("SIG%1").arg(QString::fromLatin1(name)) : QString::number(sig);
}

// The environment a decode process is given: none, but a sanitizer build's options (its runtime reads them).
// kept holds the texts env points into.
std::vector<char*> decoderEnvironment(std::vector<QByteArray>& kept)
{
#if defined(__SANITIZE_ADDRESS__)
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name))
            kept.push_back(QByteArray(name) + '=' + qgetenv(name));
    }
#endif
    std::vector<char*> env;
    for (QByteArray& v : kept)
        env.push_back(v.data());
    env.push_back(nullptr);
    return env;
}

// A decode process or the launcher ended before it said it was ready: it never read a file.
AudioDecodeError endedBeforeReady(const QString& path, int status)
{
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGKILL || sig == SIGTERM || sig == SIGINT || sig == SIGHUP || sig == SIGQUIT)
            return initError(path, decoding::decoderKilledCode,
                             QStringLiteral("The audio decoder was ended from outside (%1)").arg(signalName(sig)));
        return initError(path, decoding::decoderBrokenCode,
                         QStringLiteral("The audio decoder crashed as it started (%1): it is broken").arg(signalName(sig)));
    }
    const int code = WEXITSTATUS(status);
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
    return initError(path, decoding::decoderBrokenCode,
                     QStringLiteral("The audio decoder ended as it started (exit %1): it is broken").arg(code));
}


// Runs jobs on one thread that lives as long as Mirvo. A process dies with the thread that started it
// (PR_SET_PDEATHSIG), and so do the decode processes its launcher starts: the launcher is started here, never
// on a pool thread that ends when idle.
class KeeperThread {
public:
    static KeeperThread& instance()
    {
        static auto* keeper = new KeeperThread; // never destroyed: it outlives every decode
        return *keeper;
    }

    template <typename Job>
    auto run(Job job) -> decltype(job())
    {
        std::packaged_task<decltype(job())()> task(std::move(job));
        auto result = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back([&task] { task(); });
        }
        m_wake.notify_one();
        return result.get();
    }

private:
    KeeperThread()
    {
        std::thread([this] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(m_mutex);
                    m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                    job = std::move(m_jobs.front());
                    m_jobs.pop_front();
                }
                job();
            }
        }).detach();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
};

// Mirvo's decode launcher: started with the worker (or by the first decode), and again after it has ended. It has
// loaded the decoding libraries once and makes each decode process ahead, a fresh child of Mirvo's own, which Mirvo
// then gives its file.
class Launcher {
public:
    static Launcher& instance()
    {
        static auto* launcher = new Launcher; // never destroyed: the launcher ends with Mirvo
        return *launcher;
    }

    using RequestFds = std::array<int, decoderProcess::requestDescriptors>;

    // A decode process for the file, answer socket and samples' memory of fds: its pid, or why none started.
    std::expected<pid_t, AudioDecodeError> launch(const QString& path, const decoderProcess::LaunchRequest& request,
                                                  const RequestFds& fds)
    {
        std::lock_guard lock(m_mutex);
        // The executable beside Mirvo is the one that runs: a launcher of one since removed or replaced is ended.
        if (m_pid > 0 && audioDecoderExecutable() != m_executable)
            discard();
        // A sanitizer build's options reach decodes through the launcher's environment: a change starts a new one.
        if (std::vector<QByteArray> environment; m_pid > 0 && (decoderEnvironment(environment), environment != m_environment))
            discard();
        // A launcher that has ended since the last decode is started again, once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_pid <= 0) {
                if (auto failed = start(path))
                    return std::unexpected(*failed);
            }
            if (auto pid = dispatch(request, fds))
                return *pid;
            discard();
        }
        return std::unexpected(initError(path, decoding::decoderBrokenCode,
                                         QStringLiteral("The audio decoder's launcher ended on each request: it is broken")));
    }

    // The launcher of the executable beside Mirvo, started where it is not running.
    void ensureStarted()
    {
        std::lock_guard lock(m_mutex);
        if (m_pid > 0 && audioDecoderExecutable() != m_executable)
            discard();
        if (m_pid <= 0)
            (void)start(QString());
    }

    pid_t pid() const { return m_pid; }

private:
    // The process made ahead, given the request with its limits set: its pid (-1 where none could take it, errno
    // why), or nullopt where the launcher has ended or sends what it never sends.
    std::optional<pid_t> dispatch(decoderProcess::LaunchRequest request, const RequestFds& fds)
    {
        // One that ended while it waited is reaped, and the request goes to the next.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // None in hand, as after one could not be made: asked for again.
            if (m_standby <= 0 && !m_notePending) {
                if (::send(m_control.get(), &decoderProcess::nextRequest, 1, MSG_NOSIGNAL) != 1)
                    return std::nullopt;
                m_notePending = true;
            }
            if (m_notePending && !readNote(std::chrono::seconds(30)))
                return std::nullopt;
            if (m_standby <= 0) {
                errno = m_standbyError;
                return pid_t(-1);
            }
            const pid_t pid = std::exchange(m_standby, -1);
            const Fd socket(m_standbySocket.release());
            request.limitsSet = setLimits(pid, request);
            const bool sent = sendRequest(socket.get(), request, fds);
            // The next is made while this one decodes.
            const bool launcherEnded = ::send(m_control.get(), &decoderProcess::nextRequest, 1, MSG_NOSIGNAL) != 1;
            m_notePending = !launcherEnded;
            if (!sent)
                reapChild(pid);
            if (launcherEnded) {
                if (!sent)
                    return std::nullopt;
                // Started again once this decode has its request.
                discard();
                (void)startAudioDecoder();
            }
            if (sent)
                return pid;
        }
        errno = EPIPE;
        return pid_t(-1);
    }

    // Sets the limits of a process made ahead, which is confined already. Past the processor time SIGXCPU ends it, a
    // second later SIGKILL. false: they could not be set (this session's hard limits are lower).
    static bool setLimits(pid_t pid, const decoderProcess::LaunchRequest& request)
    {
        const auto memory = rlim_t(request.memoryBytes);
        const auto cpu = rlim_t(request.processorSeconds);
        const rlimit data{memory, memory};
        const rlimit processor{cpu, cpu + 1};
        return request.memoryBytes > 0 && request.processorSeconds > 0
            && (!decoderProcess::dataLimitApplies || ::prlimit(pid, RLIMIT_DATA, &data, nullptr) == 0)
            && ::prlimit(pid, RLIMIT_CPU, &processor, nullptr) == 0;
    }

    static bool sendRequest(int socket, const decoderProcess::LaunchRequest& request, const RequestFds& fds)
    {
        iovec data{const_cast<decoderProcess::LaunchRequest*>(&request), sizeof request};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof fds);
        std::memcpy(CMSG_DATA(header), fds.data(), sizeof fds);
        ssize_t sent;
        do
            sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent == ssize_t(sizeof request);
    }

    // The launcher's note of the next process made ahead, within wait; false where it ended or sent something else.
    bool readNote(std::chrono::milliseconds wait)
    {
        decoderProcess::LauncherMessage note;
        int socket = -1;
        const auto got = receiveSome(&note, sizeof note, wait, &socket);
        Fd received(socket);
        if (!got || *got != ssize_t(sizeof note) || note.kind != decoderProcess::LauncherMessage::standby)
            return false;
        m_notePending = false;
        take(note, received);
        return true;
    }

    // A process made ahead, named by a note of the launcher's, with the socket that came with it.
    void take(const decoderProcess::LauncherMessage& note, Fd& socket)
    {
        m_standbyError = note.error;
        if (note.pid > 0 && socket.get() < 0) {
            // Named without its socket: no request can reach it.
            reapChild(note.pid);
            m_standbyError = EPROTO;
            return;
        }
        m_standby = note.pid;
        m_standbySocket.reset(socket.release());
    }

    // A child of Mirvo's own that the launcher made and no decode took: ended and reaped.
    static void reapChild(pid_t pid)
    {
        ::kill(pid, SIGKILL);
        pid_t r;
        do
            r = ::waitpid(pid, nullptr, 0);
        while (r < 0 && errno == EINTR);
    }

    // One message into buffer within wait: its size (0: the launcher ended), or nullopt where none came. received:
    // where given, the descriptor that came with it (else -1); any other is closed.
    std::optional<ssize_t> receiveSome(void* buffer, size_t size, std::chrono::milliseconds wait, int* received = nullptr)
    {
        pollfd fd{m_control.get(), POLLIN, 0};
        const auto until = Clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            const int n = ::poll(&fd, 1, int(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            iovec data{buffer, size};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(m_control.get(), &message, MSG_CMSG_CLOEXEC);
            if (got < 0 && errno == EINTR)
                continue;
            int descriptor = -1;
            if (cmsghdr* header = CMSG_FIRSTHDR(&message); got >= 0 && header && header->cmsg_level == SOL_SOCKET
                && header->cmsg_type == SCM_RIGHTS && header->cmsg_len == CMSG_LEN(sizeof(int)))
                std::memcpy(&descriptor, CMSG_DATA(header), sizeof descriptor);
            if (received)
                *received = descriptor;
            else if (descriptor >= 0)
                ::close(descriptor);
            return got < 0 ? std::nullopt : std::optional<ssize_t>(got);
        }
    }

    // nullopt once it has said it is ready; else why it could not start (it is gone then).
    std::optional<AudioDecodeError> start(const QString& path)
    {
        const QString executable = audioDecoderExecutable();
        m_executable = executable;
        if (executable.isEmpty())
            return initError(path, decoding::decoderUnavailableCode,
                             QStringLiteral("The audio decoder %1 is not installed beside %2")
                                 .arg(QLatin1String(decoderProcess::executableName),
                                      QCoreApplication::applicationFilePath()));
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return AudioDecodeError::initFailed(path, ErrorInfo::posix(errno));
        m_control.reset(pair[0]);
        Fd theirs(aboveChildNumbers(pair[1]));
        if (theirs.get() < 0)
            return AudioDecodeError::initFailed(path, ErrorInfo::posix(errno));
        const int spawned = KeeperThread::instance().run([&] {
            QList<QByteArray> args{QFile::encodeName(executable), QByteArray::number(qint64(::getpid()))};
            std::vector<char*> argv;
            for (QByteArray& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            m_environment.clear();
            std::vector<char*> env = decoderEnvironment(m_environment);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, theirs.get(), decoderProcess::controlDescriptor);
            posix_spawn_file_actions_addclosefrom_np(&actions, decoderProcess::controlDescriptor + 1);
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
            const int result = posix_spawn(&m_pid, argv.front(), &actions, &attributes, argv.data(), env.data());
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
            return result;
        });
        theirs.reset();
        if (spawned != 0) {
            m_pid = -1;
            m_control.reset();
            return initError(path, decoding::decoderUnavailableCode,
                             QStringLiteral("The audio decoder could not be started: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(spawned))));
        }
        decoderProcess::LauncherMessage ready;
        int socket = -1;
        if (const auto got = receiveSome(&ready, sizeof ready, launcherStartWait, &socket); got && *got > 0) {
            Fd received(socket);
            if (*got == ssize_t(sizeof ready) && ready.kind == decoderProcess::LauncherMessage::ready) {
                m_notePending = false;
                take(ready, received);
                return std::nullopt;
            }
            discard();
            return initError(path, decoding::decoderBrokenCode,
                             QStringLiteral("The audio decoder is not the one this Mirvo runs: it did not say it was ready"));
        }
        // It ended or stalled: why, from how it ended.
        const bool ended = pollEnded();
        const int status = discard();
        if (!ended)
            return initError(path, decoding::decoderBrokenCode,
                             QStringLiteral("The audio decoder did not start within %1 s: it is broken")
                                 .arg(launcherStartWait.count()));
        return endedBeforeReady(path, status);
    }


    // Whether the launcher has ended within a moment.
    bool pollEnded()
    {
        for (int i = 0; i < 500; ++i) {
            siginfo_t info{};
            if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Ends and reaps the launcher, and the process it had made ahead: the launcher's wait status.
    int discard()
    {
        int status = 0;
        if (m_pid > 0) {
            // A note on its way names a process already made: it is waited for, so that no child is left unreaped.
            if (m_notePending)
                (void)readNote(std::chrono::seconds(1));
            ::kill(m_pid, SIGKILL);
            pid_t r;
            do
                r = ::waitpid(m_pid, &status, 0);
            while (r < 0 && errno == EINTR);
        }
        if (m_standby > 0)
            reapChild(m_standby);
        m_standbySocket.reset();
        m_control.reset();
        m_pid = -1;
        m_standby = -1;
        m_notePending = false;
        return status;
    }

    std::mutex m_mutex;
    Fd m_control;
    pid_t m_pid = -1;
    // The process it made ahead (-1: none, m_standbyError why), which Mirvo reaps if no decode takes it, and the
    // socket it waits on; and whether the note naming the next one is still to be read.
    pid_t m_standby = -1;
    int m_standbyError = 0;
    Fd m_standbySocket;
    bool m_notePending = false;
    std::vector<QByteArray> m_environment;
    QString m_executable;
};

// The memory decode processes write their samples to (a memfd sealed at the most samples a decode gives), kept
// between decodes: a shard's samples land in pages the last shard's used, not in new ones. Each is cleared once it
// is given back, whatever its process wrote, so that no decode sees another's audio: the samples Mirvo read are
// zeroed (up to keptBytes, which stay for the next), and every page past them is freed.
class SamplesMemory {
public:
    static constexpr size_t bytes = maxAnswerSamples * sizeof(float);
    static constexpr size_t keptBytes = size_t(8) << 20;

    // One not in use, or a new one: nullptr where none can be made (errno says why).
    static std::shared_ptr<SamplesMemory> take()
    {
        {
            const std::lock_guard lock(poolLock());
            if (!pool().empty()) {
                auto memory = std::move(pool().back());
                pool().pop_back();
                return memory;
            }
        }
        const int fd = ::memfd_create("mirvo-decoded-samples", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0)
            return nullptr;
        auto memory = std::shared_ptr<SamplesMemory>(new SamplesMemory(fd));
        if (::ftruncate(fd, off_t(bytes)) != 0
            || ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
            return nullptr;
        void* mapped = ::mmap(nullptr, keptBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        memory->m_kept = static_cast<char*>(mapped);
        return memory;
    }

    // Cleared, then kept for the next decode; read: the bytes read from it.
    static void giveBack(std::shared_ptr<SamplesMemory> memory, size_t read)
    {
        const size_t zeroed = std::min(read, keptBytes);
        std::memset(memory->m_kept, 0, zeroed);
        const size_t from = (zeroed + 4095) / 4096 * 4096;
        if (::fallocate(memory->fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(from), off_t(bytes - from)) != 0)
            return; // not cleared: dropped
        const std::lock_guard lock(poolLock());
        if (pool().size() < 2)
            pool().push_back(std::move(memory));
    }

    ~SamplesMemory()
    {
        if (m_kept)
            ::munmap(m_kept, keptBytes);
    }
    int fd() const { return m_fd.get(); }

    // Its first count samples, as out; false where they could not be read. Throws std::bad_alloc.
    bool read(std::vector<float>& out, size_t count) const
    {
        const size_t size = count * sizeof(float);
        const auto* kept = reinterpret_cast<const float*>(m_kept);
        if (size <= keptBytes) {
            out.assign(kept, kept + count);
            return true;
        }
        out.resize(count);
        auto* to = reinterpret_cast<char*>(out.data());
        std::memcpy(to, m_kept, keptBytes);
        for (size_t at = keptBytes; at < size;) {
            const ssize_t n = ::pread(m_fd.get(), to + at, size - at, off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += size_t(n);
        }
        return true;
    }

private:
    explicit SamplesMemory(int fd) : m_fd(fd) {}
    static std::mutex& poolLock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::shared_ptr<SamplesMemory>>& pool()
    {
        static auto* kept = new std::vector<std::shared_ptr<SamplesMemory>>; // never destroyed: used to the end
        return *kept;
    }

    Fd m_fd;
    char* m_kept = nullptr; // its first keptBytes
};

// Waits for decode processes that have answered, off the shard's path: they end at once, but ending takes a
// process with FFmpeg mapped a millisecond or two. One that lingers is ended.
class Reaper {
public:
    // memory is given back once the process has ended: until then it could still write to it.
    static void adopt(pid_t pid, std::shared_ptr<SamplesMemory> memory, size_t read)
    {
        static auto* reaper = new Reaper; // never destroyed: it outlives every decode
        {
            const std::lock_guard lock(reaper->m_mutex);
            reaper->m_ended.push_back({pid, std::move(memory), read});
        }
        reaper->m_wake.notify_one();
    }

private:
    struct Answered {
        pid_t pid;
        std::shared_ptr<SamplesMemory> memory;
        size_t read;
    };

    Reaper()
    {
        std::thread([this] {
            for (;;) {
                Answered answered;
                {
                    std::unique_lock lock(m_mutex);
                    m_wake.wait(lock, [this] { return !m_ended.empty(); });
                    answered = std::move(m_ended.front());
                    m_ended.pop_front();
                }
                const Fd exited(int(::syscall(SYS_pidfd_open, answered.pid, 0)));
                pollfd fd{exited.get(), POLLIN, 0};
                if (exited.get() < 0 || ::poll(&fd, 1, 2000) <= 0)
                    ::kill(answered.pid, SIGKILL);
                pid_t r;
                rusage usage{};
                do
                    r = ::wait4(answered.pid, nullptr, 0, &usage);
                while (r < 0 && errno == EINTR);
                if (r == answered.pid)
                    recordEndedChild(r, usage);
                if (answered.memory)
                    SamplesMemory::giveBack(std::move(answered.memory), answered.read);
            }
        }).detach();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Answered> m_ended;
};

// One decode process, from start to answer, of the file behind fd (path names it in messages).
class DecodeRun {
public:
    // waitForExit: the answer waits for the process's end, so that usage() is whole.
    DecodeRun(const QString& path, int fd, const std::optional<AudioWindow>& window, std::stop_token stop,
              QByteArray fault, bool waitForExit = false)
        : m_path(path), m_fd(fd), m_window(window), m_stop(std::move(stop)), m_fault(std::move(fault)),
          m_waitForExit(waitForExit)
    {
    }
    ~DecodeRun()
    {
        reap(true);
        if (m_samplesMemory)
            SamplesMemory::giveBack(std::move(m_samplesMemory), m_samplesRead);
    }

    DecodedAudio run();
    DecodeUsage usage() const
    {
        return {m_limits,
                double(m_usage.ru_utime.tv_sec + m_usage.ru_stime.tv_sec)
                    + double(m_usage.ru_utime.tv_usec + m_usage.ru_stime.tv_usec) / 1e6,
                qint64(m_usage.ru_maxrss) * 1024};
    }
    // The error just returned is the file's only if the decoder is shown to work (a crash or a limit hit after it
    // said it was ready).
    bool fileFaultUnconfirmed() const { return m_fileFault; }
    // The error just returned: the process was ended from outside before it read the file (as one made ahead can
    // be while it waits).
    bool endedUnread() const { return m_endedUnread; }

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
    int m_fd;
    std::optional<AudioWindow> m_window;
    std::stop_token m_stop;
    QByteArray m_fault;
    bool m_waitForExit;
    bool m_ready = false;
    bool m_fileFault = false;
    bool m_endedUnread = false;
    DecodeLimits m_limits;
    Clock::time_point m_deadline;
    Fd m_socket;
    Fd m_stopEvent;
    pid_t m_pid = -1;
    int m_status = 0;
    rusage m_usage{};
    std::optional<Wait> m_ended; // why reading stopped short
    std::shared_ptr<SamplesMemory> m_samplesMemory;
    size_t m_samplesRead = 0; // bytes
    std::vector<float> m_samples;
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
    if (!m_ready) {
        // A helper of another version, or something else in its place.
        if (tag != decoderProcess::readyTag || count != 0)
            return std::unexpected(initError(m_path, decoding::decoderBrokenCode,
                                             QStringLiteral("The audio decoder is not the one this Mirvo runs: it did not say it was ready")));
        m_ready = true;
        return false;
    }
    switch (tag) {
    case decoderProcess::beginTag:
        if (count != 0)
            return std::unexpected(garbled());
        return false;
    case decoderProcess::doneTag: {
        quint64 bytes = 0;
        if (count != sizeof bytes)
            return std::unexpected(garbled());
        if (!readExact(&bytes, sizeof bytes))
            return std::unexpected(endedWithoutAnswer());
        if (bytes % sizeof(float) != 0 || bytes / sizeof(float) > maxAnswerSamples)
            return std::unexpected(garbled());
        // A window keeps exactly its length: samples past it are left unread.
        size_t samples = size_t(bytes / sizeof(float));
        if (m_window) {
            const double expected = std::ceil((m_window->endSeconds() - m_window->startSeconds()) * decoding::targetSampleRate);
            if (expected > 0 && expected < double(samples))
                samples = size_t(expected);
        }
        m_samplesRead = samples * sizeof(float);
        try {
            if (!m_samplesMemory->read(m_samples, samples))
                return std::unexpected(garbled());
        } catch (const std::bad_alloc&) {
            return std::unexpected(initError(m_path, -5, QStringLiteral("Unable to allocate destination PCM buffer")));
        }
        return true;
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
    // Woken by its end (a pidfd reads ready then), not by a timer: a shard pays no polling interval.
    const Fd exited(int(::syscall(SYS_pidfd_open, m_pid, 0)));
    while (m_pid > 0 && Clock::now() < lingerUntil) {
        const pid_t r = ::wait4(m_pid, &m_status, WNOHANG, &m_usage);
        if (r == m_pid)
            recordEndedChild(r, m_usage);
        if (r == m_pid || (r < 0 && errno != EINTR)) {
            m_pid = -1;
        } else if (exited.get() >= 0) {
            pollfd fd{exited.get(), POLLIN, 0};
            (void)::poll(&fd, 1, 100);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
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
    if (r == m_pid)
        recordEndedChild(r, m_usage);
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
    if (!m_ready)
    {
        AudioDecodeError error = endedBeforeReady(m_path, m_status);
        m_endedUnread = error.underlying() && error.underlying()->code == decoding::decoderKilledCode;
        return error;
    }
    const double cpu = double(m_usage.ru_utime.tv_sec + m_usage.ru_stime.tv_sec)
        + double(m_usage.ru_utime.tv_usec + m_usage.ru_stime.tv_usec) / 1e6;
    m_fileFault = true;
    if (WIFSIGNALED(m_status)) {
        const int sig = WTERMSIG(m_status);
        if (sig == SIGXCPU || (sig == SIGKILL && cpu >= double(m_limits.processorSeconds)))
            return fileError(m_path, decoding::processorLimitCode,
                             QStringLiteral("Decoding needs more than %1 s of processor time: a file of its size takes less")
                                 .arg(m_limits.processorSeconds));
        // Only a fault the decode raised is the file's; any other signal came from outside (a quit, the system).
        const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT
            || sig == SIGSYS || sig == SIGTRAP;
        if (!fault) {
            m_fileFault = false;
            return initError(m_path, decoding::decoderKilledCode,
                             QStringLiteral("The audio decoder was ended from outside (%1)").arg(signalName(sig)));
        }
        return fileError(m_path, decoding::decoderCrashedCode,
                         QStringLiteral("The audio decoder crashed on the file (%1)").arg(signalName(sig)));
    }
    if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == decoderProcess::memoryExit)
        return fileError(m_path, decoding::memoryLimitCode,
                         QStringLiteral("Decoding needs more than %1 MiB of memory: a file of its size takes less")
                             .arg(m_limits.memoryBytes / mebibyte));
    m_fileFault = false;
    return initError(m_path, decoding::decoderProtocolCode,
                     QStringLiteral("The audio decoder ended without an answer (exit %1)").arg(WEXITSTATUS(m_status)));
}

DecodedAudio DecodeRun::run()
{
    if (m_stop.stop_requested())
        return std::unexpected(AudioDecodeError::cancelled(m_path));
    const int fd = m_fd;
    struct stat st {};
    const qint64 size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
    m_limits = DecodeLimits::forFile(size, m_window);
    if (const auto seams = decoderProcess::testSeams()) {
        m_limits.memoryBytes = seams->memoryBytes > 0 ? seams->memoryBytes : m_limits.memoryBytes;
        m_limits.processorSeconds = seams->processorSeconds > 0 ? seams->processorSeconds : m_limits.processorSeconds;
        m_limits.wallSeconds = seams->wallSeconds > 0 ? seams->wallSeconds : m_limits.wallSeconds;
    }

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

    // The limits Mirvo sets on it before it is given the file, and the window.
    decoderProcess::LaunchRequest request;
    request.memoryBytes = m_limits.memoryBytes;
    request.processorSeconds = m_limits.processorSeconds;
    if (m_window) {
        request.windowed = 1;
        request.start = m_window->startSeconds();
        request.end = m_window->endSeconds();
    }
    std::memcpy(request.fault, m_fault.constData(), size_t(std::min<qsizetype>(m_fault.size(), sizeof request.fault - 1)));
    m_samplesMemory = SamplesMemory::take();
    if (!m_samplesMemory)
        return std::unexpected(AudioDecodeError::initFailed(m_path, ErrorInfo::posix(errno)));
    auto launched = Launcher::instance().launch(m_path, request, {fd, childEnd.get(), m_samplesMemory->fd()});
    // Only the process holds its end: its end is the socket's.
    childEnd.reset();
    if (!launched)
        return std::unexpected(launched.error());
    if (*launched <= 0)
        return std::unexpected(initError(m_path, decoding::decoderUnavailableCode,
                                         QStringLiteral("The audio decoder could not start a decode: %1")
                                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    m_pid = *launched;
    const auto started = Clock::now();
    m_deadline = started + std::chrono::seconds(m_limits.wallSeconds);

    for (;;) {
        auto message = readMessage();
        if (!message)
            return std::unexpected(message.error());
        if (*message)
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (m_waitForExit) {
        (void)awaitExit();
        qCDebug(lcDecodeProcess, "Decoded %s in a process: %.3f s, %.3f s of processor time, peak %ld KiB",
                qPrintable(logCorrelationSafe(QFileInfo(m_path).fileName())), seconds, usage().processorSeconds,
                m_usage.ru_maxrss);
    } else {
        // It has answered and ends now: it is waited for elsewhere, and its memory kept until it has ended.
        Reaper::adopt(std::exchange(m_pid, -1), std::move(m_samplesMemory), m_samplesRead);
        qCDebug(lcDecodeProcess, "Decoded %s in a process: %.3f s", qPrintable(logCorrelationSafe(QFileInfo(m_path).fileName())),
                seconds);
    }
    if (m_error)
        return std::unexpected(*m_error);
    return std::move(m_samples);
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
        return QFileInfo(*executableOverride).isExecutable() ? *executableOverride : QString();
    if (const auto seams = decoderProcess::testSeams())
        return QFileInfo(seams->executable).isExecutable() ? seams->executable : QString();
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(decoderProcess::executableName));
    return QFileInfo(beside).isExecutable() ? beside : QString();
}

namespace {

// The file at path, opened for a decode process: above the numbers the process is given them as (dup2 onto its own
// number would keep close-on-exec).
std::expected<int, AudioDecodeError> openForDecoder(const QString& path)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        fd = aboveChildNumbers(fd);
    if (fd < 0)
        return std::unexpected(AudioDecodeError::initFailed(path, ErrorInfo::posix(errno)));
    return fd;
}

// Whether a fresh decode process decodes the clip: nullopt where a stop ended the test.
std::optional<bool> decoderDecodesClip(std::stop_token stop)
{
    const QByteArray clip = decoding::knownGoodClip();
    const int memory = ::memfd_create("mirvo-decoder-clip", MFD_CLOEXEC);
    Fd fd(memory >= 0 ? aboveChildNumbers(memory) : -1);
    if (fd.get() < 0 || ::write(fd.get(), clip.constData(), size_t(clip.size())) != ssize_t(clip.size())
        || ::lseek(fd.get(), 0, SEEK_SET) != 0)
        return false;
    const auto seams = decoderProcess::testSeams();
    DecodeRun run(QStringLiteral("built-in clip"), fd.get(), std::nullopt, std::move(stop),
                  seams ? seams->clipFault : QByteArray());
    const DecodedAudio decoded = run.run();
    if (!decoded && decoded.error().kind() == AudioDecodeError::Kind::cancelled)
        return std::nullopt;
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
        if (usage)
            *usage = run.usage();
        if (decoded || !run.endedUnread() || attempt > 0 || ::lseek(file.get(), 0, SEEK_SET) != 0)
            break;
    }
    if (!confirm)
        return decoded;
    // A crash or a limit hit is the file's only where the decoder works: a fresh one decodes the clip.
    const auto works = decoderDecodesClip(stop);
    if (!works)
        return std::unexpected(AudioDecodeError::cancelled(filePath));
    if (*works)
        return decoded;
    return std::unexpected(initError(filePath, decoding::decoderBrokenCode,
                                     QStringLiteral("The audio decoder failed on the file (%1) and then on a clip "
                                                    "that decodes anywhere: it is broken")
                                         .arg(decoded.error().underlying() ? decoded.error().underlying()->description
                                                                           : QString())));
}

std::shared_future<void> startAudioDecoder()
{
    // A thread of its own: the start takes a pool's thread for a tenth of a second or more, and a pool of one would
    // hold the first decode behind it.
    std::promise<void> started;
    std::shared_future<void> done = started.get_future().share();
    std::thread([started = std::move(started)]() mutable {
        Launcher::instance().ensureStarted();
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
    auto r = co_await QtConcurrent::run([filePath, window, stop] { return decodeSync(filePath, window, stop); });
    co_return r;
}

} // namespace mirvo::engines
