// The owner's pause actions on the real eligibility gate and pause model: pausing and resuming, timed
// pauses and their end, restoring at launch, the notification buttons (on a private bus), running
// outside the schedule and the daily summary.

#include "AppStateTestSupport.h"
#include "DBusSession.h"
#include "FakeNotificationServer.h"
#include "TestMain.h"
#include "account/LegalModel.h"
#include "appstate/ScreenshotScenario.h"
#include "presentation/EarningsModel.h"
#include "sensing/GateReasons.h"
#include "sensing/PauseControlModel.h"
#include "services/ProductAnalytics.h"
#include "services/SystemNotificationCenter.h"
#include "services/TelemetryManager.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Records what the pause actions of an AppModel do to the gate, the stored defaults, the
// notification centre and the shell's callbacks. Most tests build a Paused, act on its model and
// then compare the gate's reasons, the stored end, the analytics kinds and the counters. The clock
// moves when a test moves it, so ends can be compared to the second. Interrupts, resume timers and
// notifications finish on later event loop turns, so those checks wait with QTRY macros or
// settle(), while the pause flag and gate entry set by an action are checked at once.
struct RecordingAnalyticsClient final : ProductAnalyticsClient {
    QStringList kinds;  // the "kind" of each captured "mirvo_pause_used"
    QStringList others;
    void setup(const ProductAnalyticsClientConfiguration&) override {}
    void identify(const QString&, const QJsonObject&) override {}
    void capture(const QString& event, const QJsonObject& properties) override
    {
        if (event == "mirvo_pause_used"_L1)
            kinds << properties.value("kind"_L1).toString();
        else
            others << event;
    }
    void optIn() override {}
    void optOut() override {}
};

// An enrolled model with a configured analytics gate and the shell's callbacks counted.
struct Paused {
    // The member order matters: telemetry reads the defaults in s, analytics refers to client and
    // telemetry, and the model in e points at analytics and the gate. Destruction runs backwards,
    // so the model goes before the things it uses.
    test::ModelSurroundings s;
    TelemetryManager telemetry{*s.defaults};
    RecordingAnalyticsClient client;
    PostHogAnalytics analytics{client, telemetry};
    std::unique_ptr<test::EnrolledModel> e;
    int starts = 0;
    int interrupts = 0;
    int runNow = 0;

    Paused()
    {
        // Configured before open(), so that the first model already gets a working analytics gate
        // and its first pause reaches client.
        analytics.configureIfAvailable(
            PostHogAnalyticsConfiguration{u"phc"_s, u"https://a.example"_s, PostHogAnalyticsCohort::pilot25});
        open();
    }
    // A new model over the same defaults, gate and clock: a relaunch.
    void open()
    {
        // The old model must be gone before the new one is built. With the assignment alone, the
        // new model would be constructed first and two would share the gate and the defaults for a
        // moment.
        e.reset();
        e = std::make_unique<test::EnrolledModel>(s, true,
                                                  [this](AppModel::Options& o) { o.analytics = &analytics; });
        e->fed.set(test::FedBridge::running());
        AppModel& m = model();
        // The handlers count calls and start nothing. The counters belong to Paused and not to the
        // model, so they run on across a relaunch; the captured this also means a Paused must stay
        // where it was built.
        m.setRequestWorkerStart([this] { ++starts; });
        m.setRequestRunOutsideScheduleNow([this] { ++runNow; });
        // The body awaits nothing, so the count rises as soon as the model makes the call. A zero
        // straight after a pause therefore shows that the model has not called yet.
        m.setRequestWorkerInterrupt([this]() -> QCoro::Task<> {
            ++interrupts;
            co_return;
        });
    }
    // Needs a model in e: between e.reset() and open() there is none, and a reference taken before
    // a relaunch dangles after it.
    AppModel& model() { return *e->model; }
    PauseControlModel& pause() { return model().pauseControl(); }
    // Reads the defaults directly and not the pause model, so it shows what a relaunch would find.
    std::optional<QDateTime> storedEnd() const { return s.defaults->date(QString(PauseControlModel::pausedUntilKey)); }
    int reminders() const { return s.center->withPrefix(u"paused-reminder"_s).size(); }
    // Returns false after ten seconds without an idle bridge, so callers wrap it in QVERIFY.
    // Reminder counts and summaries are read after it, since scheduling is not finished when the
    // action returns.
    bool settle() { return QTest::qWaitFor([this] { return s.notifications.isIdle(); }, 10000); }
};

