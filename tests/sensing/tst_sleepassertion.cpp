#include "DBusSession.h"

#include "platform/IdleSleepInhibitor.h"
#include "sensing/SleepAssertionGate.h"
#include "TestMain.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QScopeGuard>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;
using mirvo::SleepAssertionGate;

namespace MIRVO_TEST_UNIT {

const QString reason = QStringLiteral("Mirvo is processing work");

// systemd-logind's manager: hands out the write end of a pipe per inhibitor and keeps the read end,
// which sees end-of-file once every copy of the write end is closed, just as logind notices a release.
class FakeLoginManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLoginManager() override
    {
        for (int fd : m_readEnds)
            ::close(fd);
    }
    QStringList lastCall() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastCall;
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The read end of the n-th inhibitor handed out.
    int readEnd(int n) const
    {
        std::lock_guard lock(m_mutex);
        return m_readEnds.at(std::size_t(n));
    }
    std::atomic<bool> refuse{false};

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_calls;
            m_lastCall = {what, who, why, mode};
        }
        if (refuse) {
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("not now"));
            return {};
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        QDBusUnixFileDescriptor writeEnd(fds[1]); // a copy; ours closes at once
        ::close(fds[1]);
        std::lock_guard lock(m_mutex);
        m_readEnds.push_back(fds[0]);
        return writeEnd;
    }

private:
    mutable std::mutex m_mutex;
    int m_calls = 0;
    QStringList m_lastCall;
    std::vector<int> m_readEnds;
};

// Whether somebody still holds the write end of the pipe.
bool writerOpen(int readEnd)
{
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

class ServiceThread {
public:
    ServiceThread() { m_thread.start(); }
    ~ServiceThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    void adopt(QObject* object) { object->moveToThread(&m_thread); }

private:
    QThread m_thread;
};

// The fake login manager on its own thread, serving on a private bus.
struct LoginManagerOnBus {
    mirvo::test::DBusSession bus;
    QDBusConnection service{bus.connection(QStringLiteral("service"))};
    ServiceThread thread;
    FakeLoginManager login;

    bool start()
    {
        if (!bus.isRunning())
            return false;
        thread.adopt(&login);
        return service.registerObject(QStringLiteral("/org/freedesktop/login1"), &login, QDBusConnection::ExportAllSlots)
               && service.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    ~LoginManagerOnBus() { service.unregisterObject(QStringLiteral("/org/freedesktop/login1")); }
};

// An inhibitor that can hold a caller inside createAssertion until told to go on, and that counts how
// many assertions exist at once.
class GatedInhibitor final : public mirvo::IdleSleepInhibitor {
public:
    std::optional<std::uint32_t> createAssertion(const QString&) override
    {
        std::unique_lock lock(m_mutex);
        ++m_creates;
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_blocking; });
        ++m_live;
        m_maxLive = std::max(m_maxLive, m_live);
        return m_nextId++;
    }
    void releaseAssertion(std::uint32_t) override
    {
        std::lock_guard lock(m_mutex);
        ++m_releases;
        --m_live;
    }
    void setBlocking(bool blocking)
    {
        std::lock_guard lock(m_mutex);
        m_blocking = blocking;
        m_entered = false;
        m_changed.notify_all();
    }
    bool waitUntilEntered()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [this] { return m_entered; });
    }
    int creates() const
    {
        std::lock_guard lock(m_mutex);
        return m_creates;
    }
    int releases() const
    {
        std::lock_guard lock(m_mutex);
        return m_releases;
    }
    int live() const
    {
        std::lock_guard lock(m_mutex);
        return m_live;
    }
    int maxLive() const
    {
        std::lock_guard lock(m_mutex);
        return m_maxLive;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_blocking = false;
    bool m_entered = false;
    int m_creates = 0;
    int m_releases = 0;
    int m_live = 0;
    int m_maxLive = 0;
    std::uint32_t m_nextId = 1;
};

} // namespace

namespace MIRVO_TEST_UNIT {

class SleepAssertionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Steps: "+" retain, "-" release, "0" reset, "W"/"w" keep-awake on/off, "!" refuse the next create.
    // After each step: the retain count and whether an assertion is held ("H") or not (".").
    void sequences_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("states");
        QTest::addColumn<int>("creates");
        QTest::addColumn<int>("releases");

