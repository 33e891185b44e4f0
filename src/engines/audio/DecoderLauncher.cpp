/*
 * Keeps one launcher process running, hands the processes it makes ahead to decodes, and tells how
 * they ended. A detached keeper thread in run() spawns the launcher, reads its notes and reaps it,
 * while the public methods change the shared State under its mutex, wake the keeper through an
 * eventfd and sleep on a condition variable it signals. The phase goes from stopped to starting to
 * ready, and back to stopped when a start fails, the launcher ends or the helper's file changes. A
 * pid got from take() stays in the taken map until awaitEnd() returns its report or forget() drops
 * it.
 */
#include "engines/audio/DecoderLauncher.h"

#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/DecodeEndings.h"

#include "domain/StringUtilities.h"
#include "platform/EndedChildren.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

MIRVO_LOG_CATEGORY(lcDecoderLauncher, "AudioPipeline")

namespace mirvo::engines {

using Clock = std::chrono::steady_clock;
using decoderProcess::Fd;
using namespace decodeEndings;

namespace {

// The launcher loads the decoding libraries (about 0.1 s, a second on a loaded machine); past this it is broken,
// or the machine is, and each decode waiting for it says so.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds launcherStartWait{30};
#else
constexpr std::chrono::seconds launcherStartWait{5};
#endif

// The environment the launcher, and so each decode process, is given: none, but a sanitizer build's options (its
// runtime reads them).
std::vector<QByteArray> decoderEnvironment()
{
    // The list is both what the launcher is spawned with and what take() compares with the running
    // launcher's, so its order must stay the same from call to call.
    std::vector<QByteArray> kept;
#if defined(__SANITIZE_ADDRESS__)
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name))
            kept.push_back(QByteArray(name) + '=' + qgetenv(name));
    }
#endif
    return kept;
}

// Answers -1 with errno set on failure. The kernel sets close-on-exec on a pidfd, so no flag is
// needed for that here.
int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// A lock of its own, apart from the launcher state's mutex, so that reading the totals does not
// wait on the keeper thread's work.
std::mutex totalsLock;
DecodeEnded totals;

// Called by the keeper thread for each ended note, with the state's mutex released. Times are
// added up while the peak is the largest single one: peaks of 100 MiB and 60 MiB leave 100 MiB,
// not 160.
void reportEnded(const decoderProcess::LauncherMessage& note)
{
    DecodeEnded ended{note.pid, double(note.userMicros) / 1e6, double(note.systemMicros) / 1e6, note.peakKiB * 1024};
    {
        const std::lock_guard lock(totalsLock);
        // The totals belong to no one process, so they carry no pid.
        totals.pid = 0;
        totals.userSeconds += ended.userSeconds;
        totals.systemSeconds += ended.systemSeconds;
        totals.peakBytes = std::max(totals.peakBytes, ended.peakBytes);
    }
    // The sampler's figures: each decode's own peak, in the interval in which it ran.
    rusage usage{};
    // Splits microseconds into whole seconds and the rest: 2,345,678 becomes 2 s and 345,678 µs.
    usage.ru_utime = {time_t(note.userMicros / 1'000'000), suseconds_t(note.userMicros % 1'000'000)};
    usage.ru_stime = {time_t(note.systemMicros / 1'000'000), suseconds_t(note.systemMicros % 1'000'000)};
    // Linux gives ru_maxrss in KiB, so the note's figure goes in as it is, unlike the bytes above.
    usage.ru_maxrss = long(note.peakKiB);
    recordEndedChild(int(note.pid), usage);
}

} // namespace

DecodeEnded endedDecodeTotals()
{
    const std::lock_guard lock(totalsLock);
    return totals;
}

// One launcher process: what the keeper thread watches of it.
struct LauncherProcess {
    pid_t pid = -1;
    Fd pidfd;
    Fd control;
    Fd errors;
    // Tells launchers apart where a pid could not, since the system uses pids again.
    quint64 generation = 0;
    // What was read after the last newline, kept until the rest of its line arrives.
    QByteArray partialLine;
    qsizetype errorBytesLogged = 0;
};

