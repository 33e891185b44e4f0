#pragma once

#include <QElapsedTimer>
#include <QString>

#include <functional>

namespace mirvo::dashboard {

// Timed intervals of the dashboard ("dashboard-open", "tab-switch") as lines in "computer.mirvo.AppPerf":
// "<name> begin" and "<name> end (<ms> ms)". A recorder, when set, sees each begin and end too (tests).
struct PerfEvent {
    enum class Kind { begin, end };
    QString name;
    Kind kind = Kind::begin;
    quint64 id = 0;
    bool operator==(const PerfEvent&) const = default;
};
using PerfRecorder = std::function<void(const PerfEvent&)>;

class PerfInterval {
public:
    PerfInterval(QString name, PerfRecorder recorder);
    ~PerfInterval();
    PerfInterval(const PerfInterval&) = delete;
    PerfInterval& operator=(const PerfInterval&) = delete;

    // Ends it now; the destructor ends it when this was not called.
    void end();

private:
    QString m_name;
    PerfRecorder m_recorder;
    quint64 m_id;
    QElapsedTimer m_timer;
    bool m_ended = false;
};

} // namespace mirvo::dashboard
