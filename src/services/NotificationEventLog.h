#pragma once

#include "platform/Clock.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <optional>

namespace mirvo {

// Every notification attempt and permission request leaves a line in "notifications.log" in the logs
// folder ("[<UTC time with ms>] <message>"), so a notification that never showed can be explained. At
// 1 MiB the file becomes "notifications.1.log" (replacing the previous one). Lines are written one at a
// time, in the order they were appended, on a thread of the log's own; nothing is reported to callers.
class NotificationEventLog {
public:
    static constexpr qint64 maxFileSize = 1048576;

    explicit NotificationEventLog(QString folder = {}, Clock* clock = nullptr);  // folder empty: the logs folder
    ~NotificationEventLog();  // writes what is queued first
    NotificationEventLog(const NotificationEventLog&) = delete;
    NotificationEventLog& operator=(const NotificationEventLog&) = delete;

    // The future ends once the line is on disk (or dropped).
    QFuture<void> append(const QString& message);
    // requestAuthorization source="Settings toggle" granted=<true|false> error="<error or nil>"
    QFuture<void> logAuthorization(bool granted, const std::optional<QString>& error);
    // Blocks until every queued line is written.
    void waitForIdle();

    QString fileName() const { return m_file; }
    QString rotatedFileName() const { return m_rotated; }

private:
    void write(const QByteArray& line);

    QString m_file;
    QString m_rotated;
    Clock* m_clock;
    QThreadPool m_pool;
};

} // namespace mirvo