// Shared by the keeper thread and the callers. The fields are read and changed under mutex, except
// wake, which the keeper polls and empties without it.
struct DecoderLauncher::State {
    enum class Phase { stopped, starting, ready };

    std::mutex mutex;
    // The _any kind, because only its waits accept a stop_token, which take() needs to end its
    // wait on a stop.
    std::condition_variable_any changed;
    Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    Phase phase = Phase::stopped;
    // Set by start() or take() and cleared by the keeper as it begins the spawn, so one request
    // leads to one spawn while the phase stays at starting.
    bool startAsked = false;
    Clock::time_point startDeadline;
    // Counts requests to start, where generation counts launchers really spawned: if the first
    // start cannot spawn and the second does, attempt is 2 and generation 1. Numbers begin at 1,
    // so 0 can mean none.
    quint64 attempt = 0;         // starts begun
    quint64 generation = 0;      // of the running launcher
    // The last start that failed, and why.
    quint64 failedAttempt = 0;
    qint64 failureCode = 0;
    QString failureText;
    QString executable;
    QByteArray identity;
    std::vector<QByteArray> environment;

    // Set whenever the phase is ready, which is why take() and prepareNext() use it there without
    // a check. While starting it is null until the keeper has spawned the launcher. Code that
    // moves it away must set the phase to stopped under the same lock.
    std::unique_ptr<LauncherProcess> current;
    // Launchers sent SIGKILL but not reaped yet. Only the keeper removes them, so their
    // descriptors stay open while it polls them without the lock.
    std::vector<std::unique_ptr<LauncherProcess>> dying;

    // These come from the current launcher only: the list is emptied when that launcher is given
    // up and again when a new one is spawned.
    std::deque<StandbyProcess> standbys;
    int asked = 0;          // next requests not answered yet
    int standbyError = 0;   // the last that could not be made
    // By pid: the generation that made the process, and its end once the launcher has reported it
    // (nullopt until then).
    std::map<pid_t, std::pair<quint64, std::optional<DecodeProcessEnd>>> taken;

    void notify()
    {
        changed.notify_all();
    }
    // Makes the keeper's poll return. Several pokes before it reads the eventfd add up in the
    // counter and cost one wake.
    void poke() { (void)::eventfd_write(wake.get(), 1); }
};

DecoderLauncher& DecoderLauncher::instance()
{
    static auto* launcher = new DecoderLauncher; // never destroyed: the launcher ends with Mirvo
    return *launcher;
}

DecoderLauncher::DecoderLauncher() : d(new State)
{
    // The thread that starts the launcher lives as long as Mirvo: the launcher ends with the thread that started it.
    std::thread([this] { run(); }).detach();
}

pid_t DecoderLauncher::pid() const
{
    const std::lock_guard lock(d->mutex);
    // Also 0 early in a start, before the keeper has spawned the process.
    return d->current ? d->current->pid : 0;
}

void DecoderLauncher::start()
{
    const std::lock_guard lock(d->mutex);
    // Does nothing while a start is under way or a launcher is ready, so repeated calls do not
    // begin a second one. The keeper does the spawn after the poke.
    if (d->phase == State::Phase::stopped && !d->startAsked) {
        d->phase = State::Phase::starting;
        d->startAsked = true;
        ++d->attempt;
        d->poke();
    }
}

void DecoderLauncher::waitStarted()
{
    std::unique_lock lock(d->mutex);
    // Returns at once where no start is under way. Ready and stopped both end the wait, so the
    // caller learns nothing of how the start went.
    d->changed.wait(lock, [&] { return d->phase != State::Phase::starting; });
}

void DecoderLauncher::prepareNext()
{
    const std::lock_guard lock(d->mutex);
    // At most one process waits or is being made on this path, so calls from several decodes that
    // return together do not pile up requests.
    if (d->phase != State::Phase::ready || !d->standbys.empty() || d->asked > 0)
        return;
    // MSG_NOSIGNAL turns a write to an ended launcher into an error instead of a SIGPIPE that
    // could end Mirvo. asked rises only for a byte that was sent; a failed send is left to the
    // keeper, which sees the launcher's end through its pidfd.
    if (::send(d->current->control.get(), &decoderProcess::nextRequest, 1, MSG_NOSIGNAL) == 1)
        ++d->asked;
}

