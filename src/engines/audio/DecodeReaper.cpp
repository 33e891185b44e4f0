/*
 * Collects ended decode processes on one detached thread. adopt() kills the process first if
 * asked, then queues it under a mutex and wakes the thread through an eventfd. The thread polls
 * that event and each process's pidfd together, hands the memory back once a pidfd reports the
 * end, and kills a process still running at its killAt.
 */
#include "engines/audio/DecodeReaper.h"

#include "engines/audio/SamplesMemory.h"

#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mirvo::engines::decodeReaper {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto lingerAfterAnswer = std::chrono::seconds(2);

// A pidfd stays bound to its process, so the signal cannot reach another one that was given the
// same pid; for a process already ended the call just fails.
void killProcess(int pidfd)
{
    (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

struct Ending {
    decoderProcess::Fd pidfd;
    std::shared_ptr<SamplesMemory> memory;
    size_t read = 0;
    Clock::time_point killAt;
};

class Reaper {
public:
    static Reaper& instance()
    {
        static auto* reaper = new Reaper; // never destroyed: it outlives every decode
        return *reaper;
    }

    void adopt(Ending ending)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_added.push_back(std::move(ending));
        }
        (void)::eventfd_write(m_wake.get(), 1);
    }

private:
    Reaper()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::vector<Ending> ending;
        for (;;) {
            {
                const std::lock_guard lock(m_mutex);
                for (Ending& added : m_added)
                    ending.push_back(std::move(added));
                m_added.clear();
            }
            // fds[0] is the wake event and fds[i + 1] belongs to ending[i]; the loop below erases
            // from both together to keep that pairing.
            std::vector<pollfd> fds{{m_wake.get(), POLLIN, 0}};
            auto next = Clock::time_point::max();
            for (const Ending& e : ending) {
                fds.push_back({e.pidfd.get(), POLLIN, 0});
                next = std::min(next, e.killAt);
            }
            // -1 waits without limit when no kill is pending. Otherwise the cast cuts 1.7 ms to 1
            // and the added 1 makes it 2, so poll does not return just before killAt and spin.
            const int timeout = next == Clock::time_point::max()
                ? -1
                : int(std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1));
            (void)::poll(fds.data(), nfds_t(fds.size()), timeout);
            // The event is non-blocking because poll may have returned for a pidfd or the timeout,
            // with nothing to read here.
            eventfd_t ignored;
            (void)::eventfd_read(m_wake.get(), &ignored);
            const auto now = Clock::now();
            for (size_t i = 0; i < ending.size();) {
                if (fds.size() > i + 1 && fds[i + 1].revents) {
                    SamplesMemory::giveBack(std::move(ending[i].memory), ending[i].read);
                    ending.erase(ending.begin() + qsizetype(i));
                    fds.erase(fds.begin() + qsizetype(i) + 1);
                    continue;
                }
                if (now >= ending[i].killAt) {
                    killProcess(ending[i].pidfd.get());
                    // Marks the kill as sent: it is not repeated, and sets no timeout while the
                    // end is awaited.
                    ending[i].killAt = Clock::time_point::max();
                }
                ++i;
            }
        }
    }

    std::mutex m_mutex;
    decoderProcess::Fd m_wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::vector<Ending> m_added;
};

} // namespace

void adopt(decoderProcess::Fd pidfd, std::shared_ptr<SamplesMemory> memory, size_t read, bool kill)
{
    if (pidfd.get() < 0)
        return; // nothing to wait for: the memory is dropped
    if (kill)
        killProcess(pidfd.get());
    Reaper::instance().adopt({std::move(pidfd), std::move(memory), read,
                              kill ? Clock::time_point::max() : Clock::now() + lingerAfterAnswer});
}

} // namespace mirvo::engines::decodeReaper
