/*
 * Takes the place of Qt's message handler and splits the stream: messages whose category has our
 * prefix are stored, the others go to the handler found at installation. One static mutex covers
 * the active capture and its entries. The readers work on a copy of the entries, so they filter
 * and format without holding up threads that log.
 */
#include "LogCapture.h"

#include <cstring>

namespace mirvo::test {

namespace {

// The array's size counts the terminating null, so 16 - 1 = 15 characters are compared and cut:
// "computer.mirvo.WorkerHTTPClient" is stored as "WorkerHTTPClient".
constexpr char ours[] = "computer.mirvo.";

QString level(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("debug");
    case QtInfoMsg: return QStringLiteral("info");
    case QtWarningMsg: return QStringLiteral("warning");
    default: return QStringLiteral("error");
    }
}

} // namespace

LogCapture::LogCapture(QByteArray category)
    : m_category(std::move(category))
{
    const std::lock_guard lock(s_mutex);
    s_active = this;
    // Another thread may enter the handler as soon as it is installed; it then waits for the lock
    // and finds m_previous already set.
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

// Under the lock: a worker thread that is logging right now finishes its append before the entries go.
LogCapture::~LogCapture()
{
    const std::lock_guard lock(s_mutex);
    qInstallMessageHandler(m_previous);
    s_active = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        const std::lock_guard lock(s_mutex);
        LogCapture* self = s_active;
        if (!self)
            return;
        if (context.category && std::strncmp(context.category, ours, sizeof ours - 1) == 0) {
            self->m_entries.push_back({QByteArray(context.category + sizeof ours - 1), type, message});
            return;
        }
        previous = self->m_previous;
    }
    // Called after the lock is released, because the mutex is not recursive and a handler that
    // logs would block on itself.
    if (previous)
        previous(type, context, message);
}

// A copy: pool threads may be appending while a test reads.
std::vector<LogCapture::Entry> LogCapture::entries() const
{
    const std::lock_guard lock(s_mutex);
    return m_entries;
}

QStringList LogCapture::lines() const
{
    QStringList out;
    for (const Entry& e : entries())
        if (selected(e))
            out.append(level(e.type) + u' ' + e.message);
    return out;
}

QStringList LogCapture::said() const
{
    QStringList out;
    for (const Entry& e : entries())
        if (selected(e) && e.type != QtDebugMsg)
            out.append(level(e.type) + u' ' + e.message);
    return out;
}

QStringList LogCapture::messages() const
{
    QStringList out;
    for (const Entry& e : entries())
        if (selected(e))
            out.append(e.message);
    return out;
}

int LogCapture::count(const QString& prefix) const
{
    int n = 0;
    // Each line begins with its level, so the prefix "warning" counts the warnings.
    for (const QString& line : lines())
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

QStringList LogCapture::all() const
{
    QStringList out;
    for (const Entry& e : entries())
        out.append(QString::fromLatin1(e.category) + u": " + e.message);
    return out;
}

} // namespace mirvo::test
