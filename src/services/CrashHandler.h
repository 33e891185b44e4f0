#pragma once

#include <QString>

#include <cstddef>
#include <ctime>
#include <sys/types.h>

namespace mirvo {

// Leaves a short report when the process dies of SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT:
// "MirvoApp-<UTC time>-<pid>.ips" in the crash-report folder, holding the signal, the build and up to
// 64 return addresses, never the environment. The next launch uploads it when telemetry allows. The
// handler uses only async-signal-safe calls and then lets the signal take its default course.
namespace CrashHandler {

inline constexpr int maxFrames = 64;

// Installs the handlers (and an alternate signal stack for this thread, so a stack overflow still
// reports). Creates the folder (0700) now, since the handler cannot. Call first in main; a later call
// replaces the folder. False when the folder cannot be made or a handler cannot be set.
bool install(const QString& directory);

// The pieces the handler writes, exposed for tests. Each writes at most `capacity` bytes (always
// terminated) and returns the length written.
// "MirvoApp-2026-01-05-120000-4242.ips"
std::size_t formatFileName(char* out, std::size_t capacity, std::time_t when, pid_t pid);
// The report's header lines, up to and including "Backtrace:".
std::size_t formatHeader(char* out, std::size_t capacity, int signal, int code, const void* address, std::time_t when,
                         pid_t pid);
// "SIGSEGV" … for the five signals, else "signal".
const char* signalName(int signal);

} // namespace CrashHandler
} // namespace mirvo
