// The scenario catalogue. Every entry writes fixed values, so applying one twice leaves the same state;
// what an entry leaves behind stays until a later baseline clears it.

#include "ui/tooling/ScreenshotCatalog.h"

#include "account/AccountTypes.h"
#include "account/EarningsTypes.h"
#include "account/LegalModel.h"
#include "account/LegalTypes.h"
#include "account/PayoutTypes.h"
#include "appstate/AppModel.h"
#include "appstate/ModelDownloadProgress.h"
#include "appstate/WorkerStatus.h"
#include "config/AppSettings.h"
#include "config/UserDefaults.h"
#include "domain/ModelIdentifier.h"
#include "domain/RawValue.h"
#include "platform/ThermalState.h"
#include "presentation/DummyDataProvider.h"
#include "presentation/EarningsModel.h"
#include "presentation/EarningsRange.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/PauseControlModel.h"
#include "services/NotificationBridge.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace mirvo::tooling {

using appstate::AppModel;
using appstate::AppPhase;
using appstate::DashPage;
using appstate::ModelDownloadProgress;
using appstate::PopoverStage;
using appstate::ScreenshotScenario;
using appstate::WorkerStatus;
using presentation::EarningsRange;
using Surface = ScreenshotScenario::Surface;
using Step = std::function<void(AppModel&)>;

