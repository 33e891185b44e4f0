/*
 * Starts an Xvfb process and keeps it for the object's lifetime. The constructor blocks until the
 * server reports its display number or fails, so afterwards either display or error is set, and
 * callers should look at error first. The destructor ends the server.
 */
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace mirvo::test {

// An X server of the test's own (Xvfb), for what reads the window system's state; `error` says why not.
struct XServer {
    QProcess process;
    QString display;
    QString error;

    XServer()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            error = QStringLiteral("Xvfb is not installed");
            return;
        }
        process.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("1280x800x24")});
        QByteArray number;
        if (process.waitForStarted(10000)) {
            // -displayfd 1 makes the server pick a free display and write its number and a newline
            // to standard output once it is ready: 99 gives :99.
            while (!number.contains('\n') && process.waitForReadyRead(20000))
                number += process.readAllStandardOutput();
        }
        if (number.trimmed().isEmpty())
            error = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(process.readAllStandardError());
        else
            display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~XServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }
};

} // namespace mirvo::test
