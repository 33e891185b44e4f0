/*
 * Checks when the gate lets work start, and where its low-power answer comes from. The gate is run
 * on lambda probes, with one row per case of heat and low power. The two sources behind the
 * low-power answer are then run against a fixture folder standing in for the file system root and
 * against fake daemons on a test D-Bus session. Those fakes live on a second thread and are
 * swapped in step by step, so each step shows which source decides. An empty optional means "no
 * reason to hold" from the gate but "no answer" from a source.
 */
#include "DBusSession.h"
#include "FixtureTree.h"
#include "HungDBusService.h"

#include "platform/LowPowerMode.h"
#include "sensing/SystemAdmission.h"
#include "TestMain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QThread>

#include <mutex>

using mirvo::SystemAdmissionGate;
using mirvo::SystemAdmissionProbes;
using mirvo::ThermalState;

namespace MIRVO_TEST_UNIT {

using HoldReason = SystemAdmissionGate::HoldReason;

// The power-profiles daemon's object; Qt answers org.freedesktop.DBus.Properties.Get from the property.
class FakePowerProfiles : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    // Called on the test thread while a property read may be running on the service thread, hence
    // the lock here and in the getter.
    void setProfile(const QString& value)
    {
        std::lock_guard lock(m_mutex);
        m_profile = value;
    }
    QString activeProfile() const
    {
        std::lock_guard lock(m_mutex);
        return m_profile;
    }

private:
    // Mutable because the const property getter has to lock it too.
    mutable std::mutex m_mutex;
    // Differs on purpose from the legacy fake's "power-saver" and the firmware file's "low-power":
    // an answer of false can only have come from this object.
    QString m_profile = QStringLiteral("balanced");
};

// Has no state to guard, so no lock. Its fixed answer gives true, the opposite of what the current
// daemon's fake says at first.
class FakeLegacyPowerProfiles : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    QString activeProfile() const { return QStringLiteral("power-saver"); }
};

// Serves exported objects from a thread of their own, so the test thread may block on calls to them.
class ServiceThread {
public:
    // The default QThread::run() runs an event loop, which is what delivers calls to the adopted
    // objects.
    ServiceThread() { m_thread.start(); }
    ~ServiceThread()
    {
        // quit() only asks the event loop to end. Without wait() the QThread could be destroyed
        // while still running, which Qt treats as fatal.
        m_thread.quit();
        m_thread.wait();
    }
    // Must be called from the thread the object lives in now, and the object must have no parent,
    // or Qt refuses the move.
    void adopt(QObject* object) { object->moveToThread(&m_thread); }

private:
    QThread m_thread;
};

} // namespace

namespace MIRVO_TEST_UNIT {

class SystemAdmissionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs check() once for each row here. An empty "expected" means the gate admits.
    void check_data()
    {
        QTest::addColumn<bool>("lowPower");
        QTest::addColumn<ThermalState>("thermal");
        QTest::addColumn<std::optional<HoldReason>>("expected");
        QTest::addColumn<QString>("description");
        // Whether the gate may ask the thermal probe at all. It is false only where low power has
        // already settled the matter.
        QTest::addColumn<bool>("thermalRead");

        using R = std::optional<HoldReason>;
        // Both reasons apply in this row, so it fixes their order: low power is reported and the
        // heat is not even read.
        QTest::newRow("low power wins over critical heat")
            << true << ThermalState::Critical << R(HoldReason::lowPowerMode()) << "low power mode enabled" << false;
        QTest::newRow("nominal") << false << ThermalState::Nominal << R() << QString() << true;
        QTest::newRow("fair admits") << false << ThermalState::Fair << R() << QString() << true;
        QTest::newRow("serious") << false << ThermalState::Serious << R(HoldReason::thermalPressure("serious"))
                                 << "thermal pressure serious" << true;
        QTest::newRow("critical") << false << ThermalState::Critical << R(HoldReason::thermalPressure("critical"))
                                  << "thermal pressure critical" << true;
        // A machine whose thermal state can't be told is not held back for it.
        QTest::newRow("unknown admits") << false << ThermalState::Unknown << R() << QString() << true;
    }
    void check()
    {
        QFETCH(bool, lowPower);
        QFETCH(ThermalState, thermal);
        QFETCH(std::optional<HoldReason>, expected);
        QFETCH(QString, description);
        QFETCH(bool, thermalRead);

        int thermalReads = 0;
        // Both probes capture by reference, so the count made inside the gate is seen here. The
        // thermal probe comes first in the braces although the gate asks about low power first.
        const SystemAdmissionGate gate(SystemAdmissionProbes{[&] {
                                                                 ++thermalReads;
                                                                 return thermal;
                                                             },
                                                             [&] { return lowPower; }});
        const auto reason = gate.check();
        QCOMPARE(reason, expected);
        // Rows that admit have no reason to describe, so their description column is not compared.
        if (reason)
            QCOMPARE(reason->description(), description);
        // Also catches a gate that reads the heat twice in one check: the count must be exactly 1,
        // or 0 under low power.
        QCOMPARE(thermalReads, thermalRead ? 1 : 0);
    }

