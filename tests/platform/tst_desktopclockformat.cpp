// The desktop's 12/24-hour clock from a desktop portal on a private bus: the published value (the current
// ReadOne and the older Read), none where nothing is published, and the changes it announces.

#include "DBusSession.h"
#include "TestMain.h"

#include "platform/DesktopClockFormat.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using HourCycle = DesktopClockFormat::HourCycle;

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString clockNamespace = u"org.gnome.desktop.interface"_s;
const QString clockKey = u"clock-format"_s;

// The portal's Settings interface, holding one setting.
class FakeSettingsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QVariant clockFormat; // invalid: not published
    bool hasReadOne = true; // false: a portal of version 1

public Q_SLOTS:
    // An error reply sent through QDBusContext takes the place of the normal one, so the empty
    // value returned after it never goes out.
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key)
    {
        if (!hasReadOne) {
            sendErrorReply(QDBusError::UnknownMethod, u"No such method"_s);
            return {};
        }
        return value(nameSpace, key);
    }
    QDBusVariant Read(const QString& nameSpace, const QString& key)
    {
        const QDBusVariant inner = value(nameSpace, key);
        // The older call wraps the value once more: "24h" arrives as a variant inside a variant,
        // where ReadOne sends a single one. A client has to unwrap both forms.
        return QDBusVariant(QVariant::fromValue(inner));
    }

Q_SIGNALS:
    // Tests emit this directly; ExportAllSignals in servePortal puts it on the bus.
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    QDBusVariant value(const QString& nameSpace, const QString& key)
    {
        // A wrong namespace, a wrong key and an unset clockFormat all get the same NotFound error,
        // so "not published" looks to the client like an unknown setting.
        if (nameSpace != clockNamespace || key != clockKey || !clockFormat.isValid()) {
            sendErrorReply(u"org.freedesktop.portal.Error.NotFound"_s, u"Requested setting not found"_s);
            return {};
        }
        return QDBusVariant(clockFormat);
    }
};