// Named apart so that other files of this library, compiled in one unit with this one, may use the
// same short helper names.
namespace catalogue {
namespace {

// ---- Fixed records ------------------------------------------------------------------------------------------

const QLatin1StringView energyDashboardKey{presentation::ResourcePresentationModel::energyDashboardEnabledKey};

// Shared by the download records and by whisperOnlyWorker's jobs, so the model carries one name
// wherever these scenarios show it.
const QString whisperTurboName = u"Whisper large-v3-turbo"_s;

// One Whisper download, 42 % of the catalogue's file: the popover shows it with where it resumed and its
// speed, the pages without.
constexpr quint64 whisperDownloadedBytes = 241'097'301, whisperDownloadBytes = 574'041'195;

ModelDownloadProgress popoverDownloadRecord()
{
    return {whisperTurboName, ModelDownloadProgress::Phase::downloading(whisperDownloadedBytes, whisperDownloadBytes),
            128'000'000, 28'000'000};
}

ModelDownloadProgress pageDownloadingRecord()
{
    return {whisperTurboName, ModelDownloadProgress::Phase::downloading(whisperDownloadedBytes, whisperDownloadBytes),
            std::nullopt, std::nullopt};
}

// statusOfRecord turns this failed phase into the needs-attention look, taking its sentence from
// the phase's statusLine().
ModelDownloadProgress pageFailedRecord()
{
    return {whisperTurboName, ModelDownloadProgress::Phase::failed(u"Network error: connection timed out"_s),
            std::nullopt, std::nullopt};
}

QSet<ModelIdentifier> readyModels()
{
    return {ModelIdentifier{QString(whisperBackendIdentifier), u"whisper-large-v3-turbo-q4"_s, u"1"_s}};
}

// Both models the demo worker earns with, as its services summary counts them.
QSet<ModelIdentifier> earningModels()
{
    // Built on readyModels, so the Whisper identifier is written in one place and is the same in
    // both sets.
    return readyModels() + QSet<ModelIdentifier>{
                               ModelIdentifier{QString(parakeetBackendIdentifier), u"parakeet-tdt-0.6b-v2"_s, u"1"_s}};
}

// ---- Steps --------------------------------------------------------------------------------------------------

void setVariant(AppModel& model, QLatin1StringView key, const std::optional<QString>& value)
{
    // No value removes the key rather than storing an empty text. The onboarding entries rely on
    // this: they run no baseline, so an entry without a variant has to clear the one an earlier
    // onboarding entry left.
    if (value)
        model.userDefaults().setString(key, *value);
    else
        model.userDefaults().remove(key);
}

Step variant(QLatin1StringView key, QString value)
{
    // The step runs long after the catalogue is built, so it keeps its own copy of the value. The
    // key is only a view, so its text must live as long as the catalogue, as a constant's does.
    return [key, value](AppModel& model) { setVariant(model, key, value); };
}

Step boolSetting(QLatin1StringView key)
{
    // This writes true and has no way back to false. The developer flag is undone by the next
    // baseline, which removes its key.
    return [key](AppModel& model) { model.userDefaults().setBool(key, true); };
}

Step textSetting(QLatin1StringView key, QString value)
{
    // Unlike variant, this has no path that removes the key; it is used for the schedule page's
    // tab.
    return [key, value](AppModel& model) { model.userDefaults().setString(key, value); };
}

void leaveEnrolment(AppModel& model)
{
    // Runs as an entry's own step, after the baseline has put the stage on show. applyBaseline
    // does not write the phase, so an entry that depends on being enrolled has to see to that
    // itself, as togglePausedOverview does.
    if (model.phase() != AppPhase::notEnrolled)
        model.setPhase(AppPhase::notEnrolled);
}

// The installed set and the download record, then the status rules see both.
Step modelsState(std::optional<QSet<ModelIdentifier>> installed, std::optional<ModelDownloadProgress> record)
{
    // The two optionals differ in meaning. No installed set leaves the model's set as it is, while
    // an empty set states that nothing is installed. The record is written either way, so nullopt
    // there clears a download.
    return [installed = std::move(installed), record = std::move(record)](AppModel& model) {
        if (installed)
            model.setInstalledModelIDs(*installed);
        model.setModelDownloadProgress(record);
        model.refreshStatus(true);
    };
}

// The status a download record makes, as the real status refresh derives it (the demo's refresh leaves
// the status to the scenario): downloading, or needing attention with the failure's short sentence.
Step statusOfRecord()
{
    // Reads the record that modelsState stored, so it has to come after that step in the same
    // list. In models-downloading the baseline's updateInstalling becomes downloadingModel, and in
    // models-download-failed offline becomes needsAttention. With no record, or one in another
    // phase, the stage stays as the baseline set it.
    return [](AppModel& model) {
        const std::optional<ModelDownloadProgress>& record = model.modelDownloadProgress();
        if (!record)
            return;
        using Kind = ModelDownloadProgress::Phase::Kind;
        if (record->phase.kind == Kind::downloading)
            ScreenshotCatalog::showPresentation(
                model, appstate::WorkerStatusPresentation::forStage(PopoverStage::downloadingModel));
        else if (record->phase.kind == Kind::failed)
            ScreenshotCatalog::showPresentation(
                model, appstate::WorkerStatusPresentation::forStage(PopoverStage::needsAttention,
                                                                    record->phase.statusLine()));
    };
}

// The status of a worker whose audio decoder cannot run, as the real status refresh makes it, where the status
// rules left the scenario's stage on show (out of enrolment they do not).
void showDecoderBroken(AppModel& model)
{
    // Both entries that use this step ask the baseline for needsAttention; on another stage the
    // step does nothing.
    if (model.statusStage() == PopoverStage::needsAttention)
        ScreenshotCatalog::showPresentation(model, appstate::decoderBrokenPresentation());
}

// The newest payout of the demo's history, the last Friday's, still a request in this state: not settled.
Step latestPayoutIs(QString status)
{
    return [status](AppModel& model) {
        // Edits a copy and hands the whole list back, so the model sees one complete change. The
        // payouts step has to run first: it restores the demo's history, which also keeps a status
        // written by an earlier entry from lingering in the rows.
        QList<account::PayoutDisbursement> history = model.earningsModel().payoutHistory();
        if (history.isEmpty())
            return;
        history.first().status = status;
        // A request still waiting has no settlement time, so the row must not keep the one it had
        // as a settled payout.
        history.first().settledAt.reset();
        model.earningsModel().setPayoutHistory(std::move(history));
    };
}

// A worker that serves with Whisper alone: every job of the demo ledger, and what the models served,
// are Whisper's, so a model that is not installed has served nothing.
void whisperOnlyWorker(AppModel& model)
{
    // Works in two parts: it renames every job to Whisper, then moves the served counts and
    // earnings of the other models onto Whisper's entry. The jobs are renamed even when there is
    // no services summary or no Whisper entry in it; the function then stops before the second
    // part.
    presentation::EarningsModel& earnings = model.earningsModel();
    QList<account::JobRecord> jobs = earnings.topJobs();
    for (account::JobRecord& job : jobs) {
        job.modelName = whisperTurboName;
        job.modelIdentifier = u"whisper-large-v3-turbo"_s;
    }
    earnings.setTopJobs(std::move(jobs));
    std::optional<account::WorkerServicesSummary> services = earnings.servicesSummary();
    if (!services)
        return;
    const auto whisper = std::ranges::find(services->entries, QString(whisperBackendIdentifier),
                                           &account::WorkerServiceEntry::backend);
    if (whisper == services->entries.end())
        return;
    // A copy, because the sums are collected here while the list is still being read, and it is
    // written back over the Whisper entry in the last loop.
    account::WorkerServiceEntry only = *whisper;
    for (const account::WorkerServiceEntry& other : std::as_const(services->entries)) {
        // Whisper's own figures are already in the copy; without this test they would be counted
        // twice.
        if (other.backend == only.backend)
            continue;
        // Running the step again changes nothing: after the first run the other entries hold zeros
        // and no last-served time, so the sums stay the same.
        only.shardsTodayCount += other.shardsTodayCount;
        only.shards7dCount += other.shards7dCount;
        // Each sum is rounded to whole cents, because adding doubles leaves small remainders: 1.1
        // + 2.2 gives 3.3000000000000003, times 100 rounds to 330, and divided by 100 that is 3.3
        // again.
        only.earningsTodayUSD = std::round((only.earningsTodayUSD + other.earningsTodayUSD) * 100) / 100;
        only.earnings7dUSD = std::round((only.earnings7dUSD + other.earnings7dUSD) * 100) / 100;
        // Timestamps of one zone compare as texts.
        if (other.lastServedAt && (!only.lastServedAt || *other.lastServedAt > *only.lastServedAt))
            only.lastServedAt = other.lastServedAt;
    }
    // The others served nothing, and keep their hourly estimates: one figure a model on every page.
    for (account::WorkerServiceEntry& other : services->entries) {
        // Matched by backend rather than by position, so the entries keep their order in the list.
        if (other.backend == only.backend) {
            other = only;
            continue;
        }
        other.shardsTodayCount = 0;
        other.shards7dCount = 0;
        other.earningsTodayUSD = 0;
        other.earnings7dUSD = 0;
        other.lastServedAt.reset();
    }
    earnings.setServicesSummary(std::move(services));
}

Step elapsed(double seconds)
{
    // applyBaseline does not write this override, so the seconds set for one status entry are not
    // taken back by the next entry's baseline.
    return [seconds](AppModel& model) { model.setDummySessionElapsedOverride(seconds); };
}

Step earningsRange(EarningsRange range)
{
    return [range](AppModel& model) { model.showEarningsRange(range); };
}

Step energy(bool on, std::optional<QList<double>> fans = std::nullopt, bool critical = false)
{
    // Fans left out keep the readings the model has, and critical = false leaves the thermal level
    // alone rather than lowering it. Only the energy switch is written on every call.
    return [on, fans = std::move(fans), critical](AppModel& model) {
        presentation::ResourcePresentationModel& resources = model.resourcePresentation();
        // Comes after the baseline, which removes the energy dashboard's settings key, so the
        // choice made here is the one that holds for the entry.
        resources.setEnergyDashboardEnabled(on);
        if (fans)
            resources.setLiveFanRPM(*fans);
        if (critical && resources.thermalLevel() != ThermalState::Critical)
            resources.setThermalLevel(ThermalState::Critical);
    };
}

// New versions of the worker agreement and privacy policy wait for the owner's acceptance.
void newTermsPending(AppModel& model)
{
    // The accepted versions differ from the current ones so that the status describes terms that
    // have changed, not terms never accepted. requiresAcceptance is set outright rather than
    // worked out from the versions, and it is this flag that ownersPause and the next baseline ask
    // for through the legal model.
    account::WorkerLegalAcceptanceStatus status;
    status.workerAgreementVersion = u"2026-05-01"_s;
    status.privacyPolicyVersion = u"2026-05-01"_s;
    status.workerAgreementURL = QUrl(u"https://mirvo.computer/legal/worker-agreement"_s);
    status.privacyPolicyURL = QUrl(u"https://mirvo.computer/legal/privacy"_s);
    status.acceptedWorkerAgreementVersion = u"2025-11-01"_s;
    status.acceptedPrivacyPolicyVersion = u"2025-11-01"_s;
    status.requiresAcceptance = true;
    model.legalModel().setAcceptanceStatus(status);
}

// The owner paused Mirvo (as the demo pauses: the flag alone); new terms waiting say what accepting does then.
void ownersPause(AppModel& model)
{
    // The pause has to be set before legalReviewPresentation is asked, because its wording depends
    // on the pause. In the entry that uses both, newTermsPending comes first; otherwise the test
    // below would find no terms waiting and the status would not be replaced.
    model.pauseControl().setManuallyPaused(true);
    if (model.legalModel().requiresAcceptance())
        model.applyStatus(model.legalReviewPresentation());
}

Step steps(std::initializer_list<Step> list)
{
    // The initializer list's storage ends with the call, so the steps are copied into a list that
    // the returned step owns. They run in the order written, and several entries depend on that.
    // An empty step in the list would throw when called, unlike an empty "then" in stagedEntry,
    // which is tested first.
    return [all = QList<Step>(list)](AppModel& model) {
        for (const Step& step : all)
            step(model);
    };
}

// ---- Entries ------------------------------------------------------------------------------------------------

ScreenshotScenario onboardingEntry(QString id, OnboardingStep step, QString description,
                                   std::optional<QString> onboardingVariant = std::nullopt)
{
    // No baseline runs here: the surface carries the onboarding step, and the one thing written to
    // the model's settings is the variant key. Stage, download record and figures stay as they
    // were.
    return {std::move(id), Surface::onboarding(step), std::move(description),
            [onboardingVariant](AppModel& model) {
                setVariant(model, ScreenshotCatalog::onboardingVariantKey, onboardingVariant);
            }};
}

// The baseline at the stage, then the entry's own steps.
ScreenshotScenario stagedEntry(QString id, Surface surface, QString description, PopoverStage stage, Step then = {})
{
    // The baseline has to come first. It removes settings keys, clears the download record and
    // sets the stage, all of which the entry's own steps may then write; the other way round it
    // would wipe them out. An entry without steps shows the bare baseline.
    return {std::move(id), surface, std::move(description), [stage, then = std::move(then)](AppModel& model) {
                ScreenshotCatalog::applyBaseline(model, stage);
                if (then)
                    then(model);
            }};
}

ScreenshotScenario popoverEntry(QString id, QString description, PopoverStage stage, Step then = {})
{
    // Descriptions are passed without their opening words: "looking for work." becomes "Tray
    // popover — looking for work."
    return stagedEntry(std::move(id), Surface::popover(), u"Tray popover — "_s + description, stage, std::move(then));
}

ScreenshotScenario pageEntry(QString id, DashPage page, QString description, PopoverStage stage, Step then = {})
{
    return stagedEntry(std::move(id), Surface::dashboard(page), std::move(description), stage, std::move(then));
}

// An alias is a full entry with its own copy of the arguments, not a reference to the first one. A
// change to onboarding-identity, for example, has to be made in onboarding-welcome as well for the
// two to stay alike.
QList<ScreenshotScenario> buildOnboarding()
{
    using S = OnboardingStep;
    return {
        onboardingEntry(u"onboarding-tradeoff"_s, S::tradeoff,
                        u"Onboarding — tradeoff step (pay-for-idle, fan warning, separateness)."_s),
        onboardingEntry(u"onboarding-identity"_s, S::identity,
                        u"Onboarding — identity step (technical worker ID + Generate another)."_s),
        onboardingEntry(u"onboarding-identity-connect"_s, S::identity,
                        u"Onboarding — identity step with deterministic worker ID."_s, u"connect"_s),
        onboardingEntry(u"onboarding-performance"_s, S::performance,
                        u"Onboarding — performance step, Balanced preset, pause-when-active on."_s),
        onboardingEntry(u"onboarding-schedule-all-hours"_s, S::schedule,
                        u"Onboarding — schedule step, all-hours default paint."_s),
        onboardingEntry(u"onboarding-schedule-nights-weekends"_s, S::schedule,
                        u"Onboarding — schedule step, nights-and-weekends preset applied."_s, u"nightsAndWeekends"_s),
        onboardingEntry(u"onboarding-schedule-weekends"_s, S::schedule,
                        u"Onboarding — schedule step, weekends-only preset applied."_s, u"weekendsOnly"_s),
        onboardingEntry(u"onboarding-permissions"_s, S::permissions,
                        u"Onboarding — startup step (Open at Login optional)."_s),
        onboardingEntry(u"onboarding-done"_s, S::done, u"Onboarding — done panel with summary grid."_s),
        onboardingEntry(u"onboarding-welcome"_s, S::identity,
                        u"Onboarding — identity step (alias of onboarding-identity)."_s),
        onboardingEntry(u"onboarding-connect"_s, S::identity,
                        u"Onboarding — identity step with deterministic worker ID (alias of "
                        "onboarding-identity-connect)."_s,
                        u"connect"_s),
        onboardingEntry(u"onboarding-configure"_s, S::schedule,
                        u"Onboarding — schedule step, all-hours default paint (alias of "
                        "onboarding-schedule-all-hours)."_s),
        onboardingEntry(u"onboarding-configure-custom"_s, S::schedule,
                        u"Onboarding — schedule step, hand-painted custom grid (A05)."_s, u"custom"_s),
        onboardingEntry(u"onboarding-storage"_s, S::storage, u"Onboarding — storage step, the disk budget."_s),
    };
}

// "status-" and the stage's raw value in kebab case.
QString statusScenarioID(PopoverStage stage)
{
    // replace edits the string in place, hence the QString made from the raw value first. Every
    // underscore is changed: a raw value a_b_c gives "status-a-b-c".
    return u"status-"_s + QString(rawValue(stage)).replace(u'_', u'-');
}

QList<ScreenshotScenario> buildStatusPopovers()
{
    QList<ScreenshotScenario> list;
    // Each stage gets exactly one entry, in the order of allCases, even when it needs no step of
    // its own. DesignFixtures finds a stage's ID by its position in this list, so skipping a stage
    // or adding a second entry for one would shift the IDs of those after it.
    for (PopoverStage stage : allCases<PopoverStage>()) {
        Step then;
        switch (stage) {
        case PopoverStage::notConfigured: then = leaveEnrolment; break;
        // Both waiting stages share the 27 seconds; the empty case falls through to the next
        // label.
        case PopoverStage::lookingForWork:
        case PopoverStage::betweenJobs: then = elapsed(27); break;
        case PopoverStage::earning: then = elapsed(6); break;
        case PopoverStage::downloadingModel:
            // The first model on its way: nothing earned yet, as on the overview's first-run download.
            then = steps({ScreenshotCatalog::applyTrueEmptyWorker,
                          modelsState(QSet<ModelIdentifier>{}, popoverDownloadRecord())});
            break;
        default: break;
        }
        // The stage's headline serves as the description, so a status entry follows the wording of
        // the stage table without a text of its own here.
        list << popoverEntry(statusScenarioID(stage), QString(appstate::stageInfo(stage).headline) + u'.', stage,
                             std::move(then));
    }
    return list;
}

QList<ScreenshotScenario> buildPopovers()
{
    using P = PopoverStage;
    // Whisper, the first model, on its way: nothing earned yet, as the overview's first-run download says.
    const Step download =
        steps({ScreenshotCatalog::applyTrueEmptyWorker, modelsState(std::nullopt, popoverDownloadRecord())});
    // A copy of the cached status list. Qt's lists share their data until one is written to, so
    // the appends below detach this one and leave the list that DesignFixtures indexes by stage
    // unchanged.
    QList<ScreenshotScenario> list = ScreenshotCatalog::comprehensiveStatusPopover();
    // These entries come after the status family and mostly show the same stages under readable
    // names. They set no elapsed time, and an alias repeats the stage and step of the entry it
    // names, so the two must be changed together.
    list << popoverEntry(u"popover-not-enrolled"_s, u"not enrolled onboarding CTA."_s, P::notConfigured, leaveEnrolment)
         << popoverEntry(u"popover-earning"_s, u"earning, no update banner."_s, P::earning)
         << popoverEntry(u"popover-idle"_s, u"idle worker status (alias of popover-looking-for-work)."_s,
                         P::lookingForWork)
         << popoverEntry(u"popover-looking-for-work"_s, u"looking for work."_s, P::lookingForWork)
         << popoverEntry(u"popover-between-jobs"_s, u"recently earning, waiting for next job."_s, P::betweenJobs)
         << popoverEntry(u"popover-starting-up"_s, u"startup transient."_s, P::startingUp)
         << popoverEntry(u"popover-downloading-model"_s, u"downloading model."_s, P::downloadingModel, download)
         << popoverEntry(u"popover-model-readying"_s, u"model loading."_s, P::modelReadying)
         << popoverEntry(u"popover-waiting-ac"_s, u"waiting for AC power."_s, P::waitingForACPower)
         << popoverEntry(u"popover-waiting-idle"_s, u"waiting for idle."_s, P::waitingForIdle)
         << popoverEntry(u"popover-paused"_s, u"paused by user."_s, P::pausedByUser)
         << popoverEntry(u"popover-scheduled"_s, u"outside allowed hours."_s, P::outsideSchedule)
         << popoverEntry(u"popover-background-limited"_s, u"CPU/RAM guardrail."_s, P::backgroundLimited)
         << popoverEntry(u"popover-throttled"_s, u"throttled worker status (alias of popover-background-limited)."_s,
                         P::backgroundLimited)
         << popoverEntry(u"popover-video-call"_s, u"video call active."_s, P::videoCallBlocked)
         << popoverEntry(u"popover-heavy-app"_s, u"heavy app active."_s, P::heavyAppBlocked)
         << popoverEntry(u"popover-offline"_s, u"no internet connection."_s, P::offline)
         << popoverEntry(u"popover-auth-problem"_s, u"credential problem."_s, P::authProblem)
         << popoverEntry(u"popover-cooling-down"_s, u"thermal protection."_s, P::coolingDown)
         << popoverEntry(u"popover-updating"_s, u"installing update."_s, P::updateInstalling)
         << popoverEntry(u"popover-needs-attention"_s, u"actionable unknown/error state."_s, P::needsAttention)
         << popoverEntry(u"popover-decoder-broken"_s, u"the audio decoder is missing or broken."_s, P::needsAttention,
                         showDecoderBroken)
         << popoverEntry(u"popover-update-available"_s, u"earning with an update banner."_s, P::earning,
                         [](AppModel& model) { model.setUpdateAvailable(true); })
         << popoverEntry(u"popover-model-downloading"_s, u"downloading model (alias of popover-downloading-model)."_s,
                         P::downloadingModel, download);
    return list;
}

// The demo pause flipped directly; the review path shows its own paused look instead. The worker is
// never started from here, not even by a resume.
void togglePausedOverview(AppModel& model)
{
    // An earlier entry may have left enrolment, and the baseline does not bring it back, so the
    // phase is set before the pause is touched.
    if (model.phase() != AppPhase::enrolled)
        model.setPhase(AppPhase::enrolled);
    model.togglePause([] {});
}

QList<ScreenshotScenario> buildDashboard()
{
    using P = PopoverStage;
    using D = DashPage;
    using C = ScreenshotCatalog;
    // In the empty earnings entries this step precedes applyTrueEmptyWorker, which reads the
    // chosen range back when it sets the visible one.
    const Step week = earningsRange(EarningsRange::week);
    // The payouts scenarios show the earnings page from its payouts section down.
    // The payouts section with the demo's history; a worker without a payment method was never paid.
    const Step payouts = steps({variant(C::dashboardSectionKey, u"payouts"_s), [](AppModel& model) {
                                    // Written anew each time, because neverPaid empties this
                                    // history and latestPayoutIs changes its first row; without
                                    // this the next payouts entry would start from what they left.
                                    model.earningsModel().setPayoutHistory(
                                        presentation::DummyDataProvider::shared().payoutHistory());
                                }});
    // Has to follow the payouts step in a list, since that one fills the history again.
    const Step neverPaid = [](AppModel& model) { model.earningsModel().setPayoutHistory({}); };
    // The stage given to pageEntry is only where an entry starts; its steps may replace it.
    // models-download-failed begins at offline with no download, zeroes the earnings, writes an
    // empty installed set with the failed record, lets statusOfRecord turn the stage into
    // needsAttention, and last stores the variant key. The order of the steps is therefore part of
    // each entry, while the order of the entries matters only to code that walks the list.
    return {
        pageEntry(u"overview-earning"_s, D::overview, u"Overview page — earning, steady state."_s, P::earning),
        pageEntry(u"overview-idle"_s, D::overview, u"Overview page — idle worker status."_s, P::lookingForWork),
        pageEntry(u"overview-scheduled"_s, D::overview, u"Overview page — outside schedule status."_s,
                  P::outsideSchedule),
        pageEntry(u"overview-throttled"_s, D::overview, u"Overview page — throttled worker status."_s,
                  P::backgroundLimited),
        pageEntry(u"overview-offline"_s, D::overview, u"Overview page — offline worker status."_s, P::offline),
        pageEntry(u"overview-decoder-broken"_s, D::overview,
                  u"Overview page — the audio decoder is missing or broken."_s, P::needsAttention, showDecoderBroken),
        pageEntry(u"overview-updating"_s, D::overview, u"Overview page — updating worker status."_s,
                  P::updateInstalling),
        // The first run has earned nothing yet: its figures are the empty worker's.
        pageEntry(u"overview-model-downloading"_s, D::overview, u"Overview page — first-run model download."_s,
                  P::downloadingModel,
                  steps({C::applyTrueEmptyWorker, modelsState(QSet<ModelIdentifier>{}, pageDownloadingRecord())})),
        pageEntry(u"overview-paused"_s, D::overview, u"Overview page — paused by user."_s, P::pausedByUser,
                  togglePausedOverview),
        pageEntry(u"overview-empty"_s, D::overview, u"Overview page — empty week."_s, P::lookingForWork,
                  C::applyTrueEmptyWorker),
        pageEntry(u"overview-update-available"_s, D::overview, u"Overview page — update banner shown."_s, P::earning,
                  [](AppModel& model) { model.setUpdateAvailable(true); }),
        pageEntry(u"earnings-default"_s, D::earnings, u"Earnings page — populated dummy data."_s, P::earning, week),
        pageEntry(u"earnings-month"_s, D::earnings, u"Earnings page — month range selected."_s, P::earning,
                  earningsRange(EarningsRange::month)),
        // A worker that has earned nothing yet: the page without history.
        pageEntry(u"earnings-empty"_s, D::earnings, u"Earnings page — idle status, no earnings history yet."_s,
                  P::lookingForWork, steps({week, C::applyTrueEmptyWorker})),
        pageEntry(u"models-ready"_s, D::models, u"Models page — Whisper installed and ready."_s, P::earning,
                  steps({modelsState(readyModels(), std::nullopt), variant(C::modelsVariantKey, u"ready"_s),
                         whisperOnlyWorker})),
        // The worker earns with both models, so the page shows them installed.
        pageEntry(u"models-default"_s, D::models, u"Models page — default snapshot state."_s, P::earning,
                  modelsState(earningModels(), std::nullopt)),
        // Before the first model is in, nothing has been earned: the figures are the empty worker's.
        pageEntry(u"models-downloading"_s, D::models, u"Models page — Whisper mid-download."_s, P::updateInstalling,
                  steps({C::applyTrueEmptyWorker, modelsState(QSet<ModelIdentifier>{}, pageDownloadingRecord()),
                         statusOfRecord(), variant(C::modelsVariantKey, u"downloading"_s)})),
        pageEntry(u"models-not-installed"_s, D::models, u"Models page — Whisper not yet installed."_s,
                  P::lookingForWork,
                  steps({C::applyTrueEmptyWorker, modelsState(QSet<ModelIdentifier>{}, std::nullopt),
                         variant(C::modelsVariantKey, u"not-installed"_s)})),
        pageEntry(u"models-download-failed"_s, D::models, u"Models page — Whisper download failed, retry offered."_s,
                  P::offline,
                  steps({C::applyTrueEmptyWorker, modelsState(QSet<ModelIdentifier>{}, pageFailedRecord()),
                         statusOfRecord(), variant(C::modelsVariantKey, u"download-failed"_s)})),
        // The grids these pages show keep Monday afternoon quiet, and the demo's clock is a Monday at
        // 15:24: the worker waits outside its schedule.
        pageEntry(u"schedule-default"_s, D::schedule, u"Schedule & limits page — default recommended."_s,
                  P::outsideSchedule),
        pageEntry(u"schedule-away"_s, D::schedule, u"Schedule & limits page — away tab."_s, P::outsideSchedule,
                  textSetting(C::scheduleTabKey, u"away"_s)),
        pageEntry(u"schedule-using"_s, D::schedule, u"Schedule & limits page — using tab."_s, P::outsideSchedule,
                  textSetting(C::scheduleTabKey, u"using"_s)),
        pageEntry(u"schedule-custom"_s, D::schedule, u"Schedule & limits page — custom-grid variant."_s,
                  P::outsideSchedule, variant(C::scheduleVariantKey, u"custom"_s)),
        // A new worker, never paid and with nothing released or held yet: looking for its first work, not
        // earning beside its $0.00.
        pageEntry(u"payouts-no-method"_s, D::earnings, u"Earnings page (payouts section) — no method attached yet."_s,
                  P::lookingForWork, steps({payouts, variant(C::payoutsVariantKey, u"no-method"_s), neverPaid})),
        pageEntry(u"payouts-default"_s, D::earnings, u"Earnings page (payouts section) — default snapshot state."_s,
                  P::earning, payouts),
        pageEntry(u"payouts-pending"_s, D::earnings, u"Earnings page (payouts section) — pending request variant."_s,
                  P::earning, steps({payouts, variant(C::payoutsVariantKey, u"pending"_s), latestPayoutIs(u"pending"_s)})),
        pageEntry(u"payouts-approved"_s, D::earnings,
                  u"Earnings page (payouts section) — approved request row (F03)."_s, P::earning,
                  steps({payouts, variant(C::payoutsVariantKey, u"approved"_s), latestPayoutIs(u"approved"_s)})),
        pageEntry(u"settings-default"_s, D::settings, u"Settings page — default."_s, P::earning),
        pageEntry(u"settings-developer"_s, D::settings,
                  u"Settings page — developer section visible (developer machine only)."_s, P::earning,
                  boolSetting(DeveloperMachineFlag::userDefaultsKey)),
        pageEntry(u"earnings-pending-hold"_s, D::earnings,
                  u"Earnings page — three scheduled release entries, elevated held balance."_s, P::earning,
                  steps({week,
                         [](AppModel& model) {
                             // The same ledger under the longest hold: more of it held, released over
                             // three Fridays.
                             using presentation::DummyDataProvider;
                             const DummyDataProvider::Balances money =
                                 DummyDataProvider::shared().balances(DummyDataProvider::longestHoldDays);
                             // Cast before dividing, so that an integer amount of 1250 cents
                             // becomes 12.5 and not 12.
                             model.earningsModel().setAvailableBalance(double(money.availableCents) / 100);
                             model.earningsModel().setHeldBalance(double(money.heldCents) / 100);
                             // The schedule comes from the same balances call as the two amounts
                             // above, so all three describe one hold period. Taking one of them
                             // from another call could leave the releases at odds with the held
                             // balance.
                             model.earningsModel().setPayoutReleaseSchedule(money.releases);
                         }})),
        pageEntry(u"settings-notifications"_s, D::settings,
                  u"Settings page — notifications subsection with daily toggle."_s, P::earning,
                  boolSetting(NotificationBridge::dailyKey)),
        pageEntry(u"energy-opted-out"_s, D::settings,
                  u"Settings page — electricity-cost input (former Energy opt-out)."_s, P::earning, energy(false)),
        pageEntry(u"energy-opted-in"_s, D::settings,
                  u"Settings page — electricity-cost input (former Energy, fan data)."_s, P::earning,
                  energy(true, QList<double>{1820})),
        pageEntry(u"energy-multi-fan"_s, D::settings,
                  u"Settings page — electricity-cost input (former Energy, multi-fan)."_s, P::earning,
                  energy(true, QList<double>{1200, 1450})),
        pageEntry(u"energy-critical-thermal"_s, D::settings,
                  u"Settings page — electricity-cost input (former Energy, critical thermal)."_s, P::earning,
                  energy(true, QList<double>{1820}, true)),
        pageEntry(u"earnings"_s, D::earnings, u"Earnings page — populated dummy data (alias of earnings-default)."_s,
                  P::earning, week),
        pageEntry(u"models"_s, D::models, u"Models page — default snapshot state (alias of models-default)."_s,
                  P::earning, modelsState(earningModels(), std::nullopt)),
        pageEntry(u"schedule"_s, D::schedule,
                  u"Schedule & limits page — default recommended (alias of schedule-default)."_s,
                  P::outsideSchedule),
        pageEntry(u"payouts"_s, D::earnings,
                  u"Earnings page (payouts section) — default snapshot state (alias of payouts-default)."_s,
                  P::earning, payouts),
        pageEntry(u"settings"_s, D::settings, u"Settings page — default (alias of settings-default)."_s, P::earning),
        pageEntry(u"settings-main"_s, D::settings, u"Settings page — main view (alias of settings-default)."_s,
                  P::earning),
        // The states no page of the list above shows.
        pageEntry(u"dashboard-pre-setup"_s, D::overview, u"Dashboard — the pre-setup card before enrolment."_s,
                  P::notConfigured, leaveEnrolment),
        pageEntry(u"dashboard-new-terms"_s, D::overview,
                  u"Dashboard — the card asking to accept new terms."_s, P::pausedByUser, newTermsPending),
        pageEntry(u"dashboard-new-terms-paused"_s, D::overview,
                  u"Dashboard — the card asking to accept new terms while the owner's pause holds."_s,
                  P::pausedByUser, steps({newTermsPending, ownersPause})),
        pageEntry(u"earnings-empty-switched-off"_s, D::earnings,
                  u"Earnings page — the network's operator has switched work off, no earnings yet."_s,
                  P::switchedOff, steps({week, C::applyTrueEmptyWorker})),
        pageEntry(u"settings-hardware-wear"_s, D::settings, u"Settings page — the Hardware & wear sheet open."_s,
                  P::earning, variant(C::settingsVariantKey, u"hardware-wear"_s)),
        pageEntry(u"settings-machine-disclosure"_s, D::settings,
                  u"Settings page — the machine disclosure sheet open."_s, P::earning,
                  variant(C::settingsVariantKey, u"machine-disclosure"_s)),
    };
}

} // namespace
} // namespace catalogue

