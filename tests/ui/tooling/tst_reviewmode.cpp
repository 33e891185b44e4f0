// The review mode: the list and its names, the switch and the picker over a state model, and the owner's
// own settings, which scenarios overwrite, coming back when the mode goes off or at the next launch.

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "appstate/ScreenshotScenario.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/PauseControlModel.h"
#include "ui/tooling/ScreenshotCatalog.h"
#include "ui/tooling/UIReviewMode.h"

#include <QSignalSpy>

using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using tooling::UIReviewModeController;

namespace MIRVO_TEST_UNIT {

namespace Backup = tooling::UIReviewSettingsBackup;

// The owner's values of the keys scenarios write: some set, some absent, one of an unusual type.
void writeOwnerSettings(UserDefaults& defaults)
{
    defaults.setBool(u"energy.dashboard.enabled"_s, true);
    defaults.setBool(u"developer.machine.enabled"_s, true);
    defaults.setBool(u"notify.daily"_s, false);
    defaults.setString(u"qel.schedule.tab"_s, u"using"_s);
    defaults.setInteger(u"qel.screenshot.settings.variant"_s, 7);
    defaults.remove(u"qel.screenshot.payouts.variant"_s);
    defaults.setString(u"unrelated.key"_s, u"kept"_s);
}

QVariantMap settingsOf(const UserDefaults& defaults)
{
    QVariantMap out;
    for (const QString& key : tooling::ScreenshotCatalog::userDefaultsKeys() + QStringList{u"unrelated.key"_s}) {
        if (const auto value = defaults.object(key))
            out.insert(key, std::visit([](const auto& v) { return QVariant::fromValue(v); }, *value));
        else
            out.insert(key, u"<absent>"_s);
    }
    return out;
}

class ReviewModeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void displayNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        const QStringList names{u"Empty"_s,          u"Earning"_s,         u"Empty"_s,   u"Default"_s,
                                u"Payout Pending"_s, u"Payout Approved"_s, u"Offline"_s, u"Paused"_s,
                                u"Looking For Work"_s, u"Needs Attention"_s};
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString& id = tooling::UIReviewMode::scenarioIDs().at(i);
            QTest::newRow(qPrintable(id)) << id << names.at(i);
        }
        QTest::newRow("capitals lowered") << u"overview-OFFLINE-now"_s << u"Offline Now"_s;
        QTest::newRow("every occurrence") << u"payouts-popover-payouts-x"_s << u"Payout Payout X"_s;
    }
    void displayNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QCOMPARE(tooling::UIReviewMode::displayName(id), name);
    }

    // Off: the switch reads off, the picker shows "Empty" and is disabled; all ten entries resolve.
    void offState()
    {
        test::TestEnvironment env;
        test::DemoModel demo;
        AppModel& model = *demo.model;
        UIReviewModeController controller(model);
        QVERIFY(!controller.isActive());
        QCOMPARE(controller.selection(), u"overview-empty"_s);
        QCOMPARE(controller.selectionIndex(), 0);
        QCOMPARE(tooling::UIReviewMode::resolvedScenarios().size(), 10);
        const QVariantList entries = controller.entries();
        QCOMPARE(entries.size(), 10);
        QCOMPARE(entries.at(5).toMap().value(u"id"_s), u"payouts-approved"_s);
        QCOMPARE(entries.at(5).toMap().value(u"name"_s), u"Payout Approved"_s);
    }

    void onPickOff_data()
    {
        QTest::addColumn<bool>("fixtures");
        QTest::newRow("review") << false;
        QTest::newRow("design fixtures") << true;
    }
    void onPickOff()
    {
        QFETCH(bool, fixtures);
        test::TestEnvironment env;
        test::DemoModel demo;
        AppModel& model = *demo.model;
        model.setDesignFixturesActive(fixtures);
        UIReviewModeController controller(model);
        QSignalSpy changed(&controller, &UIReviewModeController::activeChanged);

        controller.setActive(true);
        QCOMPARE(model.activeUIReviewScenarioID(), std::optional(u"overview-empty"_s));
        QVERIFY(controller.isActive());
        QCOMPARE(model.screenshotMode(), !fixtures);
        QCOMPARE(model.requestedPage(), std::optional(DashPage::overview));

        // "Payout Approved" asks for the earnings page and keeps the mode on.
        const quint64 requests = model.requestedPageSequence();
        controller.setSelection(u"payouts-approved"_s);
        QCOMPARE(controller.selection(), u"payouts-approved"_s);
        QCOMPARE(controller.selectionIndex(), 5);
        QCOMPARE(model.requestedPage(), std::optional(DashPage::earnings));
        QCOMPARE(model.requestedPageSequence(), requests + 1);
        QVERIFY(controller.isActive());

        // An unknown identifier changes nothing.
        controller.setSelection(u"Payouts-Approved"_s);
        QCOMPARE(controller.selection(), u"payouts-approved"_s);
        QCOMPARE(model.requestedPageSequence(), requests + 1);

        // Switching on again keeps the scenario on screen.
        controller.setActive(true);
        QCOMPARE(controller.selection(), u"payouts-approved"_s);

        controller.setActive(false);
        // Design fixtures never leave their scenario.
        QCOMPARE(controller.isActive(), fixtures);
        QCOMPARE(model.screenshotMode(), false);
        QVERIFY(changed.count() >= 2);
    }

    // Through the review path the paused look shows and the owner's own pause stays as it was.
    void pausedKeepsThePause()
    {
        test::TestEnvironment env;
        test::ModelSurroundings s;
        test::EnrolledModel e(s);
        e.run(test::FedBridge::running());
        UIReviewModeController controller(*e.model);
        QVERIFY(!e.model->pauseControl().isManuallyPaused());
        controller.setActive(true);
        controller.setSelection(u"overview-paused"_s);
        QCOMPARE(e.model->statusStage(), PopoverStage::pausedByUser);
        QVERIFY(!e.model->pauseControl().isManuallyPaused());
        // Again: still paused-looking, still no pause.
        controller.setSelection(u"overview-paused"_s);
        QCOMPARE(e.model->statusStage(), PopoverStage::pausedByUser);
        QVERIFY(!e.model->pauseControl().isManuallyPaused());
    }

    // A real-data run: the settings scenarios overwrote come back as they were, types and absences too.
    void ownerSettingsComeBack_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("switched off") << u"off"_s;
        QTest::newRow("entitlement lapsed") << u"lapse"_s;
        QTest::newRow("restart while reviewing") << u"restart"_s;
    }
    void ownerSettingsComeBack()
    {
        QFETCH(QString, how);
        test::TestEnvironment env;
        test::ModelSurroundings s;
        writeOwnerSettings(*s.defaults);
        const QVariantMap owner = settingsOf(*s.defaults);
        {
            test::EnrolledModel e(s, true, [](AppModel::Options& o) {
                o.allowsDemoScaffolding = false;
                o.accountID = [] { return std::optional<QString>(); };
            });
            e.model->resourcePresentation().setEnergyDashboardEnabled(true);
            UIReviewModeController controller(*e.model);
            controller.setActive(true);
            controller.setSelection(u"payouts-approved"_s);
            controller.setSelection(u"settings-notifications"_s);
            controller.setSelection(u"schedule-away"_s);
            controller.setSelection(u"energy-opted-out"_s);
            QVERIFY(settingsOf(*s.defaults) != owner);
            QVERIFY(!e.model->resourcePresentation().energyDashboardEnabled());
            QVERIFY(Backup::isHeld(*s.defaults));

            if (how == u"off"_s) {
                controller.setActive(false);
            } else if (how == u"lapse"_s) {
                // No entitlement and no demo aids: the model leaves review itself.
                e.model->recomputeUIReviewModeAvailability();
                QVERIFY(!e.model->isUIReviewScenarioActive());
                QTRY_VERIFY(!Backup::isHeld(*s.defaults));
            }
            if (how != u"restart"_s) {
                QCOMPARE(settingsOf(*s.defaults), owner);
                QVERIFY(!Backup::isHeld(*s.defaults));
                QVERIFY(e.model->resourcePresentation().energyDashboardEnabled());
            }
        }
        if (how == u"restart"_s) {
            QVERIFY(settingsOf(*s.defaults) != owner);
            QVERIFY(UIReviewModeController::restoreAtLaunch(*s.defaults));
            QCOMPARE(settingsOf(*s.defaults), owner);
        }
        // Nothing is left to restore.
        QVERIFY(!UIReviewModeController::restoreAtLaunch(*s.defaults));
        QCOMPARE(settingsOf(*s.defaults), owner);
    }

    // An entry that cannot be read is dropped and the keys stay as they are.
    void unreadableEntry_data()
    {
        QTest::addColumn<QVariant>("entry");
        QTest::newRow("not JSON") << QVariant(u"{not json"_s);
        QTest::newRow("not an object") << QVariant(u"[1,2]"_s);
        QTest::newRow("not text") << QVariant(qint64(4));
    }
    void unreadableEntry()
    {
        QFETCH(QVariant, entry);
        auto defaults = UserDefaults::inMemory();
        writeOwnerSettings(*defaults);
        const QVariantMap owner = settingsOf(*defaults);
        if (entry.typeId() == QMetaType::QString)
            defaults->setString(QString(Backup::storageKey), entry.toString());
        else
            defaults->setInteger(QString(Backup::storageKey), entry.toLongLong());
        QVERIFY(!Backup::restore(*defaults));
        QVERIFY(!Backup::isHeld(*defaults));
        QCOMPARE(settingsOf(*defaults), owner);
    }

    // One bad value in an entry leaves that key alone and restores the others.
    void partlyUnreadableEntry()
    {
        auto defaults = UserDefaults::inMemory();
        defaults->setString(u"qel.schedule.tab"_s, u"away"_s);
        defaults->setBool(u"notify.daily"_s, true);
        defaults->setString(QString(Backup::storageKey),
                            uR"({"qel.schedule.tab":{"text":"using"},"notify.daily":{"bogus":1}})"_s);
        QVERIFY(Backup::restore(*defaults));
        QCOMPARE(defaults->string(u"qel.schedule.tab"_s), std::optional(u"using"_s));
        QCOMPARE(defaults->object(u"notify.daily"_s), std::optional<UserDefaults::Value>(true));
        QVERIFY(!defaults->contains(u"energy.dashboard.enabled"_s));
    }
};

} // namespace

MIRVO_TEST_MAIN(ReviewModeTest)
#include "tst_reviewmode.moc"
