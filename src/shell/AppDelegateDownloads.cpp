// Model-download progress: the model store's states of the default Whisper model mirrored into the
// state model, the demo run's simulated download, and the speech models' display names.

#include "shell/AppDelegate.h"

#include "appstate/AppModel.h"
#include "shell/ModelDownloadMirror.h"
#include "worker/WorkerControllerBridge.h"

using namespace Qt::StringLiterals;

namespace mirvo::shell {

namespace {

// Not awaited: the state model's update does not wait for the worker's thread.
QCoro::Task<> forgetActiveModel(std::shared_ptr<worker::WorkerControllerBridge> bridge, ModelIdentifier id)
{
    // The bridge and the identifier are taken by value, so the coroutine's frame keeps both alive
    // although the caller drops the task.
    co_await bridge->recordModelUnavailable(std::move(id));
}

} // namespace

QString AppDelegate::displayName(const ModelIdentifier& identifier)
{
    if (identifier == defaultWhisperIdentifier())
        return u"Whisper large-v3-turbo"_s;
    if (identifier == parakeetIdentifier())
        return u"Parakeet TDT v2"_s;
    // A model without a fixed display name appears under its raw model name.
    return identifier.model;
}

void AppDelegate::startModelCacheStreamSubscription()
{
    if (!modelCacheMirror) {
        QPointer<AppDelegate> self(this);
        modelCacheMirror = std::make_unique<ModelDownloadMirror>(ModelDownloadMirror::Hooks{
            .model = [self]() -> appstate::AppModel* { return self ? self->model.get() : nullptr; },
            .trackProgress =
                [self](const ModelIdentifier& id, quint64 bytes) -> ModelDownloadMirror::RateSample {
                    // Once the delegate is gone the sample is empty, so no rate is derived from a
                    // tracker that no longer exists.
                    if (!self)
                        return {};
                    const auto snapshot = self->downloadTelemetryTracker.update(id, bytes, self->clock().now());
                    return {snapshot.resumedFromBytes, snapshot.bytesPerSecond};
                },
            .forgetProgress =
                [self](const ModelIdentifier& id) {
                    if (self)
                        self->downloadTelemetryTracker.forget(id);
                },
            .deactivateModel =
                [self](const ModelIdentifier& id) {
                    if (self && self->workerBridge)
                        forgetActiveModel(self->workerBridge, id);
                },
            .queue = &modelDownloadQueue,
        });
    }
    // Runs on every call, whereas the mirror and its hooks are built only once.
    modelCacheMirror->subscribe(*modelCache);
}

void AppDelegate::applyModelCacheState(const ModelCache::State& state, const ModelIdentifier& identifier)
{
    // A state can be applied before any subscription exists, as in a demo run, which does not
    // subscribe at launch. Creating the mirror here also subscribes it to the store.
    if (!modelCacheMirror)
        startModelCacheStreamSubscription();
    modelCacheMirror->apply(state, identifier);
}

void AppDelegate::startDummyModelDownloadSimulation()
{
    if (dataMode != DataMode::dummy)
        return;
    // An earlier simulation is cancelled first, so that two do not report progress into the same
    // model.
    dummyModelDownloadTask.cancel();
    QPointer<AppDelegate> self(this);
    Clock& clock = *m_clock;
    // The delegate is held weakly but the clock by reference, so the clock must outlive the task.
    // The model is looked up through the delegate at each use, and a destroyed delegate yields
    // null.
    dummyModelDownloadTask = ShellTask::start([self, &clock](std::stop_token stop) {
        return DemoModelDownload::run([self]() -> appstate::AppModel* { return self ? self->model.get() : nullptr; },
                                      clock, std::move(stop));
    });
}

} // namespace mirvo::shell
