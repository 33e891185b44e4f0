#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <stop_token>

namespace mirvo::shell {

// A task the delegate started and may cancel: a stop source its body watches, and whether the body has
// ended. Copies refer to the same task; an empty task is none. Main thread.
class ShellTask {
public:
    ShellTask() = default;

    // Runs body now (up to its first suspension) with a token that cancel() stops.
    static ShellTask start(std::function<QCoro::Task<void>(std::stop_token)> body);

    bool isEmpty() const { return !m_state; }
    explicit operator bool() const { return !isEmpty(); }
    // Asks the body to stop; never waits for it.
    void cancel() const;
    bool isCancelled() const;
    // Started and not yet ended.
    bool isRunning() const;
    std::stop_token token() const;
    // Stops (is requested) once the body has ended; an empty task's never does.
    std::stop_token endedToken() const;

    bool operator==(const ShellTask& other) const { return m_state == other.m_state; }

private:
    struct State {
        std::stop_source stop;
        std::stop_source ended;
        bool finished = false;
    };
    static QCoro::Task<void> run(std::shared_ptr<State> state, std::function<QCoro::Task<void>(std::stop_token)> body);
    std::shared_ptr<State> m_state;
};

} // namespace mirvo::shell