// ---- Lists and lookup ---------------------------------------------------------------------------------------

const QList<ScreenshotScenario>& ScreenshotCatalog::onboarding()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. Building only creates the closures; a model is touched when a scenario is applied.
    static const QList<ScreenshotScenario> list = catalogue::buildOnboarding();
    return list;
}

const QList<ScreenshotScenario>& ScreenshotCatalog::comprehensiveStatusPopover()
{
    static const QList<ScreenshotScenario> list = catalogue::buildStatusPopovers();
    return list;
}

const QList<ScreenshotScenario>& ScreenshotCatalog::popover()
{
    // Building this list calls comprehensiveStatusPopover, which is then built first if need be.
    // The status builder must not call popover() or all() in return: entering a static's
    // initialisation again from within itself is undefined behaviour.
    static const QList<ScreenshotScenario> list = catalogue::buildPopovers();
    return list;
}

const QList<ScreenshotScenario>& ScreenshotCatalog::dashboard()
{
    static const QList<ScreenshotScenario> list = catalogue::buildDashboard();
    return list;
}

const QList<ScreenshotScenario>& ScreenshotCatalog::all()
{
    // The status family is already part of popover(), so adding comprehensiveStatusPopover here
    // would list those scenarios twice.
    static const QList<ScreenshotScenario> list = onboarding() + popover() + dashboard();
    return list;
}

