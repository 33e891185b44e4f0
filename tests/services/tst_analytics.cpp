// The analytics gate over a recording client, and our batching client against the test coordinator's
// capture route on a manual clock.

#include "ManualClock.h"
#include "ServicesTestSupport.h"
#include "TelemetryProtocol.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "config/UserDefaults.h"
#include "services/PostHogCaptureClient.h"
#include "services/ProductAnalytics.h"
#include "services/TelemetryManager.h"

#include <QJsonArray>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using worker::WorkerStopReason;

namespace MIRVO_TEST_UNIT {

// One recorded call. What "name" holds depends on the kind: the host for setup, the id for
// identify, the event for capture, and nothing for opting in or out.
struct Call {
    QString what;
    QString name;
    QJsonObject properties;
};

// Records calls in order and filters nothing, not even after optOut(). An event missing from the
// list was therefore stopped by the gate, not by the client.
struct RecordingClient final : ProductAnalyticsClient {
    std::vector<Call> calls;
    void setup(const ProductAnalyticsClientConfiguration& c) override
    {
        // Keeps the flush size and the token as properties, so that tests can check what the gate
        // passed on.
        calls.push_back({u"setup"_s, c.host, {{u"flushAt"_s, c.flushAt}, {u"token"_s, c.projectToken}}});
    }
    void identify(const QString& id, const QJsonObject& p) override { calls.push_back({u"identify"_s, id, p}); }
    void capture(const QString& e, const QJsonObject& p) override { calls.push_back({u"capture"_s, e, p}); }
    void optIn() override { calls.push_back({u"optIn"_s, {}, {}}); }
    void optOut() override { calls.push_back({u"optOut"_s, {}, {}}); }
    // Only the kinds of call, in order, so a test can compare the whole sequence at once.
    QStringList kinds() const
    {
        QStringList out;
        for (const Call& c : calls)
            out << c.what;
        return out;
    }
};

// The cohort is sent as "pilot-25", which is the text the tests below look for.
const PostHogAnalyticsConfiguration config{u"phc_project"_s, u"https://a.example"_s, PostHogAnalyticsCohort::pilot25};

// Member order matters: telemetry is built on defaults, and analytics on client and telemetry.
// Members are built from top to bottom and destroyed in reverse, so each outlives what refers to
// it.
struct Gate {
    TestEnvironment env;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    TelemetryManager telemetry{*defaults};
    RecordingClient client;
    PostHogAnalytics analytics{client, telemetry};

