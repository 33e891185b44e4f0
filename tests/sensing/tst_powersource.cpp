/*
 * Checks how the power supply is judged to be mains, battery or unknown, from sysfs files and from
 * UPower over D-Bus. The table-driven part writes each row's files into a fixture tree, makes some
 * unreadable and asks a sysfs source rooted there. The bus part chains a UPower source ahead of a
 * sysfs one and starts a fake service midway, so the answer must move from the files to the
 * service.
 */
#include "DBusSession.h"
#include "FakeUPower.h"
#include "FixtureTree.h"

#include "platform/PowerSource.h"
#include "TestMain.h"

#include <QDBusConnection>
#include <QThread>

using mirvo::PowerSupply;
using mirvo::test::FakeUPower;

namespace MIRVO_TEST_UNIT {

using Files = QList<QPair<QString, QByteArray>>;

} // namespace

namespace MIRVO_TEST_UNIT {

class PowerSourceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest pairs this with sysfs() through the _data suffix and runs sysfs() once per row, so
    // the column names and types here must match its QFETCH lines.
    void sysfs_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QStringList>("unreadable");
        QTest::addColumn<PowerSupply>("expected");

        // Leaves out AC/online and BAT0/status, the two values that the rows built on it vary.
        const Files laptop{{"AC/type", "Mains\n"},          {"BAT0/type", "Battery\n"},
                           {"BAT0/scope", "System\n"},      {"BAT0/capacity", "80\n"}};
        QTest::newRow("laptop on mains") << (laptop + Files{{"AC/online", "1\n"}, {"BAT0/status", "Charging\n"}})
                                         << QStringList{} << PowerSupply::mains;
        QTest::newRow("laptop on battery") << (laptop + Files{{"AC/online", "0\n"}, {"BAT0/status", "Discharging\n"}})
                                           << QStringList{} << PowerSupply::battery;
        QTest::newRow("laptop, charger offline but battery full")
            << (laptop + Files{{"AC/online", "0\n"}, {"BAT0/status", "Full\n"}}) << QStringList{} << PowerSupply::battery;
        // One online charger is enough: the first USB port reads 1 while the second port and AC
        // read 0, and mains is still expected.
        QTest::newRow("laptop on a USB-C charger")
            << Files{{"ucsi-source-psy-USBC000:001/type", "USB\n"}, {"ucsi-source-psy-USBC000:001/online", "1\n"},
                     {"ucsi-source-psy-USBC000:002/type", "USB\n"}, {"ucsi-source-psy-USBC000:002/online", "0\n"},
                     {"AC/type", "Mains\n"}, {"AC/online", "0\n"},
                     {"BAT0/type", "Battery\n"}, {"BAT0/status", "Charging\n"}}
            << QStringList{} << PowerSupply::mains;
        QTest::newRow("battery only, discharging")
            << Files{{"BAT1/type", "Battery\n"}, {"BAT1/status", "Discharging\n"}} << QStringList{} << PowerSupply::battery;
        // With no charger listed the battery's status decides: Full gives mains here, whereas the
        // laptop row above has a charger reading 0 and gives battery.
        QTest::newRow("battery only, full")
            << Files{{"BAT1/type", "Battery\n"}, {"BAT1/status", "Full\n"}} << QStringList{} << PowerSupply::mains;
        QTest::newRow("desktop without supplies") << Files{} << QStringList{} << PowerSupply::mains;
        // Scope Device marks a peripheral's own battery, so its discharging must not make the
        // desktop count as battery powered.
        QTest::newRow("desktop with a wireless mouse")
            << Files{{"hidpp_battery_0/type", "Battery\n"}, {"hidpp_battery_0/scope", "Device\n"},
                     {"hidpp_battery_0/status", "Discharging\n"}}
            << QStringList{} << PowerSupply::mains;
        QTest::newRow("mains only") << Files{{"ACAD/type", "Mains\n"}, {"ACAD/online", "1\n"}} << QStringList{}
                                    << PowerSupply::mains;
        QTest::newRow("mains only, reported offline")
            << Files{{"ACAD/type", "Mains\n"}, {"ACAD/online", "0\n"}} << QStringList{} << PowerSupply::mains;
        // The "." entry makes sysfs() skip creating the folder. A missing folder gives unknown,
        // while the empty one of the desktop row gives mains.
        QTest::newRow("no power_supply folder") << Files{} << QStringList{"."} << PowerSupply::unknown;
        QTest::newRow("supply type unreadable")
            << Files{{"ACAD/type", "Mains\n"}, {"ACAD/online", "1\n"}} << QStringList{"ACAD/type"} << PowerSupply::unknown;
        // In this row and the next two AC/online holds 1 but cannot be read, so only the battery
        // status is left: Unknown gives unknown, Discharging battery and Charging mains.
        QTest::newRow("charger unreadable, battery status unknown")
            << (laptop + Files{{"AC/online", "1\n"}, {"BAT0/status", "Unknown\n"}}) << QStringList{"AC/online"}
            << PowerSupply::unknown;
        QTest::newRow("charger unreadable, battery discharging")
            << (laptop + Files{{"AC/online", "1\n"}, {"BAT0/status", "Discharging\n"}}) << QStringList{"AC/online"}
            << PowerSupply::battery;
        QTest::newRow("charger unreadable, battery charging")
            << (laptop + Files{{"AC/online", "1\n"}, {"BAT0/status", "Charging\n"}}) << QStringList{"AC/online"}
            << PowerSupply::mains;
    }

    void sysfs()
    {
        QFETCH(Files, files);
        QFETCH(QStringList, unreadable);
        QFETCH(PowerSupply, expected);

        // A new tree for each row, so no files carry over from the row before.
        FixtureTree tree;
        const QString base = QStringLiteral("sys/class/power_supply");
        if (unreadable != QStringList{"."})
            tree.mkdir(base);
        for (const auto& [path, content] : files)
            tree.write(base + u'/' + path, content);
        // Runs after the writes, because a file has to exist before its access can be taken away.
        for (const QString& path : unreadable)
            if (path != u".")
                tree.makeUnreadable(base + u'/' + path);

        mirvo::SysfsPowerSource source(tree.root());
        QCOMPARE(source.providingSupply(), expected);
    }

    void upowerFirstThenSysfs()
    {
        // Declared first and so destroyed last, after the sources and connections that use it.
        mirvo::test::DBusSession bus;
        QVERIFY2(bus.isRunning(), qPrintable(bus.error()));

        FixtureTree tree;
        tree.write(QStringLiteral("sys/class/power_supply/AC/type"), "Mains\n");
        tree.write(QStringLiteral("sys/class/power_supply/AC/online"), "0\n");
        tree.write(QStringLiteral("sys/class/power_supply/BAT0/type"), "Battery\n");
        tree.write(QStringLiteral("sys/class/power_supply/BAT0/status"), "Discharging\n");
        auto upower = std::make_shared<mirvo::UPowerPowerSource>(bus.connection(QStringLiteral("client")));
        mirvo::FallbackPowerSource chain({upower, std::make_shared<mirvo::SysfsPowerSource>(tree.root())});

        // No UPower on the bus: sysfs answers.
        QCOMPARE(upower->providingSupply(), PowerSupply::unknown);
        QCOMPARE(chain.providingSupply(), PowerSupply::battery);

        QThread serviceThread;
        serviceThread.start();
        // Served from its own thread, so blocking calls from the test thread get answers.
        FakeUPower fake;
        fake.moveToThread(&serviceThread);
        QDBusConnection service = bus.connection(QStringLiteral("service"));
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/UPower"), &fake,
                                       QDBusConnection::ExportAllProperties));
        // The name is claimed after the object is registered, so a client that finds the service
        // also finds the object.
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.UPower")));

        // The files still say battery, so mains can only come from the fake service.
        QCOMPARE(chain.providingSupply(), PowerSupply::mains);
        fake.battery = true;
        QCOMPARE(chain.providingSupply(), PowerSupply::battery);
        QCOMPARE(upower->providingSupply(), PowerSupply::battery);

        service.unregisterObject(QStringLiteral("/org/freedesktop/UPower"));
        serviceThread.quit();
        // A QThread must have finished before it is destroyed, and quit() only asks its event loop
        // to end.
        serviceThread.wait();
    }

    void disconnectedBusIsUnknown()
    {
        // No connection was opened under this name, so the object is a disconnected one.
        mirvo::UPowerPowerSource source(QDBusConnection(QStringLiteral("never-connected")));
        QCOMPARE(source.providingSupply(), PowerSupply::unknown);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(PowerSourceTest)
#include "tst_powersource.moc"
