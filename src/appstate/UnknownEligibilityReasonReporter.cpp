/*
 * Logs a reason text the first time it is seen in a run and drops repeats. reportIfNeeded settles
 * under a mutex whether the text is new, then queues the logging on a pool of one thread, so the
 * caller does no file work. The queued task logs through Qt and, unless the process's own log is
 * the same file, also appends a line to the reporter's file. The destructor and waitForWrites
 * drain that queue.
 */
#include "appstate/UnknownEligibilityReasonReporter.h"

#include "config/AppSupportDirectories.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

using namespace Qt::StringLiterals;

MIRVO_LOG_CATEGORY(lcWorkerStatus, "WorkerStatus")

namespace mirvo::appstate {

UnknownEligibilityReasonReporter::UnknownEligibilityReasonReporter(std::optional<QString> logFile, Clock* clock)
    : m_logFile(std::move(logFile)), m_clock(clock), m_thread(std::make_unique<QThreadPool>())
{
    // One thread keeps the lines in the order of the reports.
    m_thread->setMaxThreadCount(1);
    m_thread->setObjectName(u"computer.mirvo.worker-status-log"_s);
}

UnknownEligibilityReasonReporter::~UnknownEligibilityReasonReporter()
{
    // Queued tasks read this object's path and clock, so they have to end before it does. A clock
    // passed in is not owned and must live as long.
    m_thread->waitForDone();
}

UnknownEligibilityReasonReporter& UnknownEligibilityReasonReporter::shared()
{
    static UnknownEligibilityReasonReporter reporter;
    return reporter;
}

bool UnknownEligibilityReasonReporter::reportIfNeeded(const QString& reason)
{
    {
        // Test and insertion share one lock, so of two threads bringing the same new reason just
        // one gets true.
        std::lock_guard lock(m_mutex);
        if (m_reported.contains(reason))
            return false;
        m_reported.insert(reason);
    }
    const QString message = u"Unknown eligibility reason from daemon: "_s + reason;
    m_thread->start([this, message] {
        qCCritical(lcWorkerStatus, "%s", qUtf8Printable(message));
        // Where the process's log file is this one, the line above is already in it.
        if (!writesToProcessLog())
            appendWarning(message);
    });
    return true;
}

void UnknownEligibilityReasonReporter::waitForWrites()
{
    m_thread->waitForDone();
}

QString UnknownEligibilityReasonReporter::logFile() const
{
    return m_logFile ? *m_logFile : AppSupportDirectories::logsDirectory() + u'/' + logFileName;
}

bool UnknownEligibilityReasonReporter::writesToProcessLog() const
{
    const QString processLog = log::logFile();
    // Absolute paths are compared, so a relative spelling of the same path still matches.
    return !processLog.isEmpty() && QFileInfo(processLog).absoluteFilePath() == QFileInfo(logFile()).absoluteFilePath();
}

QByteArray UnknownEligibilityReasonReporter::formatLine(const QDateTime& when, const QString& message)
{
    // Converted to UTC first: 14:30:05 at two hours ahead is written as 12:30:05Z.
    return (when.toUTC().toString(Qt::ISODate) + u" [warning] "_s + message + u'\n').toUtf8();
}

void UnknownEligibilityReasonReporter::appendWarning(const QString& message) const
{
    const QString path = logFile();
    const QByteArray line = formatLine((m_clock ? *m_clock : Clock::system()).now(), message);
    QString failure;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        failure = u"could not create the folder of "_s + path;
    // Shared with the message handler's writer, in this process and others: the same lock and rotation.
    else if (!log::appendLine(path, line))
        failure = u"could not append to "_s + path + u" (not a regular file, or not writable)"_s;
    // The reason stays in the reported set, so a failed append is not tried again in this run.
    if (!failure.isEmpty())
        qCCritical(lcWorkerStatus, "Failed to append worker-status warning log: %s", qUtf8Printable(failure));
}

} // namespace mirvo::appstate