    // The source has three outcomes: true, false and no answer. The contents end in a newline, so
    // the source must cope with it before comparing names.
    void platformProfile_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("content");
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::newRow("low-power") << std::optional<QByteArray>("low-power\n") << std::optional<bool>(true);
        QTest::newRow("balanced") << std::optional<QByteArray>("balanced\n") << std::optional<bool>(false);
        // A profile that is present but is not "low-power" gives a definite false, not an empty
        // answer.
        QTest::newRow("quiet is not low power") << std::optional<QByteArray>("quiet\n") << std::optional<bool>(false);
        // A file with only a newline counts the same as no file: no answer.
        QTest::newRow("empty") << std::optional<QByteArray>("\n") << std::optional<bool>();
        QTest::newRow("missing") << std::optional<QByteArray>() << std::optional<bool>();
    }
    void platformProfile()
    {
        QFETCH(std::optional<QByteArray>, content);
        QFETCH(std::optional<bool>, expected);
        // The source looks for its file below the root it is given, so the test never touches the
        // machine's own profile.
        FixtureTree tree;
        if (content)
            tree.write(QStringLiteral("sys/firmware/acpi/platform_profile"), *content);
        mirvo::PlatformProfileLowPowerSource source(tree.root());
        QCOMPARE(source.isLowPowerModeEnabled(), expected);
    }

    void powerProfilesDaemon()
    {
        mirvo::test::DBusSession bus;
        QVERIFY2(bus.isRunning(), qPrintable(bus.error()));
        QDBusConnection service = bus.connection(QStringLiteral("service"));
        // Shared, so that the test and the chain ask one and the same source and see the same
        // state in it.
        auto daemon = std::make_shared<mirvo::PowerProfilesLowPowerSource>(bus.connection(QStringLiteral("client")));

        FixtureTree tree;
        // Stays "low-power" throughout. When the chain later says false, the daemon must have
        // overruled this file.
        tree.write(QStringLiteral("sys/firmware/acpi/platform_profile"), "low-power\n");
        mirvo::FallbackLowPowerModeSource chain(
            {daemon, std::make_shared<mirvo::PlatformProfileLowPowerSource>(tree.root())});

        // No daemon: the firmware's profile decides.
        QCOMPARE(daemon->isLowPowerModeEnabled(), std::nullopt);
        QCOMPARE(chain.isLowPowerModeEnabled(), std::optional(true));

        // Declared before the fakes, so it is destroyed after them.
        ServiceThread thread;
        // The older name alone still answers: a daemon that starts is asked at once.
        FakeLegacyPowerProfiles legacy;
        thread.adopt(&legacy);
        // The object is exported before the name is claimed. The client asks as soon as the name
        // appears, and in the reverse order that question could find no object at the path.
        QVERIFY(service.registerObject(QStringLiteral("/net/hadess/PowerProfiles"), &legacy,
                                       QDBusConnection::ExportAllProperties));
        QVERIFY(service.registerService(QStringLiteral("net.hadess.PowerProfiles")));
        // The answer arrives through the event loop, so the first asks may still be empty.
        // QTRY_COMPARE keeps asking while it runs the loop, until the value matches or its time is
        // up.
        QTRY_COMPARE(daemon->isLowPowerModeEnabled(), std::optional(true));

        // The current name comes first, and where the daemon answers, it decides.
        FakePowerProfiles current;
        thread.adopt(&current);
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/UPower/PowerProfiles"), &current,
                                       QDBusConnection::ExportAllProperties));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.UPower.PowerProfiles")));
        // The older name is still on the bus saying "power-saver", so false here proves that the
        // current name is preferred, not merely added.
        QTRY_COMPARE(daemon->isLowPowerModeEnabled(), std::optional(false));
        QCOMPARE(chain.isLowPowerModeEnabled(), std::optional(false));
        // A change the daemon announces is the answer from then on.
        current.setProfile(QStringLiteral("power-saver"));
        // Qt does not send PropertiesChanged for exported properties by itself, so the test builds
        // the signal by hand.
        QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/UPower/PowerProfiles"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("PropertiesChanged"));
        // The arguments follow the standard signal: the interface, the changed values, then the
        // names of invalidated properties, of which there are none.
        changed << QStringLiteral("org.freedesktop.UPower.PowerProfiles")
                << QVariantMap{{QStringLiteral("ActiveProfile"), QStringLiteral("power-saver")}} << QStringList();
        QVERIFY(service.send(changed));
        QTRY_COMPARE(chain.isLowPowerModeEnabled(), std::optional(true));

        // The fakes are locals, so they are taken off the bus before they go out of scope.
        service.unregisterObject(QStringLiteral("/org/freedesktop/UPower/PowerProfiles"));
        service.unregisterObject(QStringLiteral("/net/hadess/PowerProfiles"));
    }

    // A daemon that takes the call and never answers holds no caller: the run loop asks at every pass.
    void hungDaemonHoldsNobody()
    {
        mirvo::test::DBusSession bus;
        QVERIFY2(bus.isRunning(), qPrintable(bus.error()));
        // Both names must hang. If one of them were free, the test would not show that the source
        // copes with two silent daemons.
        mirvo::test::HungDBusService current(bus.connection(QStringLiteral("current")),
                                             QStringLiteral("org.freedesktop.UPower.PowerProfiles"),
                                             QStringLiteral("/org/freedesktop/UPower/PowerProfiles"));
        mirvo::test::HungDBusService legacy(bus.connection(QStringLiteral("legacy")),
                                            QStringLiteral("net.hadess.PowerProfiles"),
                                            QStringLiteral("/net/hadess/PowerProfiles"));
        // A time-out far past the bound below: a call that waits for the daemon cannot pass.
        mirvo::PowerProfilesLowPowerSource daemon(bus.connection(QStringLiteral("client")), 10000);
        // Several passes, because a later ask comes while the earlier calls are still unanswered,
        // and it must return just as fast.
        for (int pass = 0; pass < 3; ++pass) {
            QElapsedTimer asking;
            asking.start();
            QCOMPARE(daemon.isLowPowerModeEnabled(), std::nullopt);
            // The 2000 ms bound leaves room for a slow machine yet stays well under the 10000 ms
            // time-out.
            QVERIFY2(asking.elapsed() < 2000, qPrintable(QString::number(asking.elapsed())));
            // Runs the event loop between passes, so pending D-Bus work can move on.
            QTest::qWait(50);
        }
        // It was asked all the same.
        QTRY_VERIFY(current.calls >= 1 && legacy.calls >= 1);
    }
};

} // namespace MIRVO_TEST_UNIT

// The .moc include that follows is needed because classes with Q_OBJECT are defined in this .cpp.
MIRVO_TEST_MAIN(SystemAdmissionTest)
#include "tst_systemadmission.moc"
