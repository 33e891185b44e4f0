// The launch sequence per mode, the request callbacks and queue hooks it installs, the menu,
// notification and setup actions, and termination; on fakes of the surfaces still to come, a manual
// clock and a private home.

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "appstate/ScreenshotScenario.h"
#include "config/AppSettings.h"
#include "modelstore/ModelCatalog.h"
#include "sensing/IdleEligibilityMonitor.h"
#include "sensing/MeetingDetector.h"
#include "sensing/PauseControlModel.h"
#include "sensing/WorkerConfigIdleSettings.h"
#include "services/TelemetryManager.h"
#include "shell/AppDelegate.h"
#include "shell/ShellSurfaces.h"

#include <QFile>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace mirvo::shell;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Phase = ModelDownloadProgress::Phase;

// The record shared by the fakes and the launch seams. It lives in Shell and not in the fakes, so
// counts and callbacks stay readable after the delegate has dropped a window.
struct Surfaces {
    int dashboardShows = 0;
    int dashboardCloses = 0;
    int popovers = 0;
    // An input, unlike the counters around it: tests set it to false to act as a desktop without a
    // tray host.
    bool trayShown = true;
    QList<std::pair<bool, OnboardingStep>> setupWindows;
    // Kept apart from the setup window, so a test can call either callback after the window is
    // gone, as setupClosedBeforeFinishing does.
    std::function<void()> finishSetup;
    std::function<void()> closeSetup;
    // Holds each value passed to the taskbar seam in order, so a test can check the one set at
    // launch, the one set by setup and the latest.
    QList<bool> taskbar;
    QStringList copied;
    int captures = 0;
};

class FakeDashboard final : public DashboardWindow {
public:
    explicit FakeDashboard(Surfaces& s) : m_s(s) {}
    void show() override { ++m_s.dashboardShows; }
    // Stays false even after show(), so the tests judge the dashboard by its counters and not by
    // its visibility.
    bool isVisible() const override { return false; }
    void closeWindow() override { ++m_s.dashboardCloses; }

private:
    Surfaces& m_s;
};

class FakeStatusItem final : public StatusItem {
public:
    explicit FakeStatusItem(Surfaces& s) : m_s(s) {}
    bool isShown() const override { return m_s.trayShown; }
    void presentPopover() override { ++m_s.popovers; }

private:
    Surfaces& m_s;
};

// Carries no state and no callbacks. The makeSetupWindow seam stores the finish and close
// callbacks in Surfaces, and the tests call them from there.
class FakeSetupWindow final : public SetupWindow {
public:
    void show() override {}
    bool isVisible() const override { return true; }
};

// Each value sets the data source, the enrolment and the fixtures together. The capture mode also
// runs on demo data, with a screenshot seam added.
enum class Mode { real, realNotEnrolled, realFixtures, demo, demoFixtures, capture };

// A delegate launched on fakes: the state model without background loops, a quiet sampler, idle and
// meeting monitors on fixed probes, telemetry off, an empty catalogue.
struct Shell {
    // Declared ahead of the delegate, which is given raw pointers to the defaults, config store
    // and clock in here and must not outlive them.
    std::unique_ptr<test::ModelSurroundings> s = std::make_unique<test::ModelSurroundings>();
    Surfaces surfaces;
    ModelCatalog catalog;
    // The delegate reads this and the token through callbacks, so a test can change either one
    // after the launch and the next query sees the new value.
    std::optional<WorkerConfig> config = WorkerConfig{u"https://127.0.0.1:9"_s, u"wk_local"_s, std::nullopt};
    std::optional<QString> token = u"token"_s;
    std::unique_ptr<TelemetryManager> telemetry;
    std::unique_ptr<AppDelegate> delegate;
    // The order counts, as the fixture cycle is an index into this list: "dashboard-overview" sits
    // at 0-based index 1 and "onboarding-schedule" follows at 2.
    QStringList fixtureIDs{u"popover-earning"_s, u"dashboard-overview"_s, u"onboarding-schedule"_s};

