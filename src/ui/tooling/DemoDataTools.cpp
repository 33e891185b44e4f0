/*
 * Runs the demo-data panel: it lists and fires test notifications, resets the state model and
 * opens replays of the setup flow. The actions arrive as functions in Options, which
 * applicationOptions binds to the real model and bridge, so the controller itself keeps just
 * flags, the chosen step and the open replay window. Property setters signal on a real change and
 * stay silent otherwise. The coroutines runFireAll and runReset hold what they need in locals and
 * check a QPointer after each suspension, because the controller may be destroyed while they wait.
 */
#include "ui/tooling/DemoDataTools.h"

#include "appstate/AppModel.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "services/NotificationBridge.h"

#include <QPointer>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace mirvo::tooling {

MIRVO_LOG_CATEGORY(lcDemoTools, "DemoDataTools")

DemoDataToolsController::DemoDataToolsController(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_clock(m_options.clock ? *m_options.clock : Clock::system())
{
}

// Sequential runs and a reset still waiting end quietly: they check for this object when they resume.
DemoDataToolsController::~DemoDataToolsController()
{
    m_alive.request_stop();
}

DemoDataToolsController::Options DemoDataToolsController::applicationOptions(
    appstate::AppModel& model, NotificationBridge* notifications, std::function<void()> quit, Opener openReplay)
{
    Options options;
    const QPointer<NotificationBridge> bridge(notifications);
    for (const DevNotificationEntry& entry : DevNotificationCatalog::entries()) {
        // Each trigger holds its own copy of the entry and a guarded pointer to the bridge, so it
        // does nothing when no bridge was given or the bridge has since been destroyed.
        options.notifications.append({entry.name, entry.description, entry.buttonLabel, [bridge, entry] {
                                          if (bridge)
                                              entry.trigger(*bridge);
                                      }});
    }
    const QPointer<appstate::AppModel> self(&model);
    options.isDemo = [self] { return self && self->isDemo(); };
    // A coroutine lambda reads its captures from the closure object, not from the coroutine frame,
    // so the caller must keep this function alive until the task ends.
    options.reset = [self]() -> QCoro::Task<ResetResult> {
        if (!self)
            co_return std::unexpected(u"The state model is gone."_s);
        const auto result = co_await self->resetToFirstLaunchState(self->userDefaults());
        if (!result)
            co_return std::unexpected(result.error().description());
        co_return {};
    };
    options.quit = std::move(quit);
    options.openReplay = std::move(openReplay);
    // The controller keeps this clock by reference, so the clock has to outlive the controller.
    options.clock = &model.clock();
    return options;
}

QVariantList DemoDataToolsController::notificationRows() const
{
    QVariantList rows;
    for (const Notification& entry : m_options.notifications) {
        rows.append(QVariantMap{{u"name"_s, entry.name},
                                {u"description"_s, entry.description},
                                {u"buttonLabel"_s, entry.buttonLabel}});
    }
    return rows;
}

void DemoDataToolsController::setPopoverOpen(bool open)
{
    if (m_popoverOpen == open)
        return;
    m_popoverOpen = open;
    Q_EMIT popoverOpenChanged();
}

void DemoDataToolsController::setResetConfirmVisible(bool visible)
{
    if (m_resetConfirmVisible == visible)
        return;
    m_resetConfirmVisible = visible;
    Q_EMIT resetConfirmVisibleChanged();
}

QString DemoDataToolsController::resetButtonTitle() const
{
    return m_resetInFlight ? u"Resetting\u2026"_s : u"Reset to first-launch"_s;
}

void DemoDataToolsController::setResetCompleteVisible(bool visible)
{
    if (m_resetCompleteVisible == visible)
        return;
    m_resetCompleteVisible = visible;
    Q_EMIT resetCompleteVisibleChanged();
}

QVariantList DemoDataToolsController::replaySteps()
{
    const auto row = [](const QString& title, OnboardingStep step) {
        return QVariantMap{{u"title"_s, title}, {u"step"_s, int(step)}};
    };
    return {
        row(u"The deal"_s, OnboardingStep::tradeoff),       row(u"Identity"_s, OnboardingStep::identity),
        row(u"Performance"_s, OnboardingStep::performance), row(u"Schedule"_s, OnboardingStep::schedule),
        row(u"Startup"_s, OnboardingStep::permissions),     row(u"Done"_s, OnboardingStep::done),
    };
}

void DemoDataToolsController::setReplayStartStep(int step)
{
    // A number that is no step, the storage step and the current choice all leave the value alone
    // without a signal.
    const std::optional<OnboardingStep> given = onboardingStep(step);
    if (!given || *given == OnboardingStep::storage || *given == m_replayStartStep)
        return;
    m_replayStartStep = *given;
    Q_EMIT replayStartStepChanged();
}

void DemoDataToolsController::fire(int index)
{
    // Indices follow notificationRows, which keeps the order of the option list: with three
    // entries 0 to 2 are accepted, while -1 and 3 do nothing.
    if (index < 0 || index >= m_options.notifications.size())
        return;
    if (const auto& trigger = m_options.notifications.at(index).trigger)
        trigger();
}

void DemoDataToolsController::fireAll()
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without an
    // owner.
    runFireAll();
}

