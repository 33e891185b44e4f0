// The launch sequence: everything the delegate creates once launching has finished, in order, and the
// choice between setup, a refresh, a design fixture and a capture run.

#include "shell/AppDelegate.h"

#include "account/CoordinatorAPI.h"
#include "appstate/AppModel.h"
#include "appstate/DummyDemoData.h"
#include "appstate/ScreenshotScenario.h"
#include "config/AppSettings.h"
#include "config/OnboardingLaunchGate.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "modelstore/ModelCatalog.h"
#include "engines/parakeet/ParakeetCache.h"
#include "platform/IdleTime.h"
#include "sensing/IdleEligibilityMonitor.h"
#include "sensing/MeetingDetector.h"
#include "sensing/ResourceSampler.h"
#include "sensing/SleepAssertionGate.h"
#include "sensing/WorkerConfigIdleSettings.h"
#include "services/NotificationBridge.h"
#include "services/NotificationEventLog.h"
#include "services/SystemNotificationCenter.h"
#include "services/TelemetryManager.h"
#include "shell/AppDelegateLog.h"
#include "shell/ShellSurfaces.h"
#include "worker/WorkerControllerBridge.h"
#include "workerapi/CoordinatorReachability.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

MIRVO_LOG_CATEGORY(lcAppPerf, "AppPerf")