// Both documents get version 2, no accepted version is filled in, and the flag says that
// acceptance is needed.
account::WorkerLegalAcceptanceStatus reviewDue()
{
    account::WorkerLegalAcceptanceStatus status;
    status.workerAgreementVersion = u"2"_s;
    status.privacyPolicyVersion = u"2"_s;
    status.requiresAcceptance = true;
    return status;
}

class PauseTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around each test function and each data row, so neither
    // stored pauses nor files pass from one case to the next.
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // Walks through pause, repeated pause, resume and pause again. The gate's reasons are compared
    // as a whole list, so a second entry for the same pause would fail as surely as a missing one.
    void toggleHoldsOneGateEntryAndResumes()
    {
        Paused p;
        AppModel& m = p.model();
        QVERIFY(m.isPauseActionEnabled());
        QVERIFY(!m.isResumeActionAvailable());
        QSignalSpy actions(&m, &AppModel::pauseActionsChanged);

        m.togglePause();
        QVERIFY(p.pause().isManuallyPaused());
        QCOMPARE(p.s.gate.pauseReasons(), QStringList{u"manual pause"_s});
        QCOMPARE(m.statusStage(), PopoverStage::pausedByUser);
        QVERIFY(m.isResumeActionAvailable());
        QVERIFY(!actions.isEmpty());
        QCOMPARE(p.client.kinds, QStringList{u"manual"_s});
        // The interrupt runs on a later turn; the pause did not wait for it.
        QCOMPARE(p.interrupts, 0);
        QTRY_COMPARE(p.interrupts, 1);
        QVERIFY(p.settle());
        QCOMPARE(p.reminders(), 1);

        // Already paused: pausing indefinitely changes nothing and records nothing.
        m.pauseIndefinitely();
        QCOMPARE(p.s.gate.pauseReasons().size(), 1);
        QCOMPARE(p.client.kinds.size(), 1);

        // Cleared so that the comparison below sees what this resume removes, and not removals
        // from earlier steps.
        p.s.center->removed.clear();
        m.togglePause();
        QVERIFY(!p.pause().isManuallyPaused());
        QVERIFY(p.s.gate.pauseReasons().isEmpty());
        // Resuming asks the shell for a worker start; the pause before it did not.
        QCOMPARE(p.starts, 1);
        QCOMPARE(p.s.center->removed, QStringList{u"paused-reminder"_s});
        QCOMPARE(m.statusStage(), PopoverStage::lookingForWork);
        QCOMPARE(p.client.kinds.size(), 1);

        m.pauseIndefinitely();
        // The two ways into an open-ended pause share the gate reason "manual pause" and differ in
        // the analytics kind. Resuming added no kind of its own.
        QCOMPARE(p.client.kinds, QStringList({u"manual"_s, u"indefinite"_s}));
        QCOMPARE(p.s.gate.pauseReasons(), QStringList{u"manual pause"_s});
        QVERIFY(!p.pause().pausedUntil());
    }

    // Follows the end of a timed pause through three places that must agree: the pause model, the
    // stored date and the gate. Four hours are 4 * 3600 = 14400 seconds from the clock's current
    // time.
    void timedPauses()
    {
        Paused p;
        AppModel& m = p.model();
        const QDateTime ten = p.s.clock.now();
        m.handleNotificationPauseAction(u"pause-4h"_s);
        QCOMPARE(p.pause().pausedUntil(), ten.addSecs(14400));
        QCOMPARE(p.storedEnd(), ten.addSecs(14400));
        QCOMPARE(p.s.gate.pauseReasons(), QStringList{u"manual timed pause"_s});
        QCOMPARE(p.client.kinds, QStringList{u"timed"_s});

        // A new end while paused: the same single entry, a new explanation.
        const QString before = m.statusSub();
        m.pauseUntil(ten.addSecs(3600));
        QCOMPARE(p.s.gate.pauseReasons(), QStringList{u"manual timed pause"_s});
        QCOMPARE(p.storedEnd(), ten.addSecs(3600));
        QVERIFY(m.statusSub() != before);

        // Pausing indefinitely leaves a timed pause timed.
        m.pauseIndefinitely();
        QCOMPARE(p.pause().pausedUntil(), ten.addSecs(3600));

        // The end passes: resumed, nothing stored, no gate entry.
        p.s.clock.advance(3600s);
        QTRY_VERIFY(!p.pause().isManuallyPaused());
        QVERIFY(!p.storedEnd());
        QVERIFY(p.s.gate.pauseReasons().isEmpty());
        // A pause that runs out asks for the worker just as a resume by hand does.
        QCOMPARE(p.starts, 1);

        // A toggle before the end resumes and forgets the end.
        m.handleNotificationPauseAction(u"pause-1h"_s);
        // Half of the hour has passed, so the resume timer is still pending when the toggle comes.
        // It must be dropped with the stored end, or it could fire during a later pause.
        p.s.clock.advance(1800s);
        m.togglePause();
        QVERIFY(!p.pause().isManuallyPaused());
        QVERIFY(!p.storedEnd());
        QVERIFY(!p.pause().hasResumeTimer());

        // A date not in the future ends a pause.
        m.togglePause();
        // The end equals the current time, zero seconds ahead, which counts as not in the future.
        m.pauseUntil(p.s.clock.now());
        QVERIFY(!p.pause().isManuallyPaused());
        QVERIFY(p.s.gate.pauseReasons().isEmpty());
    }

    // Identifiers that match no action, the empty one included, leave the model alone. Resuming
    // without a pause must not ask for a worker either, which is why starts stays at zero until a
    // real pause has been resumed.
    void notificationActionsAndOthers()
    {
        Paused p;
        AppModel& m = p.model();
        m.handleNotificationPauseAction(u"resume-now"_s);  // nothing to resume
        m.handleNotificationPauseAction(u"pause-2h"_s);
        m.handleNotificationPauseAction(QString());
        QVERIFY(!p.pause().isManuallyPaused());
        QCOMPARE(p.starts, 0);
        QVERIFY(p.client.kinds.isEmpty());

        m.handleNotificationPauseAction(u"pause-1h"_s);
        m.handleNotificationPauseAction(u"resume-now"_s);
        QVERIFY(!p.pause().isManuallyPaused());
        QCOMPARE(p.starts, 1);
    }

    // While a legal review is due or a review scenario shows, the toggle and the indefinite pause do
    // nothing, but a notification's timed pause still starts; and when its end passes, the pause ends
    // (flag, gate entry and stored end) while the review's or the scenario's status stays on show.
    void blockedActionsAndTheTimedEnd_data()
    {
        QTest::addColumn<bool>("scenario");
        QTest::newRow("legal review due") << false;
        QTest::newRow("review scenario") << true;
    }
    void blockedActionsAndTheTimedEnd()
    {
        QFETCH(bool, scenario);
        Paused p;
        AppModel& m = p.model();
        if (scenario)
            m.applyUIReviewScenario(ScreenshotScenario{u"overview-earning"_s,
                                                       ScreenshotScenario::Surface::dashboard(DashPage::overview),
                                                       {}, [](AppModel& a) { a.setStatusSub(u"Shown"_s); }},
                                    false);
        else
            m.legalModel().applyStatus(reviewDue());
        // Brings the status text up to date with the review or the scenario before it is kept as
        // the baseline for the last comparison.
        m.refreshLocalState();
        const QString shown = m.statusSub();
        QVERIFY(!m.isPauseActionEnabled());

        m.togglePause();
        m.pauseIndefinitely();
        QVERIFY(!p.pause().isManuallyPaused());
        QVERIFY(p.client.kinds.isEmpty());

        m.handleNotificationPauseAction(u"pause-1h"_s);
        QVERIFY(p.pause().isManuallyPaused());
        QCOMPARE(p.s.gate.pauseReasons(), QStringList{u"manual timed pause"_s});
        // The resume action is unavailable although a pause is held, so the resume button does
        // nothing here and the pause lasts until its timer ends it.
        QVERIFY(!m.isResumeActionAvailable());
        m.handleNotificationPauseAction(u"resume-now"_s);
        QVERIFY(p.pause().isManuallyPaused());

        p.s.clock.advance(3600s);
        QTRY_VERIFY(!p.pause().isManuallyPaused());
        QVERIFY(p.s.gate.pauseReasons().isEmpty());
        QVERIFY(!p.storedEnd());
        // Recomputes the status after the pause has ended; without this, an unchanged text could
        // merely be one that had not been refreshed.
        m.refreshLocalState();
        QCOMPARE(m.statusSub(), shown);
    }

    // Relaunches twice over the same defaults: once with time left on the pause, once after its
    // end.
    void restoreAtLaunch()
    {
        Paused p;
        const QDateTime end = p.s.clock.now().addSecs(7200);
        p.model().pauseUntil(end);
        // Quits without resuming, so the stored end stays. The gate entry goes on a later turn,
        // and waiting for that ensures that the entry seen after the relaunch comes from the
        // restore.
        p.e.reset();
        QTRY_VERIFY(p.s.gate.pauseReasons().isEmpty());

        // Started again before the end: paused until it, without an analytics event.
        p.s.clock.setNow(end.addSecs(-3600));
        p.open();
        p.model().restoreTimedPauseStateAtLaunch();
        QVERIFY(p.pause().isManuallyPaused());
        QCOMPARE(p.pause().pausedUntil(), end);
        QCOMPARE(p.s.gate.pauseReasons(), QStringList{u"manual timed pause"_s});
        QCOMPARE(p.client.kinds, QStringList{u"timed"_s});
        p.s.clock.advance(3600s);
        QTRY_VERIFY(!p.pause().isManuallyPaused());

        // Started after the end: running, the end forgotten and the reminder removed.
        p.model().pauseUntil(p.s.clock.now().addSecs(60));
        p.e.reset();
        QTRY_VERIFY(p.s.gate.pauseReasons().isEmpty());
        // The pause was for 60 seconds and 120 have gone by, so the stored end is a minute in the
        // past at the relaunch.
        p.s.clock.setNow(p.s.clock.now().addSecs(120));
        p.open();
        p.s.center->removed.clear();
        p.model().restoreTimedPauseStateAtLaunch();
        QVERIFY(!p.pause().isManuallyPaused());
        QVERIFY(!p.storedEnd());
        QVERIFY(p.s.gate.pauseReasons().isEmpty());
        QCOMPARE(p.s.center->removed, QStringList{u"paused-reminder"_s});
    }

    // The reminder reaches a desktop notification server on a private bus; its buttons come back through
    // the centre's action signal unchanged.
    void reminderButtonsOnAPrivateBus()
    {
        // Declared first and so destroyed last: the server and the centre below both use
        // connections to this bus.
        test::DBusSession bus;
        QVERIFY2(bus.isRunning(), qPrintable(bus.error()));
        test::FakeNotificationServer server(bus.connection(u"server"_s));
        QVERIFY(server.isRegistered());
        test::ModelSurroundings s;
        // The centre runs on the test clock and in UTC, and keeps its schedule inside this test's
        // own data directory.
        auto center = std::make_shared<SystemNotificationCenter>(
            bus.connection(u"client"_s),
            NotificationScheduler::Options{&s.clock, m_env->dataHome() + u"/scheduled.json"_s, [] { return QTimeZone::UTC; }});
        // Takes the place of the bridge in s through the options hook below. It is declared before
        // the model, which holds a pointer to it.
        NotificationBridge notifications(center, *s.defaults, s.eventLog, &s.clock);
        test::EnrolledModel e(s, true, [&](AppModel::Options& o) { o.notifications = &notifications; });
        AppModel& m = *e.model;
        connect(center.get(), &SystemNotificationCenter::actionInvoked, &m,
                [&m](const QString&, const QString& action) { m.handleNotificationPauseAction(action); });

        m.togglePause();
        // Waits on this local bridge. The reminder has to be scheduled before the clock jumps, or
        // its delay could be counted from the later time.
        QVERIFY(QTest::qWaitFor([&] { return notifications.isIdle(); }, 10000));
        s.clock.advance(std::chrono::seconds(NotificationBridge::pausedReminderInterval));
        QTRY_COMPARE(server.notifications().size(), 1);
        const auto reminder = server.notifications().front();
        QCOMPARE(reminder.summary, u"Mirvo is paused"_s);

        const QDateTime clicked = s.clock.now();
        server.invokeAction(reminder.id, u"pause-4h"_s);
        // The click turns the open-ended pause into a timed one ending 14400 seconds after it. The
        // gate entry keeps the reason it was made with, "manual pause", because the same pause
        // goes on.
        QTRY_COMPARE(m.pauseControl().pausedUntil(), std::optional(clicked.addSecs(14400)));
        QCOMPARE(s.gate.pauseReasons(), QStringList{u"manual pause"_s});

        server.invokeAction(reminder.id, u"resume-now"_s);
        QTRY_VERIFY(!m.pauseControl().isManuallyPaused());
        QVERIFY(s.gate.pauseReasons().isEmpty());
        QVERIFY(!m.pauseControl().pausedUntil());
    }

    // The action needs a status of scheduled and no pause, so it is tried while the schedule is
    // on, while it is off, and while it is off with a pause held.
    void runOutsideTheSchedule()
    {
        Paused p;
        AppModel& m = p.model();
        QVERIFY(!m.isRunOutsideScheduleActionAvailable());
        m.runOutsideScheduleNow();
        QCOMPARE(p.runNow, 0);

        p.s.gate.setScheduledOn(false, u"schedule off"_s);
        m.refreshStatus(true);
        QCOMPARE(m.status(), WorkerStatus::scheduled);
        QVERIFY(m.isRunOutsideScheduleActionAvailable());
        int given = 0;
        m.runOutsideScheduleNow([&] { ++given; });
        QCOMPARE(p.runNow, 1);
        QCOMPARE(given, 1);
        // The request goes out through its own callback and not as a worker start. The stage
        // changes at once, although the handler here merely counts and the gate's schedule is
        // still off.
        QCOMPARE(p.starts, 0);
        QCOMPARE(m.statusStage(), PopoverStage::lookingForWork);

        // The run moved the status on, so it is put back by hand; what then blocks the action is
        // the pause.
        m.setStatus(WorkerStatus::scheduled);
        m.togglePause();
        QVERIFY(!m.isRunOutsideScheduleActionAvailable());
        m.runOutsideScheduleNow();
        QCOMPARE(p.runNow, 1);
    }

    void dailySummary()
    {
        {
            Paused p;
            presentation::EarningsModel& earnings = p.model().earningsModel();
            earnings.setTodayEarnings(4.82);
            // 217 minutes are 3 * 60 + 37, shown as 3h 37m.
            earnings.setActiveMinutesToday(217);
            earnings.setJobsCompletedToday(14);
            p.model().refreshNotificationSchedules();
            QVERIFY(p.settle());
            const auto summaries = p.s.center->withPrefix(u"daily-summary"_s);
            QCOMPARE(summaries.size(), 1);
            QCOMPARE(summaries.front().body, u"$4.82 \u00B7 3h 37m \u00B7 14 jobs"_s);
        }
        {
            test::ModelSurroundings s;
            // A model on dummy data schedules no summary and also removes one that may be left
            // from before. The wait for the idle bridge keeps the check for absence from passing
            // too early.
            AppModel demo(s.gate, s.sampler, s.options(DataMode::dummy));
            demo.refreshNotificationSchedules();
            QVERIFY(QTest::qWaitFor([&] { return s.notifications.isIdle(); }, 10000));
            QVERIFY(s.center->withPrefix(u"daily-summary"_s).isEmpty());
            QVERIFY(s.center->removed.contains(u"daily-summary"_s));
        }
    }

    // A demo pause is the flag alone.
    void demoPausesHoldNoGateEntry()
    {
        test::ModelSurroundings s;
        AppModel demo(s.gate, s.sampler, s.options(DataMode::dummy));
        demo.pauseIndefinitely();
        QVERIFY(demo.pauseControl().isManuallyPaused());
        demo.togglePause();
        // The toggle has just ended the first pause, so this starts a new one. Its end is taken
        // from the model's own date, which keeps it in the future whatever clock the demo runs on.
        demo.pauseUntil(demo.currentDate().addSecs(600));
        QVERIFY(demo.pauseControl().isManuallyPaused());
        QVERIFY(s.gate.pauseReasons().isEmpty());
        QVERIFY(s.center->withPrefix(u"paused-reminder"_s).isEmpty());
    }
};

} // namespace

MIRVO_TEST_MAIN(PauseTest)
#include "tst_pause.moc"
