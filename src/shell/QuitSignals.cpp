#include "shell/QuitSignals.h"

#include "platform/Log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

MIRVO_LOG_CATEGORY(lcQuitSignals, "QuitSignals")

namespace mirvo::shell {

namespace {

sigset_t quitSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

bool QuitSignals::blockEarly()
{
    sigset_t set = quitSignalSet();
    sigaddset(&set, SIGUSR1);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

QuitSignals::QuitSignals(std::function<void(int)> onQuit, QObject* parent) : QObject(parent), m_onQuit(std::move(onQuit))
{
    const sigset_t set = quitSignalSet();
    m_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0) {
        qCWarning(lcQuitSignals, "signalfd failed (errno %d); SIGTERM and SIGINT are ignored", errno);
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
}

QuitSignals::~QuitSignals()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void QuitSignals::readSignals()
{
    signalfd_siginfo info{};
    while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info)) {
        qCInfo(lcQuitSignals, "received %s; quitting", info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT");
        if (m_onQuit)
            m_onQuit(int(info.ssi_signo));
    }
}

} // namespace mirvo::shell
