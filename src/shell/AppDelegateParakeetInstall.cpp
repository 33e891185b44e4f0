// Worker teardown, and the Parakeet model's install and removal.

#include "shell/AppDelegate.h"

#include "appstate/AppModel.h"
#include "config/WorkerConfigStore.h"
#include "engines/InferenceSupport.h"
#include "domain/EngineFacts.h"
#include "engines/parakeet/ParakeetCache.h"
#include "modelstore/RecommendedModelDownloadGate.h"
#include "platform/DiskUsage.h"
#include "shell/AppDelegateLog.h"
#include "shell/HandlerBox.h"
#include "worker/WorkerController.h"
#include "worker/WorkerControllerBridge.h"
#include "workerapi/WorkerHTTPClientProtocol.h"

#include <QCoreApplication>

#include <filesystem>

namespace mirvo::shell {

using namespace Qt::StringLiterals;

namespace {

// Tears the worker down and installs or removes the Parakeet weights. An install runs as a
// cancellable task that reports through the state model's download row, and its outcome then goes
// to the download queue and the model's recommended-download notes. Teardown cancels that install
// with the other background work, waits for the bridge to stop, and only then drops the worker's
// objects. The coroutines hold weak pointers and check them again after a wait, because the
// delegate may be gone when they resume.
const QString parakeetDisplayName = QStringLiteral("Parakeet TDT v2");
constexpr quint64 parakeetTotalBytes = parakeetEngineFacts.downloadSizeBytes;

appstate::ModelDownloadProgress parakeetRow(appstate::ModelDownloadProgress::Phase phase)
{
    appstate::ModelDownloadProgress progress;
    progress.modelDisplayName = parakeetDisplayName;
    progress.phase = std::move(phase);
    return progress;
}

// Takes a null model, since callers pass what a weak pointer yields and the model may be gone by
// then.
void showParakeetRow(appstate::AppModel* model, appstate::ModelDownloadProgress::Phase phase)
{
    if (!model)
        return;
    model->setModelDownloadProgress(parakeetRow(std::move(phase)));
    model->refreshStatus(true);
}

} // namespace

// ---- Teardown -------------------------------------------------------------------------------------------

QCoro::Task<void> AppDelegate::teardownWorker(worker::WorkerStopReason reason)
{
    QPointer<AppDelegate> self(this);
    // Tested before the resets below, so a teardown that finds neither controller nor bridge
    // records no stop.
    if (workerController || workerBridge)
        captureWorkerStopped(reason);
    modelCacheTask.cancel();
    modelCacheTask = {};
    parakeetInstallTask.cancel();
    parakeetInstallTask = {};
    modelDownloadQueue.reset();
    if (model)
        model->resetRecommendedDownloadGate();
    benchmarkUploadTask.cancel();
    benchmarkUploadTask = {};
    benchmarkUploadNeedsReschedule = false;

    // The local copy keeps the bridge alive across the wait, even if the member is reset
    // meanwhile.
    if (const auto bridge = workerBridge) {
        // Stops the controller and refreshes the bridge's snapshot.
        co_await bridge->stop(reason);
        if (!self)
            co_return;
    }
    if (computeBudgetObserverToken) {
        // Token and observer go together: terminateApplication() also removes by this token, and
        // the reset keeps it from removing the same observer twice.
        m_configStore->removeComputeBudgetObserver(*computeBudgetObserverToken);
        computeBudgetObserverToken.reset();
    }
    // The bridge outlives its detachment from the state model below. Of the gate's pauses only its RAM
    // pause is the worker's own: the owner's, the detectors' and an update's stay with their holders,
    // and the next worker honours them.
    const auto released = workerBridge;
    if (released)
        released->releaseRamPause();
    workerHTTPClient.reset();
    workerController.reset();
    workerBridge.reset();
    handlerBox.reset();
    shardMaterialiser.reset();
    if (model) {
        model->attachWorkerBridge(nullptr);
        model->setModelDownloadProgress(std::nullopt);
        model->refreshStatus(true);
    }
}

// Dummy mode records nothing. Without analytics no stop is recorded either, but the start time is
// cleared so that the ended session does not still look open.
void AppDelegate::captureWorkerStopped(worker::WorkerStopReason reason)
{
    if (dataMode == DataMode::dummy)
        return;
    if (m_analytics)
        workerSessionTelemetry.recordStop(*m_analytics, reason, dataMode, m_clock->now());
    else
        workerSessionTelemetry.startedAt.reset();
}

// ---- Parakeet install -------------------------------------------------------------------------------------

void AppDelegate::startParakeetInstallTask()
{
    // Starting again replaces an install already under way; the row shows zero bytes at once,
    // before the first report.
    parakeetInstallTask.cancel();
    showParakeetRow(model.get(), appstate::ModelDownloadProgress::Phase::downloading(0, parakeetTotalBytes));

    // Reports arrive from any thread; each becomes a main-thread update of its own.
    const QPointer<appstate::AppModel> weakModel = model.get();
    auto progress = [weakModel](double fraction) {
        const double clamped = engines::ParakeetCache::clampedProgress(fraction);
        // The cache reports a fraction while the row wants bytes: a clamped fraction of 0.5
        // becomes half of parakeetTotalBytes.
        const auto bytes = quint64(clamped * double(parakeetTotalBytes));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weakModel, bytes] {
                showParakeetRow(weakModel.data(), appstate::ModelDownloadProgress::Phase::downloading(bytes, parakeetTotalBytes));
            },
            Qt::QueuedConnection);
    };
    // The task owns its own copy of the cache, so the download does not reach through the delegate
    // while it is suspended.
    auto cache = std::make_shared<engines::ParakeetCache>(*m_parakeetCache);
    parakeetInstallTask = ShellTask::start([self = QPointer(this), weakModel, cache,
                                            progress](std::stop_token stop) -> QCoro::Task<void> {
        const ModelIdentifier identifier = parakeetIdentifier();
        qCInfo(lcAppDelegate) << "startParakeetInstallTask: downloading Parakeet TDT v2 weights";
        const auto installed = co_await cache->install(progress, stop);
        if (installed) {
            // A success that arrives after a stop request is dropped: the installed set, the row
            // and the queue are left to whoever asked for the stop.
            if (stop.stop_requested() || !self)
                co_return;
            qCInfo(lcAppDelegate) << "startParakeetInstallTask: Parakeet weights ready";
            if (weakModel) {
                // The setter takes the whole set, so the current one is copied and extended to
                // keep the other installed models.
                auto ids = weakModel->installedModelIDs();
                ids.insert(identifier);
                weakModel->setInstalledModelIDs(ids);
                weakModel->setModelDownloadProgress(std::nullopt);
                weakModel->refreshStatus(true);
            }
            self->modelDownloadQueue.finish(identifier);
            if (weakModel)
                weakModel->noteRecommendedModelDownloadSucceeded(identifier);
            self->scheduleBenchmarkUpload();
            co_return;
        }
        // Cancellation is not shown as a failure: no failed row appears, and the model's note gets
        // false where a real error passes true.
        if (installed.error().as<engines::TranscriptionCancelled>()) {
            if (self)
                self->modelDownloadQueue.finish(identifier);
            if (weakModel)
                weakModel->noteRecommendedModelDownloadFailed(identifier, false);
            co_return;
        }
        const QString description = installed.error().description();
        qCCritical(lcAppDelegate).noquote() << u"startParakeetInstallTask failed: %1"_s.arg(description);
        showParakeetRow(weakModel.data(), appstate::ModelDownloadProgress::Phase::failed(description));
        // The queue is told of the end on failure too, as it is after a cancellation.
        if (self)
            self->modelDownloadQueue.finish(identifier);
        if (weakModel)
            weakModel->noteRecommendedModelDownloadFailed(identifier, true);
    });
}

// Returns the bytes freed, or 0 when the removal fails. The size is measured first because the
// folder's contents are gone afterwards.
quint64 AppDelegate::removeParakeetCache()
{
    const QString folder = m_parakeetCache->directory();
    const quint64 size = directorySizeBytes(folder);
    const auto removed = m_parakeetCache->remove();
    if (!removed) {
        qCCritical(lcAppDelegate).noquote() << u"removeParakeetCache failed: %1"_s.arg(removed.error().description());
        return 0;
    }
    qCInfo(lcAppDelegate).noquote() << u"removeParakeetCache: removed %1 bytes at %2"_s.arg(size).arg(folder);
    return size;
}

// A folder whose size cannot be determined counts as 0 bytes.
quint64 AppDelegate::directorySizeBytes(const QString& path)
{
    return folderSizeBytes(path).value_or(0);
}

} // namespace mirvo::shell
