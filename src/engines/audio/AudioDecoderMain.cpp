// mirvo-audio-decoder: decodes staged files in processes of their own, for Mirvo (AudioDecodeProcess.h).
//   mirvo-audio-decoder PARENT_PID
// It runs as Mirvo's launcher: it loads the decoding libraries once, says so, and then makes each decode process
// ahead with fork(), handed to Mirvo over the control socket (descriptor 3) whenever Mirvo asks for the next; it
// reaps each and tells Mirvo how it ended and what it used. A decode process confines itself, then waits for its
// request; given its file (descriptor 3), its answer socket (4) and its samples' memory (5), with the limits Mirvo
// set on it, it says it is ready, and only then reads the file: whatever ends it before it is ready is its own
// fault, never the file's.

#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/DecoderProtocol.h"
#include "engines/audio/DecoderSandbox.h"
#include "engines/audio/MonoOutput.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace mirvo::engines;

// A parent that stopped reading is gone or has given up: nothing is left to do.
void sendAll(const void* data, size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(decoderProcess::answerDescriptor, at, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::_Exit(1);
        at += n;
        size -= size_t(n);
    }
}

void sendMessage(char tag, const void* data, quint64 bytes)
{
    char header[9];
    header[0] = tag;
    std::memcpy(header + 1, &bytes, sizeof bytes);
    sendAll(header, sizeof header);
    if (bytes > 0)
        sendAll(data, bytes);
}

struct SamplesNotWritten {
    int error;
};

// Samples go straight to the shared memory, in one copy and without waking Mirvo; only their count is told. Samples
// past the memory's size (a window's and a second more) are not written: Mirvo reads no more than its window.
class SharedMemorySink : public SampleSink {
public:
    void setCapacity(quint64 bytes) { m_capacity = bytes; }
    void begin() override
    {
        m_written = 0;
        sendMessage(decoderProcess::beginTag, nullptr, 0);
    }
    void write(const float* samples, size_t count) override
    {
        const auto* at = reinterpret_cast<const char*>(samples);
        size_t left = size_t(std::min<quint64>(count * sizeof(float), m_capacity - std::min(m_written, m_capacity)));
        while (left > 0) {
            const ssize_t n = ::pwrite(decoderProcess::samplesDescriptor, at, left, off_t(m_written));
            if (n < 0 && errno == EINTR)
                continue;
            // The system's shared memory is full: this machine's fault, not the file's.
            if (n <= 0)
                throw SamplesNotWritten{n < 0 ? errno : EFBIG};
            at += n;
            left -= size_t(n);
            m_written += quint64(n);
        }
    }
    void done() { sendMessage(decoderProcess::doneTag, &m_written, sizeof m_written); }

private:
    quint64 m_written = 0;
    quint64 m_capacity = 0;
};
SharedMemorySink sharedMemory;

// Called before its last message: what it has left to do then is to end, which frees its memory (a few
// milliseconds of the kernel's work on a virtual machine). On one processor that end, run at the lowest priority,
// yields to Mirvo reading the answer; with more it runs beside that read, over before the shard's inference
// (decoderProcess::moreThanOneProcessor).
void yieldTheRest()
{
    if (!decoderProcess::moreThanOneProcessor())
        (void)::setpriority(PRIO_PROCESS, 0, 19);
}

bool setLimit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit limit{soft, hard};
    return ::setrlimit(resource, &limit) == 0;
}