// Each test, and each data row, gets a fresh private bus and a fresh portal object from init. The
// portal is not reachable until servePortal registers it, which lets a test run without one.
class DesktopClockFormatTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DBusSession> m_bus;
    std::unique_ptr<FakeSettingsPortal> m_portal;

    // Puts the portal on the bus; false if either registration fails. The object goes first, so a
    // client that sees the service name also finds the object behind it.
    bool servePortal()
    {
        // The portal and the client use connections of different names, so their messages travel
        // over the bus.
        QDBusConnection connection = m_bus->connection(u"portal"_s);
        return connection.registerObject(portalPath, m_portal.get(),
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            && connection.registerService(portalService);
    }

private Q_SLOTS:
    void init()
    {
        m_bus = std::make_unique<test::DBusSession>();
        QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
        m_portal = std::make_unique<FakeSettingsPortal>();
    }
    void cleanup()
    {
        // The portal goes before the bus, while the connection it is registered on still has its
        // daemon.
        m_portal.reset();
        m_bus.reset();
    }

    void readsWhatTheDesktopPublishes_data()
    {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<bool>("hasReadOne");
        QTest::addColumn<QVariant>("published");
        QTest::addColumn<int>("expected"); // 12, 24, or 0 for none
        QTest::newRow("24h") << true << true << QVariant(u"24h"_s) << 24;
        QTest::newRow("12h") << true << true << QVariant(u"12h"_s) << 12;
        QTest::newRow("24h from an older portal") << true << false << QVariant(u"24h"_s) << 24;
        QTest::newRow("12h from an older portal") << true << false << QVariant(u"12h"_s) << 12;
        // An invalid QVariant makes the portal answer with an error, which must come out as no
        // value.
        QTest::newRow("not published") << true << true << QVariant() << 0;
        QTest::newRow("an unknown value") << true << true << QVariant(u"auto"_s) << 0;
        // The number 24 is not the text "24h", so it must count as no answer instead of being
        // converted.
        QTest::newRow("not a text") << true << true << QVariant(24) << 0;
        QTest::newRow("no portal") << false << true << QVariant() << 0;
    }
    void readsWhatTheDesktopPublishes()
    {
        QFETCH(bool, portal);
        QFETCH(bool, hasReadOne);
        QFETCH(QVariant, published);
        QFETCH(int, expected);
        m_portal->hasReadOne = hasReadOne;
        m_portal->clockFormat = published;
        if (portal)
            QVERIFY(servePortal());

        // Starts from the other answer, so that the read shows.
        DesktopClockFormat clock;
        // For 24 the clock starts at twelveHour; for 12 and for 0 it starts at twentyFourHour.
        // Each row thus has to cause a change, even those that end with no value.
        clock.setHourCycle(expected == 24 ? HourCycle::twelveHour : HourCycle::twentyFourHour);
        // Created after setHourCycle, so the starting value is not counted and the read alone must
        // give exactly one change.
        QSignalSpy changed(&clock, &DesktopClockFormat::hourCycleChanged);
        clock.watch(m_bus->connection(u"client"_s));
        const std::optional<HourCycle> want = expected == 24   ? std::optional(HourCycle::twentyFourHour)
                                              : expected == 12 ? std::optional(HourCycle::twelveHour)
                                                               : std::nullopt;
        QTRY_COMPARE(clock.hourCycle(), want);
        QCOMPARE(changed.count(), 1);
    }

    // A change the portal announces shows at once; other settings change nothing.
    void followsTheDesktopsChanges()
    {
        m_portal->clockFormat = u"24h"_s;
        QVERIFY(servePortal());
        DesktopClockFormat clock;
        QSignalSpy changed(&clock, &DesktopClockFormat::hourCycleChanged);
        clock.watch(m_bus->connection(u"client"_s));
        QTRY_COMPARE(clock.hourCycle(), std::optional(HourCycle::twentyFourHour));

        // The first two signals carry 12h under another key and under another namespace; only the
        // third matches both. Signals sent over one connection arrive in order, so the first two
        // have been handled once the third shows.
        Q_EMIT m_portal->SettingChanged(clockNamespace, u"color-scheme"_s, QDBusVariant(u"12h"_s));
        Q_EMIT m_portal->SettingChanged(u"org.example.other"_s, clockKey, QDBusVariant(u"12h"_s));
        Q_EMIT m_portal->SettingChanged(clockNamespace, clockKey, QDBusVariant(u"12h"_s));
        QTRY_COMPARE(clock.hourCycle(), std::optional(HourCycle::twelveHour));
        // One change for the first read, from none to 24h, and one for the switch to 12h.
        QCOMPARE(changed.count(), 2);

        // A value that is not understood clears the answer; the earlier 12h must not linger.
        Q_EMIT m_portal->SettingChanged(clockNamespace, clockKey, QDBusVariant(u"something else"_s));
        QTRY_COMPARE(clock.hourCycle(), std::nullopt);

        // Watching another bus leaves this one's changes behind.
        test::DBusSession quiet;
        QVERIFY(quiet.isRunning());
        // No portal runs on this second bus, so the read there finds nothing and the value stays
        // empty.
        clock.watch(quiet.connection(u"client"_s));
        // Still sent on the first bus, where a client that kept its old subscription would switch
        // to 24h.
        Q_EMIT m_portal->SettingChanged(clockNamespace, clockKey, QDBusVariant(u"24h"_s));
        // A call answered after the signal: the signal has reached the client by then.
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                           u"org.freedesktop.portal.Settings"_s, u"ReadOne"_s);
        call << clockNamespace << clockKey;
        // Asked over the first bus's "client" connection, the one watched before, so the reply
        // comes in behind the signal on the same connection.
        const QDBusPendingCall answered = m_bus->connection(u"client"_s).asyncCall(call);
        QTRY_VERIFY(answered.isFinished());
        QVERIFY(!answered.isError());
        // Delivers what the connection has queued for this thread, so a late change would show
        // before the comparison.
        QCoreApplication::processEvents();
        QCOMPARE(clock.hourCycle(), std::nullopt);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(DesktopClockFormatTest)
#include "tst_desktopclockformat.moc"