// Goes round a loop that looks at the whole state afresh after each wait, because another decode
// or the keeper may have changed it meanwhile. One pass can drop an outdated launcher, ask for a
// start and then wait; a later one takes a process or returns an error.
std::expected<StandbyProcess, AudioDecodeError> DecoderLauncher::take(const QString& path, std::stop_token stop)
{
    std::unique_lock lock(d->mutex);
    quint64 waitedFor = 0; // the start this decode waits on
    int starts = 0;
    for (;;) {
        // Comes first in the loop, so a wait that ended by the stop leads here and not to another
        // start or request.
        if (stop.stop_requested())
            return std::unexpected(AudioDecodeError::cancelled(path));
        if (d->phase != State::Phase::stopped
            && (audioDecoderExecutable() != d->executable || audioDecoderIdentity() != d->identity
                || decoderEnvironment() != d->environment)) {
            // The executable beside Mirvo is the one that runs: a launcher of one since removed, replaced or changed
            // is ended, as is one whose sanitizer options changed.
            if (d->current) {
                (void)::syscall(SYS_pidfd_send_signal, d->current->pidfd.get(), SIGKILL, nullptr, 0);
                // Moved, not destroyed: the keeper may be polling its descriptors at this moment,
                // and it still has to reap the process.
                d->dying.push_back(std::move(d->current));
            }
            d->phase = State::Phase::stopped;
            d->startAsked = false;
            d->standbys.clear();
            d->asked = 0;
            d->poke();
        }
        if (d->phase == State::Phase::stopped) {
            // Tells a failed start from a launcher that became ready and ended later. If this
            // decode waited on start 3 and failedAttempt is 3, it gets that error; if
            // failedAttempt is lower, the launcher had been ready, and it is started again. A
            // decode that arrives when the phase is stopped has waitedFor 0, so an older failure
            // is not handed to it and it makes a try of its own.
            if (waitedFor > 0 && d->failedAttempt == waitedFor)
                return std::unexpected(initError(path, d->failureCode, d->failureText));
            // A launcher that has ended since the last decode is started again, once.
            if (starts >= 2)
                return std::unexpected(initError(path, decoding::decoderBrokenCode,
                                                 QStringLiteral("The audio decoder's launcher ended on each request: it "
                                                                "is broken")));
            ++starts;
            d->phase = State::Phase::starting;
            d->startAsked = true;
            ++d->attempt;
            d->poke();
        }
        // Follows the start now under way, also one that another decode asked for, so that its
        // failure is recognised above.
        if (d->phase == State::Phase::starting)
            waitedFor = d->attempt;
        if (d->phase == State::Phase::ready) {
            if (!d->standbys.empty()) {
                StandbyProcess standby = std::move(d->standbys.front());
                d->standbys.pop_front();
                // Entered under the same lock that removes it from the standbys, so an ended note
                // finds the pid in one place or the other. Assigning also replaces an old entry
                // left under a reused pid.
                d->taken[standby.pid] = {standby.generation, std::nullopt};
                // The next is made beside this decode where a processor is left (decoderProcess::moreThanOneProcessor),
                // else once it has returned (prepareNext).
                if (d->standbys.empty() && d->asked == 0 && decoderProcess::moreThanOneProcessor()
                    && ::send(d->current->control.get(), &decoderProcess::nextRequest, 1, MSG_NOSIGNAL) == 1)
                    ++d->asked;
                return standby;
            }
            // A request already sent is enough to wait on; only with none outstanding is there an
            // error to report or a new request to make.
            if (d->asked == 0) {
                if (d->standbyError != 0) {
                    // Cleared as it is read, so one failure is reported to one decode and a later
                    // one asks the launcher again.
                    const int error = std::exchange(d->standbyError, 0);
                    return std::unexpected(initError(path, decoding::decoderUnavailableCode,
                                                     QStringLiteral("The audio decoder could not start a decode: %1")
                                                         .arg(QString::fromLocal8Bit(std::strerror(error)))));
                }
                if (::send(d->current->control.get(), &decoderProcess::nextRequest, 1, MSG_NOSIGNAL) == 1)
                    ++d->asked;
            }
        }
        // The state this pass acted on. The wait ends when one of the four differs from it, so a
        // notification about something else, such as another process's end, does not send the
        // decode round the loop.
        const quint64 seen = d->attempt;
        const size_t standbys = d->standbys.size();
        const auto phase = d->phase;
        const int error = d->standbyError;
        d->changed.wait(lock, stop, [&] {
            return d->phase != phase || d->attempt != seen || d->standbys.size() != standbys || d->standbyError != error;
        });
    }
}

