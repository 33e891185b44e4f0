// Speech models as the views see them: the queued and installed sets the shell keeps current, the retry
// of a failed download, and the coordinator's model recommendations, offered as a banner (manual
// serving) or installed by themselves while nothing else runs (automatic serving).

#include "appstate/AppModel.h"
#include "appstate/AppModelDateParser.h"
#include "appstate/AppModelSupport.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "modelstore/ModelServingPreferences.h"
#include "worker/WorkerControllerBridge.h"

#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

namespace {

using Action = workerapi::ModelRecommendationAction::Kind;

// Where this holds, modelIdentifier has a value, which is why the callers dereference it without a
// check of their own.
bool namesParakeetInstall(const workerapi::ModelRecommendation& r)
{
    return r.action.kind() == Action::installParakeet && r.modelIdentifier.has_value();
}

} // namespace

// ---- Fields ---------------------------------------------------------------------------------------------

void AppModel::setQueuedModelInstalls(QList<ModelIdentifier> ids)
{
    detail::assign(this, m_queuedModelInstalls, std::move(ids), &AppModel::queuedModelInstallsChanged);
}

void AppModel::setPendingModelRecommendation(std::optional<workerapi::ModelRecommendation> recommendation)
{
    detail::assign(this, m_pendingModelRecommendation, std::move(recommendation),
                   &AppModel::pendingModelRecommendationChanged);
}

void AppModel::setRecommendedDownloadGate(RecommendedModelDownloadGate gate)
{
    detail::assign(this, m_recommendedDownloadGate, std::move(gate), &AppModel::recommendedDownloadGateChanged);
}

// The gate is changed on a copy and put back through its setter, as in the other methods here that
// touch it, so that the change passes through the one place that is given the change signal.
void AppModel::cancelRecommendedModelDownload(const ModelIdentifier& id)
{
    RecommendedModelDownloadGate gate = m_recommendedDownloadGate;
    gate.cancel(id);
    setRecommendedDownloadGate(std::move(gate));
}

// ---- Busy conditions ------------------------------------------------------------------------------------

bool AppModel::hasClaimedOrInFlightShards() const
{
    // Work that is only pending, or a current job with no shard in flight, already counts as busy.
    // Without a bridge the answer rests on the active shards alone.
    if (m_bridge) {
        const worker::WorkerControllerSnapshot& s = m_bridge->snapshot();
        if (s.inFlightShardCount > 0 || s.pendingShardCount > 0 || s.currentJobID)
            return true;
    }
    return !activeShards().isEmpty();
}

// Progress in a phase other than downloading does not count by itself, but a queued install does,
// even before its download has begun.
bool AppModel::isModelDownloadBusy() const
{
    return (m_modelDownloadProgress &&
            m_modelDownloadProgress->phase.kind == ModelDownloadProgress::Phase::Kind::downloading) ||
           !m_queuedModelInstalls.isEmpty();
}

// ---- Recommendations --------------------------------------------------------------------------------------

// Equal to now counts as stale, and so does an end that cannot be read.
bool AppModel::isRecommendationFresh(const workerapi::ModelRecommendation& recommendation) const
{
    // Only the ISO form is accepted here: "2026-03-02 09:30:00" has no "T" and no zone, so it
    // reads as none and the recommendation counts as stale.
    const std::optional<QDateTime> validUntil = AppModelDateParser::parseISO(recommendation.validUntil);
    return validUntil && *validUntil > currentDate();
}