std::optional<ScreenshotScenario> ScreenshotCatalog::named(QStringView id)
{
    // A plain search in list order, onboarding first, then popovers, then the dashboard. IDs must
    // match exactly, including case, and if two scenarios shared an ID the later one could not be
    // reached. The result is a copy, so the caller does not depend on the list.
    for (const ScreenshotScenario& scenario : all()) {
        if (scenario.id == id)
            return scenario;
    }
    return std::nullopt;
}

QStringList ScreenshotCatalog::baselineRemovedKeys()
{
    // These are the keys whose mere presence changes what a page shows, so the baseline removes
    // them rather than writing a default. The schedule tab and the daily notification switch are
    // not among them, so a value an entry wrote there outlasts the next baseline.
    return {scheduleVariantKey, payoutsVariantKey, settingsVariantKey, onboardingVariantKey, modelsVariantKey,
            catalogue::energyDashboardKey, DeveloperMachineFlag::userDefaultsKey, dashboardSectionKey};
}

QStringList ScreenshotCatalog::userDefaultsKeys()
{
    // Names the settings keys that the catalogue writes or removes directly: the eight of
    // baselineRemovedKeys plus the schedule tab and the daily notification switch. A step that
    // writes a further key needs that key added here, and in baselineRemovedKeys too if it must
    // not reach the next entry.
    return {onboardingVariantKey, modelsVariantKey,          scheduleVariantKey,
            payoutsVariantKey,    settingsVariantKey,        dashboardSectionKey,
            scheduleTabKey,       NotificationBridge::dailyKey, DeveloperMachineFlag::userDefaultsKey,
            catalogue::energyDashboardKey};
}