    // Runs the whole launch, so a test gets a delegate that has already started. Options go in at
    // construction, seams after that, and finishLaunching() comes last because it uses both.
    explicit Shell(Mode mode)
    {
        const bool demo = mode == Mode::demo || mode == Mode::demoFixtures || mode == Mode::capture;
        const bool fixtures = mode == Mode::realFixtures || mode == Mode::demoFixtures;
        // Clears both parts of the enrolment, so neither a configuration nor a token can make the
        // delegate count as enrolled.
        if (mode == Mode::realNotEnrolled) {
            config.reset();
            token.reset();
        }
        // Written before the manager is built over these defaults, so it finds telemetry switched
        // off from the beginning.
        s->defaults->setBool(TelemetryManager::enabledKey, false);
        telemetry = std::make_unique<TelemetryManager>(*s->defaults);

        AppDelegate::Options o;
        o.arguments = QStringList{u"mirvo"_s};
        if (demo)
            o.arguments->append(u"--data-mode=dummy"_s);
        // An empty environment in place of the process's own, so variables set on the machine
        // running the tests cannot change the launch mode.
        o.environment = Environment{};
        o.demoPolicy = DemoScaffoldingPolicy{true};
        o.defaults = s->defaults.get();
        o.configStore = &s->config;
        o.clock = &s->clock;
        o.catalog = &catalog;
        // Follows the home directory, which is why the test environment has to exist before a
        // Shell is made.
        o.modelRootDirectory = QDir::homePath() + u"/models"_s;
        o.applicationSupportDirectory = QDir::homePath() + u"/data"_s;
        o.loadConfig = [this] { return config; };
        o.workerToken = [this](const QString&, const QString&) { return token; };
        if (fixtures)
            o.designFixtures = DesignFixtures{true, u"dashboard-overview"_s};
        delegate = std::make_unique<AppDelegate>(std::move(o));

        AppDelegate::LaunchSeams seams;
        seams.telemetry = telemetry.get();
        seams.notificationCenter = s->center;
        seams.makeSampler = [this] {
            return std::make_unique<ResourceSampler>(std::make_unique<test::QuietProbe>(), 4, s->clock);
        };
        seams.makeModel = [this](EligibilityGate& gate, ResourceSampler& sampler, DataMode dataMode) {
            auto options = s->options(dataMode);
            // Without a token there is no coordinator client. The token is looked up on each call,
            // so dropping it later takes effect as well.
            options.coordinatorAPIFactory = [this]() -> std::optional<account::CoordinatorAPI> {
                return token ? test::fixedClient() : std::nullopt;
            };
            return std::make_unique<AppModel>(gate, sampler, std::move(options));
        };
        seams.makeIdleMonitor = [this] {
            auto settings = std::make_shared<WorkerConfigIdleSettings>(s->config);
            // The time probe reads the manual clock, which lets requestCallbacks compare the
            // schedule override with now plus exactly 3600 seconds.
            IdleEligibilityMonitor::Probes probes{[](const QDateTime&) { return true; }, [] { return std::optional(600.0); },
                                                  [] { return true; }, [this] { return s->clock.now(); }, {}};
            // Dereferences delegate, which works because this seam runs during finishLaunching(),
            // after the constructor above has set the member. The meeting detector relies on the
            // same order.
            return std::make_unique<IdleEligibilityMonitor>(*delegate->eligibilityGate, settings, probes, *s->defaults,
                                                            nullptr, s->clock);
        };
        seams.makeMeetingDetector = [this] {
            return std::make_unique<MeetingDetector>(
                *delegate->eligibilityGate, [] { return true; }, [] { return false; },
                [] { return MeetingDetector::Snapshot{}; }, s->clock);
        };
        seams.makeDashboard = [this](AppModel&) { return std::make_unique<FakeDashboard>(surfaces); };
        seams.makeStatusItem = [this](AppModel&, DashboardWindow*) { return std::make_unique<FakeStatusItem>(surfaces); };
        seams.makeSetupWindow = [this](bool replay, OnboardingStep step, std::function<void()> onFinish,
                                       std::function<void()> onClose) {
            // Records whether the window is a replay and which step it opens on. Each new window
            // also replaces the stored callbacks, so finishSetup and closeSetup belong to the
            // latest one.
            surfaces.setupWindows.append({replay, step});
            surfaces.finishSetup = std::move(onFinish);
            surfaces.closeSetup = std::move(onClose);
            return std::make_unique<FakeSetupWindow>();
        };
        // Knows two of the three identifiers in fixtureIDs. "popover-earning" yields nothing, so
        // the tests do not cycle onto it.
        seams.scenarioNamed = [](const QString& id) -> std::optional<ScreenshotScenario> {
            if (id == "dashboard-overview"_L1)
                return ScreenshotScenario{id, ScreenshotScenario::Surface::dashboard(DashPage::overview), {}, {}};
            if (id == "onboarding-schedule"_L1)
                return ScreenshotScenario{id, ScreenshotScenario::Surface::onboarding(OnboardingStep::schedule), {}, {}};
            return std::nullopt;
        };
        seams.designFixtureScenarioIDs = fixtureIDs;
        seams.copyText = [this](const QString& text) { surfaces.copied << text; };
        seams.setShowsTaskbarEntry = [this](bool shown) { surfaces.taskbar << shown; };
        if (mode == Mode::capture)
            seams.screenshotCapture = [this](AppDelegate&) { ++surfaces.captures; };
        // The seams have to be in place before finishLaunching(), which builds the sampler, model,
        // monitors and windows through them.
        delegate->setLaunchSeams(std::move(seams));
        delegate->finishLaunching();
    }
    ~Shell()
    {
        // Stops the running parts while everything they point to still exists, and only then
        // destroys the delegate. The termination test has already made this call itself, so a
        // second one must do no harm.
        delegate->terminateApplication();
        delegate.reset();
    }
    // Valid once the constructor has run, since the model is created during the launch, and until
    // the delegate is destroyed.
    AppModel& model() { return *delegate->model; }
};

class LaunchTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    // Gives each test, and each data row, its own environment, so settings and files written by
    // one cannot reach the next.
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // The expected order of launch steps. With real data, enrolment leads to a refresh, missing
    // enrolment to setup, and active fixtures to the fixture surface. Demo runs leave out
    // telemetry, the model store, monitors and observers, and a capture run has its single step
    // alone.
    void traceByMode_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QStringList>("trace");
        QTest::newRow("real data, enrolled")
            << Mode::real << QStringList{u"notifications"_s, u"telemetry"_s, u"model-store"_s, u"monitors"_s,
                                         u"refresh"_s, u"observers"_s};
        QTest::newRow("real data, not enrolled")
            << Mode::realNotEnrolled << QStringList{u"notifications"_s, u"telemetry"_s, u"model-store"_s,
                                                    u"monitors"_s, u"setup"_s, u"observers"_s};
        QTest::newRow("real data, fixtures active")
            << Mode::realFixtures << QStringList{u"notifications"_s, u"telemetry"_s, u"model-store"_s,
                                                 u"monitors"_s, u"fixture-surface"_s, u"observers"_s};
        QTest::newRow("demo data") << Mode::demo
                                   << QStringList{u"notifications"_s, u"demo-download"_s, u"refresh"_s};
        QTest::newRow("demo data, fixtures active")
            << Mode::demoFixtures << QStringList{u"notifications"_s, u"demo-download"_s, u"fixture-surface"_s};
        QTest::newRow("capture run") << Mode::capture << QStringList{u"screenshot"_s};
    }
    void traceByMode()
    {
        QFETCH(Mode, mode);
        QFETCH(QStringList, trace);
        Shell shell(mode);
        AppDelegate& d = *shell.delegate;
        QCOMPARE(d.launchTrace(), trace);

        const bool real = mode == Mode::real || mode == Mode::realNotEnrolled || mode == Mode::realFixtures;
        // Every mode: sampler, state model, the dashboard's owner and the status item; capture mode holds
        // still, its sampler idle.
        QVERIFY(d.sampler);
        QCOMPARE(d.sampler->isRunning(), mode != Mode::capture);
        QVERIFY(d.model && d.dashboard && d.statusController);
        QCOMPARE(bool(d.notificationBridge), mode != Mode::capture);
        QCOMPARE(bool(d.idleEligibilityMonitor), real);
        QCOMPARE(bool(d.meetingDetector), real);
        // The pointer is tested first because demo and capture runs have no idle monitor. For them
        // the expression is false, which equals real.
        QCOMPARE(d.idleEligibilityMonitor && d.idleEligibilityMonitor->isRunning(), real);
        QCOMPARE(d.modelPrefsObserverToken.has_value(), real);
        QCOMPARE(d.computeBudgetObserverToken.has_value(), real);
        QCOMPARE(d.dummyModelDownloadTask.isRunning(), mode == Mode::demo || mode == Mode::demoFixtures);
        QCOMPARE(d.model->designFixturesActive(), mode == Mode::realFixtures || mode == Mode::demoFixtures);
        QCOMPARE(shell.surfaces.setupWindows.size(), mode == Mode::realNotEnrolled ? 1 : 0);
        // The initial fixture is the dashboard's, and the cycle starts at its place.
        if (mode == Mode::realFixtures || mode == Mode::demoFixtures) {
            QCOMPARE(shell.surfaces.dashboardShows, 1);
            // The start index is the place of "dashboard-overview" in fixtureIDs, so the next
            // cycle step moves to index 2.
            QCOMPARE(d.designFixtureCycleIndex, 1);
        }
        // The capture runs on the next turn, and alone.
        QCOMPARE(shell.surfaces.captures, 0);
        QTRY_COMPARE(shell.surfaces.captures, mode == Mode::capture ? 1 : 0);
        // The first demo refresh loads the demo data once.
        if (mode == Mode::demo)
            QTRY_COMPARE(shell.s->demo.loads, 1);
        else
            QCOMPARE(shell.s->demo.loads, 0);
        // The taskbar entry follows "app.showInDock" (absent: none), setup shows it.
        QCOMPARE(shell.surfaces.taskbar.value(0), false);
        // Setup adds a second entry after the launch's own false, since the setup window needs a
        // taskbar entry whatever the setting says.
        if (mode == Mode::realNotEnrolled)
            QCOMPARE(shell.surfaces.taskbar.value(1), true);
    }

    // Enrolment needs a usable address together with either a token or a completion time. The last
    // row has both of those, but its address lacks a scheme, so it still fails.
    void aCompletedSetupWithoutATokenCountsAsEnrolled_data()
    {
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("enrolled");
        QTest::newRow("token") << false << true << u"https://c.example"_s << true;
        QTest::newRow("completed, no token") << true << false << u"https://c.example"_s << true;
        QTest::newRow("neither") << false << false << u"https://c.example"_s << false;
        QTest::newRow("no usable address") << true << true << u"c.example"_s << false;
    }
    void aCompletedSetupWithoutATokenCountsAsEnrolled()
    {
        QFETCH(bool, completed);
        QFETCH(bool, token);
        QFETCH(QString, url);
        QFETCH(bool, enrolled);
        Shell shell(Mode::demo);
        // Replaced after the launch on purpose: isWorkerEnrolled() asks the callbacks again and
        // does not keep the answer from startup. The third field is the completion time, left
        // empty when setup was not completed.
        shell.config = WorkerConfig{url, u"wk"_s, completed ? std::optional(u"2026-01-01T00:00:00Z"_s) : std::nullopt};
        if (!token)
            shell.token.reset();
        QCOMPARE(shell.delegate->isWorkerEnrolled(), enrolled);
    }

    void requestCallbacks()
    {
        Shell shell(Mode::real);
        AppDelegate& d = *shell.delegate;
        AppModel& model = shell.model();

        // An hour outside the schedule, at once.
        model.requestRunOutsideScheduleNow()();
        // Exact equality holds because the clock is manual and does not move between the request
        // and this check.
        QCOMPARE(d.idleEligibilityMonitor->scheduleOverrideUntil(), shell.s->clock.now().addSecs(3600));

        // Installs: an installed model is not queued; a Whisper install waits while no worker exists.
        const ModelIdentifier whisper = AppDelegate::defaultWhisperIdentifier();
        // Listing Parakeet as installed is enough for the request below to be dropped before it
        // reaches the queue.
        model.setInstalledModelIDs({AppDelegate::parakeetIdentifier()});
        model.requestModelInstall()(AppDelegate::parakeetIdentifier());
        QVERIFY(d.modelDownloadQueue.pending().isEmpty());
        QVERIFY(!d.modelDownloadQueue.active());
        model.requestModelInstall()(whisper);
        model.requestModelInstall()(whisper);
        // Two requests leave one entry: a model that is already waiting is not queued twice. The
        // state model's own list must show the same.
        QCOMPARE(d.modelDownloadQueue.pending(), QList<ModelIdentifier>{whisper});
        QCOMPARE(model.queuedModelInstalls(), QList<ModelIdentifier>{whisper});

        // Removing Parakeet clears only its own progress.
        model.setModelDownloadProgress(ModelDownloadProgress{u"Whisper large-v3-turbo"_s, Phase::downloading(1, 2), {}, {}});
        // The progress on display names Whisper, so removing Parakeet leaves it alone. The second
        // removal, made while the progress names Parakeet, clears it.
        model.requestModelRemove()(AppDelegate::parakeetIdentifier());
        QVERIFY(model.modelDownloadProgress());
        QVERIFY(!model.installedModelIDs().contains(AppDelegate::parakeetIdentifier()));
        model.setModelDownloadProgress(ModelDownloadProgress{u"Parakeet TDT v2"_s, Phase::downloading(1, 2), {}, {}});
        model.requestModelRemove()(AppDelegate::parakeetIdentifier());
        QVERIFY(!model.modelDownloadProgress());
        // A removal drops the queued install.
        model.requestModelRemove()(whisper);
        QVERIFY(d.modelDownloadQueue.pending().isEmpty());
    }

    // The queue counts a download as in flight in the downloading phase alone, even at 0 bytes
    // with an unknown total. A failed or ready entry may still be on display without holding up
    // the next install.
    void downloadInFlight_data()
    {
        QTest::addColumn<std::optional<ModelDownloadProgress>>("progress");
        QTest::addColumn<bool>("inFlight");
        QTest::newRow("none") << std::optional<ModelDownloadProgress>() << false;
        QTest::newRow("downloading") << std::optional(ModelDownloadProgress{u"W"_s, Phase::downloading(0, {}), {}, {}})
                                     << true;
        QTest::newRow("failed") << std::optional(ModelDownloadProgress{u"W"_s, Phase::failed(u"x"_s), {}, {}}) << false;
        QTest::newRow("ready") << std::optional(ModelDownloadProgress{u"W"_s, Phase::ready(), {}, {}}) << false;
    }
    void downloadInFlight()
    {
        QFETCH(std::optional<ModelDownloadProgress>, progress);
        QFETCH(bool, inFlight);
        Shell shell(Mode::real);
        // Sets the progress directly on the state model, which shows that the queue's in-flight
        // hook reads it from there.
        shell.model().setModelDownloadProgress(progress);
        QCOMPARE(shell.delegate->modelDownloadQueue.isDownloadInFlight(), inFlight);
    }

    void demoCallbacks()
    {
        Shell shell(Mode::demo);
        AppDelegate& d = *shell.delegate;
        // No idle monitor: running outside the schedule does nothing.
        shell.model().requestRunOutsideScheduleNow()();
        // A retry restarts the simulated download from 0.
        shell.s->clock.advance(500ms);
        // The first half-second step of the simulated download. Waiting for a value above 0 makes
        // the return to 0 after the retry visible.
        QTRY_COMPARE(shell.model().modelDownloadProgress()->phase.bytes, quint64(14351029));
        // Keeps a copy of the handle, as the retry replaces the delegate's own. The copy still
        // refers to the first run, so its cancellation can be checked afterwards.
        const ShellTask first = d.dummyModelDownloadTask;
        shell.model().requestModelDownloadRetry()();
        // The retry is served on a later turn, so the test waits for a different task before it
        // reads the restarted progress.
        QTRY_VERIFY(!(d.dummyModelDownloadTask == first));
        QCOMPARE(shell.model().modelDownloadProgress()->phase.bytes, quint64(0));
        QVERIFY(first.isCancelled());
    }

    void menuActions()
    {
        Shell notEnrolled(Mode::realNotEnrolled);
        // Without enrolment neither action may open the dashboard, and showPreferences() must not
        // leave a page request behind that would take effect later.
        notEnrolled.delegate->showDashboard();
        notEnrolled.delegate->showPreferences();
        QCOMPARE(notEnrolled.surfaces.dashboardShows, 0);
        QCOMPARE(notEnrolled.model().requestedPage(), std::nullopt);

        Shell shell(Mode::demo);
        QVERIFY(shell.model().isEnrolled());
        // The state model's wish for the dashboard is served on a later turn.
        shell.model().didCompleteOnboarding();
        // Still 0 straight after the call: the wish is only noted here, and the dashboard opens
        // once the event loop runs.
        QCOMPARE(shell.surfaces.dashboardShows, 0);
        QTRY_COMPARE(shell.surfaces.dashboardShows, 1);
        shell.surfaces.dashboardShows = 0;
        // Asks for another page first, so the settings page found afterwards must come from
        // showPreferences() replacing it.
        shell.model().requestPage(DashPage::earnings);
        shell.delegate->showPreferences();
        QCOMPARE(shell.model().requestedPage(), std::optional(DashPage::settings));
        QCOMPARE(shell.surfaces.dashboardShows, 1);
    }

    void notificationActions()
    {
        Shell shell(Mode::demo);
        AppDelegate& d = *shell.delegate;
        // A known entry keeps last() valid on the list and differs from the diagnostics text, so
        // the comparison below passes only if the summary was really copied.
        shell.surfaces.copied << u"earlier"_s;
        d.handleNotificationResponse(u"default"_s);
        d.handleNotificationResponse(u"diagnose"_s);
        // Both responses have been handed in, yet nothing has opened: their work is done on a
        // later turn of the event loop.
        QCOMPARE(shell.surfaces.dashboardShows, 0);
        QTRY_COMPARE(shell.surfaces.dashboardShows, 1);
        QCOMPARE(shell.model().requestedPage(), std::optional(DashPage::settings));
        QCOMPARE(shell.surfaces.copied.last(), shell.model().diagnosticsSummary());

        d.handleNotificationResponse(u"pause-1h"_s);
        // Waits for the pause before asking to resume. Otherwise the final check could pass
        // without a pause ever having started.
        QTRY_VERIFY(shell.model().pauseControl().isManuallyPaused());
        d.handleNotificationResponse(u"resume-now"_s);
        QTRY_VERIFY(!shell.model().pauseControl().isManuallyPaused());
    }

    // The popover needs the menu bar setting and a tray that really shows the item. If either is
    // missing, the dashboard opens instead, provided the taskbar entry is enabled. With both ways
    // hidden, nothing opens.
    void handOffAfterSetup_data()
    {
        QTest::addColumn<bool>("menuBar");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("dock");
        QTest::addColumn<int>("popovers");
        QTest::addColumn<int>("dashboards");
        QTest::newRow("tray item shown") << true << true << false << 1 << 0;
        QTest::newRow("tray item hidden, taskbar entry") << false << true << true << 0 << 1;
        QTest::newRow("no tray host, taskbar entry") << true << false << true << 0 << 1;
        QTest::newRow("both hidden") << false << true << false << 0 << 0;
    }
    void handOffAfterSetup()
    {
        QFETCH(bool, menuBar);
        QFETCH(bool, tray);
        QFETCH(bool, dock);
        QFETCH(int, popovers);
        QFETCH(int, dashboards);
        Shell shell(Mode::demo);
        AppDelegate& d = *shell.delegate;
        // Changed after the launch, so the hand-off has to ask the status item at that moment and
        // cannot rely on what it saw at startup.
        shell.surfaces.trayShown = tray;
        shell.s->defaults->setBool(AppSettings::showInMenuBarKey, menuBar);
        shell.s->defaults->setBool(AppDelegate::showInDockKey, dock);
        d.showOnboarding();
        QCOMPARE(shell.surfaces.setupWindows.size(), 1);
        // Marks a hand-off as due. Finishing setup must use it up, because a flag left behind
        // would still call for a hand-off later.
        shell.s->defaults->setBool(AppDelegate::pendingPopoverHandoffKey, true);
        shell.surfaces.finishSetup();
        // The window is released on a later turn and not inside its own finish callback, so the
        // test has to wait for it.
        QTRY_VERIFY(!d.onboarding);
        QCOMPARE(shell.surfaces.popovers, popovers);
        QCOMPARE(shell.surfaces.dashboardShows, dashboards);
        QVERIFY(!shell.s->defaults->boolValue(AppDelegate::pendingPopoverHandoffKey));
        // Once setup is over, the taskbar entry goes back to what the setting says.
        QCOMPARE(shell.surfaces.taskbar.last(), dock);
    }

    void setupClosedBeforeFinishing()
    {
        Shell shell(Mode::realNotEnrolled);
        AppDelegate& d = *shell.delegate;
        QVERIFY(d.onboarding);
        shell.s->defaults->setBool(AppDelegate::pendingPopoverHandoffKey, true);
        shell.surfaces.closeSetup();
        // Closing clears the flag and hides the taskbar entry within the call itself, while the
        // window goes on a later turn.
        QVERIFY(!shell.s->defaults->boolValue(AppDelegate::pendingPopoverHandoffKey));
        QCOMPARE(shell.surfaces.taskbar.last(), false);
        QTRY_VERIFY(!d.onboarding);
        // A late finish from that window changes nothing.
        shell.s->defaults->setBool(AppDelegate::pendingPopoverHandoffKey, true);
        // The callback outlives its window in Surfaces. Calling it may clear the flag, but it must
        // not move the phase on from notEnrolled or open the popover.
        shell.surfaces.finishSetup();
        QTRY_VERIFY(!shell.s->defaults->boolValue(AppDelegate::pendingPopoverHandoffKey));
        QCOMPARE(shell.model().phase(), AppPhase::notEnrolled);
        QCOMPARE(shell.surfaces.popovers, 0);
    }

    void designFixtureSurfaces()
    {
        Shell shell(Mode::demoFixtures);
        AppDelegate& d = *shell.delegate;
        d.showDesignFixtureSurface(
            ScreenshotScenario{u"x"_s, ScreenshotScenario::Surface::onboarding(OnboardingStep::schedule), {}, {}});
        // The first value is the replay flag: a setup fixture opens as a replay, at the step the
        // scenario names.
        QCOMPARE(shell.surfaces.setupWindows.last(), (std::pair{true, OnboardingStep::schedule}));
        d.showDesignFixtureSurface(ScreenshotScenario{u"p"_s, ScreenshotScenario::Surface::popover(), {}, {}});
        // Showing a popover fixture first takes down the setup window from the previous fixture,
        // within the same call.
        QVERIFY(!d.onboarding);
        QCOMPARE(shell.surfaces.popovers, 1);
        // The cycle: after the dashboard fixture comes the setup one.
        d.cycleDesignFixtureScenario();
        // Starts from index 1, set at launch. The two surfaces shown directly above did not move
        // the cycle, so one step leads to 2, the setup fixture.
        QCOMPARE(d.designFixtureCycleIndex, 2);
        QCOMPARE(shell.model().activeUIReviewScenarioID(), std::optional(u"onboarding-schedule"_s));
    }

    void termination_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("pendingChange");
        QTest::newRow("real data, a change inside its debounce") << Mode::real << true;
        QTest::newRow("real data, nothing pending") << Mode::real << false;
        QTest::newRow("demo data") << Mode::demo << true;
    }
    void termination()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, pendingChange);
        // A coordinator without a host: nothing is still connecting when the suite ends.
        QVERIFY(test::writeWorkerConfig(u"wk_local"_s, test::offlineCoordinator().toString()));
        const QString file = QDir::homePath() + u"/.mirvo/config.yaml"_s;
        Shell shell(mode);
        AppDelegate& d = *shell.delegate;
        // Reads the file just written into the store, so the change made below is relative to what
        // is on disk.
        shell.s->config.reload();
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray before = in.readAll();
        in.close();
        // Flips the current value, so there is a real difference to save whatever the file holds.
        // No time passes on the clock, so the change is still waiting when termination begins.
        if (pendingChange)
            shell.s->config.setPauseOnMeeting(!shell.s->config.pauseOnMeeting());
        // Set by hand, so that finding it cleared afterwards shows that termination drops the
        // pending reschedule.
        d.benchmarkUploadNeedsReschedule = true;
        // Copied before termination so the task's state can be checked afterwards. With real data
        // no demo download was started, so this handle is expected to report no cancellation.
        const ShellTask demoDownload = d.dummyModelDownloadTask;

        d.terminateApplication();
        QVERIFY(!d.sampler->isRunning());
        QVERIFY(!d.benchmarkUploadNeedsReschedule);
        QVERIFY(!d.modelPrefsObserverToken);
        QVERIFY(!d.computeBudgetObserverToken);
        // Demo runs have no monitors, so these checks apply to real data only.
        if (d.idleEligibilityMonitor)
            QVERIFY(!d.idleEligibilityMonitor->isRunning());
        if (d.meetingDetector)
            QVERIFY(!d.meetingDetector->isRunning());
        QCOMPARE(demoDownload.isCancelled(), mode == Mode::demo);
        // Nothing may remain pending in either mode: with real data the change is written out at
        // once and not left to its debounce.
        QVERIFY(!shell.s->config.hasPendingSave());
        QVERIFY(in.open(QIODevice::ReadOnly));
        // Compares the bytes of the file, so a real run with nothing pending must also leave it
        // exactly as it was.
        const bool written = in.readAll() != before;
        // The demo keeps its changes in memory.
        QCOMPARE(written, pendingChange && mode == Mode::real);
    }
};

} // namespace

MIRVO_TEST_MAIN(LaunchTest)
#include "tst_launch.moc"