#ifdef MIRVO_DECODER_TEST_SEAMS
// The test helper's seams (DecoderTestSeams.h): how a hostile file, or a broken helper, could end this process.
void actOutFault(const QByteArray& fault)
{
    if (fault == "crash" || fault == "early-crash") {
        std::signal(SIGSEGV, SIG_DFL); // a sanitizer's handler would turn it into an exit
        std::raise(SIGSEGV);
    }
    if (fault == "early-exit3")
        std::_Exit(decoderProcess::memoryExit);
    if (fault == "overclaim") {
        // Says it wrote a second of samples, and wrote none.
        const quint64 bytes = quint64(decoding::targetSampleRate) * sizeof(float);
        sendMessage(decoderProcess::doneTag, &bytes, sizeof bytes);
        std::_Exit(0);
    }
    if (fault == "stall") {
        for (;;)
            ::pause();
    }
    if (fault == "spin") {
        volatile quint64 n = 0;
        for (;;)
            n = n + 1;
    }
    if (fault == "hog") {
        std::vector<std::vector<char>> blocks;
        for (;;)
            blocks.emplace_back(size_t(16) << 20, char(1));
    }
    if (fault == "escape") {
        // What the sandbox does with calls a decode never makes, told as the decode's error.
        const auto outcome = [](long result) {
            return result >= 0 ? QStringLiteral("allowed") : QString::fromLatin1(strerrorname_np(errno));
        };
        const long opened = ::syscall(SYS_openat, AT_FDCWD, "/etc/hostname", O_RDONLY);
        const long socket = ::syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
        char* const none[] = {nullptr};
        const long executed = ::syscall(SYS_execve, "/bin/true", none, none);
        // Reaching other processes through its answer socket's signals, the owner's input, and what a path holds.
        // (Aimed at itself with a signal it ignores: a sanitizer build's filter lets them through.)
        const long owner = ::syscall(SYS_fcntl, decoderProcess::answerDescriptor, F_SETOWN, ::getpid());
        const long signal = ::syscall(SYS_fcntl, decoderProcess::answerDescriptor, F_SETSIG, SIGWINCH);
        const long async = ::syscall(SYS_fcntl, decoderProcess::answerDescriptor, F_SETFL, O_ASYNC);
        const long lease = ::syscall(SYS_fcntl, decoderProcess::fileDescriptor, F_SETLEASE, F_RDLCK);
        char byte = 0;
        const long input = ::syscall(SYS_read, STDIN_FILENO, &byte, 1);
        const long copied = ::syscall(SYS_dup2, STDIN_FILENO, 7);
        struct stat st {};
        const long stat = ::syscall(SYS_newfstatat, AT_FDCWD, "/etc/hostname", &st, 0);
        // Past the window's samples (and the second more its memory holds).
        const long past = ::syscall(SYS_pwrite64, decoderProcess::samplesDescriptor, &byte, 1, off_t(64) << 20);
        const long emptyStat = ::syscall(SYS_newfstatat, decoderProcess::fileDescriptor, "/etc/hostname", &st, AT_EMPTY_PATH);
        // Another process (its launcher), asked only whether it is there.
        const long signalled = ::syscall(SYS_tgkill, ::getppid(), ::getppid(), 0);
        QStringList inherited; // a sanitizer build's options aside
        for (char** variable = environ; *variable; ++variable) {
            const QString name = QString::fromLocal8Bit(*variable).section(QLatin1Char('='), 0, 0);
            if (!name.endsWith(QLatin1String("SAN_OPTIONS")))
                inherited << name;
        }
        const QString told = QStringLiteral("environment: [%1]; open: %2; socket: %3; execve: %4; F_SETOWN: %5; "
                                            "F_SETSIG: %6; O_ASYNC: %7; F_SETLEASE: %8; read of 0: %9; dup2: %10; "
                                            "stat of a path: %11; stat of a path beside AT_EMPTY_PATH: %12; samples past the window: %13; "
                                            "signal to another process: %14")
                                 .arg(inherited.join(QLatin1Char(',')), outcome(opened), outcome(socket), outcome(executed),
                                      outcome(owner), outcome(signal), outcome(async), outcome(lease), outcome(input))
                                 .arg(outcome(copied), outcome(stat), outcome(emptyStat), outcome(past), outcome(signalled));
        const QByteArray error =
            AudioDecodeError::initFailed(QString(), ErrorInfo::own(decoding::errorDomain, -1, told)).serialized();
        sendMessage(decoderProcess::errorTag, error.constData(), quint64(error.size()));
        std::_Exit(0);
    }
}
#endif