// The wait also ends when the pid has no entry, when another launcher has taken over or when the
// phase leaves ready, since no report can then be expected from the old launcher.
std::optional<DecodeProcessEnd> DecoderLauncher::awaitEnd(pid_t pid, quint64 generation, Clock::time_point until)
{
    std::unique_lock lock(d->mutex);
    const auto reported = [&] {
        const auto found = d->taken.find(pid);
        return found == d->taken.end() || found->second.second.has_value() || d->generation != generation
            || d->phase != State::Phase::ready;
    };
    d->changed.wait_until(lock, until, reported);
    // Looked up again because the map may have changed during the wait. A report noted before the
    // launcher ended is still returned, while a nullopt leaves an unreported entry in the map for
    // forget().
    const auto found = d->taken.find(pid);
    if (found == d->taken.end() || !found->second.second)
        return std::nullopt;
    DecodeProcessEnd end = *found->second.second;
    d->taken.erase(found);
    return end;
}

void DecoderLauncher::forget(pid_t pid)
{
    const std::lock_guard lock(d->mutex);
    d->taken.erase(pid);
}

namespace {

// Spawns the launcher: its pid, or the error.
std::expected<pid_t, int> spawnLauncher(const QString& executable, const std::vector<QByteArray>& environment,
                                        int control, int errors)
{
    // argv and env hold pointers into these byte arrays, which must therefore outlive the
    // posix_spawn call and not be changed after the pointers are taken.
    QList<QByteArray> args{QFile::encodeName(executable), QByteArray::number(qint64(::getpid()))};
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> kept = environment;
    // Every symbol of its libraries bound as it starts, once: bound lazily, each decode process would look up
    // anew (through every library's tables) each function the launcher had not called yet. The launcher drops it
    // from its environment once started.
    kept.push_back(QByteArrayLiteral("LD_BIND_NOW=1"));
    std::vector<char*> env;
    for (QByteArray& v : kept)
        env.push_back(v.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing of the owner's terminal: no input, output nowhere, error output to Mirvo.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // These actions run in the order added. Both sources were moved above controlDescriptor first,
    // so neither dup2 overwrites the other's source, and the copies lose close-on-exec and so
    // survive the exec.
    posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, control, decoderProcess::controlDescriptor);
    // Closes the descriptors above controlDescriptor, so that none Mirvo opened without
    // close-on-exec reaches the launcher.
    posix_spawn_file_actions_addclosefrom_np(&actions, decoderProcess::controlDescriptor + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The system does not let the handling of SIGKILL and SIGSTOP be changed, so they are left out
    // of the set to reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    // A blocked or ignored signal stays so across an exec. The empty mask and the default handling
    // keep Mirvo's own settings from passing to the launcher.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the result is passed on and errno is not
    // read.
    const int result = posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return std::unexpected(result);
    return pid;
}

// fd moved to a number above the launcher's own (closing fd); -1 on failure.
int aboveLauncherNumbers(int fd)
{
    if (fd > decoderProcess::controlDescriptor)
        return fd;
    // F_DUPFD_CLOEXEC gives the lowest free number from the one asked for, with close-on-exec set,
    // so another process Mirvo spawns meanwhile does not keep it across its exec.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, decoderProcess::controlDescriptor + 1);
    ::close(fd);
    return moved;
}

// Logs what the launcher and its processes wrote to their error output: a bounded amount, line by line, at debug.
void drainErrors(LauncherProcess& launcher)
{
    char buffer[4096];
    for (;;) {
        // The pipe does not block, so a result of 0 or less means it is empty for now or closed.
        const ssize_t n = ::read(launcher.errors.get(), buffer, sizeof buffer);
        if (n <= 0)
            return;
        // Reading goes on past the limit, as unread bytes would make the keeper's poll return at
        // once again and again.
        if (launcher.errorBytesLogged >= launcherErrorOutputLogged)
            continue;
        launcher.partialLine.append(buffer, n);
        qsizetype end;
        // A line is cut where no newline has come within 1024 bytes: 3000 bytes without one are
        // logged as 1024 and 1024, and 952 wait for more.
        while ((end = launcher.partialLine.indexOf('\n')) >= 0 || launcher.partialLine.size() > 1024) {
            const qsizetype take = end >= 0 ? end : 1024;
            const QByteArray line = launcher.partialLine.left(take);
            launcher.partialLine.remove(0, end >= 0 ? take + 1 : take);
            // Counts one byte more than the piece logged, so that empty lines use up the limit
            // too. The check follows the logging, so the last line may go somewhat over it.
            launcher.errorBytesLogged += line.size() + 1;
            qCDebug(lcDecoderLauncher, "audio decoder (pid %d) said: %s", int(launcher.pid),
                    qPrintable(logCorrelationSafe(QString::fromUtf8(line))));
            if (launcher.errorBytesLogged >= launcherErrorOutputLogged) {
                qCDebug(lcDecoderLauncher, "audio decoder (pid %d): the rest of its error output is not logged",
                        int(launcher.pid));
                launcher.partialLine.clear();
                break;
            }
        }
    }
}

} // namespace

// The keeper thread's loop: collect what to watch, poll without the lock, then under the lock
// begin a start, read notes, log error output, look for the launcher's end or a missed deadline,
// reap killed launchers and wake the waiting decodes.
void DecoderLauncher::run()
{
    State& s = *d;
    for (;;) {
        // The list is made under the lock but polled without it. That holds because only this
        // thread closes the launchers' descriptors: take() merely moves a launcher to dying.
        std::vector<pollfd> fds{{s.wake.get(), POLLIN, 0}};
        // No time limit unless a start is under way. Then it is the time to the deadline, rounded
        // up by 1 ms: with 0.4 ms left the cast gives 0, and the added 1 avoids polls that return
        // just before the deadline.
        int timeout = -1;
        {
            const std::lock_guard lock(s.mutex);
            if (s.current) {
                fds.push_back({s.current->control.get(), POLLIN, 0});
                fds.push_back({s.current->pidfd.get(), POLLIN, 0});
                fds.push_back({s.current->errors.get(), POLLIN, 0});
                if (s.phase == State::Phase::starting)
                    timeout = int(std::max<qint64>(
                        0, std::chrono::duration_cast<std::chrono::milliseconds>(s.startDeadline - Clock::now()).count()
                               + 1));
            }
            for (const auto& dying : s.dying)
                fds.push_back({dying->pidfd.get(), POLLIN, 0});
        }
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Emptied before the state is looked at, so a poke that comes later makes the next poll
        // return at once and its request is not missed.
        eventfd_t ignored;
        (void)::eventfd_read(s.wake.get(), &ignored);

        std::unique_lock lock(s.mutex);
        bool changed = false;
        // A start asked for.
        if (s.startAsked && !s.current && s.phase == State::Phase::starting) {
            s.startAsked = false;
            // Records the failure under the current attempt's number, by which take() knows the
            // start it waited on. The waiting decodes are woken at the end of this pass.
            const auto fail = [&](qint64 code, const QString& text) {
                s.phase = State::Phase::stopped;
                s.failedAttempt = s.attempt;
                s.failureCode = code;
                s.failureText = text;
                changed = true;
            };
            // Noted as the start begins, for take() to compare with the values at each decode.
            s.executable = audioDecoderExecutable();
            s.identity = audioDecoderIdentity();
            s.environment = decoderEnvironment();
            int pair[2], errors[2];
            if (s.executable.isEmpty()) {
                fail(decoding::decoderUnavailableCode, audioDecoderUnusable());
            } else if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0
                       || ::pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) {
                fail(decoding::decoderUnavailableCode,
                     QStringLiteral("The audio decoder could not be started: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno))));
            } else {
                auto launcher = std::make_unique<LauncherProcess>();
                launcher->control.reset(pair[0]);
                launcher->errors.reset(errors[0]);
                const Fd theirs(aboveLauncherNumbers(pair[1]));
                const Fd theirErrors(aboveLauncherNumbers(errors[1]));
                const auto spawned = theirs.get() < 0 || theirErrors.get() < 0
                    ? std::expected<pid_t, int>(std::unexpected(errno))
                    : spawnLauncher(s.executable, s.environment, theirs.get(), theirErrors.get());
                if (!spawned) {
                    fail(decoding::decoderUnavailableCode,
                         QStringLiteral("The audio decoder could not be started: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(spawned.error()))));
                } else {
                    launcher->pid = *spawned;
                    launcher->pidfd.reset(pidfdOpen(*spawned));
                    launcher->generation = ++s.generation;
                    // The time allowed counts from the spawn, not from when the start was asked
                    // for.
                    s.startDeadline = Clock::now() + launcherStartWait;
                    s.current = std::move(launcher);
                    s.standbys.clear();
                    s.asked = 0;
                    s.standbyError = 0;
                }
            }
        }
        if (s.current) {
            LauncherProcess& launcher = *s.current;
            // What it says.
            for (;;) {
                decoderProcess::LauncherMessage note;
                std::array<int, 2> received;
                const ssize_t got = decoderProcess::receiveWithDescriptors(launcher.control.get(), &note, sizeof note,
                                                                           received, MSG_DONTWAIT);
                Fd socket(received[0]), pidfd(received[1]);
                if (got < 0 || got == 0)
                    break; // nothing more now, or it ended (its pidfd says)
                changed = true;
                // The socket is SOCK_SEQPACKET, which keeps message bounds, so one receive is one
                // note and another size cannot be the rest of an earlier one.
                if (got != ssize_t(sizeof note))
                    note.kind = 0; // not a note of this protocol's
                if (note.kind == decoderProcess::LauncherMessage::ready && s.phase == State::Phase::starting) {
                    if (note.version != decoderProcess::protocolVersion) {
                        // A launcher restarted after an update runs whatever file now has its name.
                        s.failedAttempt = s.attempt;
                        s.failureCode = decoding::decoderBrokenCode;
                        s.failureText = QStringLiteral("The audio decoder is not the one this Mirvo runs: it speaks "
                                                       "version %1, Mirvo %2")
                                            .arg(note.version)
                                            .arg(decoderProcess::protocolVersion);
                        (void)::syscall(SYS_pidfd_send_signal, launcher.pidfd.get(), SIGKILL, nullptr, 0);
                        s.phase = State::Phase::stopped;
                        // With s.current now null the loop must be left; the steps after it test
                        // s.current again.
                        s.dying.push_back(std::move(s.current));
                        break;
                    }
                    s.phase = State::Phase::ready;
                    // One made ahead for the first decode.
                    if (::send(launcher.control.get(), &decoderProcess::nextRequest, 1, MSG_NOSIGNAL) == 1)
                        ++s.asked;
                } else if (note.kind == decoderProcess::LauncherMessage::standby && s.phase == State::Phase::ready) {
                    // A standby note answers one request whether it brings a process or an error.
                    // The floor of 0 keeps a note nobody asked for from making the count negative.
                    s.asked = std::max(s.asked - 1, 0);
                    if (note.pid > 0 && socket.get() >= 0 && pidfd.get() >= 0) {
                        s.standbys.push_back({note.pid, std::move(pidfd), std::move(socket), launcher.generation});
                    } else {
                        // A process that came without a usable pid or socket cannot be given to a
                        // decode, so it is killed where its pidfd arrived.
                        if (pidfd.get() >= 0)
                            (void)::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
                        // EPROTO stands in where the launcher named no error but the note was
                        // incomplete, since 0 would read as no error in take().
                        s.standbyError = note.error != 0 ? note.error : EPROTO;
                    }
                } else if (note.kind == decoderProcess::LauncherMessage::ended) {
                    // One made ahead that ended while it waited (the system's kill when out of memory) is not given.
                    std::erase_if(s.standbys, [&](const StandbyProcess& standby) { return standby.pid == note.pid; });
                    // A process that ended while still a standby, or that was forgotten, has no
                    // entry, and its end only goes into the totals.
                    if (const auto found = s.taken.find(note.pid); found != s.taken.end())
                        found->second.second = DecodeProcessEnd{
                            // For example, 1,500,000 µs of user and 250,000 µs of system time give
                            // 1.75 s, and 2048 KiB give 2,097,152 bytes.
                            note.status, double(note.userMicros + note.systemMicros) / 1e6, note.peakKiB * 1024};
                    lock.unlock();
                    reportEnded(note);
                    lock.lock();
                    // While the lock was released, take() may have given this launcher up. Only
                    // this thread installs a new one, so s.current is either the same launcher or
                    // null.
                    if (!s.current)
                        break;
                } else if (s.phase == State::Phase::starting) {
                    // Something else first: not the launcher this Mirvo runs.
                    s.failedAttempt = s.attempt;
                    s.failureCode = decoding::decoderBrokenCode;
                    s.failureText = QStringLiteral("The audio decoder is not the one this Mirvo runs: it did not say it "
                                                   "was ready");
                    (void)::syscall(SYS_pidfd_send_signal, launcher.pidfd.get(), SIGKILL, nullptr, 0);
                    s.phase = State::Phase::stopped;
                    s.dying.push_back(std::move(s.current));
                    break;
                }
            }
        }
        if (s.current)
            drainErrors(*s.current);
        // Its end.
        if (s.current) {
            // A pidfd becomes readable when its process ends, so this look without waiting tells
            // whether the waitpid below would block.
            pollfd ended{s.current->pidfd.get(), POLLIN, 0};
            if (::poll(&ended, 1, 0) > 0) {
                // Once more, for what it wrote between the read above and its end; the pipe goes
                // away with s.current.
                drainErrors(*s.current);
                int status = 0;
                pid_t r;
                do
                    r = ::waitpid(s.current->pid, &status, 0);
                while (r < 0 && errno == EINTR);
                // Only an end during the start is recorded as a failure. After ready,
                // failedAttempt stays as it was, and a decode in take() starts the launcher again
                // instead of returning an error.
                if (s.phase == State::Phase::starting) {
                    const AudioDecodeError error = endedBeforeReady(QString(), status);
                    s.failedAttempt = s.attempt;
                    s.failureCode = error.underlying() ? error.underlying()->code : decoding::decoderBrokenCode;
                    s.failureText = error.underlying() ? error.underlying()->description : error.description();
                } else {
                    qCDebug(lcDecoderLauncher, "The audio decoder's launcher (pid %d) has ended", int(s.current->pid));
                }
                s.current.reset();
                s.phase = State::Phase::stopped;
                s.standbys.clear();
                s.asked = 0;
                // The taken entries stay, but decodes in awaitEnd() must wake to see that the
                // phase is no longer ready.
                changed = true;
            } else if (s.phase == State::Phase::starting && Clock::now() >= s.startDeadline) {
                s.failedAttempt = s.attempt;
                s.failureCode = decoding::decoderBrokenCode;
                s.failureText = QStringLiteral("The audio decoder did not start within %1 s: it is broken")
                                    .arg(launcherStartWait.count());
                (void)::syscall(SYS_pidfd_send_signal, s.current->pidfd.get(), SIGKILL, nullptr, 0);
                s.dying.push_back(std::move(s.current));
                s.phase = State::Phase::stopped;
                changed = true;
            }
        }
        // Launchers ended by Mirvo, reaped once gone.
        std::erase_if(s.dying, [](const std::unique_ptr<LauncherProcess>& dying) {
            // Only a launcher whose end is already there is waited for, so one slow to die does
            // not hold up the keeper; it stays in the list, and its pidfd in the next poll.
            pollfd ended{dying->pidfd.get(), POLLIN, 0};
            if (::poll(&ended, 1, 0) <= 0)
                return false;
            pid_t r;
            do
                r = ::waitpid(dying->pid, nullptr, 0);
            while (r < 0 && errno == EINTR);
            return true;
        });
        if (changed)
            s.notify();
    }
}

} // namespace mirvo::engines