        QTest::newRow("two shards share one assertion") << "+ + - - -" << "1H 2H 1H 0. 0." << 1 << 1;
        QTest::newRow("unmatched releases are harmless") << "- - +" << "0. 0. 1H" << 1 << 0;
        QTest::newRow("keep-awake alone holds it") << "W 0 w" << "0H 0H 0." << 1 << 1;
        QTest::newRow("wish and shard overlap") << "W + w - W W" << "0H 1H 1H 0. 0H 0H" << 2 << 1;
        QTest::newRow("stop resets every shard") << "+ + + 0 +" << "1H 2H 3H 0. 1H" << 2 << 1;
        QTest::newRow("a refusal is retried on the next change") << "! + + - -" << "1. 2H 1H 0." << 2 << 1;
        QTest::newRow("a refused wish is retried on the next write") << "! W W" << "0. 0H" << 2 << 0;
        QTest::newRow("no retry once nothing wants it") << "! + -" << "1. 0." << 1 << 0;
    }
    void sequences()
    {
        QFETCH(QString, steps);
        QFETCH(QString, states);
        QFETCH(int, creates);
        QFETCH(int, releases);

        auto inhibitor = std::make_shared<mirvo::FakeIdleSleepInhibitor>();
        QStringList seen;
        {
            SleepAssertionGate gate(inhibitor);
            for (const QString& step : steps.split(u' ')) {
                if (step == u"+")
                    gate.retainForShard();
                else if (step == u"-")
                    gate.releaseForShard();
                else if (step == u"0")
                    gate.resetShardRetains();
                else if (step == u"W")
                    gate.setKeepAwakeDesired(true);
                else if (step == u"w")
                    gate.setKeepAwakeDesired(false);
                else if (step == u"!") {
                    inhibitor->refuseNext(1);
                    continue;
                }
                QVERIFY(gate.waitUntilSettled());
                QCOMPARE(int(inhibitor->held().size()), gate.isAssertionHeld() ? 1 : 0);
                seen << QString::number(gate.shardRetainCount()) + (gate.isAssertionHeld() ? u'H' : u'.');
            }
            QCOMPARE(seen.join(u' '), states);
            QCOMPARE(inhibitor->creates(), creates);
            QCOMPARE(inhibitor->releases(), releases);
            for (const QString& asked : inhibitor->reasons())
                QCOMPARE(asked, reason);
        }
        // The gate going away gives back what it held.
        QVERIFY(inhibitor->held().empty());
    }

    // No caller waits on the bus call, not even the one whose change needs it, and the state still ends
    // up right once the call returns.
    void noCallerWaitsOnTheInhibitor()
    {
        auto inhibitor = std::make_shared<GatedInhibitor>();
        SleepAssertionGate gate(inhibitor);
        inhibitor->setBlocking(true);
        std::vector<std::future<void>> calls;
        // Whatever fails below, the stuck call is let go before the calls are waited for.
        const auto unblock = qScopeGuard([&inhibitor] { inhibitor->setBlocking(false); });
        // Runs fn on another thread; false when it has not returned within the time.
        const auto returnsPromptly = [&calls](std::function<void()> fn) {
            calls.push_back(std::async(std::launch::async, std::move(fn)));
            return calls.back().wait_for(2s) == std::future_status::ready;
        };
        QVERIFY(returnsPromptly([&gate] { gate.retainForShard(); }));
        QVERIFY(inhibitor->waitUntilEntered());

        QVERIFY(returnsPromptly([&gate] { QCOMPARE(gate.shardRetainCount(), 1); }));
        QVERIFY(returnsPromptly([&gate] { gate.setKeepAwakeDesired(true); }));
        QVERIFY(returnsPromptly([&gate] { gate.releaseForShard(); }));
        QVERIFY(returnsPromptly([&gate] { gate.setKeepAwakeDesired(false); }));
        QCOMPARE(inhibitor->creates(), 1);

        // The call returns, and the gate finishes the job: nothing wants the assertion any more.
        inhibitor->setBlocking(false);
        QVERIFY(gate.waitUntilSettled());
        QVERIFY(!gate.isAssertionHeld());
        QCOMPARE(inhibitor->creates(), 1);
        QCOMPARE(inhibitor->releases(), 1);
        QCOMPARE(inhibitor->live(), 0);
    }

    void neverMoreThanOneAssertion()
    {
        auto inhibitor = std::make_shared<GatedInhibitor>();
        SleepAssertionGate gate(inhibitor);
        // Held when the threads start, so that the churn always begins from a live assertion, however the
        // scheduler runs them.
        gate.retainForShard();
        QVERIFY(gate.waitUntilSettled());
        QVERIFY(gate.isAssertionHeld());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&gate, t] {
                for (int i = 0; i < 300; ++i) {
                    gate.retainForShard();
                    if ((i + t) % 7 == 0)
                        gate.setKeepAwakeDesired(((i + t) / 7) % 2 == 0);
                    gate.releaseForShard();
                }
            });
        }
        gate.releaseForShard();
        for (std::thread& thread : threads)
            thread.join();
        gate.setKeepAwakeDesired(false);
        QVERIFY(gate.waitUntilSettled());
        QCOMPARE(gate.shardRetainCount(), 0);
        QVERIFY(!gate.isAssertionHeld());
        QCOMPARE(inhibitor->live(), 0);
        QCOMPARE(inhibitor->maxLive(), 1);
        QCOMPARE(inhibitor->creates(), inhibitor->releases());
    }

    // Shipped code has no test switch: a gate made without an inhibitor asks logind on the system bus,
    // in a test program too (here a private bus standing in for the system's).
    void defaultGateAsksLogind()
    {
        LoginManagerOnBus manager;
        QVERIFY2(manager.start(), qPrintable(manager.bus.error()));
        FakeLoginManager& login = manager.login;
        // Read when the system bus is first used, which is here.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", manager.bus.address().toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("DBUS_SYSTEM_BUS_ADDRESS"); });
        QVERIFY(qEnvironmentVariableIsSet("MIRVO_TEST_FIXTURES"));

        SleepAssertionGate gate;
        gate.retainForShard();
        QVERIFY(gate.waitUntilSettled());
        QVERIFY(gate.isAssertionHeld());
        QCOMPARE(login.calls(), 1);
        gate.releaseForShard();
        QVERIFY(gate.waitUntilSettled());
        QVERIFY(!gate.isAssertionHeld());
    }

    void logindInhibitor()
    {
        LoginManagerOnBus manager;
        QVERIFY2(manager.start(), qPrintable(manager.bus.error()));
        FakeLoginManager& login = manager.login;
        mirvo::test::DBusSession& bus = manager.bus;

        {
            SleepAssertionGate gate(
                std::make_shared<mirvo::LogindIdleSleepInhibitor>(bus.connection(QStringLiteral("client")), 5000));
            gate.retainForShard();
            QVERIFY(gate.waitUntilSettled());
            QVERIFY(gate.isAssertionHeld());
            QCOMPARE(login.calls(), 1);
            // Idle sleep only, never "sleep": the owner can still suspend the machine.
            QCOMPARE(login.lastCall(), (QStringList{QStringLiteral("idle"), QStringLiteral("Mirvo"), reason,
                                                   QStringLiteral("block")}));
            QVERIFY(writerOpen(login.readEnd(0)));

            gate.retainForShard();
            gate.setKeepAwakeDesired(true);
            gate.resetShardRetains();
            QVERIFY(gate.waitUntilSettled());
            QCOMPARE(login.calls(), 1);
            QVERIFY(writerOpen(login.readEnd(0)));

            gate.setKeepAwakeDesired(false);
            QVERIFY(gate.waitUntilSettled());
            QVERIFY(!gate.isAssertionHeld());
            // The bus daemon lets go of its copy of the descriptor a moment after delivering it.
            QTRY_VERIFY(!writerOpen(login.readEnd(0)));

            // A refusal leaves none; the next change asks again.
            login.refuse = true;
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Idle inhibitor refused")));
            gate.retainForShard();
            QVERIFY(gate.waitUntilSettled());
            QVERIFY(!gate.isAssertionHeld());
            login.refuse = false;
            gate.retainForShard();
            QVERIFY(gate.waitUntilSettled());
            QVERIFY(gate.isAssertionHeld());
            QCOMPARE(login.calls(), 3);
            QVERIFY(writerOpen(login.readEnd(1)));
        }
        // The gate going away ends its inhibitor.
        QTRY_VERIFY(!writerOpen(login.readEnd(1)));
    }

    void noLoginManager()
    {
        mirvo::test::DBusSession bus;
        QVERIFY2(bus.isRunning(), qPrintable(bus.error()));
        mirvo::LogindIdleSleepInhibitor inhibitor(bus.connection(QStringLiteral("client")), 60000);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Idle inhibitor refused")));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(inhibitor.createAssertion(reason), std::nullopt);
        QVERIFY(timer.elapsed() < 30000); // refused at once, not after the timeout
        inhibitor.releaseAssertion(42); // unknown: ignored

        mirvo::LogindIdleSleepInhibitor disconnected(QDBusConnection(QStringLiteral("nowhere")));
        QCOMPARE(disconnected.createAssertion(reason), std::nullopt);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(SleepAssertionTest)
#include "tst_sleepassertion.moc"