// ---- Shared steps -------------------------------------------------------------------------------------------

void ScreenshotCatalog::applyBaseline(AppModel& model, PopoverStage stage)
{
    // Resets only what is written below. The installed models, the enrolment phase, the pause flag
    // and the earnings figures are not written here, so an entry that depends on one of them sets
    // it in its own steps.
    UserDefaults& defaults = model.userDefaults();
    for (const QString& key : baselineRemovedKeys())
        defaults.remove(key);

    const appstate::WorkerStatusPresentation presentation = appstate::WorkerStatusPresentation::forStage(stage);
    // Goes through showPresentation rather than the stage setter alone, so that the texts, the
    // worker status and the load figures change together with the stage.
    showPresentation(model, presentation);

    // Cleared before the refresh, so that the status rules do not see a download left by an
    // earlier entry.
    model.setModelDownloadProgress(std::nullopt);
    model.refreshStatus(true);
    // Entries that show the update banner switch it on in their own step, which runs after this.
    model.setUpdateAvailable(false);
    // New terms a scenario asked for on demo data stay with that scenario.
    if (model.isDemo() && model.legalModel().requiresAcceptance())
        model.legalModel().setAcceptanceStatus(std::nullopt);
}

void ScreenshotCatalog::showPresentation(AppModel& model, const appstate::WorkerStatusPresentation& presentation)
{
    // Stage and status are compared separately, because several stages can share one worker
    // status: a new stage does not always mean a new status.
    if (model.statusStage() != presentation.stage)
        model.setStatusStage(presentation.stage);
    if (model.status() != presentation.status)
        model.setStatus(presentation.status);
    // The texts are written even when the stage has not changed, since two presentations can share
    // a stage. The decoder entries depend on this: their text replaces that of plain
    // needsAttention while the stage stays the same.
    model.setStatusLabel(presentation.label);
    model.setStatusSub(presentation.sub);
    model.setStatusTooltip(presentation.tooltip);
    // Written past the status rules: the rules' next say must not be taken for a repeat.
    model.clearLastAppliedPresentation();

    // The load follows the worker status, not the stage, so the processor and memory figures agree
    // with whether the status says the worker is earning.
    applyWorkerLoad(model, presentation.status);
}

