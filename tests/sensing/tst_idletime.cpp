/*
 * Checks the idle-time sources against live counterparts: a message bus with fake desktop
 * services, and an Xvfb display server. The bus test registers the services one after the other,
 * so the same fallback chain is seen with nobody answering, with one service and with both. The X
 * test reads through one source object before and after its server exits, counting this process's
 * sockets to follow its connection. A reading is an optional number of seconds, where nullopt
 * means unknown and 0.0 is a real answer.
 */
#include "DBusSession.h"

#include "platform/IdleTime.h"
#include "TestMain.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <unistd.h>

namespace MIRVO_TEST_UNIT {

// Sockets this process holds open; an X connection is one of them.
int openSockets()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // A socket is neither a regular file nor a directory, so QDir lists its entry only with the
    // System filter.
    for (const QString& name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        // readlink adds no terminating zero, so n bounds the text. A target cut at 63 bytes still
        // shows its prefix, and a failed call returns -1 and is not counted.
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(name)).constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, int(n)).startsWith("socket:"))
            ++count;
    }
    return count;
}

// The desktop's screensaver service, answering in milliseconds.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Atomic because the test thread sets it while the slot reads it on the service thread.
    std::atomic<uint> idleMs{0};
public Q_SLOTS:
    uint GetSessionIdleTime() { return idleMs.load(); }
};

// Same arrangement for GNOME's monitor, whose reply is 64 bits wide instead of 32. The slot names
// are the D-Bus method names, so renaming one breaks the call.
class FakeGnomeIdleMonitor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public:
    std::atomic<quint64> idleMs{0};
public Q_SLOTS:
    quint64 GetIdletime() { return idleMs.load(); }
};

// Serves exported objects from a thread of their own, so the test thread may block on calls to them.
class ServiceThread {
public:
    ServiceThread() { m_thread.start(); }
    ~ServiceThread()
    {
        m_thread.quit();
        // quit() only asks the event loop to end; destroying a QThread that still runs would abort
        // the program.
        m_thread.wait();
    }
    // Call this from the thread the object lives in, and give it no parent, or Qt refuses the
    // move.
    void adopt(QObject* object) { object->moveToThread(&m_thread); }

private:
    QThread m_thread;
};

} // namespace

namespace MIRVO_TEST_UNIT {

class IdleTimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheSessionBus()
    {
        mirvo::test::DBusSession bus;
        QVERIFY2(bus.isRunning(), qPrintable(bus.error()));
        const QDBusConnection client = bus.connection(QStringLiteral("client"));
        QDBusConnection service = bus.connection(QStringLiteral("service"));
        auto gnome = std::make_shared<mirvo::GnomeIdleMonitorSource>(client);
        auto screenSaver = std::make_shared<mirvo::ScreenSaverIdleSource>(client);
        // List order is priority: the screensaver is consulted when GNOME gives no reading.
        mirvo::FallbackIdleTimeSource chain({gnome, screenSaver});

        // Nobody answers: unknown, which the monitor counts as not idle.
        QCOMPARE(chain.idleSeconds(), std::nullopt);

        ServiceThread thread;
        FakeScreenSaver saver;
        saver.idleMs = 42500;
        // Moved before it is registered, so calls are handled off the test thread from the start.
        thread.adopt(&saver);
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        QCOMPARE(screenSaver->idleSeconds(), 42.5);
        QCOMPARE(gnome->idleSeconds(), std::nullopt);
        QCOMPARE(chain.idleSeconds(), 42.5);
        // Zero must come through as a reading and not be taken for a missing one.
        saver.idleMs = 0;
        QCOMPARE(chain.idleSeconds(), 0.0);

        // GNOME's own monitor comes first where both answer.
        FakeGnomeIdleMonitor mutter;
        mutter.idleMs = 7000;
        thread.adopt(&mutter);
        QVERIFY(service.registerObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), &mutter,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
        // The screensaver still answers 0 here, so 7.0 can only have come from the GNOME monitor.
        QCOMPARE(chain.idleSeconds(), 7.0);

        // Both objects are locals destroyed before the thread stops, so they leave the bus while
        // they still exist.
        service.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        service.unregisterObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"));
    }

    void readsAnXServer()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed, so the X11 idle probe cannot be run");

        QProcess server;
        // -displayfd picks a free display and prints its number once the server accepts clients;
        // -noreset keeps the server (and its idle time) across our short connections, as a desktop's does.
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("320x240x24")});
        QVERIFY2(server.waitForStarted(5000), qPrintable(server.errorString()));
        QByteArray number;
        // The number may arrive in pieces, so reading goes on until the newline, or until a wait
        // fails.
        while (!number.contains('\n') && server.waitForReadyRead(10000))
            number += server.readAllStandardOutput();
        QVERIFY2(!number.trimmed().isEmpty(), server.readAllStandardError().constData());
        const QByteArray display = ':' + number.trimmed();

        // Taken before the source exists, so its connection shows up as exactly one more socket.
        const int socketsBefore = openSockets();
        mirvo::X11IdleTimeSource source(display);
        const auto first = source.idleSeconds();
        QVERIFY(first.has_value());
        QVERIFY(*first >= 0 && *first < 600);
        // Nothing sends input to this server, so its idle time must have grown after the wait.
        QTest::qWait(300);
        const auto second = source.idleSeconds();
        QVERIFY(second.has_value());
        QVERIFY2(*second > *first, qPrintable(QStringLiteral("%1 then %2").arg(*first).arg(*second)));
        // One connection serves every reading.
        for (int i = 0; i < 5; ++i)
            QVERIFY(source.idleSeconds().has_value());
        QCOMPARE(openSockets(), socketsBefore + 1);

        // A server that went away is one failed reading, not a crash.
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
        QCOMPARE(source.idleSeconds(), std::nullopt);
        QCOMPARE(source.idleSeconds(), std::nullopt);
        // Back to the starting count: neither the lost connection nor the second attempt leaves a
        // descriptor open.
        QCOMPARE(openSockets(), socketsBefore);
    }

    void noDisplayIsUnknown()
    {
        mirvo::X11IdleTimeSource source(QByteArrayLiteral(":4093"));
        QCOMPARE(source.idleSeconds(), std::nullopt);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(IdleTimeTest)
#include "tst_idletime.moc"
