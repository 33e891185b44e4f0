/*
 * Lets plain test functions run coroutines to their end and read or write whole files in one call.
 */
#pragma once

// Helpers shared by the services suites.

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace mirvo::test {

template <class T>
T run(QCoro::Task<T> task)
{
    // waitFor runs a nested event loop, so timers and replies still arrive meanwhile.
    return QCoro::waitFor(std::move(task));
}

inline void run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

inline bool writeText(const QString& path, const QByteArray& text)
{
    // Opening a file for writing does not create its folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // An unreadable file and an empty one look the same to the caller.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace mirvo::test