void ScreenshotCatalog::applyWorkerLoad(AppModel& model, WorkerStatus status)
{
    presentation::ResourcePresentationModel& resources = model.resourcePresentation();
    // Gives the newest point of a history, or no value when the history is empty, where calling
    // last() would be invalid.
    const auto last = [](const QList<double>& history) {
        return history.isEmpty() ? std::nullopt : std::optional(history.last());
    };
    if (status == WorkerStatus::earning) {
        // The live figures repeat the last points of the charts, so the number and the end of its
        // curve agree.
        resources.setLiveCpuMirvoPercent(last(resources.cpuMirvoHistory()));
        resources.setLiveRamMirvoPercent(last(resources.ramMirvoHistory()));
        return;
    }
    // Not working, the app takes no processor time and holds only its own resting memory.
    resources.setLiveCpuMirvoPercent(0);
    const double total = resources.totalRAM_GB();
    // The resting memory as a share of the whole: half a gigabyte of 16 would be 3.125 percent. An
    // unknown total of 0 gives 0 instead of a division by zero, and a machine with less memory
    // than the resting figure is held at 100.
    resources.setLiveRamMirvoPercent(total > 0 ? std::min(restingMemoryGB / total * 100, 100.0) : 0);
}

// Overwrites the demo's figures one by one with those of a worker that has never earned. It leaves
// the stage, the installed models and the hourly estimate of each service alone, so entries can
// combine it with their own stage and modelsState. It has to run after the baseline, because it
// also replaces the live load that the baseline set. Running it twice gives the same result.
void ScreenshotCatalog::applyTrueEmptyWorker(AppModel& model)
{
    presentation::EarningsModel& earnings = model.earningsModel();
    earnings.setTodayEarnings(0);
    // No estimate at all, rather than an estimate of zero: a worker without history has nothing to
    // base one on. The month projection is treated the same way.
    earnings.setHourlyEstimate(std::nullopt);
    earnings.setHourlyEstimateUsesRecentWindow(false);
    earnings.setMonthEarnings(0);
    earnings.setMonthProjection(std::nullopt);
    earnings.setLifetimeEarnings(0);
    earnings.setHeldBalance(0);
    earnings.setAvailableBalance(0);
    earnings.setDeltaVsYesterday(0);
    earnings.setActiveMinutesToday(0);
    earnings.setJobsCompletedToday(0);
    earnings.setRecentCompletedShards(0);

    // One zero for each hour of the day, used for the hourly series and for every range snapshot,
    // so a chart keeps its 24 points and draws them flat.
    const QList<double> hourlyZeros(24, 0.0);
    earnings.setRealtimeFactorSamples({});
    earnings.setEarningsLast30Rows({});
    // The daily series keeps its length of 30 with zeros, while the rows behind it are emptied:
    // the chart still has its days, and the list has nothing to show.
    earnings.setEarningsLast30(QList<double>(30, 0.0));
    earnings.setEarningsHourly(hourlyZeros);

    presentation::EarningsModel::RangeSnapshots snapshots;
    // Every range gets a snapshot, not just the one on show; otherwise switching from week to
    // month could bring the demo's figures back.
    for (EarningsRange range : allCases<EarningsRange>())
        snapshots.insert(range, presentation::EarningsRangeSnapshot{{}, {}, hourlyZeros, std::nullopt});
    earnings.setEarningsRangeSnapshots(std::move(snapshots));
    // Set after the snapshots are replaced, and to the range already chosen, so an entry's week or
    // month selection survives the emptying.
    earnings.setEarningsVisibleRange(earnings.earningsRange());

    earnings.setTopJobs({});
    // The models it could serve keep their hourly estimates (one figure a model on every page), with
    // nothing served.
    std::optional<account::WorkerServicesSummary> services = earnings.servicesSummary();
    if (services) {
        // Works on the local copy; the setter below hands it back. Without a summary the loop is
        // skipped and the same empty value is written back, so no summary is invented.
        for (account::WorkerServiceEntry& entry : services->entries) {
            entry.shardsTodayCount = 0;
            entry.shards7dCount = 0;
            entry.earningsTodayUSD = 0;
            entry.earnings7dUSD = 0;
            entry.lastServedAt.reset();
        }
    }
    earnings.setServicesSummary(std::move(services));
    earnings.setPayoutHistory({});
    earnings.setPayoutReleaseSchedule({});
    earnings.setRecentActivity({});
    // No value here, unlike the empty lists above: there is no forecast of payouts at all, rather
    // than a forecast with no entries.
    model.setUpcomingDisbursements(std::nullopt);

    // A worker that never worked has used nothing: its own share of the charts is zero, the
    // other apps' load stays as it was.
    presentation::ResourcePresentationModel& resources = model.resourcePresentation();
    // The new series are as long as the old ones, so a history of 60 points becomes 60 zeros and
    // still lines up point for point with the other apps' series beside it.
    resources.setCpuMirvoHistory(QList<double>(resources.cpuMirvoHistory().size(), 0.0));
    resources.setRamMirvoHistory(QList<double>(resources.ramMirvoHistory().size(), 0.0));
    resources.setLiveCpuMirvoPercent(0);
    resources.setLiveCpuMirvoProcessPercent(0);
    // Replaces the resting memory that applyWorkerLoad gave a worker that is not earning, so the
    // live figure matches the flat history above.
    resources.setLiveRamMirvoPercent(0);
}

} // namespace mirvo::tooling
