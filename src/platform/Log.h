#pragma once

#include <QLoggingCategory>
#include <QString>

// One logging category per type, named "computer.mirvo.<Type>".
//   In a .cpp:   MIRVO_LOG_CATEGORY(lcWorker, "WorkerController")
//   Then:        qCInfo(lcWorker) << "started";
#define MIRVO_LOG_CATEGORY(name, type) Q_LOGGING_CATEGORY(name, "computer.mirvo." type)
#define MIRVO_DECLARE_LOG_CATEGORY(name) Q_DECLARE_LOGGING_CATEGORY(name)

namespace mirvo::log {

// Installs the process's message handler: every message goes to stderr as one line
// ("<level> <category>: <message>"), and warnings and worse also to the log file once one is set.
void installMessageHandler();

// The log file's size at which it is rotated: a line that would take it past this size first moves
// the file to "<path>.1" (replacing the older one there) and starts it afresh. Any number of writers,
// in any number of processes, share one file: each line is written under a lock on "<path>.lock", so
// the bound holds and no line is lost to another writer's rotation. Only a regular file is written to.
inline constexpr qint64 maximumLogFileBytes = 8 * 1024 * 1024;
// The one older file a rotation keeps.
QString olderLogFile(const QString& path);

// Starts appending warning lines ("<ISO-8601 time> <level> <category>: <message>") to this file.
// Creates the folder when missing. An empty path stops writing to a file.
bool setLogFile(const QString& path, qint64 maximumBytes = maximumLogFileBytes);
QString logFile();

// Appends one whole line to a log file the way the message handler does (lock, rotation), for writers
// of their own lines. False when it cannot be written.
bool appendLine(const QString& path, const QByteArray& line, qint64 maximumBytes = maximumLogFileBytes);

// Formats one log-file line; exposed for tests.
QString formatFileLine(QtMsgType type, const char* category, const QString& message, const QDateTime& when);

} // namespace mirvo::log
