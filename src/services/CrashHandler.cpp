/*
 * Writes one crash report file when a fatal signal arrives, then raises the signal again so the
 * process ends as it would have. The install step does the work that a handler must not do: it
 * makes the folder, copies its path into a static buffer, warms up the unwinder and sets the
 * alternate stack, and only then registers the handler. The handler reads that static state and
 * builds its file name and header in stack buffers through a small bounded writer, so text
 * formatting needs no heap, locale or stdio.
 */
#include "services/CrashHandler.h"

#include "platform/BuildConfig.h"

#include <QDir>
#include <QFile>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo::CrashHandler {

namespace {

constexpr std::array handledSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handler needs, prepared before any crash.
char g_directory[4096];
// Never cleared once set: a second fault, in another thread or inside the handler itself, skips
// the report and goes straight to raise().
std::atomic<bool> g_reporting{false};
// Static, so it exists when the normal stack is exhausted. The handler's path buffer (over 4 KiB),
// header and frame array all live here; growing them uses up this space.
alignas(16) char g_alternateStack[64 * 1024];

#if defined(__x86_64__)
constexpr const char* architecture = "x86_64";
#elif defined(__aarch64__)
constexpr const char* architecture = "arm64";
#elif defined(__i386__)
constexpr const char* architecture = "i386";
#else
constexpr const char* architecture = "unknown";
#endif

// A bounded writer over a caller's buffer, with no library calls that might allocate or lock.
struct Out {
    char* buffer;
    std::size_t capacity;
    std::size_t length = 0;

    void put(char c)
    {
        // Keeps one byte free for the terminator; text that does not fit is dropped silently.
        if (length + 1 < capacity)
            buffer[length++] = c;
    }
    void put(const char* text)
    {
        while (*text)
            put(*text++);
    }
    void number(std::uintmax_t value, int minimumDigits = 1)
    {
        // Digits come out lowest first and are then written in reverse: 5 with two minimum digits
        // is stored as "5", "0" and written as "05".
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < int(sizeof digits));
        while (n < minimumDigits && n < int(sizeof digits))
            digits[n++] = '0';
        while (n > 0)
            put(digits[--n]);
    }
    void signedNumber(std::intmax_t value)
    {
        if (value < 0) {
            put('-');
            // Adding one before negating keeps the most negative value from overflowing: -5
            // becomes 4, then 5.
            number(std::uintmax_t(-(value + 1)) + 1);
        } else {
            number(std::uintmax_t(value));
        }
    }
    void hex(std::uintptr_t value)
    {
        put("0x");
        char digits[2 * sizeof value];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        while (n > 0)
            put(digits[--n]);
    }
    std::size_t finish()
    {
        if (capacity > 0)
            buffer[length] = '\0';
        return length;
    }
};

struct CivilTime {
    std::intmax_t year;
    unsigned month, day, hour, minute, second;
};

// UTC calendar fields by arithmetic alone (gmtime_r is not async-signal-safe).
CivilTime civil(std::time_t when)
{
    std::intmax_t seconds = when;
    std::intmax_t days = seconds / 86400;
    std::intmax_t rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0, rest -1,
    // which becomes day -1, rest 86399, or 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a proleptic Gregorian date.
    days += 719468;
    // An era is 400 years, or 146097 days; the adjustment makes the division round down for
    // negative days too.
    const std::intmax_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::intmax_t dayOfEra = days - era * 146097;
    const std::intmax_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::intmax_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Years are counted from 1 March, which puts the leap day last. For 2026-01-05, day 20458
    // becomes 739926: era 5, day 9441 of it, year 25, day 310. Then mp is 10, giving day 5 and
    // month 1, and January adds one to the year 2025.
    const std::intmax_t mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = unsigned(dayOfYear - (153 * mp + 2) / 5 + 1);
    const unsigned month = unsigned(mp < 10 ? mp + 3 : mp - 9);
    const std::intmax_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return CivilTime{year, month, day, unsigned(rest / 3600), unsigned(rest % 3600 / 60), unsigned(rest % 60)};
}

