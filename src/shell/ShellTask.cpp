/*
 * Starts a coroutine body and shares one State between its frame and the copied handles, so any
 * copy can cancel it or see it end.
 */
#include "shell/ShellTask.h"

namespace mirvo::shell {

ShellTask ShellTask::start(std::function<QCoro::Task<void>(std::stop_token)> body)
{
    ShellTask task;
    task.m_state = std::make_shared<State>();
    // The frame holds its own reference to State, which therefore outlives the last handle while
    // the body runs.
    run(task.m_state, std::move(body));
    return task;
}

QCoro::Task<void> ShellTask::run(std::shared_ptr<State> state, std::function<QCoro::Task<void>(std::stop_token)> body)
{
    // The body lives in this frame, so its captures outlast its suspensions.
    co_await body(state->stop.get_token());
    // Set before ended is stopped: callbacks on that token run inside request_stop() and must
    // already find isRunning() false.
    state->finished = true;
    state->ended.request_stop();
}

void ShellTask::cancel() const
{
    if (m_state)
        m_state->stop.request_stop();
}

bool ShellTask::isCancelled() const
{
    return m_state && m_state->stop.stop_requested();
}

bool ShellTask::isRunning() const
{
    return m_state && !m_state->finished;
}

std::stop_token ShellTask::token() const
{
    return m_state ? m_state->stop.get_token() : std::stop_token();
}

std::stop_token ShellTask::endedToken() const
{
    return m_state ? m_state->ended.get_token() : std::stop_token();
}

} // namespace mirvo::shell
