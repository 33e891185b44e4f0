/*
 * Turns the cache's states of the default Whisper model into updates of the state model, and plays
 * a scripted download for demo runs. subscribe() ties stateChanged to apply(), which hands one
 * state on in a fixed order: rate record, state model, active set, queue. The hooks are optional
 * and the model is asked for afresh on each call, so a state that arrives without one still
 * reaches the rest. DemoModelDownload::run() writes the same progress field from a coroutine paced
 * by the clock and ended by its stop token.
 */
#include "shell/ModelDownloadMirror.h"

#include "appstate/AppModel.h"
#include "modelstore/DiskBudget.h"
#include "modelstore/ModelFiles.h"
#include "modelstore/ModelDownloadQueue.h"
#include "platform/Clock.h"
#include "shell/AppDelegate.h"

using namespace Qt::StringLiterals;

namespace mirvo::shell {

using appstate::AppModel;
using appstate::ModelDownloadProgress;
using Phase = ModelDownloadProgress::Phase;

ModelDownloadMirror::ModelDownloadMirror(Hooks hooks, QObject* parent) : QObject(parent), m_hooks(std::move(hooks)) {}

void ModelDownloadMirror::subscribe(ModelCache& cache)
{
    // Drops the earlier connection first; otherwise a second subscribe() would run apply() twice
    // per state.
    cancel();
    m_connection = connect(&cache, &ModelCache::stateChanged, this,
                           [this](const ModelIdentifier& id, const ModelCache::State& state) {
                               // Only the default Whisper model's states reach the state model here.
                               if (id == AppDelegate::defaultWhisperIdentifier())
                                   apply(state, id);
                           });
}

void ModelDownloadMirror::cancel()
{
    if (m_connection)
        disconnect(*m_connection);
    m_connection.reset();
}

void ModelDownloadMirror::apply(const ModelCache::State& state, const ModelIdentifier& id)
{
    AppModel* model = m_hooks.model ? m_hooks.model() : nullptr;
    // Stays empty for ready and for states that are neither downloading nor failed, so setting it
    // below clears the shown progress.
    std::optional<ModelDownloadProgress> progress;
    const bool ready = std::holds_alternative<ModelCache::Ready>(state);
    const auto* failed = std::get_if<ModelCache::Failed>(&state);
    // A stopped download is no failure: what stopped it (a newer warm-up, an install, a teardown, a
    // removal, the quit) says what shows instead.
    const CacheError* cacheError = failed ? failed->error.as<CacheError>() : nullptr;
    const bool stopped = cacheError && cacheError->kind() == CacheError::Kind::cancelled;

    if (const auto* downloading = std::get_if<ModelCache::Downloading>(&state)) {
        const RateSample rate =
            m_hooks.trackProgress ? m_hooks.trackProgress(id, downloading->bytesDownloaded) : RateSample{};
        progress = ModelDownloadProgress{AppDelegate::displayName(id),
                                         Phase::downloading(downloading->bytesDownloaded, downloading->totalBytes),
                                         rate.resumedFromBytes, rate.bytesPerSecond};
    } else if (m_hooks.forgetProgress) {
        m_hooks.forgetProgress(id);
    }

    if (model) {
        // Edited as a copy and set back whole; any state but ready, downloading included, takes
        // the model out.
        QSet<ModelIdentifier> installed = model->installedModelIDs();
        if (ready)
            installed.insert(id);
        else
            installed.remove(id);
        model->setInstalledModelIDs(std::move(installed));
        if (ready) {
            model->noteRecommendedModelDownloadSucceeded(id);
        } else if (failed) {
            progress = ModelDownloadProgress{AppDelegate::displayName(id), Phase::failed(DiskSpace::ownerDescription(failed->error),
                                                                                      DiskSpace::ownerSummary(failed->error)),
                                             std::nullopt, std::nullopt};
            model->noteRecommendedModelDownloadFailed(id, true);
        }
        if (!stopped) {
            model->setModelDownloadProgress(progress);
            model->refreshStatus(true);
        }
    }

    if (!ready && m_hooks.deactivateModel)
        m_hooks.deactivateModel(id);
    // A cancelled download is finished in the queue too, and this runs even when there is no state
    // model.
    if (!std::holds_alternative<ModelCache::Downloading>(state) && m_hooks.queue)
        m_hooks.queue->finish(id);
}

// ---- Demo download ---------------------------------------------------------------------------------

QCoro::Task<> DemoModelDownload::run(std::function<AppModel*()> modelOf, Clock& clock, std::stop_token stop)
{
    const QString name = AppDelegate::displayName(AppDelegate::defaultWhisperIdentifier());
    if (stop.stop_requested())
        co_return;
    // The reference to name holds across the awaits because both live in the coroutine's frame.
    auto show = [&](quint64 bytes) {
        return ModelDownloadProgress{name, Phase::downloading(bytes, totalBytes), std::nullopt, bytesPerSecond};
    };
    if (AppModel* model = modelOf())
        model->setModelDownloadProgress(show(0));
    int step = 0;
    for (;;) {
        co_await clock.sleep(stepInterval, stop);
        // Tested after the sleep, so the full count stays up for one more stepInterval plus
        // finalPause: 500 + 800 = 1300 ms.
        if (step == steps) {
            co_await clock.sleep(finalPause, stop);
            // A restart during the last pause owns the progress now.
            if (stop.stop_requested())
                co_return;
            if (AppModel* model = modelOf()) {
                model->setModelDownloadProgress(std::nullopt);
                model->refreshStatus(true);
            }
            co_return;
        }
        // A stop during the sleep has to be seen before the next write, or this run would
        // overwrite the progress of whatever replaced it.
        if (stop.stop_requested())
            co_return;
        ++step;
        // Step 1 gives 574041195 / 40 = 14351029.875, cut to 14351029; step 40 has the factor 1.0
        // and gives the exact total.
        const auto bytes = quint64(double(step) / steps * double(totalBytes));
        if (AppModel* model = modelOf()) {
            model->setModelDownloadProgress(show(bytes));
            model->refreshStatus(true);
        }
    }
}

} // namespace mirvo::shell
