#pragma once

// Helpers shared by the state-model suites: a home with a configuration, a worker controller the bridge
// can mirror, fixed demo data, a notification centre that records, and the model's surroundings.

#include "ManualClock.h"
#include "TestEnvironment.h"
#include "account/CoordinatorAPI.h"
#include "appstate/AppModel.h"
#include "appstate/DemoDataSource.h"
#include "appstate/DummyDemoData.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "engines/audio/DecoderHealth.h"
#include "presentation/EarningsModel.h"
#include "presentation/ResourcePresentationModel.h"
#include "platform/ThermalState.h"
#include "sensing/EligibilityGate.h"
#include "sensing/HeavyAppDetector.h"
#include "sensing/ResourceProbe.h"
#include "sensing/ResourceSampler.h"
#include "services/NotificationBridge.h"
#include "services/NotificationEventLog.h"
#include "worker/WorkerControllerBridge.h"
#include "workerapi/CoordinatorReachability.h"

#include <QDir>
#include <QFile>
#include <QMetaProperty>

namespace mirvo::test {

// A worker controller that only answers with the snapshot it is given.
class StillController final : public worker::WorkerControllerSource {
public:
    worker::WorkerControllerSnapshot next;
    std::shared_ptr<worker::WorkerEventChannel> channel = std::make_shared<worker::WorkerEventChannel>();
    ~StillController() override { channel->close(); }
    std::shared_ptr<worker::WorkerEventChannel> events() const override { return channel; }
    QCoro::Task<worker::WorkerControllerSnapshot> snapshot() override { co_return next; }
    QCoro::Task<void> start() override
    {
        next.isRunning = true;
        co_return;
    }
    QCoro::Task<void> stop(worker::WorkerStopReason) override
    {
        next.isRunning = false;
        co_return;
    }
    QCoro::Task<void> cancelInFlightWorkForPause() override { co_return; }
    QCoro::Task<void> recordModelLoaded(ModelIdentifier, bool, double) override { co_return; }
    QCoro::Task<void> recordModelUnavailable(ModelIdentifier) override { co_return; }
};

class FixedDemoData final : public appstate::DemoDataSource {
public:
    QDateTime reference = QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::UTC);
    QList<LiveShard> shards;
    QMap<presentation::EarningsRange, presentation::EarningsRangeSnapshot> ranges;
    int loads = 0;
    QDateTime referenceDate() const override { return reference; }
    QList<LiveShard> liveShards(double) const override { return shards; }
    std::optional<presentation::EarningsRangeSnapshot> rangeSnapshot(presentation::EarningsRange range) const override
    {
        const auto it = ranges.constFind(range);
        return it == ranges.cend() ? std::nullopt : std::optional(*it);
    }
    void load(appstate::AppModel&) override { ++loads; }
};

class RecordingCenter final : public NotificationCentering {
public:
    QList<NotificationRequest> added;
    QStringList removed;
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override
    {
        co_return NotificationAuthorizationStatus::authorized;
    }
    QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization() override { co_return true; }
    QCoro::Task<std::expected<void, NotificationError>> add(NotificationRequest request) override
    {
        added.append(std::move(request));
        co_return {};
    }
    void removePendingNotificationRequests(const QStringList& identifiers) override { removed += identifiers; }
    void setNotificationCategories(const QList<NotificationCategory>&) override {}
    QList<NotificationRequest> withPrefix(const QString& prefix) const
    {
        QList<NotificationRequest> out;
        for (const NotificationRequest& r : added)
            if (r.identifier.startsWith(prefix))
                out.append(r);
        return out;
    }
};

class QuietProbe final : public ResourceProbe {
public:
    ResourceReading read() override { return {}; }
};

class NoForegroundApp final : public HeavyAppDetector::Sampling {
public:
    std::optional<HeavyAppDetector::ForegroundAppSample> sampleForegroundApp() override { return std::nullopt; }
};

// A coordinator address no request leaves the process for (it names no host): a model's requests fail at
// once, so no test reaches a real host, and none is still connecting when its process ends.
inline QUrl offlineCoordinator()
{
    return QUrl(QStringLiteral("https://"));
}

