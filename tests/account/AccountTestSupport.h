/*
 * Lets a plain test function block until a coroutine has its result, and loads fixture files,
 * ending the whole process when one cannot be opened.
 */
#pragma once

// Helpers shared by the account suites.

#include "LogCapture.h"
#include "ManualClock.h"

#include <QCoroTask>
#include <QFile>

namespace mirvo::test {

template <class T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

inline QByteArray fixtureBytes(const QString& name)
{
    QFile file(QStringLiteral(MIRVO_ACCOUNT_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

} // namespace mirvo::test
