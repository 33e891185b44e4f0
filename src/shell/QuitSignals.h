#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace mirvo {
class SignalReader;
}

namespace mirvo::shell {

// SIGTERM and SIGINT as ordinary events: blocked in every thread from the start of main and read
// through a signalfd on the main thread, so a quit by signal takes the same path as the menu's Quit
// (the worker drains, the configuration is saved) instead of ending the process on the spot.
class QuitSignals final : public QObject {
    Q_OBJECT

public:
    // Blocks SIGTERM, SIGINT and SIGUSR1 (the headless-upgrade handshake's, read by the updater) in
    // the calling thread; threads started later inherit the mask. Call first in main, before any
    // thread exists. False when the mask could not be set.
    static bool blockEarly();

    // Calls `onQuit` on this thread's event loop once per SIGTERM or SIGINT received; only the first
    // is logged at info. The signals must already be blocked (blockEarly()).
    explicit QuitSignals(std::function<void(int signal)> onQuit, QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether the signalfd could be made; without it the signals stay blocked and do nothing.
    bool isActive() const;

private:
    std::unique_ptr<SignalReader> m_reader;
};

} // namespace mirvo::shell