// The maker's coordinator, which a model asks for the latest version when no configuration names one, is
// offline for the fixture's life.
struct OfflineDefaultCoordinator {
    QUrl previous = account::CoordinatorAPI::defaultProductionURL();
    OfflineDefaultCoordinator() { account::CoordinatorAPI::setDefaultProductionURL(offlineCoordinator()); }
    ~OfflineDefaultCoordinator() { account::CoordinatorAPI::setDefaultProductionURL(previous); }
    OfflineDefaultCoordinator(const OfflineDefaultCoordinator&) = delete;
    OfflineDefaultCoordinator& operator=(const OfflineDefaultCoordinator&) = delete;
};

// What the model lives with, all fakes but the gate, the sampler and the configuration store (made after
// the test's home exists).
struct ModelSurroundings {
    OfflineDefaultCoordinator coordinator;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    EligibilityGate gate;
    ResourceSampler sampler{std::make_unique<QuietProbe>(), 4, clock};
    WorkerConfigStore config{*defaults, clock, WorkerConfigStore::Machine{ChipTier::t1, 16}};
    FakeThermalStateReader thermal;
    FixedDemoData demo;
    std::shared_ptr<RecordingCenter> center = std::make_shared<RecordingCenter>();
    NotificationEventLog eventLog{QDir::homePath() + QStringLiteral("/logs"), &clock};
    NotificationBridge notifications{center, *defaults, eventLog, &clock};
    std::optional<BatteryCharge> battery;
    MachineInfo machine = [] {
        MachineInfo m;
        m.name = QStringLiteral("Test machine");
        m.chipDisplay = QStringLiteral("Test chip");
        m.modelDisplay = m.chipDisplay;
        m.totalCores = 8;
        m.totalRAM_GB = 16;
        m.workerID = QStringLiteral("wk_local");
        return m;
    }();
    int machineBuilds = 0;
    bool pauseOnHeavyApp = true;
    // What the model reads of each service's reachability, on the test's clock.
    std::shared_ptr<workerapi::CoordinatorReachability> reachability =
        std::make_shared<workerapi::CoordinatorReachability>(workerapi::CoordinatorReachability::Service::worker, &clock);
    // On the system clock: account requests still on the wire when a test ends note into it after the
    // test's clock has gone.
    std::shared_ptr<workerapi::CoordinatorReachability> accountReachability =
        std::make_shared<workerapi::CoordinatorReachability>(workerapi::CoordinatorReachability::Service::account);
    std::shared_ptr<workerapi::CoordinatorReachability> audioHostReachability =
        std::make_shared<workerapi::CoordinatorReachability>(workerapi::CoordinatorReachability::Service::audioHost,
                                                             &clock);
    engines::DecoderHealth decoderHealth{&clock};

    appstate::AppModel::Options options(DataMode mode = DataMode::real, bool background = false)
    {
        appstate::AppModel::Options o;
        o.dataMode = mode;
        o.startBackgroundTasks = background;
        o.clock = &clock;
        o.reachability = reachability;
        o.accountReachability = accountReachability;
        o.audioHostReachability = audioHostReachability;
        o.decoderHealth = &decoderHealth;
        o.defaults = defaults.get();
        o.configStore = &config;
        o.notifications = &notifications;
        o.demoData = &demo;
        o.machineInfo = [this] {
            ++machineBuilds;
            return machine;
        };
        o.battery = [this] { return battery; };
        o.thermal = &thermal;
        o.heavyAppDetectorFactory = [this](EligibilityGate& g, std::function<void(const std::optional<QString>&)> cb) {
            return std::make_unique<HeavyAppDetector>(g, [this] { return pauseOnHeavyApp; },
                                                      std::make_unique<NoForegroundApp>(), std::move(cb), clock);
        };
        o.benchmarkStateFile = QDir::homePath() + QStringLiteral("/benchmarks/latest.json");
        o.openExternalURL = [](const QUrl&) {};
        return o;
    }
};