// One decode, in the process made ahead, now given its file: it never returns. confined: its filter is in force.
[[noreturn]] void decode(const decoderProcess::LaunchRequest& request, bool confined)
{
    std::optional<mirvo::AudioWindow> window;
    if (request.windowed) {
        window = mirvo::AudioWindow::make(request.start, request.end);
        if (!window)
            std::_Exit(decoderProcess::badArgumentsExit);
    }
    if (request.memoryBytes <= 0 || request.processorSeconds <= 0 || request.samplesBytes <= 0)
        std::_Exit(decoderProcess::badArgumentsExit);
    sharedMemory.setCapacity(quint64(request.samplesBytes));
    if (!request.limitsSet)
        std::_Exit(decoderProcess::limitsExit);
    if (!confined)
        std::_Exit(decoderProcess::sandboxExit);
    QByteArray fault(request.fault, qsizetype(strnlen(request.fault, sizeof request.fault)));
#ifdef MIRVO_DECODER_TEST_SEAMS
    if (fault.startsWith("early-"))
        actOutFault(fault);
#endif
    sendMessage(decoderProcess::readyTag, nullptr, 0);
    try {
#ifdef MIRVO_DECODER_TEST_SEAMS
        actOutFault(fault);
#endif
        const DecodedAudio decoded = decodeStagedFile(decoderProcess::fileDescriptor, QString(), window);
        if (decoded) {
            sharedMemory.write(decoded->data(), decoded->size());
            yieldTheRest();
            sharedMemory.done();
        } else {
            const QByteArray error = decoded.error().serialized();
            yieldTheRest();
            sendMessage(decoderProcess::errorTag, error.constData(), quint64(error.size()));
        }
    } catch (const std::bad_alloc&) {
        // Past the memory limit where no error could be made of it.
        std::_Exit(decoderProcess::memoryExit);
    } catch (const SamplesNotWritten& failed) {
        const QByteArray error = AudioDecodeError::initFailed(QString(), ErrorInfo::posix(failed.error)).serialized();
        sendMessage(decoderProcess::errorTag, error.constData(), quint64(error.size()));
    }
    std::_Exit(0);
}

// fd moved to at least 16; -1 on failure.
int aside(int fd)
{
    const int moved = ::fcntl(fd, F_DUPFD, 16);
    ::close(fd);
    return moved;
}

// A request and the descriptors that come with it, from socket: true where it is whole and they landed on their
// numbers, false where it is something else, nullopt where the other end closed.
std::optional<bool> receiveRequest(int socket, decoderProcess::LaunchRequest& request)
{
    request = {};
    std::array<int, decoderProcess::requestDescriptors> fds;
    const ssize_t n = decoderProcess::receiveWithDescriptors(socket, &request, sizeof request, fds);
    if (n <= 0)
        return std::nullopt;
    // Received descriptors take the lowest free numbers: 3, 4 and 5 here, which nothing else holds.
    for (int i = 0; i < decoderProcess::requestDescriptors; ++i) {
        if (fds[size_t(i)] != decoderProcess::fileDescriptor + i)
            return false;
    }
    return n == ssize_t(sizeof request);
}

// The arguments' memory, where ps aux reads a process's command line from: each process made ahead writes its name
// over it.
char* commandLine = nullptr;
size_t commandLineSize = 0;

void nameProcess(const char* name)
{
    ::prctl(PR_SET_NAME, name);
    if (commandLine && commandLineSize > 1) {
        std::memset(commandLine, 0, commandLineSize);
        std::memcpy(commandLine, name, std::min(std::strlen(name), commandLineSize - 1));
    }
}

// The built-in clip, in a memory file of this process's own on decoderProcess::fileDescriptor, with the two numbers
// after it taken (as the request's are), so that a decode of it reads through the copies the sandbox allows; false
// where it could not be made.
bool openClip()
{
    const QByteArray clip = decoding::knownGoodClip();
    const int memory = ::memfd_create("mirvo-decoder-clip", MFD_CLOEXEC);
    if (memory != decoderProcess::fileDescriptor) {
        if (memory >= 0)
            ::close(memory);
        return false;
    }
    return ::write(memory, clip.constData(), size_t(clip.size())) == ssize_t(clip.size())
        && ::lseek(memory, 0, SEEK_SET) == 0 && ::dup(memory) == decoderProcess::answerDescriptor
        && ::dup(memory) == decoderProcess::samplesDescriptor;
}

