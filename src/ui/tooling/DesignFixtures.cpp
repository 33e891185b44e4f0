/*
 * Turns the design-fixture launch argument into a value that sets up the state model, and defines
 * the order and grouping in which scenarios are offered. fromArguments decides whether the run is
 * active, and applyInitialState then loads demo data and applies the chosen scenario. Scenario IDs
 * tie the parts together: the status IDs come from ScreenshotCatalog, scenarioIDs puts ten fixed
 * ones before them, and nextScenario and the picker groups work on those lists.
 */
#include "ui/tooling/DesignFixtures.h"

#include "appstate/AppModel.h"
#include "appstate/DummyDemoData.h"
#include "appstate/WorkerStatus.h"
#include "ui/tooling/ScreenshotCatalog.h"

using namespace Qt::StringLiterals;

namespace mirvo::tooling {

using appstate::PopoverStage;
using appstate::StatusColorBucket;

namespace {

// Takes the ID at position int(stage), so the stage values must count up from 0 in the same order
// as the catalogue's status list.
DesignFixtures::ScenarioGroup statusGroup(StatusColorBucket bucket, const QString& title)
{
    DesignFixtures::ScenarioGroup group{title, {}};
    for (const PopoverStage stage : allCases<PopoverStage>()) {
        const appstate::PopoverStageInfo& info = appstate::stageInfo(stage);
        if (info.colorBucket == bucket)
            group.rows.append({DesignFixtures::statusScenarioIDs().at(int(stage)), QString(info.headline)});
    }
    return group;
}

} // namespace

DesignFixtures::DesignFixtures() : DesignFixtures(false, scenarioIDs().front()) {}

DesignFixtures::DesignFixtures(bool isActive, QString initialScenarioID)
    : m_isActive(isActive), m_initialScenarioID(std::move(initialScenarioID))
{
}

DesignFixtures DesignFixtures::fromArguments(const QStringList& arguments, DemoScaffoldingPolicy policy)
{
    const QString prefix = argument + u'=';
    // Skips the program name; the min keeps an empty argument list from being sliced past its end.
    for (const QString& given : arguments.sliced(std::min<qsizetype>(1, arguments.size()))) {
        QString id;
        if (given == argument)
            id = scenarioIDs().front();
        else if (given.startsWith(prefix))
            id = given.sliced(prefix.size()).trimmed();
        else
            continue;
        // "--design-fixture=" followed by nothing or by blanks counts as the plain argument.
        if (id.isEmpty())
            id = scenarioIDs().front();
        // The first matching argument decides and later ones are not read. Without the policy's
        // leave the ID is dropped too, so the result equals a default-constructed value.
        return DesignFixtures(policy.allowsDemoScaffolding, policy.allowsDemoScaffolding ? id : scenarioIDs().front());
    }
    return DesignFixtures();
}

void DesignFixtures::applyInitialState(appstate::AppModel& model) const
{
    if (!m_isActive)
        return;
    model.setDesignFixturesActive(true);
    appstate::DummyDemoData demo;
    model.setCurrentDateOverride(demo.referenceDate());
    model.setDummySessionElapsedOverride(0);
    demo.load(model);
    // An ID the catalogue does not know leaves the model on plain demo data, with fixtures still
    // active.
    const std::optional<appstate::ScreenshotScenario> scenario = ScreenshotCatalog::named(m_initialScenarioID);
    if (!scenario)
        return;
    appstate::DummyDemoData().load(model);
    model.applyUIReviewScenario(*scenario, false);
}

DesignFixtures::Step DesignFixtures::nextScenario(const std::optional<QString>& after, int lastCycledIndex)
{
    const QStringList& ids = scenarioIDs();
    qsizetype start = lastCycledIndex;
    if (after) {
        if (const qsizetype found = ids.indexOf(*after); found >= 0)
            start = found;
    }
    // A stored position outside the cycle (never written by the shell) starts it again.
    if (start < 0 || start >= ids.size())
        start = -1;
    // "onboarding-identity" on screen is position 0 and leads to 1; a start of -1 leads to 0; the
    // last of n positions gives n % n, which is 0 again.
    const int next = int((start + 1) % ids.size());
    return {ids.at(next), next};
}

// The catalogue's status family: one scenario per stage, in stage order.
const QStringList& DesignFixtures::statusScenarioIDs()
{
    static const QStringList ids = [] {
        QStringList out;
        for (const appstate::ScreenshotScenario& scenario : ScreenshotCatalog::comprehensiveStatusPopover())
            out.append(scenario.id);
        return out;
    }();
    return ids;
}

const QStringList& DesignFixtures::scenarioIDs()
{
    // The fixed IDs fill positions 0 to 9, so the first status scenario sits at 10.
    static const QStringList ids = QStringList{
        u"onboarding-identity"_s,
        u"onboarding-performance"_s,
        u"onboarding-schedule-all-hours"_s,
        u"onboarding-permissions"_s,
        u"onboarding-done"_s,
        u"overview-empty"_s,
        u"earnings-empty"_s,
        u"earnings-default"_s,
        u"payouts-pending"_s,
        u"payouts-approved"_s,
    } + statusScenarioIDs();
    return ids;
}

const QList<DesignFixtures::ScenarioGroup>& DesignFixtures::scenarioGroups()
{
    // The first two groups repeat IDs from scenarioIDs by hand, so a renamed scenario has to be
    // changed in both places. A colour bucket without its own line here would leave its stages out
    // of the picker.
    static const QList<ScenarioGroup> groups{
        {u"Onboarding"_s,
         {{u"onboarding-identity"_s, u"Identity"_s},
          {u"onboarding-performance"_s, u"Performance"_s},
          {u"onboarding-schedule-all-hours"_s, u"Schedule, all hours"_s},
          {u"onboarding-permissions"_s, u"Permissions"_s},
          {u"onboarding-done"_s, u"Done"_s}}},
        {u"Earnings"_s,
         {{u"overview-empty"_s, u"Overview, true empty"_s},
          {u"earnings-empty"_s, u"Earnings, idle with history"_s},
          {u"earnings-default"_s, u"Earnings, populated"_s},
          {u"payouts-pending"_s, u"Payouts pending"_s},
          {u"payouts-approved"_s, u"Payouts approved"_s}}},
        statusGroup(StatusColorBucket::earning, u"Earning"_s),
        statusGroup(StatusColorBucket::idle, u"Idle"_s),
        statusGroup(StatusColorBucket::notNow, u"Not now"_s),
        statusGroup(StatusColorBucket::needsYou, u"Needs you"_s),
        statusGroup(StatusColorBucket::unplugged, u"Unplugged"_s),
        statusGroup(StatusColorBucket::updating, u"Updating"_s),
    };
    return groups;
}

} // namespace mirvo::tooling
