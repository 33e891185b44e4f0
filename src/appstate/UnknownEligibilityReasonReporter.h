#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class QThreadPool;

namespace mirvo {
class Clock;
}

namespace mirvo::appstate {

// Reports each eligibility reason that the status vocabulary does not know once per run: an error line
// in the "WorkerStatus" log, which is one line in the application's log file "mirvo-app.log" (the
// diagnostics bundle collects it); where the process writes no log file there, a warning line of the
// reporter's own goes to it. Callable from any thread; the log and file work runs on the reporter's
// own thread, in the order of the calls.
class UnknownEligibilityReasonReporter {
public:
    // logFile: none means "mirvo-app.log" in the application's logs folder, resolved at each write.
    // clock: stamps the lines; none means the system clock.
    explicit UnknownEligibilityReasonReporter(std::optional<QString> logFile = std::nullopt, Clock* clock = nullptr);
    // Waits for the reports still being written.
    ~UnknownEligibilityReasonReporter();
    UnknownEligibilityReasonReporter(const UnknownEligibilityReasonReporter&) = delete;
    UnknownEligibilityReasonReporter& operator=(const UnknownEligibilityReasonReporter&) = delete;

    static UnknownEligibilityReasonReporter& shared();

    // True when the reason was not reported before in this run (a report is then under way).
    bool reportIfNeeded(const QString& reason);
    // Blocks until every report made so far has been written (tests, shutdown).
    void waitForWrites();

    QString logFile() const;
    static constexpr QLatin1StringView logFileName{"mirvo-app.log"};
    // "<ISO-8601 UTC, whole seconds>Z [warning] <message>\n"
    static QByteArray formatLine(const QDateTime& when, const QString& message);

private:
    void appendWarning(const QString& message) const;
    // The process's message handler writes its warnings to this reporter's file.
    bool writesToProcessLog() const;

    const std::optional<QString> m_logFile;
    Clock* const m_clock;
    std::mutex m_mutex;
    QSet<QString> m_reported;
    std::unique_ptr<QThreadPool> m_thread;
};

} // namespace mirvo::appstate
