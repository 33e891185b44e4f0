#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <stdio.h>
#include <mutex>

namespace mirvo::log {
namespace {

struct FileSink {
    std::mutex mutex;
    QFile file;
    qint64 maximumBytes = maximumLogFileBytes;
};

FileSink& sink()
{
    static FileSink s;
    return s;
}

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "info";
}

// Keeps the file within its size: the full file becomes the one older file and a new one starts. The
// size is asked of the file system, since other writers (the status reporter) append to it too.
void rotateIfFull(FileSink& s, qint64 adding)
{
    const QString path = s.file.fileName();
    const qint64 size = QFileInfo(path).size();
    if (size == 0 || size + adding <= s.maximumBytes)
        return;
    s.file.close();
    ::rename(QFile::encodeName(path).constData(), QFile::encodeName(olderLogFile(path)).constData());
    (void)s.file.open(QIODevice::Append | QIODevice::WriteOnly | QIODevice::Text);
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* category = context.category ? context.category : "default";
    const QByteArray line = QStringLiteral("%1 %2: %3\n")
                                .arg(QLatin1String(levelName(type)), QLatin1String(category), message)
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);

    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        auto& s = sink();
        std::lock_guard lock(s.mutex);
        if (s.file.isOpen()) {
            const QByteArray fileLine = formatFileLine(type, category, message, QDateTime::currentDateTimeUtc()).toUtf8();
            rotateIfFull(s, fileLine.size());
            s.file.write(fileLine);
            s.file.flush();
        }
    }
}

} // namespace

QString formatFileLine(QtMsgType type, const char* category, const QString& message, const QDateTime& when)
{
    QString oneLine = message;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QStringLiteral("%1 %2 %3: %4\n")
        .arg(when.toUTC().toString(Qt::ISODateWithMs), QLatin1String(levelName(type)),
             QLatin1String(category ? category : "default"), oneLine);
}

void installMessageHandler()
{
    qInstallMessageHandler(handler);
}

QString olderLogFile(const QString& path)
{
    return path + QStringLiteral(".1");
}

bool setLogFile(const QString& path, qint64 maximumBytes)
{
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    s.maximumBytes = maximumBytes;
    if (s.file.isOpen())
        s.file.close();
    if (path.isEmpty())
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    s.file.setFileName(path);
    return s.file.open(QIODevice::Append | QIODevice::WriteOnly | QIODevice::Text);
}

QString logFile()
{
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    return s.file.isOpen() ? s.file.fileName() : QString();
}

} // namespace mirvo::log
