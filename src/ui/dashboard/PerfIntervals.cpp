/*
 * Logs the begin and end of a named interval, with the elapsed milliseconds, and hands both events
 * to the recorder if one is set.
 */
#include "ui/dashboard/PerfIntervals.h"

#include "platform/Log.h"

#include <atomic>

namespace mirvo::dashboard {

MIRVO_LOG_CATEGORY(lcDashboardPerf, "AppPerf")

namespace {
// Atomic, so intervals started on different threads still get distinct ids.
std::atomic<quint64> nextIntervalID{1};
}

PerfInterval::PerfInterval(QString name, PerfRecorder recorder)
    : m_name(std::move(name)), m_recorder(std::move(recorder)), m_id(nextIntervalID++)
{
    m_timer.start();
    qCDebug(lcDashboardPerf, "%s begin", qUtf8Printable(m_name));
    if (m_recorder)
        m_recorder({m_name, PerfEvent::Kind::begin, m_id});
}

PerfInterval::~PerfInterval()
{
    end();
}

void PerfInterval::end()
{
    // After an explicit end() the destructor stops here, so the end is reported once.
    if (m_ended)
        return;
    m_ended = true;
    qCDebug(lcDashboardPerf, "%s end (%lld ms)", qUtf8Printable(m_name), qlonglong(m_timer.elapsed()));
    if (m_recorder)
        m_recorder({m_name, PerfEvent::Kind::end, m_id});
}

} // namespace mirvo::dashboard
