#include "engines/audio/DecoderSandbox.h"

#include "engines/audio/DecoderProtocol.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mirvo::engines {

namespace {

class Filter {
public:
    Filter() : m_ctx(seccomp_init(SCMP_ACT_ERRNO(EPERM))) {}
    ~Filter()
    {
        if (m_ctx)
            seccomp_release(m_ctx);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    bool allow(int call) { return m_ctx && seccomp_rule_add(m_ctx, SCMP_ACT_ALLOW, call, 0) == 0; }
    bool allow(int call, scmp_arg_cmp condition)
    {
        return m_ctx && seccomp_rule_add(m_ctx, SCMP_ACT_ALLOW, call, 1, condition) == 0;
    }
    bool allow(int call, scmp_arg_cmp first, scmp_arg_cmp second)
    {
        return m_ctx && seccomp_rule_add(m_ctx, SCMP_ACT_ALLOW, call, 2, first, second) == 0;
    }
    bool load() { return m_ctx && seccomp_load(m_ctx) == 0; }
    // The program the kernel is given, as the library makes it.
    std::vector<sock_filter> program() const
    {
        size_t bytes = 0;
        if (!m_ctx || seccomp_export_bpf_mem(m_ctx, nullptr, &bytes) != 0 || bytes % sizeof(sock_filter) != 0)
            return {};
        std::vector<sock_filter> instructions(bytes / sizeof(sock_filter));
        if (seccomp_export_bpf_mem(m_ctx, instructions.data(), &bytes) != 0)
            return {};
        return instructions;
    }

private:
    scmp_filter_ctx m_ctx;
};

} // namespace

namespace {

// self: the only process it may signal (an abort, a fault raised).
bool buildFilter(Filter& filter, pid_t self)
{
    using namespace decoderProcess;
    bool ok = true;
    // Memory, clocks, waiting, ending, and what glibc's allocator, locks and signals use.
    for (const int call : {SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(futex),
                           SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
                           SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(sched_yield),
                           SCMP_SYS(sched_getaffinity), SCMP_SYS(getrandom), SCMP_SYS(exit), SCMP_SYS(exit_group),
                           SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction),
                           SCMP_SYS(sigaltstack), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getppid),
                           SCMP_SYS(pause), SCMP_SYS(getrlimit), SCMP_SYS(close), SCMP_SYS(close_range)})
        ok = ok && filter.allow(call);
    // No executable memory: a decode runs no code it makes.
    ok = ok && filter.allow(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0))
        && filter.allow(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    // Its file: read, seek and status on its descriptor and on the copies the decode makes of it, which are the
    // only descriptors numbered past the request's (nothing else can make one: no open, socket, pipe or dup). The
    // standard input and the answer socket are not read. Status takes the descriptor alone (fstat): the filter
    // cannot see a path, so newfstatat, which takes one, is refused whatever its flags.
    for (const int call : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(lseek), SCMP_SYS(fstat)}) {
        ok = ok && filter.allow(call, SCMP_A0(SCMP_CMP_EQ, fileDescriptor))
            && filter.allow(call, SCMP_A0(SCMP_CMP_GE, standbyDescriptor));
    }
    // Descriptor flags, and the copy of its file the decode reads through. Nothing else: no owner or signal for
    // a descriptor's I/O (F_SETOWN, F_SETSIG, O_ASYNC through F_SETFL), no lease or lock on its file.
    for (const int command : {F_GETFD, F_SETFD, F_GETFL})
        ok = ok && filter.allow(SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command)));
    ok = ok
        && filter.allow(SCMP_SYS(fcntl), SCMP_A0(SCMP_CMP_EQ, fileDescriptor),
                        SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(F_DUPFD_CLOEXEC)));
    // Its answer, and its error output (a pipe Mirvo reads).
    for (const int call : {SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(sendto), SCMP_SYS(sendmsg)})
        ok = ok && filter.allow(call, SCMP_A0(SCMP_CMP_EQ, answerDescriptor));
    ok = ok && filter.allow(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO))
        && filter.allow(SCMP_SYS(writev), SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO));
    // Its samples, into the memory Mirvo gave it (sealed at the samples asked).
    ok = ok && filter.allow(SCMP_SYS(pwrite64), SCMP_A0(SCMP_CMP_EQ, samplesDescriptor));
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer build's runtime probes memory through a pipe of its own (write, then read back), on whatever
    // numbers are free, and looks at descriptors as it pleases: its test builds keep the descriptor rules of the
    // shipped filter apart from these.
    for (const int call : {SCMP_SYS(pipe), SCMP_SYS(pipe2), SCMP_SYS(write), SCMP_SYS(read), SCMP_SYS(pread64),
                           SCMP_SYS(readv), SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(fcntl),
                           SCMP_SYS(dup), SCMP_SYS(dup2), SCMP_SYS(dup3)})
        ok = ok && filter.allow(call);
