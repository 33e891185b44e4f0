// The desktop's power settings: found by a fixed command in PATH, a desktop's own settings first; none
// found hides the buttons; starting it goes through the launcher.

#include "TestMain.h"
#include "platform/BatterySettingsDestination.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirvo;

namespace MIRVO_TEST_UNIT {

// Empty executables with these names in a fresh folder; the folder is the PATH.
struct FakePath {
    // The folder is deleted with this struct, so a FakePath must live as long as the paths found
    // in it are checked.
    QTemporaryDir dir;
    explicit FakePath(const QStringList& programs, QFile::Permissions permissions = QFile::ReadOwner
                                                                                    | QFile::ExeOwner)
    {
        for (const QString& name : programs) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::WriteOnly))
                file.write("#!/bin/sh\n");
            file.close();
            // Set after closing, over the mode the file was created with; the executable bit is
            // what the lookup goes by.
            file.setPermissions(permissions);
        }
    }
};

class BatterySettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lookup_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("program");  // empty: none found
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("none") << QStringList{} << "" << QStringList{};
        QTest::newRow("GNOME") << QStringList{u"gnome-control-center"_s} << "gnome-control-center"
                               << QStringList{u"power"_s};
        QTest::newRow("KDE") << QStringList{u"systemsettings"_s} << "systemsettings"
                             << QStringList{u"kcm_powerdevilprofilesconfig"_s};
        QTest::newRow("Xfce") << QStringList{u"xfce4-power-manager-settings"_s} << "xfce4-power-manager-settings"
                              << QStringList{};
        // The row names the generic manager first and the desktop's own settings still win: the
        // order is that of find, not of what is installed.
        QTest::newRow("a desktop before the generic managers")
            << QStringList{u"mate-power-preferences"_s, u"gnome-control-center"_s} << "gnome-control-center"
            << QStringList{u"power"_s};
        // In other rows "power" is an argument; as a program name it must not match.
        QTest::newRow("unrelated programs") << QStringList{u"power"_s, u"settings"_s} << "" << QStringList{};
    }
    void lookup()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        FakePath path(installed);
        // The folder is passed in as the search path, so the programs of the machine running the
        // test play no part.
        const auto found = BatterySettingsDestination::find(path.dir.path());
        QCOMPARE(found.has_value(), !program.isEmpty());
        if (found) {
            // The result holds the full path inside the folder, not the bare command name.
            QCOMPARE(found->program, path.dir.filePath(program));
            QCOMPARE(found->arguments, arguments);
        }
    }

    void notExecutableIsNotFound()
    {
        // The right name, readable and writable but without an executable bit.
        FakePath path({u"gnome-control-center"_s}, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(!BatterySettingsDestination::find(path.dir.path()));
    }

    void openGoesThroughTheLauncher()
    {
        FakePath path({u"cinnamon-settings"_s});
        const auto found = BatterySettingsDestination::find(path.dir.path());
        QVERIFY(found);
        QList<BatterySettingsDestination> started;
        // launcher() gives a reference to one shared callable; this copy is what is put back
        // afterwards.
        auto saved = BatterySettingsDestination::launcher();
        BatterySettingsDestination::launcher() = [&started](const BatterySettingsDestination& d) {
            started << d;
            // open() passes on the launcher's answer, so false here must come out as false, and no
            // real program starts.
            return false;
        };
        QVERIFY(!found->open());
        BatterySettingsDestination::launcher() = saved;
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().program, path.dir.filePath(u"cinnamon-settings"_s));
        QCOMPARE(started.first().arguments, QStringList{u"power"_s});
    }
};

} // namespace

MIRVO_TEST_MAIN(BatterySettingsTest)
#include "tst_batterysettings.moc"