    // Changes only the stored switch. The gate acts on the change when a test calls
    // applyTelemetryPreference() or configureIfAvailable() afterwards.
    void setTelemetry(bool on) { defaults->setBool(TelemetryManager::enabledKey, on); }
};

class AnalyticsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows fix how text is matched: outer white space and case don't matter, and an underscore
    // stands for a hyphen. " INTERNAL_TEV " is thus read like "internal-tev".
    void cohort_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<PostHogAnalyticsCohort>("expected");
        QTest::newRow("exact") << std::optional(u"friends"_s) << PostHogAnalyticsCohort::friends;
        QTest::newRow("spaces and case") << std::optional(u"  Internal-RUK\n"_s) << PostHogAnalyticsCohort::internalRuk;
        QTest::newRow("underscore") << std::optional(u"pilot_25"_s) << PostHogAnalyticsCohort::pilot25;
        QTest::newRow("both") << std::optional(u" INTERNAL_TEV "_s) << PostHogAnalyticsCohort::internalTev;
        // A near miss is not rounded to the closest cohort; it becomes unknown, like empty or
        // absent text.
        QTest::newRow("other") << std::optional(u"pilot-26"_s) << PostHogAnalyticsCohort::unknown;
        QTest::newRow("empty") << std::optional(QString()) << PostHogAnalyticsCohort::unknown;
        QTest::newRow("none") << std::optional<QString>() << PostHogAnalyticsCohort::unknown;
    }
    void cohort()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(PostHogAnalyticsCohort, expected);
        QCOMPARE(parsePostHogAnalyticsCohort(text), expected);
    }

    void configurationSources()
    {
        // Environment first, then the build's keys; blank counts as missing.
        const auto both = PostHogAnalyticsConfiguration::load(
            {{u"MIRVO_POSTHOG_PROJECT_TOKEN"_s, u"   "_s}, {u"MIRVO_POSTHOG_COHORT"_s, u"Friends"_s}},
            {{u"MirvoPostHogProjectToken"_s, u" phc_build "_s}, {u"MirvoPostHogHost"_s, u"https://eu.example"_s}});
        // Each field is chosen by itself. The token of three spaces in the environment is passed
        // over for the build's, which comes back trimmed; the cohort is from the environment and
        // the host from the build.
        QCOMPARE(both, (PostHogAnalyticsConfiguration{u"phc_build"_s, u"https://eu.example"_s,
                                                      PostHogAnalyticsCohort::friends}));
        // A token alone is enough: the host falls back to the default and the cohort to unknown.
        const auto envOnly = PostHogAnalyticsConfiguration::load({{u"MIRVO_POSTHOG_PROJECT_TOKEN"_s, u"phc_env"_s}}, {});
        QCOMPARE(envOnly->host, QString(PostHogAnalyticsConfiguration::defaultHost));
        QCOMPARE(envOnly->cohort, PostHogAnalyticsCohort::unknown);
        // The token is the one required field. A host without a token gives no configuration at
        // all.
        QCOMPARE(PostHogAnalyticsConfiguration::load({{u"MIRVO_POSTHOG_HOST"_s, u"https://x"_s}},
                                                     {{u"MirvoPostHogProjectToken"_s, QString()}}),
                 std::nullopt);
        // No token is built in.
        QCOMPARE(PostHogAnalyticsConfiguration::load({}, buildInfoKeys()), std::nullopt);
    }

    // With no configuration, neither switching on nor switching off reaches the client, so there
    // is not even an optOut to record.
    void noTokenSendsNothing()
    {
        Gate g;
        g.analytics.configureIfAvailable(std::nullopt);
        g.analytics.capture(PostHogProductAnalyticsEvent::appLaunched(DataMode::real));
        g.analytics.identifyInstall(u"x"_s);
        g.analytics.applyTelemetryPreference(true, std::nullopt);
        g.analytics.applyTelemetryPreference(false, std::nullopt);
        QVERIFY(!g.analytics.isConfigured());
        QVERIFY(g.client.calls.empty());
    }

    void offAtLaunchThenOn()
    {
        Gate g;
        g.setTelemetry(false);
        // With the switch off at launch the client is not even set up, so there is nothing for the
        // capture below to go to.
        g.analytics.configureIfAvailable(config);
        g.analytics.capture(PostHogProductAnalyticsEvent::appLaunched(DataMode::real));
        QVERIFY(g.client.calls.empty());

        g.setTelemetry(true);
        g.analytics.applyTelemetryPreference(true, config);
        // Exactly three calls: the event captured while off was dropped, not saved for later. The
        // client is opted in only after it is set up and identified.
        QCOMPARE(g.client.kinds(), QStringList({u"setup"_s, u"identify"_s, u"optIn"_s}));
        // The batch size that clientSendsBatchesOfTen() relies on.
        QCOMPARE(g.client.calls[0].properties.value("flushAt"_L1).toInt(), 10);
        QCOMPARE(g.client.calls[1].name, g.telemetry.installID());
        QCOMPARE(g.client.calls[1].properties, (QJsonObject{{u"cohort"_s, u"pilot-25"_s}}));
    }

    void offWhenConfigured()
    {
        Gate g;
        // The switch was never set here, and setup and identify still follow, so telemetry counts
        // as on by default.
        g.analytics.configureIfAvailable(config);
        g.setTelemetry(false);
        g.analytics.applyTelemetryPreference(false, config);
        // The gate must swallow this event and the identify below it, since the recording client
        // would have listed them.
        g.analytics.capture(PostHogProductAnalyticsEvent::pauseUsed(PauseKind::timed));
        g.analytics.identifyInstall(u"x"_s);
        // A later launch-time configure with the switch off opts out again and stays configured.
        g.analytics.configureIfAvailable(config);
        QVERIFY(g.analytics.isConfigured());
        // The first optOut comes from the changed preference and the second from the repeated
        // configure, which adds no further setup or identify.
        QCOMPARE(g.client.kinds(), QStringList({u"setup"_s, u"identify"_s, u"optOut"_s, u"optOut"_s}));

        g.setTelemetry(true);
        g.analytics.applyTelemetryPreference(true, config);  // no second setup
        g.analytics.capture(PostHogProductAnalyticsEvent::pauseUsed(PauseKind::timed));
        // The client was set up before, so switching on again needs only optIn, and events flow
        // from then on.
        QCOMPARE(g.client.kinds(),
                 QStringList({u"setup"_s, u"identify"_s, u"optOut"_s, u"optOut"_s, u"optIn"_s, u"capture"_s}));
        QCOMPARE(g.client.calls.back().properties.value("kind"_L1).toString(), u"timed"_s);
    }

    void baseThenOwnThenCohort()
    {
        Gate g;
        g.analytics.configureIfAvailable(config);
        // Three layers are merged, later ones winning: base properties, the event's own, then the
        // cohort. "arch" tests the first step and "cohort" the second.
        g.analytics.capture(PostHogProductAnalyticsEvent::make(
            "probe"_L1, {{u"arch"_s, u"own-arch"_s}, {u"cohort"_s, u"own-cohort"_s}, {u"extra"_s, 1}}));
        const QJsonObject p = g.client.calls.back().properties;
        QCOMPARE(p.value("arch"_L1).toString(), u"own-arch"_s);       // own over base
        QCOMPARE(p.value("cohort"_L1).toString(), u"pilot-25"_s);     // cohort over own
        // A base property that the event does not name comes through unchanged.
        QCOMPARE(p.value("app_version"_L1), PostHogProductAnalyticsEvent::baseProperties().value("app_version"_L1));
        QVERIFY(p.contains("os_version"_L1) && p.contains("build"_L1));

        // The event builders need no client, so their names and properties are checked directly.
        const auto ended = PostHogProductAnalyticsEvent::workerSessionEnded(WorkerStopReason::killSwitch, 12.5,
                                                                            DataMode::real);
        QCOMPARE(ended.name, u"mirvo_worker_session_ended"_s);
        QCOMPARE(ended.properties.value("reason"_L1).toString(), u"kill_switch"_s);
        QCOMPARE(ended.properties.value("duration_seconds"_L1).toDouble(), 12.5);
        QCOMPARE(PostHogProductAnalyticsEvent::workerStarted(ChipTier::t3, DataMode::dummy).properties.value("chip_tier"_L1),
                 QJsonValue(u"t3"_s));
    }

    void demoPropertiesAreFiltered()
    {
        Gate g;
        g.analytics.configureIfAvailable(config);
        // Only demo_kind survives. The entry point is 65 characters long, the completion result
        // holds a mail address, and "email" is not an accepted key.
        g.analytics.capture(PostHogProductAnalyticsEvent::demoStarted({{u"demo_kind"_s, u"earning_loop"_s},
                                                                       {u"entry_point"_s, QString(65, u'x')},
                                                                       {u"completion_result"_s, u"me@example.com"_s},
                                                                       {u"email"_s, u"x"_s}}));
        // The whole object is compared, so a refused property must be absent, not sent blank or
        // shortened.
        QJsonObject expected = PostHogProductAnalyticsEvent::baseProperties();
        expected.insert(u"demo_kind"_s, u"earning_loop"_s);
        expected.insert(u"cohort"_s, u"pilot-25"_s);
        QCOMPARE(g.client.calls.back().name, u"demo_started"_s);
        QCOMPARE(g.client.calls.back().properties, expected);
        // The other side of the limit: 64 characters pass where 65 were dropped above.
        QCOMPARE(PostHogProductAnalyticsEvent::privacySafeDemoProperties({{u"entry_point"_s, QString(64, u'y')}}).size(), 1);
    }

    void workerSessions()
    {
        Gate g;
        g.analytics.configureIfAvailable(config);
        // Drops the setup and identify calls, leaving only what the tracker sends.
        g.client.calls.clear();
        WorkerSessionTelemetryTracker tracker;
        const QDateTime t0(QDate(2026, 1, 5), QTime(12, 0), QTimeZone::UTC);

        tracker.recordStart(g.analytics, ChipTier::t2, DataMode::real, t0);
        // An open session gives two events: the stop with its reason, then the end with its
        // length, here 90 seconds.
        tracker.recordStop(g.analytics, WorkerStopReason::manual, DataMode::real, t0.addSecs(90));
        // The session was closed by the stop before, so the reason is still sent but no length.
        tracker.recordStop(g.analytics, WorkerStopReason::appQuit, DataMode::real, t0.addSecs(95));  // no session
        tracker.recordStart(g.analytics, ChipTier::t2, DataMode::real, t0.addSecs(500));
        // The clock seems to have run backwards: the start is at t0 + 500 s and the stop at t0.
        // The length of -500 s is reported as 0.
        tracker.recordStop(g.analytics, WorkerStopReason::signOut, DataMode::real, t0);  // start in the future
        tracker.recordStart(g.analytics, ChipTier::t2, DataMode::dummy, t0);
        // A stop in dummy mode sends nothing and leaves the session open, which the last check of
        // this test confirms.
        tracker.recordStop(g.analytics, WorkerStopReason::manual, DataMode::dummy, t0);  // demo: nothing, kept

        // Turns each call into "name value", where the value is the length if there is one, else
        // the reason. Starts have neither, hence the trailing space in their expected text.
        QStringList seen;
        for (const Call& c : g.client.calls)
            seen << c.name + u' '
                        + (c.properties.contains("duration_seconds"_L1)
                               ? QString::number(c.properties.value("duration_seconds"_L1).toDouble())
                               : c.properties.value("reason"_L1).toString());
        // Eight events from seven calls: two of the stops send a pair and the dummy one sends
        // none.
        QCOMPARE(seen, QStringList({u"mirvo_worker_started "_s, u"mirvo_worker_stopped manual"_s,
                                    u"mirvo_worker_session_ended 90"_s, u"mirvo_worker_stopped app_quit"_s,
                                    u"mirvo_worker_started "_s, u"mirvo_worker_stopped sign_out"_s,
                                    u"mirvo_worker_session_ended 0"_s, u"mirvo_worker_started "_s}));
        QVERIFY(tracker.startedAt.has_value());
    }

    void clientSendsBatchesOfTen()
    {
        TestEnvironment env;
        TestCoordinator coordinator;
        auto& service = TelemetryProtocol::install(coordinator);
        ManualClock clock;
        auto defaults = UserDefaults::inMemory();
        TelemetryManager telemetry(*defaults);
        PostHogCaptureClient client({&clock, defaults.get(), 60s});
        PostHogAnalytics analytics(client, telemetry);
        analytics.configureIfAvailable(
            PostHogAnalyticsConfiguration{u"phc_key"_s, coordinator.baseUrl().toString(), PostHogAnalyticsCohort::friends});

        // The identify and eight events wait; the ninth event makes ten and sends them.
        for (int i = 1; i <= 8; ++i)
            analytics.capture(PostHogProductAnalyticsEvent::make("step"_L1, {{u"n"_s, i}}));
        // One short of the flush size of 10, so nothing has been sent yet.
        QCOMPARE(client.queuedCount(), 9);
        analytics.capture(PostHogProductAnalyticsEvent::make("step"_L1, {{u"n"_s, 9}}));
        // Empty straight after the capture, before the coordinator is known to have received
        // anything: a batch leaves the queue when its sending starts.
        QCOMPARE(client.queuedCount(), 0);
        QVERIFY(coordinator.waitForRequests(QString::fromLatin1(TelemetryProtocol::batchPath), 1, 60s));
        QTRY_COMPARE_WITH_TIMEOUT(service.events().size(), std::size_t(10), 60s);
        QCOMPARE(service.batches(), 1);
        // Events arrive in the order they were queued, so the identify is first and the ninth step
        // last.
        const QJsonObject identify = service.events().front();
        QCOMPARE(identify.value("event"_L1).toString(), u"$identify"_s);
        QCOMPARE(identify.value("api_key"_L1).toString(), u"phc_key"_s);
        QCOMPARE(identify.value("distinct_id"_L1).toString(), telemetry.installID());
        // The cohort of an identify is nested under "$set", while ordinary events carry it
        // directly in their properties.
        QCOMPARE(identify.value("properties"_L1)["$set"_L1].toObject(), (QJsonObject{{u"cohort"_s, u"friends"_s}}));
        const QJsonObject last = service.events().back();
        QCOMPARE(last.value("event"_L1).toString(), u"step"_s);
        QCOMPARE(last.value("distinct_id"_L1).toString(), telemetry.installID());
        QCOMPARE(last.value("properties"_L1)["n"_L1].toInt(), 9);
        QCOMPARE(last.value("properties"_L1)["cohort"_L1].toString(), u"friends"_s);
        // The time comes from the manual clock, not the system's, so it can be compared exactly.
        QCOMPARE(last.value("timestamp"_L1).toString(), u"2026-01-05T12:00:00.000Z"_s);

        // A lone event goes out with the 30 s timer.
        analytics.capture(PostHogProductAnalyticsEvent::make("late"_L1, {}));
        QCOMPARE(client.queuedCount(), 1);
        // Manual time stands still until it is advanced, so the timer cannot fire early and spoil
        // the count above.
        clock.advance(30s);
        QTRY_COMPARE_WITH_TIMEOUT(service.events().size(), std::size_t(11), 60s);

        // At quit, what waits is flushed.
        analytics.capture(PostHogProductAnalyticsEvent::make("at-quit"_L1, {}));
        // Runs until the flush is over, so the counts below can be compared at once, without
        // polling. The three batches are the ten, the late event and this one.
        run(client.flush());
        QCOMPARE(service.events().size(), std::size_t(12));
        QCOMPARE(service.batches(), 3);

        // A failed batch stays queued for the next try.
        coordinator.script(QString::fromLatin1(TelemetryProtocol::batchPath), Script::status(503));
        // The scripted 503 meets the first flush, which leaves the event queued. The second flush
        // gets a normal answer and delivers it.
        analytics.capture(PostHogProductAnalyticsEvent::make("retry"_L1, {}));
        run(client.flush());
        QCOMPARE(client.queuedCount(), 1);
        run(client.flush());
        QCOMPARE(client.queuedCount(), 0);
        QCOMPARE(service.events().back().value("event"_L1).toString(), u"retry"_s);

        // Opting out drops what waits and is kept for the next launch.
        analytics.capture(PostHogProductAnalyticsEvent::make("dropped"_L1, {}));
        defaults->setBool(TelemetryManager::enabledKey, false);
        // No configuration is passed, yet the opt-out still reaches the client, because it was
        // configured earlier.
        analytics.applyTelemetryPreference(false, std::nullopt);
        QCOMPARE(client.queuedCount(), 0);
        // Goes round the gate to show that the client itself refuses events once opted out.
        client.capture(u"direct"_s, {});
        QCOMPARE(client.queuedCount(), 0);
        // A new client over the same defaults starts opted out, so the choice is stored there and
        // not just held in memory.
        QVERIFY(PostHogCaptureClient({&clock, defaults.get(), std::nullopt}).isOptedOut());
        // Goes well past the 30 s timer, then lets the event loop run, so that a stray request
        // would have its chance to show up.
        clock.advance(60s);
        QTest::qWait(20);
        // 13 = 10 in the first batch + late + at-quit + retry. Neither "dropped" nor "direct" is
        // among them.
        QCOMPARE(service.events().size(), std::size_t(13));
    }

    void keyGoesOnlyToSafeHosts()
    {
        TestCoordinator coordinator;
        ManualClock clock;
        PostHogCaptureClient client({&clock, nullptr, 60s});
        // A plain http host. With a flush size of 1 the capture is already a full batch, so both
        // it and the explicit flush are occasions to send, and the event must stay queued through
        // both.
        client.setup({u"phc_key"_s, u"http://192.0.2.1:9"_s, 1});
        client.capture(u"e"_s, {});
        run(client.flush());
        QCOMPARE(client.queuedCount(), 1);  // kept, never sent
        QVERIFY(coordinator.requests().empty());
    }
};

} // namespace

// The .moc include comes last because it needs the full definition of the class above.
MIRVO_TEST_MAIN(AnalyticsTest)
#include "tst_analytics.moc"