#endif
    // Made ahead, it is confined before it is given its file: it receives its request, whose descriptors land on
    // their numbers by themselves (the lowest free), and names itself.
    ok = ok && filter.allow(SCMP_SYS(recvmsg), SCMP_A0(SCMP_CMP_EQ, standbyDescriptor))
        && filter.allow(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME));
    // Its own priority, lowered before it ends (raising it needs a privilege it lacks).
    ok = ok && filter.allow(SCMP_SYS(setpriority), SCMP_A0(SCMP_CMP_EQ, PRIO_PROCESS), SCMP_A1(SCMP_CMP_EQ, 0));
    // Its limits, read; signals only to itself (an abort, a fault raised).
    ok = ok && filter.allow(SCMP_SYS(prlimit64), SCMP_A2(SCMP_CMP_EQ, 0))
        && filter.allow(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self)));
    return ok;
}

// The filter's program, made once by the launcher for every decode process: making it in each (the library's rule
// tables, its allocations) cost a decode process more than a millisecond of processor. Each process's own pid is
// put in place of this stand-in, which no pid can be (pids stay below 2^22).
constexpr pid_t pidStandIn = 0x7a5e1f3d;
std::vector<sock_filter> prepared;
std::vector<size_t> pidAt; // the instructions that compare with the stand-in

void putPid(std::vector<sock_filter>& program, pid_t pid)
{
    for (const size_t at : pidAt)
        program[at].k = __u32(pid);
}

} // namespace

bool enterDecoderSandbox()
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    if (prepared.empty()) {
        Filter filter;
        return buildFilter(filter, ::getpid()) && filter.load();
    }
    // This process's copy of the launcher's program.
    putPid(prepared, ::getpid());
    const sock_fprog program{static_cast<unsigned short>(prepared.size()), prepared.data()};
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

void prepareDecoderSandbox()
{
    prepared.clear();
    pidAt.clear();
    Filter filter;
    if (!buildFilter(filter, pidStandIn))
        return;
    std::vector<sock_filter> program = filter.program();
    std::vector<size_t> at;
    for (size_t i = 0; i < program.size(); ++i) {
        if (program[i].k == __u32(pidStandIn))
            at.push_back(i);
    }
    // Used only where putting a pid in gives exactly the program the library makes for that pid (here the
    // launcher's own); otherwise each process makes its own.
    Filter check;
    if (at.empty() || !buildFilter(check, ::getpid()))
        return;
    const std::vector<sock_filter> expected = check.program();
    pidAt = std::move(at);
    putPid(program, ::getpid());
    if (program.size() != expected.size() || program.size() > BPF_MAXINSNS
        || std::memcmp(program.data(), expected.data(), program.size() * sizeof(sock_filter)) != 0) {
        pidAt.clear();
        return;
    }
    prepared = std::move(program);
}

} // namespace mirvo::engines
