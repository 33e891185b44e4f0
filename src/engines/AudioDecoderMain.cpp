// mirvo-audio-decoder: decodes staged files in processes of their own, for Mirvo (AudioDecodeProcess.h).
//   mirvo-audio-decoder PARENT_PID
// It runs as Mirvo's launcher: it loads the decoding libraries once, says so, and then makes each decode process
// ahead, a fresh child of Mirvo's own, handed to Mirvo over the control socket (descriptor 3) whenever Mirvo asks
// for the next. A decode process confines itself, then waits for its request; given its file (descriptor 3), its
// answer socket (4) and its samples' memory (5), with the limits Mirvo set on it, it says it is ready, and only then
// reads the file: whatever ends it before it is ready is its own fault, never the file's.

#include "engines/AudioDecodeProcess.h"
#include "engines/DecoderSandbox.h"
#include "engines/MonoOutput.h"

#include <QByteArray>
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
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

// Samples go straight to the shared memory, in one copy and without waking Mirvo; only their count is told.
class SharedMemorySink : public SampleSink {
public:
    void begin() override
    {
        m_written = 0;
        sendMessage(decoderProcess::beginTag, nullptr, 0);
    }
    void write(const float* samples, size_t count) override
    {
        const auto* at = reinterpret_cast<const char*>(samples);
        size_t left = count * sizeof(float);
        while (left > 0) {
            const ssize_t n = ::pwrite(decoderProcess::samplesDescriptor, at, left, off_t(m_written));
            if (n < 0 && errno == EINTR)
                continue;
            // The system's shared memory is full (or past its sealed size: more samples than any decode gives):
            // this machine's fault, not the file's.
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
};
SharedMemorySink sharedMemory;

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
        QStringList inherited; // a sanitizer build's options aside
        for (char** variable = environ; *variable; ++variable) {
            const QString name = QString::fromLocal8Bit(*variable).section(QLatin1Char('='), 0, 0);
            if (!name.endsWith(QLatin1String("SAN_OPTIONS")))
                inherited << name;
        }
        const QString told = QStringLiteral("environment: [%1]; open: %2; socket: %3; execve: %4")
                                 .arg(inherited.join(QLatin1Char(',')), outcome(opened), outcome(socket), outcome(executed));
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
    if (request.memoryBytes <= 0 || request.processorSeconds <= 0)
        std::_Exit(decoderProcess::badArgumentsExit);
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
            sharedMemory.done();
        } else {
            const QByteArray error = decoded.error().serialized();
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

// A request and the descriptors that come with it, from socket: true where it is whole, false where it is something
// else (a descriptor is -1 where none came), nullopt where the other end closed.
using RequestFds = std::array<int, decoderProcess::requestDescriptors>;

std::optional<bool> receiveRequest(int socket, decoderProcess::LaunchRequest& request, RequestFds& fds)
{
    for (;;) {
        request = {};
        fds.fill(-1);
        iovec data{&request, sizeof request};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(RequestFds))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        if (cmsghdr* header = CMSG_FIRSTHDR(&message);
            header && header->cmsg_type == SCM_RIGHTS && header->cmsg_len == CMSG_LEN(sizeof(RequestFds)))
            std::memcpy(fds.data(), CMSG_DATA(header), sizeof fds);
        return n == ssize_t(sizeof request);
    }
}

// A process made ahead, with its request socket as decoderProcess::standbyDescriptor: it confines itself before it
// is given a file, then waits for its request (Mirvo has set its limits by then). It never returns.
[[noreturn]] void standBy(pid_t parent)
{
    // Told apart from its launcher and from a decode in the process list.
    ::prctl(PR_SET_NAME, decoderProcess::standbyName);
    // Ends with Mirvo, even one that died before this line.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        std::_Exit(decoderProcess::badArgumentsExit);
    // No core is written; whatever a hostile file makes the decode run can reach nothing but its own descriptors.
    const bool noCore = setLimit(RLIMIT_CORE, 0, 0);
    const bool confined = enterDecoderSandbox();
    decoderProcess::LaunchRequest request;
    RequestFds fds;
    // The launcher closed its end (it ended, or Mirvo did): nothing is left to do.
    const std::optional<bool> whole = receiveRequest(decoderProcess::standbyDescriptor, request, fds);
    if (!whole)
        std::_Exit(0);
    if (!*whole)
        std::_Exit(decoderProcess::badArgumentsExit);
    ::prctl(PR_SET_NAME, decoderProcess::decodeName);
    // Only its file, its answer socket and its samples' memory are left open, as 3, 4 and 5.
    for (int& fd : fds) {
        if (fd >= 0)
            fd = aside(fd);
    }
    for (int i = 0; i < decoderProcess::requestDescriptors; ++i) {
        if (fds[size_t(i)] < 0 || ::dup2(fds[size_t(i)], decoderProcess::fileDescriptor + i) < 0)
            std::_Exit(decoderProcess::badArgumentsExit);
    }
    ::close_range(decoderProcess::fileDescriptor + decoderProcess::requestDescriptors, ~0U, 0);
    if (!noCore)
        request.limitsSet = 0;
    decode(request, confined);
}

// Where glibc keeps this thread's id (x86-64: after the 192-byte thread header and a list link), checked: a
// child made by clone() gets its own id written there, so raise() and abort() signal the child itself.
pid_t* threadIdField()
{
    auto* field = reinterpret_cast<pid_t*>(reinterpret_cast<char*>(::pthread_self()) + 208);
    return *field == ::gettid() ? field : nullptr;
}

// A child of Mirvo's own (CLONE_PARENT): Mirvo waits for it, reads its processor time and kills it directly.
pid_t startChild()
{
    pid_t* tid = threadIdField();
    const unsigned long flags = CLONE_PARENT | SIGCHLD | (tid ? CLONE_CHILD_SETTID : 0);
    return pid_t(::syscall(SYS_clone, flags, nullptr, nullptr, tid, nullptr));
}

// The launcher's end of a process made ahead: its pid, and the socket it takes its request on.
struct Standby {
    pid_t pid = -1;
    int socket = -1;
};

Standby makeStandby(pid_t parent)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    const pid_t child = startChild();
    if (child == 0) {
        // Nothing of the launcher's but the standard streams: Mirvo's control socket is the launcher's alone.
        const int socket = aside(pair[1]);
        if (socket < 0 || ::dup2(socket, decoderProcess::standbyDescriptor) < 0)
            std::_Exit(decoderProcess::badArgumentsExit);
        ::close_range(decoderProcess::controlDescriptor, decoderProcess::standbyDescriptor - 1, 0);
        ::close_range(decoderProcess::standbyDescriptor + 1, ~0U, 0);
        standBy(parent);
    }
    const int error = errno;
    ::close(pair[1]);
    if (child < 0) {
        ::close(pair[0]);
        errno = error;
        return {};
    }
    return {child, pair[0]};
}