// "2026-01-05<middle>12<separator>00<separator>00".
void putDateTime(Out& o, std::time_t when, char middle, const char* separator)
{
    const CivilTime t = civil(when);
    o.signedNumber(t.year);
    o.put('-');
    o.number(t.month, 2);
    o.put('-');
    o.number(t.day, 2);
    o.put(middle);
    o.number(t.hour, 2);
    o.put(separator);
    o.number(t.minute, 2);
    o.put(separator);
    o.number(t.second, 2);
}

void writeAll(int fd, const char* data, std::size_t length)
{
    // A write may take only part of the data or be interrupted, so it goes on from where it
    // stopped; any other error leaves the report cut short.
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        length -= std::size_t(n);
    }
}

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    // One report per process, even when several threads fall at once.
    if (!g_reporting.exchange(true) && g_directory[0] != '\0') {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const pid_t pid = ::getpid();

        char path[sizeof g_directory + 64];
        Out p{path, sizeof path};
        p.put(g_directory);
        p.put('/');
        char name[64];
        formatFileName(name, sizeof name, now.tv_sec, pid);
        p.put(name);
        p.finish();

        // O_EXCL and O_NOFOLLOW mean that an existing file or link of this name is left alone, and
        // no report is written.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            char header[1024];
            const std::size_t length = formatHeader(header, sizeof header, signal, info ? info->si_code : 0,
                                                    info ? info->si_addr : nullptr, now.tv_sec, pid);
            // The header goes out before the stack is walked, so it is already in the file if the
            // unwinding faults.
            writeAll(fd, header, length);
            void* frames[maxFrames];
            // The handler's own frames count toward the limit.
            const int count = ::backtrace(frames, maxFrames);
            ::backtrace_symbols_fd(frames, count, fd);
            ::fsync(fd);
            ::close(fd);
        }
    }
    errno = savedErrno;
    // The handler was reset on entry (SA_RESETHAND); the signal is blocked until we return, so this one
    // is delivered then with its default action. A fault re-executes and falls the same way.
    ::raise(signal);
}

} // namespace

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

std::size_t formatFileName(char* out, std::size_t capacity, std::time_t when, pid_t pid)
{
    Out o{out, capacity};
    o.put("MirvoApp-");
    putDateTime(o, when, '-', "");
    o.put('-');
    o.signedNumber(pid);
    o.put(".ips");
    return o.finish();
}

// Runs inside the handler, so whatever is added here must stay free of allocation and locks.
std::size_t formatHeader(char* out, std::size_t capacity, int signal, int code, const void* address, std::time_t when,
                         pid_t pid)
{
    Out o{out, capacity};
    o.put("Process: MirvoApp [");
    o.signedNumber(pid);
    o.put("]\nVersion: ");
    o.put(build::version);
    o.put(" (");
    o.put(build::buildNumber);
    o.put(")\nArchitecture: ");
    o.put(architecture);
    o.put("\nDate: ");
    putDateTime(o, when, 'T', ":");
    o.put("Z\nSignal: ");
    o.signedNumber(signal);
    o.put(" (");
    o.put(signalName(signal));
    o.put(")\nCode: ");
    o.signedNumber(code);
    o.put("\nAddress: ");
    o.hex(reinterpret_cast<std::uintptr_t>(address));
    o.put("\nBacktrace:\n");
    return o.finish();
}

bool install(const QString& directory)
{
    if (!QDir().mkpath(directory))
        return false;
    ::chmod(QFile::encodeName(directory).constData(), 0700);
    // Made absolute so that a later change of working directory does not move the reports.
    const QByteArray encoded = QFile::encodeName(QDir(directory).absolutePath());
    // A path that fills the buffer is refused, since the copy below includes the terminating zero.
    // A folder set by an earlier call then stays in use.
    if (std::size_t(encoded.size()) >= sizeof g_directory)
        return false;
    std::memcpy(g_directory, encoded.constData(), std::size_t(encoded.size()) + 1);

    // backtrace() loads its unwinder on first use, which may allocate: do that now, not in the handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    // The other handled signals stay unblocked while the handler runs, so one of them can
    // interrupt it; g_reporting keeps that from starting a second report.
    sigemptyset(&action.sa_mask);
    bool ok = true;
    // The call stands before "&& ok" so that every signal is tried even after one fails; a false
    // result can therefore leave some handlers installed.
    for (const int signal : handledSignals)
        ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

} // namespace mirvo::CrashHandler
