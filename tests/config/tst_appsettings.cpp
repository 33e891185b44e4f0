#include "config/AppSettings.h"
#include "config/DataModeDefaults.h"
#include "config/UserDefaults.h"
#include "TestMain.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Keys and their values, to build a store from a table row.
using Entries = QList<std::pair<QString, UserDefaults::Value>>;

std::unique_ptr<UserDefaults> storeWith(const Entries& entries)
{
    auto store = UserDefaults::inMemory();
    for (const auto& [key, value] : entries)
        store->set(key, value);
    return store;
}

} // namespace

namespace MIRVO_TEST_UNIT {

class TestAppSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void booleanSettingsDefaultToOn()
    {
        auto store = UserDefaults::inMemory();
        QVERIFY(AppSettings::showInMenuBar(*store));
        QVERIFY(AppSettings::automaticUpdatesEnabled(*store));
        store->setBool(u"app.showInMenuBar"_s, false);
        store->setInteger(u"app.autoUpdates"_s, 0);
        QVERIFY(!AppSettings::showInMenuBar(*store));
        QVERIFY(!AppSettings::automaticUpdatesEnabled(*store));
    }

    void automaticUpdatesMigration_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<std::optional<bool>>("autoUpdates");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("fresh install") << Entries{} << std::optional<bool>() << true;
        QTest::newRow("older install") << Entries{{u"notify.daily"_s, true}} << std::optional(false) << false;
        QTest::newRow("older install, telemetry key") << Entries{{u"MirvoTelemetryEnabled"_s, false}} << std::optional(false) << false;
        QTest::newRow("older install that chose") << Entries{{u"app.autoUpdates"_s, true}, {u"qel.page"_s, u"models"_s}}
                                                  << std::optional(true) << true;
        QTest::newRow("already migrated") << Entries{{u"app.autoUpdates.defaultMigration.v1"_s, true}, {u"notify.daily"_s, true}}
                                          << std::optional<bool>() << true;
        QTest::newRow("unrelated key") << Entries{{u"worker.silentNudge.lastSeenAt"_s, 1.0}} << std::optional<bool>() << true;
    }
    void automaticUpdatesMigration()
    {
        QFETCH(Entries, entries);
        QFETCH(std::optional<bool>, autoUpdates);
        QFETCH(bool, mirrored);
        auto store = storeWith(entries);
        AppSettings::migrateAutomaticUpdatesDefaultIfNeeded(*store);
        QCOMPARE(store->contains(u"app.autoUpdates"_s), autoUpdates.has_value());
        if (autoUpdates)
            QCOMPARE(store->boolValue(u"app.autoUpdates"_s), *autoUpdates);
        QVERIFY(store->boolValue(u"app.autoUpdates.defaultMigration.v1"_s));
        QCOMPARE(store->object(AppSettings::updaterAutomaticChecksKey), std::optional<UserDefaults::Value>(mirrored));

        // A second launch only mirrors, and follows a later change by the owner.
        store->setBool(u"app.autoUpdates"_s, !mirrored);
        AppSettings::migrateAutomaticUpdatesDefaultIfNeeded(*store);
        QCOMPARE(store->boolValue(u"app.autoUpdates"_s), !mirrored);
        QCOMPARE(store->boolValue(AppSettings::updaterAutomaticChecksKey), !mirrored);
    }

    void appearance_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<Qt::ColorScheme>("scheme");
        QTest::newRow("absent") << Entries{} << Qt::ColorScheme::Light;
        QTest::newRow("system") << Entries{{u"app.appearanceMode"_s, u"system"_s}} << Qt::ColorScheme::Unknown;
        QTest::newRow("dark") << Entries{{u"app.appearanceMode"_s, u"dark"_s}} << Qt::ColorScheme::Dark;
        QTest::newRow("light") << Entries{{u"app.appearanceMode"_s, u"light"_s}} << Qt::ColorScheme::Light;
        QTest::newRow("Dark in capitals") << Entries{{u"app.appearanceMode"_s, u"Dark"_s}} << Qt::ColorScheme::Light;
        QTest::newRow("not a text") << Entries{{u"app.appearanceMode"_s, true}} << Qt::ColorScheme::Light;
    }
    void appearance()
    {
        QFETCH(Entries, entries);
        QFETCH(Qt::ColorScheme, scheme);
        QCOMPARE(AppSettings::storedColorScheme(*storeWith(entries)), scheme);
    }

    void windowBackgroundFollowsScheme()
    {
        QCOMPARE(AppSettings::windowBackground(Qt::ColorScheme::Dark), QColor(0x1C, 0x1A, 0x16));
        QCOMPARE(AppSettings::windowBackground(Qt::ColorScheme::Light), QColor(0xFB, 0xFA, 0xF7));
        QCOMPARE(AppSettings::windowBackground(Qt::ColorScheme::Unknown), QColor(0xFB, 0xFA, 0xF7));
    }

    void appearanceSurfacesNotification()
    {
        QSignalSpy spy(&AppearanceSurfacesNotifier::instance(), &AppearanceSurfacesNotifier::appearanceSurfacesDidChange);
        AppSettings::postAppearanceSurfacesDidChange();
        QCOMPARE(spy.size(), 1);
        QCOMPARE(AppSettings::appearanceSurfacesDidChangeNotification, "computer.mirvo.appearanceSurfacesDidChange"_L1);
    }

    void developerMachine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<std::optional<QString>>("environment");
        QTest::addColumn<std::optional<bool>>("stored");
        QTest::addColumn<bool>("debugDefault");
        QTest::addColumn<bool>("enabled");
        const std::optional<QString> noEnv;
        const std::optional<bool> noDefault;
        QTest::newRow("bare flag after unparsable one")
            << QStringList{u"--developer-machine=maybe"_s, u"--developer-machine"_s} << noEnv << noDefault << false << true;
        QTest::newRow("argument off beats environment") << QStringList{u"--developer-machine= OFF "_s} << std::optional(u"1"_s)
                                                        << noDefault << true << false;
        QTest::newRow("environment off beats default") << QStringList{} << std::optional(u"off"_s) << std::optional(true) << true << false;
        QTest::newRow("environment y is not a value") << QStringList{} << std::optional(u"y"_s) << std::optional(true) << false << true;
        QTest::newRow("stored default") << QStringList{} << noEnv << std::optional(false) << true << false;
        QTest::newRow("debug default") << QStringList{} << noEnv << noDefault << true << true;
        QTest::newRow("nothing") << QStringList{u"--developer-machines"_s} << noEnv << noDefault << false << false;
    }
    void developerMachine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(std::optional<QString>, environment);
        QFETCH(std::optional<bool>, stored);
        QFETCH(bool, debugDefault);
        QFETCH(bool, enabled);
        Environment env;
        if (environment)
            env.insert(u"MIRVO_DEVELOPER_MACHINE"_s, *environment);
        auto store = UserDefaults::inMemory();
        if (stored)
            store->setBool(u"developer.machine.enabled"_s, *stored);
        QCOMPARE(DeveloperMachineFlag::isEnabled(arguments, env, *store, debugDefault), enabled);
    }

    void featureFlagNames_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("kebab") << u"mac-app-worker-kill-switch"_s << u"FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH"_s;
        QTest::newRow("camel") << u"uiReviewMode"_s << u"FEATURE_FLAG_UI_REVIEW_MODE"_s;
        QTest::newRow("digit then capital") << u"v2Beta"_s << u"FEATURE_FLAG_V2_BETA"_s;
        QTest::newRow("run of capitals") << u"URLCache"_s << u"FEATURE_FLAG_URLCACHE"_s;
        QTest::newRow("separators collapse") << u"--a---b--"_s << u"FEATURE_FLAG_A_B"_s;
        QTest::newRow("separator before capital") << u"a-B"_s << u"FEATURE_FLAG_A_B"_s;
        QTest::newRow("other scripts") << u"größe.ß"_s << u"FEATURE_FLAG_GRÖSSE_SS"_s;
        QTest::newRow("empty") << QString() << u"FEATURE_FLAG_"_s;
    }
    void featureFlagNames()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QCOMPARE(FeatureFlagRegistry::environmentName(key, u"FEATURE_FLAG_"_s), name);
    }

    void featureFlagValues_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<std::optional<bool>>("value");
        QTest::newRow("Enabled padded") << std::optional(u"  Enabled \n"_s) << std::optional(true);
        QTest::newRow("y") << std::optional(u"y"_s) << std::optional(true);
        QTest::newRow("N") << std::optional(u"N"_s) << std::optional(false);
        QTest::newRow("disabled") << std::optional(u"disabled"_s) << std::optional(false);
        QTest::newRow("2") << std::optional(u"2"_s) << std::optional<bool>();
        QTest::newRow("empty") << std::optional(QString()) << std::optional<bool>();
        QTest::newRow("missing") << std::optional<QString>() << std::optional<bool>();
    }
    void featureFlagValues()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(std::optional<bool>, value);
        QCOMPARE(FeatureFlagRegistry::parseBool(text), value);
        Environment env;
        if (text)
            env.insert(u"FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH"_s, *text);
        QCOMPARE(FeatureFlagRegistry::value(FeatureFlagRegistry::workerKillSwitchKey, env), value);
        QCOMPARE(FeatureFlagRegistry::workerKillSwitchEngaged(env), value.value_or(false));
    }

    void dataModeReadsOnlyTextDefaults()
    {
        const DemoScaffoldingPolicy allow{true};
        auto store = UserDefaults::inMemory();
        store->setBool(u"MirvoDataMode"_s, true);
        QCOMPARE(resolveDataMode({}, {}, *store, allow), DataMode::real);
        store->setString(u"MirvoDataMode"_s, u" Dummy\n"_s);
        QCOMPARE(resolveDataMode({}, {}, *store, allow), DataMode::dummy);
        QCOMPARE(resolveDataMode({}, {}, *store, DemoScaffoldingPolicy{false}), DataMode::real);
    }

    void applyStoredAppearanceSetsTheColorScheme()
    {
        auto store = UserDefaults::inMemory();
        store->setString(u"app.appearanceMode"_s, u"dark"_s);
        QSignalSpy requested(&AppearanceSurfacesNotifier::instance(), &AppearanceSurfacesNotifier::colorSchemeRequested);
        AppSettings::applyStoredAppearance(*store);
        AppSettings::applyStoredAppearance(*store);
        // Remembered even where the platform plugin ignores it; told once per change.
        QCOMPARE(AppSettings::requestedColorScheme(), Qt::ColorScheme::Dark);
        QCOMPARE(requested.count(), 1);
        if (QGuiApplication::styleHints()->colorScheme() != Qt::ColorScheme::Dark)
            QSKIP("this platform plugin does not take an explicit colour scheme");
        store->setString(u"app.appearanceMode"_s, u"light"_s);
        AppSettings::applyStoredAppearance(*store);
        QCOMPARE(QGuiApplication::styleHints()->colorScheme(), Qt::ColorScheme::Light);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_GUI_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