namespace mirvo::shell {

namespace {

constexpr double samplerIntervalSeconds = 2.0;

QCoro::Task<> refreshReviewEntitlement(QPointer<appstate::AppModel> model, QDateTime now)
{
    if (model)
        co_await model->refreshUIReviewEntitlement({}, std::move(now));
}

QCoro::Task<> refreshFromCoordinator(QPointer<appstate::AppModel> model)
{
    if (model)
        co_await model->refreshFromAPI();
}

// The installed models: each catalogue model the store holds intact (checked off the main thread),
// and Parakeet where its package finds the weights.
QCoro::Task<> computeInstalledModels(QPointer<AppDelegate> self, QList<ModelIdentifier> catalogue)
{
    QSet<ModelIdentifier> installed;
    for (const ModelIdentifier& id : catalogue) {
        if (!self)
            co_return;
        if (co_await self->modelCache->isCached(id))
            installed.insert(id);
    }
    if (!self || !self->model)
        co_return;
    if (self->parakeetCache().isInstalled())
        installed.insert(AppDelegate::parakeetIdentifier());
    // States that arrived while the files were checked win over the check.
    const QSet<ModelIdentifier> meanwhile = self->model->installedModelIDs();
    installed.unite(meanwhile);
    for (const ModelIdentifier& id : catalogue) {
        const auto state = self->modelCache->state(id);
        if (state && !std::holds_alternative<ModelCache::Ready>(*state))
            installed.remove(id);
    }
    self->model->setInstalledModelIDs(std::move(installed));
}

} // namespace

void AppDelegate::setLaunchSeams(LaunchSeams seams)
{
    m_seams = std::move(seams);
}

void AppDelegate::traceLaunch(const QString& step)
{
    m_launchTrace.append(step);
    qCDebug(lcAppDelegate, "launch: %s", qUtf8Printable(step));
}

std::optional<QString> AppDelegate::workerTokenFor(const WorkerConfig& config) const
{
    return m_options.workerToken ? m_options.workerToken(config.coordinatorURL, config.workerID)
                                 : KeychainStore::workerToken(config.coordinatorURL, config.workerID);
}

QUrl AppDelegate::telemetryBaseURL() const
{
    if (const auto config = loadWorkerConfig()) {
        if (auto url = OnboardingLaunchGate::parseCoordinatorURL(config->coordinatorURL))
            return *url;
    }
    return account::CoordinatorAPI::defaultProductionURL();
}

TelemetryManager& AppDelegate::telemetry()
{
    if (m_seams.telemetry)
        return *m_seams.telemetry;
    if (!ownTelemetry) {
        TelemetryManager::Options options;
        options.loadConfig = m_options.loadConfig;
        ownTelemetry = std::make_unique<TelemetryManager>(*m_defaults, std::move(options));
    }
    return *ownTelemetry;
}

void AppDelegate::finishLaunching()
{
    // 1. The "cold-launch" interval: from here to the status item.
    QElapsedTimer coldLaunch;
    coldLaunch.start();
    qCDebug(lcAppPerf, "cold-launch begin");

    // 2. Capture mode exists only with demo data.
    const bool capture = dataMode == DataMode::dummy && bool(m_seams.screenshotCapture);
    const bool demo = dataMode == DataMode::dummy;

    // 3–7. Settings, the taskbar entry, appearance, typefaces, menu.
    AppSettings::migrateAutomaticUpdatesDefaultIfNeeded(*m_defaults);
    if (m_seams.setShowsTaskbarEntry)
        m_seams.setShowsTaskbarEntry(m_defaults->boolValue(showInDockKey));
    AppSettings::applyStoredAppearance(*m_defaults);
    if (m_seams.verifyFonts)
        m_seams.verifyFonts();
    if (m_seams.installMenu)
        m_seams.installMenu(*this);

    // 8. Notifications, and their buttons answered here.
    if (!capture) {
        std::shared_ptr<NotificationCentering> center =
            m_seams.notificationCenter ? m_seams.notificationCenter : defaultNotificationCenter();
        if (auto* system = dynamic_cast<SystemNotificationCenter*>(center.get())) {
            connect(system, &SystemNotificationCenter::actionInvoked, this,
                    [this](const QString&, const QString& action) { handleNotificationResponse(action); });
        }
        notificationLog = std::make_unique<NotificationEventLog>(QString(), m_clock);
        notificationBridge = std::make_unique<NotificationBridge>(std::move(center), *m_defaults, *notificationLog, m_clock);
        traceLaunch(u"notifications"_s);
    }

    // 9. Real data: analytics, the launch event, the beacon and the crash upload.
    if (!demo) {
        TelemetryManager& manager = telemetry();
        if (m_analytics) {
            m_analytics->configureIfAvailable(PostHogAnalyticsConfiguration::current());
            // The wrapper sends only when configured and while telemetry is on.
            m_analytics->capture(PostHogProductAnalyticsEvent::appLaunched(DataMode::real));
        }
        const QUrl base = telemetryBaseURL();
        manager.postLaunchBeacon(base, TelemetryIntakeToken::value());
        if (manager.isEnabled())
            manager.uploadPendingCrashes(base, TelemetryIntakeToken::value());
        traceLaunch(u"telemetry"_s);
    }

    // 10. The resource sampler, every 2 s (not in capture mode, whose figures are the demo's).
    sampler = m_seams.makeSampler ? m_seams.makeSampler() : ResourceSampler::forThisMachine({}, *m_clock);
    if (!capture)
        sampler->start(samplerIntervalSeconds);

    // 11. The payout-preference hooks of the configuration store.
    installPayoutPreferenceHooks();

    // 12. The state model; in a demo run with the demo provider behind it.
    if (demo && !demoData)
        demoData = std::make_unique<appstate::DummyDemoData>();
    if (m_seams.makeModel) {
        model = m_seams.makeModel(*eligibilityGate, *sampler, dataMode);
    } else {
        appstate::AppModel::Options options;
        options.dataMode = dataMode;
        // Capture mode holds still: no tick or refresh loop may change the state a scenario set.
        options.startBackgroundTasks = !capture;
        options.clock = m_clock;
        options.defaults = m_defaults;
        options.configStore = m_configStore;
        options.notifications = notificationBridge.get();
        options.demoData = demoData.get();
        options.analytics = m_analytics;
        options.environment = m_environment;
        options.arguments = m_arguments;
        options.openExternalURL = m_seams.openURL;
        // A capture shows the demo machine, never the one drawing it.
        if (capture) {
            options.machineInfo = &appstate::AppModel::demoMachineInfo;
            options.battery = [] { return appstate::AppModel::demoMachineInfo().batteryCharge; };
        }
        options.reachability = m_reachability->worker;
        options.accountReachability = m_reachability->account;
        options.audioHostReachability = m_reachability->audioHost;
        model = std::make_unique<appstate::AppModel>(*eligibilityGate, *sampler, std::move(options));
    }

    // 13–15. Design fixtures and review availability.
    model->setDesignFixturesActive(designFixtures.isActive);
    model->recomputeUIReviewModeAvailability(designFixtures.isActive);
    refreshReviewEntitlement(model.get(), m_clock->now());
    if (designFixtures.isActive && m_seams.applyDesignFixtureInitialState)
        m_seams.applyDesignFixtureInitialState(*model);
    // No scenario named: the first of the cycle.
    const QString initialFixtureID = designFixtures.initialScenarioID.isEmpty()
                                         ? m_seams.designFixtureScenarioIDs.value(0)
                                         : designFixtures.initialScenarioID;
    designFixtureCycleIndex = int(std::max<qsizetype>(0, m_seams.designFixtureScenarioIDs.indexOf(initialFixtureID)));

    // 16. A timed pause of an earlier run holds again.
    model->restoreTimedPauseStateAtLaunch();

    // 17. The request callbacks.
    installRequestCallbacks();

    // 18. The installed models, verified off the main thread (capture mode's empty profile has none, and
    // a late answer would land inside a scenario).
    if (!capture) {
        const ModelCatalog& catalog = m_options.catalog ? *m_options.catalog : ModelCatalog::shipped();
        QList<ModelIdentifier> catalogue;
        for (const ModelSpec& entry : catalog.all())
            catalogue.append(entry.identifier);
        computeInstalledModels(this, std::move(catalogue));
    }

    // 19–20. The demo download, or the model store's states and the updater.
    if (demo) {
        if (!capture) {
            startDummyModelDownloadSimulation();
            traceLaunch(u"demo-download"_s);
        }
    } else {
        startModelCacheStreamSubscription();
        if (m_seams.makeUpdater)
            updateController = m_seams.makeUpdater(*model);
        traceLaunch(u"model-store"_s);
    }

    // 21–23. The dashboard's owner, the status item, the fixtures' surface callback.
    if (m_seams.makeDashboard)
        dashboard = m_seams.makeDashboard(*model);
    if (m_seams.makeStatusItem)
        statusController = m_seams.makeStatusItem(*model, dashboard.get());
    {
        QPointer<AppDelegate> self(this);
        model->setRequestDesignFixtureSurface([self](const appstate::ScreenshotScenario& scenario) {
            if (self)
                self->showDesignFixtureSurface(scenario);
        });
    }

    // 24.
    qCDebug(lcAppPerf, "cold-launch end (%lld ms)", qlonglong(coldLaunch.elapsed()));

    auto showInitialFixture = [this, initialFixtureID] {
        if (m_seams.scenarioNamed) {
            if (auto scenario = m_seams.scenarioNamed(initialFixtureID))
                showDesignFixtureSurface(*scenario);
        }
        traceLaunch(u"fixture-surface"_s);
    };

    // 25. Capture mode replaces everything after this.
    if (capture) {
        QPointer<AppDelegate> self(this);
        QMetaObject::invokeMethod(this, [self] {
            if (self)
                self->m_seams.screenshotCapture(*self);
        }, Qt::QueuedConnection);
        traceLaunch(u"screenshot"_s);
        return;
    }
    // 26–27. Demo data: the first demo refresh (its refresh loop never runs), or the fixture.
    if (demo) {
        if (designFixtures.isActive) {
            showInitialFixture();
        } else {
            refreshFromCoordinator(model.get());
            traceLaunch(u"refresh"_s);
        }
        return;
    }

    // 28. Real data: the idle monitor and the meeting detector.
    if (m_seams.makeIdleMonitor) {
        idleEligibilityMonitor = m_seams.makeIdleMonitor();
    } else {
        auto settings = std::make_shared<WorkerConfigIdleSettings>(*m_configStore);
        idleEligibilityMonitor = std::make_unique<IdleEligibilityMonitor>(
            *eligibilityGate, settings,
            IdleEligibilityMonitor::Probes::system(settings, systemIdleTimeSource(), *m_clock), *m_defaults,
            &SleepAssertionGate::shared(), *m_clock, IdleEligibilityMonitor::defaultTickInterval);
    }
    idleEligibilityMonitor->start();
    if (m_seams.makeMeetingDetector) {
        meetingDetector = m_seams.makeMeetingDetector();
    } else {
        QPointer<AppDelegate> self(this);
        QPointer<WorkerConfigStore> store(m_configStore);
        meetingDetector = std::make_unique<MeetingDetector>(
            *eligibilityGate, [store] { return store && store->pauseOnMeeting(); },
            [self] { return self && self->workerBridge && self->workerBridge->snapshot().isRunning; },
            MeetingDetector::Probe{}, *m_clock);
    }
    meetingDetector->start();
    traceLaunch(u"monitors"_s);

    // 29–30. Setup, or a refresh from the coordinator; or the fixture.
    if (designFixtures.isActive) {
        showInitialFixture();
    } else if (isWorkerEnrolled()) {
        // The model's own refresh loop may already have begun the first pass.
        if (!model->isRefreshLoopRunning())
            refreshFromCoordinator(model.get());
        traceLaunch(u"refresh"_s);
    } else {
        showOnboarding();
        traceLaunch(u"setup"_s);
    }

    // 31. The configuration observers.
    installConfigurationObservers();
    traceLaunch(u"observers"_s);
}

} // namespace mirvo::shell
