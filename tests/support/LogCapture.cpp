#include "LogCapture.h"

#include <cstring>

namespace mirvo::test {

namespace {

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
    s_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    s_active = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogCapture* self = s_active;
    if (self && context.category && std::strncmp(context.category, ours, sizeof ours - 1) == 0) {
        const std::lock_guard lock(self->m_mutex);
        self->m_entries.push_back({QByteArray(context.category + sizeof ours - 1), type, message});
        return;
    }
    if (self && self->m_previous)
        self->m_previous(type, context, message);
}

// A copy: pool threads may be appending while a test reads.
std::vector<LogCapture::Entry> LogCapture::entries() const
{
    const std::lock_guard lock(m_mutex);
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