QCoro::Task<> DemoDataToolsController::runFireAll()
{
    const QPointer<DemoDataToolsController> self(this);
    // A copy, so the loop never reads the member list after a suspension.
    const QList<Notification> entries = m_options.notifications;
    Clock& clock = m_clock;
    const std::stop_token alive = m_alive.get_token();
    ++m_fireAllRuns;
    for (const Notification& entry : entries) {
        if (entry.trigger)
            entry.trigger();
        co_await clock.sleep(fireAllSpacing, alive);
        if (!self)
            co_return;
    }
    // Two overlapping runs count 2 until the first ends. An empty list never suspends, so its run
    // counts up and down again within the call.
    --self->m_fireAllRuns;
}

void DemoDataToolsController::reset()
{
    setResetConfirmVisible(false);
    if (m_resetInFlight || !m_options.isDemo || !m_options.isDemo() || !m_options.reset) {
        qCInfo(lcDemoTools, "first-launch reset refused: %s", m_resetInFlight ? "one is running" : "not demo data");
        return;
    }
    runReset();
}

QCoro::Task<> DemoDataToolsController::runReset()
{
    const QPointer<DemoDataToolsController> self(this);
    // Clearing the old text first also lets the same error signal again after a second failed try,
    // since setResetFailure ignores an unchanged text.
    setResetFailure(QString());
    setResetInFlight(true);
    // A copy: the function must outlive this object while the reset runs.
    const std::function<QCoro::Task<ResetResult>()> reset = m_options.reset;
    const ResetResult result = co_await reset();
    if (!self)
        co_return;
    if (result) {
        setPopoverOpen(false);
        setResetCompleteVisible(true);
        setResetInFlight(false);
        co_return;
    }
    qCWarning(lcDemoTools, "first-launch reset failed: %s", qUtf8Printable(result.error()));
    // The flag drops before the error is set, so whoever reacts to the error already finds the
    // reset available again.
    setResetInFlight(false);
    setResetFailure(result.error());
}

void DemoDataToolsController::dismissResetFailure()
{
    setResetFailure(QString());
}

void DemoDataToolsController::quitNow()
{
    setResetCompleteVisible(false);
    if (m_options.quit)
        m_options.quit();
}

void DemoDataToolsController::replayOnboarding()
{
    if (m_replay) {
        m_replay->close();
        // The old window is released before the opener runs; without an opener the pointer stays
        // empty and hasReplayWindow answers false.
        m_replay.reset();
    }
    if (m_options.openReplay)
        m_replay = m_options.openReplay(m_replayStartStep);
    setPopoverOpen(false);
}

void DemoDataToolsController::setResetInFlight(bool inFlight)
{
    if (m_resetInFlight == inFlight)
        return;
    m_resetInFlight = inFlight;
    // This signal also announces resetButtonTitle, whose text depends on this flag alone.
    Q_EMIT resetInFlightChanged();
}

void DemoDataToolsController::setResetFailure(QString failure)
{
    if (m_resetFailure == failure)
        return;
    m_resetFailure = std::move(failure);
    Q_EMIT resetFailureChanged();
}

} // namespace mirvo::tooling