// Entry point for a recommendation from the coordinator: it is dropped when stale, withdraws the
// pending one when it says to keep the current model, and otherwise becomes the pending one and is
// offered to automatic serving.
void AppModel::ingestModelRecommendation(const workerapi::ModelRecommendation& recommendation)
{
    if (!isRecommendationFresh(recommendation)) {
        // A stale answer clears the pending recommendation only when both carry the same etag; a
        // different one that is pending stays.
        if (m_pendingModelRecommendation && m_pendingModelRecommendation->etag == recommendation.etag)
            setPendingModelRecommendation(std::nullopt);
        return;
    }
    if (recommendation.action.kind() == Action::keepCurrent) {
        setPendingModelRecommendation(std::nullopt);
        return;
    }
    // Must come before the automatic step, which clears the pending recommendation again when it
    // consumes it. In the other order a consumed recommendation would be left pending.
    setPendingModelRecommendation(recommendation);
    applyAutoModelRecommendationIfNeeded(recommendation);
}

// Decides what the banner may offer, and is asked again by accept and dismiss. Freshness is
// checked on every call because a recommendation that was fresh when ingested can expire while it
// is pending.
std::optional<workerapi::ModelRecommendation> AppModel::visibleManualModelRecommendation() const
{
    if (m_configStore.modelServingMode() != rawValue(ModelServingMode::manual))
        return std::nullopt;
    const std::optional<workerapi::ModelRecommendation>& r = m_pendingModelRecommendation;
    if (!r || !namesParakeetInstall(*r) || m_installedModelIDs.contains(*r->modelIdentifier) ||
        !isRecommendationFresh(*r))
        return std::nullopt;
    // A dismissal is remembered by etag, so it hides this recommendation but not a later one with
    // another etag.
    if (m_defaults.string(QString(dismissedRecommendationKey)) == r->etag)
        return std::nullopt;
    return r;
}

// Goes through the same filter as the banner, so a recommendation that expired or whose model was
// installed in the meantime is not acted on.
void AppModel::acceptPendingModelRecommendation()
{
    if (m_activeUIReviewScenarioID)
        return;
    const std::optional<workerapi::ModelRecommendation> r = visibleManualModelRecommendation();
    if (!r)
        return;
    if (m_requestModelInstall)
        m_requestModelInstall(*r->modelIdentifier);
    // The automatic path compares against this etag, so switching to automatic serving does not
    // request the same install again.
    m_defaults.setString(QString(actedRecommendationKey), r->etag);
    setPendingModelRecommendation(std::nullopt);
}

// The etag is stored only if something was visible, but the pending recommendation is cleared
// either way.
void AppModel::dismissVisibleModelRecommendation()
{
    if (const std::optional<workerapi::ModelRecommendation> r = visibleManualModelRecommendation())
        m_defaults.setString(QString(dismissedRecommendationKey), r->etag);
    setPendingModelRecommendation(std::nullopt);
}

// Automatic serving's path from recommendation to install. The cheap exclusions come first (other
// action, already installed, etag already acted on, asked for recently); only what passes them
// reaches the gate, which decides between starting, deferring and ignoring.
void AppModel::applyAutoModelRecommendationIfNeeded(const workerapi::ModelRecommendation& recommendation)
{
    if (m_activeUIReviewScenarioID)
        return;
    // In manual serving the pending recommendation is what the banner offers.
    if (m_configStore.modelServingMode() != rawValue(ModelServingMode::automatic))
        return;
    // Automatic serving consumes the recommendation whatever comes of it.
    const auto consume = qScopeGuard([this] { setPendingModelRecommendation(std::nullopt); });

    if (!namesParakeetInstall(recommendation))
        return;
    const ModelIdentifier id = *recommendation.modelIdentifier;
    const bool installed = m_installedModelIDs.contains(id);
    if (installed || m_defaults.string(QString(actedRecommendationKey)) == recommendation.etag)
        return;

    // A model installed or deferred within the hour is not asked for again; a stamp in the future
    // counts as within the hour.
    const QString stampKey = QString(lastAutoInstallKeyPrefix) + modelKey(id);
    const QDateTime now = currentDate();
    // With a stamp of 10:00, a call at 10:59 sees 3,540,000 ms, less than the hour, and returns;
    // at 11:00 exactly it goes on. No stamp means no wait.
    if (const std::optional<QDateTime> stamp = m_defaults.date(stampKey);
        stamp && stamp->msecsTo(now) < autoInstallRepeatSeconds * 1000)
        return;

    RecommendedModelDownloadGate gate = m_recommendedDownloadGate;
    const RecommendedModelDownloadDecision decision =
        gate.noteRecommendation(id, hasClaimedOrInFlightShards(), installed, isModelDownloadBusy());
    // Stored before the install is requested, so a callback that reenters the model finds the gate
    // already updated.
    setRecommendedDownloadGate(std::move(gate));
    switch (decision) {
    // Ignored recommendations leave the stamp untouched; only a start or a deferral begins the
    // waiting time.
    case RecommendedModelDownloadDecision::ignoreAlreadyInstalled:
    case RecommendedModelDownloadDecision::ignoreDuplicate:
        return;
    case RecommendedModelDownloadDecision::startNow:
        if (m_requestModelInstall)
            m_requestModelInstall(id);
        m_defaults.setDate(stampKey, now);
        return;
    // A deferral is stamped too, although nothing was requested yet: the same model recommended
    // again within the hour stops at the check above. The download itself is later started by
    // resumeDeferredRecommendedModelDownloadsIfNeeded().
    case RecommendedModelDownloadDecision::deferUntilIdle:
        m_defaults.setDate(stampKey, now);
        return;
    }
}

