// mirvo-audio-decoder: decodes staged files in processes of their own, for Mirvo (AudioDecodeProcess.h).
//   mirvo-audio-decoder PARENT_PID
// It runs as Mirvo's launcher: it loads the decoding libraries once, says so, and then starts each decode Mirvo
// asks for on its control socket (descriptor 3) as a fresh process, a child of Mirvo's own. A decode process has
// its file as descriptor 3 and its answer socket as descriptor 4; it sets its limits and its sandbox, says it is
// ready, and only then reads the file: whatever ends it before it is ready is its own fault, never the file's.

#include "engines/AudioDecodeProcess.h"
#include "engines/DecoderSandbox.h"
#include "engines/MonoOutput.h"

#include <QByteArray>
#include <QStringList>
#include <QLoggingCategory>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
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

class SocketSink : public SampleSink {
public:
    void begin() override { sendMessage(decoderProcess::beginTag, nullptr, 0); }
    void write(const float* samples, size_t count) override
    {
        sendMessage(decoderProcess::samplesTag, samples, quint64(count) * sizeof(float));
    }
};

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

// One decode, in a fresh child of the launcher: it never returns.
[[noreturn]] void decode(pid_t parent, const decoderProcess::LaunchRequest& request)
{
    // Told apart from its launcher in the process list.
    ::prctl(PR_SET_NAME, "mirvo-decode");
    // Ends with Mirvo, even one that died before this line.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        std::_Exit(decoderProcess::badArgumentsExit);
    const auto memory = rlim_t(request.memoryBytes);
    const auto cpu = rlim_t(request.processorSeconds);
    std::optional<mirvo::AudioWindow> window;
    if (request.windowed) {
        window = mirvo::AudioWindow::make(request.start, request.end);
        if (!window)
            std::_Exit(decoderProcess::badArgumentsExit);
    }
    if (request.memoryBytes <= 0 || request.processorSeconds <= 0)
        std::_Exit(decoderProcess::badArgumentsExit);
    // Past the processor time SIGXCPU ends it, a second later SIGKILL; no core is written.
    if (!setLimit(RLIMIT_CORE, 0, 0) || (decoderProcess::dataLimitApplies && !setLimit(RLIMIT_DATA, memory, memory))
        || !setLimit(RLIMIT_CPU, cpu, cpu + 1))
        std::_Exit(decoderProcess::limitsExit);
    // Whatever a hostile file makes the decode run can reach nothing but its own descriptors.
    if (!enterDecoderSandbox())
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
            sendMessage(decoderProcess::doneTag, decoded->data(), quint64(decoded->size()) * sizeof(float));
        } else {
            const QByteArray error = decoded.error().serialized();
            sendMessage(decoderProcess::errorTag, error.constData(), quint64(error.size()));
        }
    } catch (const std::bad_alloc&) {
        // Past the memory limit where no error could be made of it.
        std::_Exit(decoderProcess::memoryExit);
    }
    // What is left is freed by the system at once.
    std::_Exit(0);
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

// fd moved to at least 16; -1 on failure.
int aside(int fd)
{
    const int moved = ::fcntl(fd, F_DUPFD, 16);
    ::close(fd);
    return moved;
}

[[noreturn]] void serve(pid_t parent)
{
    for (;;) {
        decoderProcess::LaunchRequest request{};
        iovec data{&request, sizeof request};
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(decoderProcess::controlDescriptor, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::_Exit(0); // Mirvo closed its end
        int fds[2] = {-1, -1};
        if (cmsghdr* header = CMSG_FIRSTHDR(&message);
            header && header->cmsg_type == SCM_RIGHTS && header->cmsg_len == CMSG_LEN(2 * sizeof(int)))
            std::memcpy(fds, CMSG_DATA(header), sizeof fds);
        decoderProcess::LaunchReply reply{-1, EINVAL};
        if (n == ssize_t(sizeof request) && fds[0] >= 0 && fds[1] >= 0) {
            const pid_t child = startChild();
            if (child == 0) {
                // Only its file and its answer socket are left open.
                const int file = aside(fds[0]);
                const int answer = aside(fds[1]);
                if (file < 0 || answer < 0 || ::dup2(file, decoderProcess::fileDescriptor) < 0
                    || ::dup2(answer, decoderProcess::answerDescriptor) < 0)
                    std::_Exit(decoderProcess::badArgumentsExit);
                ::close_range(decoderProcess::answerDescriptor + 1, ~0U, 0);
                decode(parent, request);
            }
            reply = child > 0 ? decoderProcess::LaunchReply{child, 0} : decoderProcess::LaunchReply{-1, errno};
        }
        for (const int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
        if (::send(decoderProcess::controlDescriptor, &reply, sizeof reply, MSG_NOSIGNAL) != ssize_t(sizeof reply))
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
    static SocketSink sink;
    setSampleSink(&sink);
    const char ready = decoderProcess::launcherReadyTag;
    if (::send(decoderProcess::controlDescriptor, &ready, 1, MSG_NOSIGNAL) != 1)
        return 0;
    serve(parent);
}
