// Design fixtures: the launch switch, the cycle and its groups, and the launch-time set-up of a demo
// state model (clock, data, the initial scenario through the review path, one surface request).

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "appstate/ScreenshotScenario.h"
#include "presentation/DummyDataProvider.h"
#include "presentation/EarningsModel.h"
#include "ui/tooling/DesignFixtures.h"
#include "ui/tooling/ScreenshotCatalog.h"

using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using tooling::DesignFixtures;
using tooling::ScreenshotCatalog;

namespace MIRVO_TEST_UNIT {

// Everything the views read, and the clock overrides the fixtures set.
QVariantMap fixtureObservable(const AppModel& model)
{
    // An unset override is mapped to a value of its own, so comparing two maps tells unset from
    // set: no elapsed override gives -1, while an override of zero gives 0.0.
    QVariantMap out = test::observableState(model);
    out.insert(u"currentDateOverride"_s, model.currentDateOverride().value_or(QDateTime()));
    out.insert(u"elapsedOverride"_s, model.dummySessionElapsedOverride().value_or(-1));
    out.insert(u"dummyDataLoaded"_s, model.dummyDataLoaded());
    return out;
}

// A demo model that records the surfaces it asks the shell for.
struct FixtureModel : test::DemoModel {
    QStringList surfaces;
    FixtureModel()
    {
        // The callback captures this object's address, so a FixtureModel must stay where it was
        // built and must not be copied or moved. Each request adds one id, so a repeated request
        // would show as a second entry.
        model->setRequestDesignFixtureSurface([this](const ScreenshotScenario& scenario) { surfaces << scenario.id; });
    }
};

class DesignFixturesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void launchArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("initial");
        const QString program = u"mirvo"_s;
        QTest::newRow("absent") << QStringList{program, u"--data-mode=dummy"_s} << true << false
                                << u"onboarding-identity"_s;
        QTest::newRow("bare") << QStringList{program, u"--design-fixture"_s} << true << true << u"onboarding-identity"_s;
        QTest::newRow("named") << QStringList{program, u"--design-fixture=payouts-approved"_s} << true << true
                               << u"payouts-approved"_s;
        // An equals sign with nothing after it counts as the bare switch: the fixtures are active
        // and start at the default scenario.
        QTest::newRow("empty name") << QStringList{program, u"--design-fixture="_s} << true << true
                                    << u"onboarding-identity"_s;
        QTest::newRow("first wins") << QStringList{program, u"--design-fixture=overview-empty"_s,
                                                   u"--design-fixture=earnings-empty"_s}
                                    << true << true << u"overview-empty"_s;
        // Parsing does not check the name against the catalogue. The unknown id is carried along,
        // and activeStart covers what happens when it is applied.
        QTest::newRow("unknown name kept") << QStringList{program, u"--design-fixture=no-such"_s} << true << true
                                           << u"no-such"_s;
        // When the policy disallows demo aids, the name is dropped along with the switch, so the
        // initial scenario falls back to the default.
        QTest::newRow("shipped build") << QStringList{program, u"--design-fixture=payouts-approved"_s} << false
                                       << false << u"onboarding-identity"_s;
        // The first argument is the program's own name and is not searched, even when it is
        // spelled like the switch.
        QTest::newRow("program name only") << QStringList{u"--design-fixture"_s} << true << false
                                           << u"onboarding-identity"_s;
        // A shared prefix is not enough: the argument must be the switch itself or the switch
        // followed by an equals sign.
        QTest::newRow("look-alike") << QStringList{program, u"--design-fixtures"_s} << true << false
                                    << u"onboarding-identity"_s;
    }
    void launchArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, allowed);
        QFETCH(bool, active);
        QFETCH(QString, initial);
        const DesignFixtures fixtures = DesignFixtures::fromArguments(arguments, DemoScaffoldingPolicy{allowed});
        QCOMPARE(fixtures.isActive(), active);
        QCOMPARE(fixtures.initialScenarioID(), initial);
        // Fixtures select demo data; without them the resolved mode stands.
        QCOMPARE(fixtures.dataMode(DataMode::real), active ? DataMode::dummy : DataMode::real);
        QCOMPARE(fixtures.dataMode(DataMode::dummy), DataMode::dummy);
    }

    void nextScenario_data()
    {
        QTest::addColumn<std::optional<QString>>("after");
        QTest::addColumn<int>("lastIndex");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("index");
        // With nothing shown, the step goes on from the stored index: 0 + 1 = 1.
        QTest::newRow("none, from the start") << std::optional<QString>() << 0 << u"onboarding-performance"_s << 1;
        // The shown scenario sits at index 9 of the cycle, so the next is 10. The stored index 3
        // would have given 4.
        QTest::newRow("shown wins over stored") << std::optional(u"payouts-approved"_s) << 3
                                                << u"status-not-configured"_s << 10;
        // A shown scenario that is not in the cycle has no position there, so the stored index
        // decides: 3 + 1 = 4.
        QTest::newRow("outside the cycle") << std::optional(u"popover-earning"_s) << 3 << u"onboarding-done"_s << 4;
        // The last of the 30 entries is at index 29, and 29 + 1 wraps to 0.
        QTest::newRow("wraps after the last") << std::optional(u"status-switched-off"_s) << 0
                                              << u"onboarding-identity"_s << 0;
        QTest::newRow("stored last wraps") << std::optional<QString>() << 29 << u"onboarding-identity"_s << 0;
        // Ids match by exact case. This one is not found, so the stored 5 gives 6; a match would
        // have given 10.
        QTest::newRow("case differs") << std::optional(u"Payouts-Approved"_s) << 5 << u"earnings-empty"_s << 6;
    }
    void nextScenario()
    {
        QFETCH(std::optional<QString>, after);
        QFETCH(int, lastIndex);
        QFETCH(QString, id);
        QFETCH(int, index);
        QCOMPARE(DesignFixtures::nextScenario(after, lastIndex), (DesignFixtures::Step{id, index}));
    }

    // The cycle and the groups name catalogue scenarios; each status scenario sits in one group.
    void listsAndGroups()
    {
        const QStringList& ids = DesignFixtures::scenarioIDs();
        QCOMPARE(ids.size(), 30);
        // The cycle is ten other scenarios followed by the status list in the same order, so
        // status entry n sits at cycle index 10 + n.
        QCOMPARE(ids.mid(10), DesignFixtures::statusScenarioIDs());
        QCOMPARE(DesignFixtures::statusScenarioIDs().front(), u"status-not-configured"_s);
        QCOMPARE(DesignFixtures::statusScenarioIDs().at(7), u"status-waiting-for-ac-power"_s);
        // A default-constructed value equals switched-off fixtures that name the first scenario of
        // the cycle.
        QCOMPARE(DesignFixtures(), DesignFixtures(false, u"onboarding-identity"_s));
        for (const QString& id : ids)
            QVERIFY2(ScreenshotCatalog::named(id), qPrintable(id));

        QStringList titles;
        QMap<QString, int> statusSeen;
        for (const DesignFixtures::ScenarioGroup& group : DesignFixtures::scenarioGroups()) {
            titles << group.title;
            for (const DesignFixtures::ScenarioRow& row : group.rows) {
                QVERIFY2(ScreenshotCatalog::named(row.scenarioID), qPrintable(row.scenarioID));
                if (row.scenarioID.startsWith(u"status-"_s))
                    ++statusSeen[row.scenarioID];
            }
        }
        QCOMPARE(titles, (QStringList{u"Onboarding"_s, u"Earnings"_s, u"Earning"_s, u"Idle"_s, u"Not now"_s,
                                      u"Needs you"_s, u"Unplugged"_s, u"Updating"_s}));
        // Twenty distinct ids, each counted once, prove that no status is missing or listed twice.
        // A duplicate in place of a missing one would leave only 19 keys.
        QCOMPARE(statusSeen.size(), 20);
        for (const int count : std::as_const(statusSeen))
            QCOMPARE(count, 1);

        // Joins id and display name into one string per row, so a single comparison checks ids,
        // names and row order together.
        const auto rowsOf = [](const QString& title) {
            QStringList out;
            for (const DesignFixtures::ScenarioGroup& group : DesignFixtures::scenarioGroups())
                if (group.title == title)
                    for (const DesignFixtures::ScenarioRow& row : group.rows)
                        out << row.scenarioID + u'=' + row.displayName;
            return out;
        };
        QCOMPARE(rowsOf(u"Needs you"_s),
                 (QStringList{u"status-not-configured=Not enrolled"_s, u"status-offline=Offline"_s,
                              u"status-auth-problem=Sign in again"_s, u"status-needs-attention=Needs attention"_s}));
        QCOMPARE(rowsOf(u"Updating"_s),
                 (QStringList{u"status-starting-up=Preparing work"_s, u"status-downloading-model=Downloading model"_s,
                              u"status-model-readying=Preparing model"_s, u"status-update-installing=Updating"_s}));
        QCOMPARE(rowsOf(u"Not now"_s).size(), 8);
        QCOMPARE(rowsOf(u"Earnings"_s).front(), u"overview-empty=Overview, true empty"_s);
    }

    void inactiveTouchesNothing()
    {
        test::TestEnvironment env;
        FixtureModel f;
        const QVariantMap before = fixtureObservable(*f.model);
        // The scenario named here is a real one, so only the inactive flag can be what stops it
        // from being applied.
        DesignFixtures(false, u"payouts-approved"_s).applyInitialState(*f.model);
        QCOMPARE(fixtureObservable(*f.model), before);
        QVERIFY(!f.model->designFixturesActive());
        QVERIFY(f.surfaces.isEmpty());
    }

    void activeStart_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<std::optional<DashPage>>("page");
        QTest::newRow("dashboard scenario") << u"payouts-approved"_s << std::optional(DashPage::earnings);
        // A setup scenario still makes its surface request but asks for no dashboard page.
        QTest::newRow("setup scenario") << u"onboarding-permissions"_s << std::optional<DashPage>();
        // With an unknown id the fixtures still turn on and set the clock and data, but no
        // scenario becomes active and no surface or page is requested.
        QTest::newRow("no such scenario") << u"no-such-scenario"_s << std::optional<DashPage>();
    }
    void activeStart()
    {
        QFETCH(QString, initial);
        QFETCH(std::optional<DashPage>, page);
        test::TestEnvironment env;
        FixtureModel f;
        // Taken before the fixtures are applied, so the later check counts only the requests they
        // make, whatever number the model starts from.
        const quint64 pageRequests = f.model->requestedPageSequence();
        DesignFixtures(true, initial).applyInitialState(*f.model);

        // The catalogue decides which outcome is expected, so the checks below follow it for both
        // known and unknown ids.
        const bool found = ScreenshotCatalog::named(initial).has_value();
        QVERIFY(f.model->designFixturesActive());
        QCOMPARE(f.model->currentDateOverride(), presentation::DummyDataProvider::shared().referenceDate());
        // The override is present and zero, which is different from having none.
        QCOMPARE(f.model->dummySessionElapsedOverride(), std::optional(0.0));
        // The shipped demo data, today's figure among it.
        QCOMPARE(f.model->earningsModel().todayEarnings(), std::optional(2.10));
        QCOMPARE(f.model->activeUIReviewScenarioID(), found ? std::optional(initial) : std::nullopt);
        // Screenshot mode stays off even while a scenario is active; with fixtures on, the
        // scenario shows without it.
        QVERIFY(!f.model->screenshotMode());
        QCOMPARE(f.surfaces, found ? QStringList{initial} : QStringList{});
        QCOMPARE(f.model->requestedPage(), page);
        // The sequence rises by exactly one when a page is expected, so a second request for the
        // same page would fail here although requestedPage would look right.
        QCOMPARE(f.model->requestedPageSequence(), pageRequests + (page ? 1 : 0));
        // The setup scenario is included: showing an onboarding step leaves the model enrolled.
        if (found)
            QVERIFY(f.model->isEnrolled());
    }
};

} // namespace

MIRVO_TEST_MAIN(DesignFixturesTest)
#include "tst_designfixtures.moc"