// Hands Mirvo a process made ahead (its pid and request socket; none where it could not be made, errno why), which
// Mirvo then gives its file itself. false: Mirvo is gone.
bool announce(decoderProcess::LauncherMessage::Kind kind, Standby made)
{
    decoderProcess::LauncherMessage message{kind, made.pid, made.pid > 0 ? 0 : errno};
    iovec data{&message, sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    if (made.socket >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &made.socket, sizeof(int));
    }
    ssize_t sent;
    do
        sent = ::sendmsg(decoderProcess::controlDescriptor, &header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (made.socket >= 0)
        ::close(made.socket);
    return sent == ssize_t(sizeof message);
}

// Makes the next process each time Mirvo asks, while the last one decodes.
[[noreturn]] void serve(pid_t parent)
{
    for (;;) {
        char asked = 0;
        const ssize_t n = ::recv(decoderProcess::controlDescriptor, &asked, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || asked != decoderProcess::nextRequest)
            std::_Exit(0); // Mirvo closed its end, or is not the Mirvo that started it
        if (!announce(decoderProcess::LauncherMessage::standby, makeStandby(parent)))
            std::_Exit(0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return decoderProcess::badArgumentsExit;
    // Ends with Mirvo, even one that died before this line; leaves no core to any handler.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_DUMPABLE, 0);
    // A terminal's Ctrl+C or Ctrl+\ reaches its whole process group: Mirvo's quit ends the decodes, not the key.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    const auto parent = pid_t(std::strtoll(argv[1], nullptr, 10));
    if (::getppid() != parent)
        return decoderProcess::badArgumentsExit;
    // Logging reads its configuration files once, here: a decode's sandbox opens no file.
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.*.debug=false"));
    (void)QLoggingCategory::defaultCategory()->isDebugEnabled();
    // Each decode is a copy of this process: what a decode does first (the libraries' first calls, their tables)
    // is done once here, on the built-in clip, before any sink or sandbox.
    warmDecoderSandbox();
    if (const QByteArray clip = decoding::knownGoodClip(); true) {
        const int memory = ::memfd_create("mirvo-decoder-clip", MFD_CLOEXEC);
        if (memory >= 0 && ::write(memory, clip.constData(), size_t(clip.size())) == ssize_t(clip.size()))
            (void)decodeStagedFile(memory, QString(), std::nullopt);
        if (memory >= 0)
            ::close(memory);
    }
    setSampleSink(&sharedMemory);
    if (!announce(decoderProcess::LauncherMessage::ready, makeStandby(parent)))
        return 0;
    serve(parent);
}