// Decodes the built-in clip once it is confined, before it waits: a process new from fork() pays for each page it
// first touches (a fault, far dearer on a virtual machine), and the clip touches most of those a decode does (the
// probe through every demuxer, the decoding libraries' common code, the heap's blocks a decode uses), off the
// decode's own time. Its samples go nowhere.
void decodeClip()
{
    setSampleSink(nullptr);
    (void)decodeStagedFile(decoderProcess::fileDescriptor, QString(), std::nullopt);
    setSampleSink(&sharedMemory);
    ::close_range(decoderProcess::fileDescriptor, decoderProcess::fileDescriptor + decoderProcess::requestDescriptors - 1, 0);
}

// A process made ahead, with its request socket as decoderProcess::standbyDescriptor: it confines itself before it
// is given a file, then waits for its request (Mirvo has set its limits by then). It never returns.
[[noreturn]] void standBy(pid_t launcher)
{
    // Told apart from its launcher and from a decode in the process list.
    nameProcess(decoderProcess::standbyName);
    // Ends with its launcher (which ends with Mirvo), even one that died before this line.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != launcher)
        std::_Exit(decoderProcess::badArgumentsExit);
    // No core is written; whatever a hostile file makes the decode run can reach nothing but its own descriptors.
    const bool noCore = setLimit(RLIMIT_CORE, 0, 0);
    const bool clip = openClip();
    const bool confined = enterDecoderSandbox();
    if (clip && confined)
        decodeClip();
    else
        ::close_range(decoderProcess::fileDescriptor, decoderProcess::fileDescriptor + decoderProcess::requestDescriptors - 1, 0);
    decoderProcess::LaunchRequest request;
    // The launcher closed its end (it ended, or Mirvo did): nothing is left to do.
    const std::optional<bool> whole = receiveRequest(decoderProcess::standbyDescriptor, request);
    if (!whole)
        std::_Exit(0);
    if (!*whole)
        std::_Exit(decoderProcess::badArgumentsExit);
    nameProcess(decoderProcess::decodeName);
    // Only its file, its answer socket and its samples' memory are left open beside the standard three.
    ::close_range(decoderProcess::fileDescriptor + decoderProcess::requestDescriptors, ~0U, 0);
    if (!noCore)
        request.limitsSet = 0;
    decode(request, confined);
}

// The launcher's end of a process made ahead: its pid, a pidfd of it, and the socket it takes its request on.
struct Standby {
    pid_t pid = -1;
    int pidfd = -1;
    int socket = -1;
};

// Made with _Fork(): the launcher has a single thread (main checks it) and forks outside any handler, so nothing
// is held locked and the child may call anything. fork() would also run the handlers the libraries register
// (the TLS and PKCS#11 libraries' among them, for their own state after a fork), each touching pages of its own
// in every decode process; a decode process uses none of those libraries.
Standby makeStandby()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    const pid_t launcher = ::getpid();
    const pid_t child = ::_Fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Nothing of the launcher's but the standard streams: Mirvo's control socket is the launcher's alone.
        const int socket = aside(pair[1]);
        if (socket < 0 || ::dup2(socket, decoderProcess::standbyDescriptor) < 0)
            std::_Exit(decoderProcess::badArgumentsExit);
        ::close_range(decoderProcess::controlDescriptor, decoderProcess::standbyDescriptor - 1, 0);
        ::close_range(decoderProcess::standbyDescriptor + 1, ~0U, 0);
        standBy(launcher);
    }
    const int error = errno;
    ::close(pair[1]);
    if (child < 0) {
        ::close(pair[0]);
        errno = error;
        return {};
    }
    // The child is not reaped before this: the pid names it.
    const int pidfd = int(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd < 0) {
        const int failed = errno;
        ::kill(child, SIGKILL);
        ::close(pair[0]);
        errno = failed;
        return {};
    }
    return {child, pidfd, pair[0]};
}

