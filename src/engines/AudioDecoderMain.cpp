// mirvo-audio-decoder: decodes one staged file in a process of its own, for Mirvo (AudioDecodeProcess.h).
//   mirvo-audio-decoder MEMORY_BYTES CPU_SECONDS PARENT_PID [START END]
// The file is descriptor 3, the answer goes to descriptor 4. It sets its limits and its sandbox, says it is ready,
// and only then reads the file: whatever ends it before it is ready is its own fault, never the file's.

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

} // namespace

int main(int argc, char** argv)
{
    QByteArray fault;
#ifdef MIRVO_DECODER_TEST_SEAMS
    if (argc > 1 && std::strncmp(argv[argc - 1], "fault=", 6) == 0)
        fault = QByteArray(argv[--argc] + 6);
#endif
    if (argc != 4 && argc != 6)
        return decoderProcess::badArgumentsExit;
    // Ends with the parent, even one that died before this line; leaves no core to any handler.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_DUMPABLE, 0);
    // A terminal's Ctrl+C or Ctrl+\ reaches its whole process group: the parent's quit ends the decode, not the key.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    if (::getppid() != pid_t(std::strtoll(argv[3], nullptr, 10)))
        return decoderProcess::badArgumentsExit;
    const rlim_t memory = rlim_t(std::strtoull(argv[1], nullptr, 10));
    const rlim_t cpu = rlim_t(std::strtoull(argv[2], nullptr, 10));
    std::optional<mirvo::AudioWindow> window;
    if (argc == 6) {
        window = mirvo::AudioWindow::make(std::strtod(argv[4], nullptr), std::strtod(argv[5], nullptr));
        if (!window)
            return decoderProcess::badArgumentsExit;
    }
    if (memory == 0 || cpu == 0)
        return decoderProcess::badArgumentsExit;
    // Past the processor time SIGXCPU ends it, a second later SIGKILL; no core is written.
    if (!setLimit(RLIMIT_CORE, 0, 0) || (decoderProcess::dataLimitApplies && !setLimit(RLIMIT_DATA, memory, memory))
        || !setLimit(RLIMIT_CPU, cpu, cpu + 1))
        return decoderProcess::limitsExit;
    // Logging reads its configuration files once, here: the sandbox opens no file.
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.*.debug=false"));
    (void)QLoggingCategory::defaultCategory()->isDebugEnabled();
    // Whatever a hostile file makes the decode run can reach nothing but its own descriptors.
    if (!enterDecoderSandbox())
        return decoderProcess::sandboxExit;
    SocketSink sink;
    setSampleSink(&sink);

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
        return decoderProcess::memoryExit;
    }
    // What is left is freed by the system at once.
    std::_Exit(0);
}
