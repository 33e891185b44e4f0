// The state model's request callbacks, the download queue's hooks and the configuration store's hooks
// and observers: each turns a request of the interface or of the store into delegate work.

#include "shell/AppDelegate.h"

#include "account/CoordinatorAPI.h"
#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "config/WorkerConfigStore.h"
#include "sensing/IdleEligibilityMonitor.h"
#include "shell/AppDelegateLog.h"
#include "shell/HandlerBox.h"
#include "shell/ShellSurfaces.h"
#include "worker/WorkerController.h"
#include "worker/WorkerControllerBridge.h"
#include "workerapi/CoordinatorReachability.h"

using namespace Qt::StringLiterals;

namespace mirvo::shell {

namespace {

using appstate::AppModel;
using SyncError = WorkerConfigStore::PayoutPrefsSyncError;

// Connects the interface's requests, the download queue and the configuration store to the
// delegate's work. Showing windows and starting the worker wait for a later turn of the main loop,
// while stops, interrupts and model removals run when called. The queue's hooks tell it whether a
// download is in flight and start the task that fits the model. Store hooks push or fetch payout
// preferences through the coordinator, and a compute budget change tears the worker down and
// builds it again. Callbacks that reach the delegate hold it weakly, so a late call does nothing.
constexpr std::chrono::milliseconds computeBudgetRebuildDelay{500};

// Runs `work` on a later turn of the main loop, while the delegate still exists.
void later(AppDelegate* delegate, std::function<void(AppDelegate&)> work)
{
    QPointer<AppDelegate> self(delegate);
    QMetaObject::invokeMethod(delegate, [self, work = std::move(work)] {
        if (self)
            work(*self);
    }, Qt::QueuedConnection);
}

// Reduces a coordinator error to the kinds the store knows. The specific payout kinds are tested
// first, then cancellation, then the network, and whatever matches none of them becomes other.
SyncError syncErrorOf(const account::CoordinatorAPIError& error)
{
    using Kind = account::CoordinatorAPIError::Kind;
    if (error.kind() == Kind::payoutPrefsSetupRequired)
        return {SyncError::Kind::setupRequired, error.requiredSetup().value_or(QString()), error.detail().value_or(QString())};
    if (error.kind() == Kind::payoutCycleConflict)
        return {SyncError::Kind::payoutCycleConflict, {}, error.detail().value_or(QString())};
    if (error.isCancellation())
        return {SyncError::Kind::cancelled, {}, error.description()};
    // Only transport failures and timeouts count as unreachable; a network failure with another
    // reason falls through to other.
    if (const auto& failure = error.networkFailure(); failure
        && (failure->reason == workerapi::NetworkFailure::Reason::Transport
            || failure->reason == workerapi::NetworkFailure::Reason::TimedOut))
        return {SyncError::Kind::unreachable, {}, error.description()};
    return {SyncError::Kind::other, {}, error.description()};
}

SyncError missingCredentials()
{
    return {SyncError::Kind::missingCredentials, {}, u"No worker credentials"_s};
}

// The account side's record hears what these requests meet.
std::optional<account::CoordinatorAPI> accountClient(std::shared_ptr<workerapi::CoordinatorReachability> record)
{
    account::CoordinatorAPI::Options options;
    options.reachability = std::move(record);
    return account::CoordinatorAPI::fromKeychain(std::move(options));
}

QCoro::Task<std::expected<void, SyncError>> pushPayoutPreferences(std::shared_ptr<workerapi::CoordinatorReachability> record,
                                                                  QString method, QString schedule)
{
    // The client is built anew for each push. Without one, nothing is sent and the store gets
    // missingCredentials.
    auto api = accountClient(std::move(record));
    if (!api)
        co_return std::unexpected(missingCredentials());
    auto sent = co_await api->putPayoutPrefs(std::move(method), std::move(schedule));
    if (!sent)
        co_return std::unexpected(syncErrorOf(sent.error()));
    co_return {};
}

QCoro::Task<std::expected<WorkerConfigStore::PayoutPrefsSyncPayload, SyncError>>
fetchPayoutBaseline(std::shared_ptr<workerapi::CoordinatorReachability> record)
{
    auto api = accountClient(std::move(record));
    if (!api)
        co_return std::unexpected(missingCredentials());
    auto dashboard = co_await api->dashboard();
    if (!dashboard)
        co_return std::unexpected(syncErrorOf(dashboard.error()));
    // Fields the dashboard leaves out get defaults: a summary with schedule "monthly" and no
    // method yields "ach" and "monthly".
    co_return WorkerConfigStore::PayoutPrefsSyncPayload{dashboard->payoutSummary.method.value_or(u"ach"_s),
                                                        dashboard->payoutSummary.schedule.value_or(u"weekly"_s)};
}

QCoro::Task<> rebuildAfterBudgetChange(QPointer<AppDelegate> self)
{
    if (!self)
        co_return;
    // The delegate can be destroyed during this wait, which is why self is tested again before the
    // build.
    co_await self->teardownWorker(worker::WorkerStopReason::configRebuild);
    // Built again only once the launch's legal check has answered (the build itself keeps to its
    // verdict); until then its own answer builds the worker.
    if (self && self->model && self->model->legalModel().acceptanceStatus())
        self->buildAndStartWorkerIfPossible();
}

} // namespace

void AppDelegate::installPayoutPreferenceHooks()
{
    // Both hooks capture the shared reachability record, not the delegate, so a request under way
    // does not depend on the delegate's lifetime.
    m_configStore->setPayoutPrefsSyncer([record = m_reachability->account](QString method, QString schedule) {
        return pushPayoutPreferences(record, std::move(method), std::move(schedule));
    });
    m_configStore->setPayoutPrefsBaselineFetcher([record = m_reachability->account] { return fetchPayoutBaseline(record); });
}

void AppDelegate::installRequestCallbacks()
{
    QPointer<AppDelegate> self(this);
    // A shorthand for the installation only; the callbacks must not capture it, and reach the
    // model through self instead.
    AppModel& m = *model;

    m.setRequestOnboarding([self] { later(self, [](AppDelegate& d) { d.showOnboarding(); }); });
    m.setRequestDashboardShow([self] {
        later(self, [](AppDelegate& d) {
            if (d.dashboard)
                d.dashboard->show();
        });
    });
    // The dashboard is closed before onboarding opens, so a signed-out user is not left with both.
    m.setOnSignedOut([self] {
        later(self, [](AppDelegate& d) {
            if (d.dashboard)
                d.dashboard->closeWindow();
            d.showOnboarding();
        });
    });
    m.setRequestWorkerStart([self] { later(self, [](AppDelegate& d) { d.buildAndStartWorkerIfPossible(); }); });
    m.setRequestRunOutsideScheduleNow([self] {
        if (self && self->idleEligibilityMonitor)
            self->idleEligibilityMonitor->overrideScheduleForAnHour();
    });
    // Cancels the work in flight but keeps the worker, unlike the stop request below, which tears
    // it down.
    m.setRequestWorkerInterrupt([self]() -> QCoro::Task<> {
        if (!self || !self->workerBridge)
            co_return;
        // The bridge refreshes its snapshot afterwards, so the emptied state shows at once.
        auto bridge = self->workerBridge;
        co_await bridge->cancelInFlightWorkForPause();
    });
    // Runs directly instead of through later(), so a caller that awaits it resumes only after the
    // teardown has finished.
    m.setRequestWorkerStop([self](worker::WorkerStopReason reason) -> QCoro::Task<> {
        if (self)
            co_await self->teardownWorker(reason);
    });
    // The retry depends on what exists: dummy mode restarts its simulation, a built worker only
    // reruns its model cache task, and with no worker the build is attempted again.
    m.setRequestModelDownloadRetry([self] {
        later(self, [](AppDelegate& d) {
            if (d.dataMode == DataMode::dummy)
                d.startDummyModelDownloadSimulation();
            else if (d.workerController)
                d.restartModelCacheTask();
            else
                d.buildAndStartWorkerIfPossible();
        });
    });
    m.setRequestModelCacheReset([self] {
        if (self)
            self->modelCache->removeAll();
    });

    // Judged by the one progress row, whichever model it names. A failed row or no row counts as
    // idle, so a failure does not hold up the next download.
    modelDownloadQueue.isDownloadInFlight = [self] {
        if (!self || !self->model)
            return false;
        const auto& progress = self->model->modelDownloadProgress();
        return progress && progress->phase.kind == appstate::ModelDownloadProgress::Phase::Kind::downloading;
    };
    modelDownloadQueue.onPendingChange = [self](const QList<ModelIdentifier>& pending) {
        if (self && self->model)
            self->model->setQueuedModelInstalls(pending);
    };
    // The result tells the queue whether a download was started. Only the default Whisper model
    // and Parakeet have a task here; other identifiers are refused with false.
    modelDownloadQueue.startDownload = [self](const ModelIdentifier& id) {
        if (!self)
            return false;
        if (id == defaultWhisperIdentifier()) {
            // Without a worker the queue keeps it for a later pump.
            if (!self->workerBridge)
                return false;
            self->restartModelCacheTask();
            return true;
        }
        if (id == parakeetIdentifier()) {
            self->startParakeetInstallTask();
            return true;
        }
        return false;
    };

    // A model already in the installed set is not queued again.
    m.setRequestModelInstall([self](const ModelIdentifier& id) {
        if (!self || !self->model || self->model->installedModelIDs().contains(id))
            return;
        self->modelDownloadQueue.enqueue(id);
    });
    // Returns the bytes freed, 0 if the removal fails. The queue entry and the recommended
    // download are cancelled first, so that neither brings back the model being removed.
    m.setRequestModelRemove([self](const ModelIdentifier& id) -> quint64 {
        if (!self)
            return 0;
        AppDelegate& d = *self;
        d.modelDownloadQueue.cancel(id);
        if (d.model)
            d.model->cancelRecommendedModelDownload(id);
        // Parakeet has its own task and cache, so it never reaches the shared model cache below.
        if (id == parakeetIdentifier()) {
            d.parakeetInstallTask.cancel();
            d.parakeetInstallTask = ShellTask();
            if (d.model) {
                const auto& progress = d.model->modelDownloadProgress();
                // The row is shared between models; it is cleared only if its name matches, which
                // leaves another model's progress visible.
                if (progress && progress->modelDisplayName == displayName(parakeetIdentifier())) {
                    d.model->setModelDownloadProgress(std::nullopt);
                    d.model->refreshStatus(true);
                }
            }
            const quint64 freed = d.removeParakeetCache();
            if (d.model) {
                QSet<ModelIdentifier> installed = d.model->installedModelIDs();
                installed.remove(id);
                d.model->setInstalledModelIDs(std::move(installed));
            }
            return freed;
        }
        d.modelCacheTask.cancel();
        d.modelCacheTask = ShellTask();
        const auto freed = d.modelCache->remove(id);
        // On failure the installed set stays as it was, so the model is still listed.
        if (!freed) {
            qCCritical(lcAppDelegate, "ModelCache.remove failed for %s: %s", qUtf8Printable(id.model),
                       qUtf8Printable(freed.error().description()));
            return 0;
        }
        if (d.model) {
            QSet<ModelIdentifier> installed = d.model->installedModelIDs();
            installed.remove(id);
            d.model->setInstalledModelIDs(std::move(installed));
        }
        return *freed;
    });
}

void AppDelegate::installConfigurationObservers()
{
    QPointer<AppDelegate> self(this);
    // The observer recomputes the preferences in full and puts them in the holder, so the built
    // worker's side can pick them up without a rebuild. The token is kept for
    // terminateApplication().
    modelPrefsObserverToken = m_configStore->addModelPrefsObserver([self] {
        // Only once the worker has been built does a holder exist.
        if (self && self->modelServingPrefsBox)
            self->modelServingPrefsBox->setValue(self->currentServingPreferences());
    });
    // Until the worker is first built; the build puts its own observer under the same token.
    computeBudgetObserverToken = m_configStore->addComputeBudgetObserver([self] {
        if (!self)
            return;
        // A burst of changes rebuilds once, 0.5 s after the last.
        self->computeBudgetRebuildWork = self->clock().callAfter(computeBudgetRebuildDelay, self, [self] {
            if (self)
                rebuildAfterBudgetChange(self);
        });
    });
}

} // namespace mirvo::shell
