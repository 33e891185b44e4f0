#pragma once

// Helpers shared by the account suites.

#include "ManualClock.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QStringList>
#include <QTest>

#include <cstring>

namespace mirvo::test {

// Runs a task to its end, moving the manual clock to each wait it starts.
template <class T>
T drive(QCoro::Task<T> task, ManualClock& clock)
{
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!task.isReady() && !deadline.hasExpired()) {
        if (clock.pendingSleeps() > 0)
            clock.advance(clock.nextWake());
        QTest::qWait(2);
    }
    if (!task.isReady())
        qFatal("a request did not finish");
    return QCoro::waitFor(std::move(task));
}

template <class T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Every log line of ours ("computer.mirvo.*") while one of these lives, as "<category>: <text>".
class LogCapture {
public:
    LogCapture()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    const QStringList& lines() const { return m_lines; }
    QStringList linesOf(const char* category) const
    {
        QStringList out;
        const QString prefix = QString::fromLatin1(category) + QStringLiteral(": ");
        for (const QString& line : m_lines)
            if (line.startsWith(prefix))
                out.append(line.mid(prefix.size()));
        return out;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (s_lines && context.category && std::strncmp(context.category, "computer.mirvo.", 15) == 0)
            s_lines->append(QString::fromLatin1(context.category + 15) + QStringLiteral(": ") + message);
    }
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

inline QByteArray fixtureBytes(const QString& name)
{
    QFile file(QStringLiteral(MIRVO_ACCOUNT_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

inline QJsonDocument fixture(const QString& name)
{
    return QJsonDocument::fromJson(fixtureBytes(name));
}

} // namespace mirvo::test