// A bridge over a still controller whose snapshot the test sets directly.
struct FedBridge {
    std::shared_ptr<StillController> controller = std::make_shared<StillController>();
    worker::WorkerControllerBridge bridge;
    explicit FedBridge(EligibilityGate* gate = nullptr, Clock* clock = nullptr) : bridge(controller, gate, {}, clock) {}
    // The bridge's own refreshes read the controller, so both hold the snapshot.
    void set(worker::WorkerControllerSnapshot snapshot)
    {
        controller->next = snapshot;
        bridge.setSnapshot(std::move(snapshot));
    }
    static worker::WorkerControllerSnapshot running(std::optional<QString> job = std::nullopt)
    {
        worker::WorkerControllerSnapshot s;
        s.isRunning = true;
        s.currentJobID = std::move(job);
        return s;
    }
};

inline std::optional<account::CoordinatorAPI> fixedClient()
{
    return account::CoordinatorAPI(offlineCoordinator(), QStringLiteral("token"), QStringLiteral("wk-1"));
}

// A model in the real mode, enrolled through a client that always exists, without background tasks.
struct EnrolledModel {
    ModelSurroundings& s;
    std::unique_ptr<appstate::AppModel> model;
    FedBridge fed;
    explicit EnrolledModel(ModelSurroundings& surroundings, bool attach = true,
                           const std::function<void(appstate::AppModel::Options&)>& adjust = {})
        : s(surroundings), fed(&surroundings.gate, &surroundings.clock)
    {
        auto options = s.options();
        options.coordinatorAPIFactory = fixedClient;
        if (adjust)
            adjust(options);
        model = std::make_unique<appstate::AppModel>(s.gate, s.sampler, std::move(options));
        if (attach)
            model->attachWorkerBridge(&fed.bridge);
    }
    void run(worker::WorkerControllerSnapshot snapshot)
    {
        fed.set(std::move(snapshot));
        model->refreshStatus(true);
    }
};

// A demo-mode model over the shipped provider; the machine card is the surroundings' own machine.
struct DemoModel {
    ModelSurroundings s;
    appstate::DummyDemoData demo;
    std::unique_ptr<appstate::AppModel> model;
    explicit DemoModel(const std::function<void(appstate::AppModel::Options&)>& adjust = {})
    {
        appstate::AppModel::Options options = s.options(DataMode::dummy);
        options.demoData = &demo;
        if (adjust)
            adjust(options);
        model = std::make_unique<appstate::AppModel>(s.gate, s.sampler, std::move(options));
    }
    presentation::EarningsModel& earnings() const { return model->earningsModel(); }
    presentation::ResourcePresentationModel& resources() const { return model->resourcePresentation(); }
    const presentation::DummyDataProvider& provider() const { return demo.provider(); }
};

// Every property the views read from the model and its two presentation models, with the fields they
// hold outside properties.
inline QVariantMap observableState(const appstate::AppModel& model)
{
    using namespace Qt::StringLiterals;
    QVariantMap out;
    const auto readAll = [&out](const QObject& object, const QString& prefix) {
        const QMetaObject* meta = object.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            out.insert(prefix + QString::fromLatin1(meta->property(i).name()), meta->property(i).read(&object));
    };
    readAll(model, u"model."_s);
    readAll(model.earningsModel(), u"earnings."_s);
    readAll(model.resourcePresentation(), u"resources."_s);
    QVariantMap snapshots;
    for (auto [range, snapshot] : model.earningsModel().earningsRangeSnapshots().asKeyValueRange())
        snapshots.insert(QString(rawValue(range)), snapshot.toVariantMap());
    out.insert(u"snapshots"_s, snapshots);
    const MachineInfo& m = model.machine();
    out.insert(u"machine"_s, QStringList{m.name, m.modelDisplay, m.chipDisplay, m.workerID, m.signedInAs});
    const std::optional<account::AppVersion>& version = model.latestAppVersion();
    out.insert(u"latestAppVersion"_s, version ? version->toJson().toVariantMap() : QVariantMap{});
    out.insert(u"lastRefreshAt"_s, model.lastRefreshAt().value_or(QDateTime()));
    out.insert(u"lastApplied"_s, model.lastAppliedPresentation().has_value());
    return out;
}

} // namespace mirvo::test
