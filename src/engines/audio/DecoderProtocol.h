#pragma once

// How Mirvo, its decode launcher and the decode processes talk: shared by mirvo and mirvo-audio-decoder.

#include <QtGlobal>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mirvo::engines::decoderProcess {

// The executable runs as Mirvo's launcher, given its control socket. It loads the libraries once and makes decode
// processes ahead with fork(): its own children, each confined from the start and waiting on a socket of its own for
// one LaunchRequest, which carries the file, the answer socket and the samples' memory. The launcher hands each to
// Mirvo (a standby note with the process's socket and a pidfd of it, through which Mirvo kills it); Mirvo sets its
// limits, gives it its request, and asks for the next once the answer is read. The launcher reaps each and reports
// how it ended and what it used (an ended note).
inline constexpr char executableName[] = "mirvo-audio-decoder";
inline constexpr int controlDescriptor = 3;
// Said in the launcher's ready note: a launcher of another version is not used.
inline constexpr quint32 protocolVersion = 3;
inline constexpr char nextRequest = 'N';

struct LaunchRequest {
    qint64 memoryBytes = 0;
    qint64 processorSeconds = 0;
    qint64 samplesBytes = 0; // the size of its samples' memory: samples past it are not written
    double start = 0;
    double end = 0;
    quint8 windowed = 0;
    quint8 limitsSet = 0; // Mirvo set them on the process before it sent the request
    char fault[30] = {};  // the test helper's (DecoderTestSeams.h)
};

struct LauncherMessage {
    enum Kind : qint32 {
        ready = 'L',   // the libraries are loaded: first, once, with version
        standby = 'N', // the answer to a nextRequest: pid, with its socket and pidfd (or error)
        ended = 'E',   // a process it made has ended: pid, status and usage
    };
    qint32 kind = 0;
    qint32 pid = -1;
    qint32 error = 0;
    quint32 version = 0;
    qint32 status = 0;         // as wait4 gives it
    qint64 userMicros = 0;     // its processor time
    qint64 systemMicros = 0;
    qint64 peakKiB = 0;        // its largest resident memory
};

// A decode process's staged file, the socket its answer goes to, and the memory its samples are written to (a
// memfd Mirvo made, sealed at the size of the samples asked): a request carries the three, and they land on these
// numbers, the lowest free ones in a process made ahead.
inline constexpr int fileDescriptor = 3;
inline constexpr int answerDescriptor = 4;
inline constexpr int samplesDescriptor = 5;
inline constexpr int requestDescriptors = 3;
// A process made ahead waits for its request on this one.
inline constexpr int standbyDescriptor = 6;
// Their names in the process list (ps -e, top and ps aux alike): made ahead, then given a file.
// fd moved to a number above those a decode process is given (closing fd); -1 on failure.
inline int aboveRequestNumbers(int fd)
{
    if (fd > standbyDescriptor)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, standbyDescriptor + 1);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// Whether the calling thread may run on more than one processor. A decode runs on one: where another is left, the
// next process is made beside the decode, not beside the shard's inference after it, whose threads wait for each
// other (a thread kept off its processor stalls them all); and a decode process ends beside Mirvo's reading of its
// answer. On one processor both come after the answer, and the end yields to everything else.
inline bool moreThanOneProcessor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

inline constexpr char standbyName[] = "mirvo-standby";
inline constexpr char decodeName[] = "mirvo-decode";
// Messages on the answer socket: a tag byte, then a little-endian 64-bit count and that many bytes.
inline constexpr char readyTag = 'R'; // limits and sandbox are set, the file is not read yet: first, always
inline constexpr char beginTag = 'B'; // a decode of the file begins: what came before is void
inline constexpr char doneTag = 'S';  // the decode succeeded: 8 bytes, the samples written (floats, from the start)
inline constexpr char errorTag = 'E'; // AudioDecodeError::serialized()
// How it ends without an answer, other than by a signal: its arguments are not its own, its memory ran out, it
// could not set its limits (a lower hard limit inherited) or its sandbox; the launcher found threads beside its
// own before it made any process. 127: it could not be run.
inline constexpr int badArgumentsExit = 2;
inline constexpr int memoryExit = 3;
inline constexpr int limitsExit = 4;
inline constexpr int sandboxExit = 5;
inline constexpr int threadsExit = 6;
// AddressSanitizer maps terabytes of shadow memory, which a data limit refuses: its test builds decode without one.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool dataLimitApplies = false;
#else
inline constexpr bool dataLimitApplies = true;
#endif

// One message with up to N descriptors (SCM_RIGHTS); -1 entries are not sent. The byte count sent, or -1.
template <size_t N>
ssize_t sendWithDescriptors(int socket, const void* data, size_t size, const std::array<int, N>& fds)
{
    iovec part{const_cast<void*>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * N)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    size_t count = 0;
    int given[N];
    for (int fd : fds) {
        if (fd >= 0)
            given[count++] = fd;
    }
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(header), given, sizeof(int) * count);
    }
    ssize_t sent;
    do
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

// One message into data, and the descriptors that came with it into fds (close-on-exec; -1 past those that came;
// any beyond N are closed). The byte count (0: the other end closed), or -1.
template <size_t N>
ssize_t receiveWithDescriptors(int socket, void* data, size_t size, std::array<int, N>& fds, int flags = 0)
{
    fds.fill(-1);
    iovec part{data, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (N + 4))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | flags);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return got;
    size_t taken = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (taken < N)
                fds[taken++] = fd;
            else
                ::close(fd);
        }
    }
    return got;
}

// A descriptor owned.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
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

} // namespace mirvo::engines::decoderProcess
