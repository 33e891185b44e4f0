#include "services/NotificationEventLog.h"

#include "config/AppSupportDirectories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrentRun>

namespace mirvo {

using namespace Qt::StringLiterals;

NotificationEventLog::NotificationEventLog(QString folder, Clock* clock) : m_clock(clock)
{
    if (folder.isEmpty())
        folder = AppSupportDirectories::logsDirectory();
    m_file = folder + "/notifications.log"_L1;
    m_rotated = folder + "/notifications.1.log"_L1;
    // One thread, so lines keep their order and never interleave.
    m_pool.setMaxThreadCount(1);
    QDir().mkpath(folder);
    if (!QFileInfo::exists(m_file)) {
        QFile file(m_file);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
}

NotificationEventLog::~NotificationEventLog()
{
    m_pool.waitForDone();
}

QFuture<void> NotificationEventLog::append(const QString& message)
{
    const QDateTime now = (m_clock ? *m_clock : Clock::system()).now();
    const QByteArray line = ('[' + now.toUTC().toString(Qt::ISODateWithMs) + "] "_L1 + message + u'\n').toUtf8();
    return QtConcurrent::run(&m_pool, [this, line] { write(line); });
}

QFuture<void> NotificationEventLog::logAuthorization(bool granted, const std::optional<QString>& error)
{
    return append(uR"(requestAuthorization source="Settings toggle" granted=%1 error="%2")"_s.arg(
        granted ? "true"_L1 : "false"_L1, error.value_or(u"nil"_s)));
}

void NotificationEventLog::waitForIdle()
{
    m_pool.waitForDone();
}

void NotificationEventLog::write(const QByteArray& line)
{
    // Rotation: the line that would pass the limit starts a fresh file.
    const QFileInfo current(m_file);
    const qint64 size = current.exists() ? current.size() : 0;
    if (size + line.size() > maxFileSize) {
        QFile::remove(m_rotated);
        if (QFileInfo::exists(m_file))
            QFile::rename(m_file, m_rotated);
        if (!QFileInfo::exists(m_file)) {
            QFile fresh(m_file);
            if (fresh.open(QIODevice::WriteOnly))
                fresh.close();
        }
    }
    // Opened for each line, never created here: a file removed meanwhile comes back only with the next
    // rotation or launch.
    QFile file(m_file);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        return;
    file.write(line);
    file.close();
}

} // namespace mirvo