// Tells Mirvo; false where Mirvo is gone.
bool tell(const decoderProcess::LauncherMessage& message, std::array<int, 2> fds = {-1, -1})
{
    const ssize_t sent = decoderProcess::sendWithDescriptors(decoderProcess::controlDescriptor, &message, sizeof message, fds);
    for (int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
    return sent == ssize_t(sizeof message);
}

// Hands Mirvo a process made ahead (its pid, pidfd and request socket; none where it could not be made, errno why),
// which Mirvo then gives its file itself.
bool announce(Standby made)
{
    decoderProcess::LauncherMessage message;
    message.kind = decoderProcess::LauncherMessage::standby;
    message.pid = made.pid;
    message.error = made.pid > 0 ? 0 : errno;
    return tell(message, {made.socket, made.pidfd});
}

// Reaps every child that has ended and tells Mirvo how each ended and what it used.
bool reapEnded()
{
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t pid = ::wait4(-1, &status, WNOHANG, &usage);
        if (pid <= 0)
            return true;
        decoderProcess::LauncherMessage message;
        message.kind = decoderProcess::LauncherMessage::ended;
        message.pid = pid;
        message.status = status;
        message.userMicros = qint64(usage.ru_utime.tv_sec) * 1'000'000 + usage.ru_utime.tv_usec;
        message.systemMicros = qint64(usage.ru_stime.tv_sec) * 1'000'000 + usage.ru_stime.tv_usec;
        message.peakKiB = usage.ru_maxrss;
        if (!tell(message))
            return false;
    }
}

// Makes the next process each time Mirvo asks, and reaps those that end.
[[noreturn]] void serve(int childEnded)
{
    for (;;) {
        pollfd fds[2] = {{decoderProcess::controlDescriptor, POLLIN, 0}, {childEnded, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::_Exit(1);
        }
        if (fds[1].revents) {
            signalfd_siginfo info;
            while (::read(childEnded, &info, sizeof info) == ssize_t(sizeof info)) {
            }
            if (!reapEnded())
                std::_Exit(0);
        }
        if (!fds[0].revents)
            continue;
        char asked = 0;
        const ssize_t n = ::recv(decoderProcess::controlDescriptor, &asked, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0 || asked != decoderProcess::nextRequest)
            std::_Exit(0); // Mirvo closed its end, or is not the Mirvo that started it
        if (!announce(makeStandby()))
            std::_Exit(0);
    }
}

// Its threads: the libraries it loads could start some, which fork() would not copy.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return decoderProcess::badArgumentsExit;
    // Read by the dynamic linker already (Mirvo sets it: DecoderLauncher.cpp); no decode process inherits it.
    ::unsetenv("LD_BIND_NOW");
    // Ends with Mirvo, even one that died before this line; leaves no core to any handler.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_DUMPABLE, 0);
    // A terminal's Ctrl+C or Ctrl+\ reaches its whole process group: Mirvo's quit ends the decodes, not the key.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    const auto parent = pid_t(std::strtoll(argv[1], nullptr, 10));
    if (::getppid() != parent)
        return decoderProcess::badArgumentsExit;
    commandLine = argv[0];
    commandLineSize = size_t(argv[argc - 1] + std::strlen(argv[argc - 1]) + 1 - argv[0]);
    // Logging reads its configuration files once, here: a decode's sandbox opens no file.
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.*.debug=false"));
    (void)QLoggingCategory::defaultCategory()->isDebugEnabled();
    // Each decode is a copy of this process: what a decode does first (the libraries' first calls, their tables)
    // is done once here, on the built-in clip, before any sink or sandbox.
    prepareDecoderSandbox();
    if (const QByteArray clip = decoding::knownGoodClip(); true) {
        const int memory = ::memfd_create("mirvo-decoder-clip", MFD_CLOEXEC);
        if (memory >= 0 && ::write(memory, clip.constData(), size_t(clip.size())) == ssize_t(clip.size()))
            (void)decodeStagedFile(memory, QString(), std::nullopt);
        if (memory >= 0)
            ::close(memory);
    }
    setSampleSink(&sharedMemory);
    // fork() copies the calling thread alone: a thread of a library's would leave whatever it holds locked in
    // every decode.
    if (threadCount() != 1)
        return decoderProcess::threadsExit;
    // Ended children are read from a descriptor, beside Mirvo's requests.
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childSignal, nullptr);
    const int childEnded = ::signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);
    if (childEnded < 0)
        return decoderProcess::badArgumentsExit;
    decoderProcess::LauncherMessage ready;
    ready.kind = decoderProcess::LauncherMessage::ready;
    ready.pid = ::getpid();
    ready.version = decoderProcess::protocolVersion;
    if (!tell(ready))
        return 0;
    serve(childEnded);
}