// At most one deferred download starts per call.
void AppModel::resumeDeferredRecommendedModelDownloadsIfNeeded()
{
    if (m_activeUIReviewScenarioID)
        return;
    // Repeats only to pass over deferred models that were installed in the meantime. It ends when
    // the gate yields none or after one install request.
    for (;;) {
        RecommendedModelDownloadGate gate = m_recommendedDownloadGate;
        const std::optional<ModelIdentifier> next =
            gate.takeNextIfReady(hasClaimedOrInFlightShards(), isModelDownloadBusy());
        // The copy is stored even when it yielded nothing, so whatever the gate changed while
        // being asked is kept.
        if (!next) {
            setRecommendedDownloadGate(std::move(gate));
            return;
        }
        if (m_installedModelIDs.contains(*next)) {
            // A model already installed is reported to the gate as succeeded, and the next one is
            // tried with a fresh copy of the gate.
            gate.noteSucceeded(*next);
            setRecommendedDownloadGate(std::move(gate));
            continue;
        }
        setRecommendedDownloadGate(std::move(gate));
        if (m_requestModelInstall)
            m_requestModelInstall(*next);
        return;
    }
}

// Success goes straight on to the next deferred download. The gate must hear of the success first,
// because the resume step works from the stored gate.
void AppModel::noteRecommendedModelDownloadSucceeded(const ModelIdentifier& id)
{
    RecommendedModelDownloadGate gate = m_recommendedDownloadGate;
    gate.noteSucceeded(id);
    setRecommendedDownloadGate(std::move(gate));
    resumeDeferredRecommendedModelDownloadsIfNeeded();
}

// A requeued model waits for the next completed shard or download.
void AppModel::noteRecommendedModelDownloadFailed(const ModelIdentifier& id, bool requeue)
{
    RecommendedModelDownloadGate gate = m_recommendedDownloadGate;
    gate.noteFailed(id, requeue);
    setRecommendedDownloadGate(std::move(gate));
}

// ---- Retry ---------------------------------------------------------------------------------------------------

void AppModel::retryModelDownload()
{
    if (m_activeUIReviewScenarioID)
        return;
    // Shown at once as a fresh download whose size is not known yet.
    if (m_modelDownloadProgress)
        setModelDownloadProgress(ModelDownloadProgress{m_modelDownloadProgress->modelDisplayName,
                                                       ModelDownloadProgress::Phase::downloading(0, std::nullopt),
                                                       std::nullopt, std::nullopt});
    // Asked for even when no progress was held; the block above only resets what is displayed.
    if (m_requestModelDownloadRetry)
        m_requestModelDownloadRetry();
}

} // namespace mirvo::appstate
