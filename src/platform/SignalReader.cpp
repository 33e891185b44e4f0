#include "platform/SignalReader.h"

#include "platform/Log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

MIRVO_LOG_CATEGORY(lcSignalReader, "SignalReader")

namespace mirvo {

namespace {

sigset_t signalSetOf(std::initializer_list<int> signalNumbers)
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : signalNumbers)
        sigaddset(&set, number);
    return set;
}

} // namespace

bool SignalReader::block(std::initializer_list<int> signalNumbers)
{
    const sigset_t set = signalSetOf(signalNumbers);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

SignalReader::SignalReader(std::initializer_list<int> signalNumbers, std::function<void(const Arrival&)> onSignal,
                           QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    const sigset_t set = signalSetOf(signalNumbers);
    m_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0) {
        qCWarning(lcSignalReader, "signalfd failed (errno %d); the signals are ignored", errno);
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalReader::readPending);
}

SignalReader::~SignalReader()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void SignalReader::readPending()
{
    signalfd_siginfo info{};
    while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info)) {
        if (m_onSignal)
            m_onSignal(Arrival{int(info.ssi_signo), qint64(info.ssi_pid), quint32(info.ssi_uid)});
    }
}

} // namespace mirvo
