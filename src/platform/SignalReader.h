#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>

class QSocketNotifier;

namespace mirvo {

// Signals as ordinary events: the signals must be blocked in every thread from the start of main, and
// this reads them through a signalfd on the creating thread's event loop. A signal that arrived before
// the reader existed stays pending and is read once it does; none ever takes its default action.
class SignalReader final : public QObject {
    Q_OBJECT

public:
    struct Arrival {
        int signal = 0;
        qint64 senderPID = 0;
        quint32 senderUID = 0;
    };

    // Blocks the signals in the calling thread (threads started later inherit the mask). False when the
    // mask could not be set.
    static bool block(std::initializer_list<int> signalNumbers);

    SignalReader(std::initializer_list<int> signalNumbers, std::function<void(const Arrival&)> onSignal,
                 QObject* parent = nullptr);
    ~SignalReader() override;

    // Whether the signalfd could be made; without it the signals stay blocked and do nothing.
    bool isActive() const { return m_fd >= 0; }

private:
    void readPending();

    std::function<void(const Arrival&)> m_onSignal;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace mirvo
