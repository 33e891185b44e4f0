#pragma once

#include "domain/DataMode.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo::appstate {
class AppModel;
} // namespace mirvo::appstate

namespace mirvo::tooling {

// A design-fixture run: demo data at a fixed clock, one scenario shown at launch, and a curated cycle
// of scenarios that the reviewer steps through. Built once at launch, immutable after. Only builds that
// admit demo aids ever make an active one.
class DesignFixtures {
public:
    struct ScenarioRow {
        QString scenarioID;
        QString displayName;
        bool operator==(const ScenarioRow&) const = default;
    };
    struct ScenarioGroup {
        QString title;
        QList<ScenarioRow> rows;
        bool operator==(const ScenarioGroup&) const = default;
    };
    // A position of the cycle and the scenario there.
    struct Step {
        QString scenarioID;
        int index = 0;
        bool operator==(const Step&) const = default;
    };

    // "--design-fixture" starts at the default scenario, "--design-fixture=ID" at ID.
    static constexpr QLatin1StringView argument{"--design-fixture"};

    // Inactive, starting at the cycle's first scenario.
    DesignFixtures();
    DesignFixtures(bool isActive, QString initialScenarioID);

    // The launch's reading of its arguments: active only when asked for and the policy admits demo aids.
    static DesignFixtures fromArguments(const QStringList& arguments, DemoScaffoldingPolicy policy);

    bool operator==(const DesignFixtures&) const = default;

    bool isActive() const { return m_isActive; }
    const QString& initialScenarioID() const { return m_initialScenarioID; }
    // Fixtures run on demo data: the resolved mode, or dummy while active.
    DataMode dataMode(DataMode resolved) const { return m_isActive ? DataMode::dummy : resolved; }

    // The launch's set-up of the state model: nothing while inactive; otherwise fixtures on, the demo's
    // reference date as the model's clock, the session at its start, demo data, and the initial
    // scenario through the review path (which hands its surface to the shell).
    void applyInitialState(appstate::AppModel& model) const;

    // The cycle's next scenario: after the one on screen when it is part of the cycle, else after the
    // last position cycled to. Wraps at the end.
    static Step nextScenario(const std::optional<QString>& after, int lastCycledIndex);

    // The 19 status scenarios in stage order ("status-" and the stage's raw value with hyphens).
    static const QStringList& statusScenarioIDs();
    // The cycle: ten setup, earnings and payout scenarios, then the status scenarios.
    static const QStringList& scenarioIDs();
    // The settings page's grouped picker: setup, earnings, then the status rows by colour bucket.
    static const QList<ScenarioGroup>& scenarioGroups();

private:
    bool m_isActive = false;
    QString m_initialScenarioID;
};

} // namespace mirvo::tooling
