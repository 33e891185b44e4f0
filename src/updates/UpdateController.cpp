/*
 * Drives the update engine as its user driver and decides, for each offer, whether it installs
 * silently, waits for an idle worker or is left to the owner. An offer comes in through
 * updateFound and, once downloaded, through readyToInstallAndRelaunch; a reply that cannot be
 * answered yet is stashed, and calling it later continues the install. Silent installs go through
 * a hand-off coroutine that checks resources and prepares the worker before answering. Generation
 * numbers tie the stash, the hand-off and the upgrade pause together, so that a hand-off overtaken
 * by a dismissal or a newer reply gives up. The idle recheck timer, the worker's idle signal and
 * the preference change retry a deferred install.
 */
#include "updates/UpdateController.h"

#include "appstate/AppModel.h"
#include "config/AppSettings.h"
#include "config/UserDefaults.h"
#include "modelstore/DiskBudget.h"
#include "platform/Clock.h"
#include "updates/UpdatesLog.h"

#include <QDir>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace mirvo::updates {

MIRVO_LOG_CATEGORY(lcUpdateController, "UpdateController")

using appstate::UpdateCheckStatus;
using appstate::UpdatePhase;

// Both timers are one-shot and are armed again from their own callbacks.
struct UpdateController::Timers {
    Clock::Timer idleRecheck;
    Clock::Timer automaticCheck;
};

namespace {

// The gate's check returns a value when it refuses, so an empty result means admission.
bool memoryGateAdmits(const MemoryAdmissionProbes& probes)
{
    return !MemoryAdmissionGate(probes).check(0, 0).has_value();
}

} // namespace

// The order matters: the readiness functions are set before the engine starts, because the start
// already reads the automatic setting, and the driver is attached before start so that early
// callbacks arrive here. An engine that fails to start is dropped, which is why later code tests
// m_engine before each use.
UpdateController::UpdateController(appstate::AppModel* model, std::unique_ptr<UpdateEngine> engine, Options options)
    : m_model(model)
    , m_engine(std::move(engine))
    , m_clock(options.clock ? options.clock : &Clock::system())
    , m_defaults(options.defaults ? options.defaults : &UserDefaults::standard())
    , m_homeFolder(options.homeFolder.isEmpty() ? QDir::homePath() : options.homeFolder)
    , m_timers(std::make_unique<Timers>())
{
    // The readiness tests, the setting and the clock, each replaceable from outside.
    workerIsIdle = [this] {
        // Without a model there is no worker to disturb, so it counts as idle.
        if (!m_model)
            return true;
        // Any pause, the owner's or the upgrade's own, counts as busy.
        return !m_model->isLiveShardTranscribing() && m_model->eligibilityGate().pauseEntries().isEmpty();
    };
    diskSpaceOKForInstall = [this] {
        const DiskSpaceGuard guard(*m_defaults);
        return guard.ensureFreeSpace(m_homeFolder, 0, guard.minimumFreeBytes()).has_value();
    };
    // Without bootstrap probes memory is refused until bindMemoryAdmissionGate supplies a real
    // gate; updates that become ready before then are deferred or kept for the owner.
    if (options.bootstrapMemoryProbes)
        memoryAdmissionOKForInstall = [probes = *options.bootstrapMemoryProbes] { return memoryGateAdmits(probes); };
    else
        memoryAdmissionOKForInstall = [] { return false; };
    automaticUpdatesEnabled = [defaults = m_defaults] { return AppSettings::automaticUpdatesEnabled(*defaults); };
    // A placeholder that does nothing while the engine is being started; the real check replaces
    // it below.
    startBackgroundUpdateCheck = [] {};
    now = [clock = m_clock] { return clock->now(); };

    qCDebug(lcUpdateController) << "constructing the updater";
    if (m_engine) {
        m_engine->setUserDriver(this);
        const bool automatic = automaticUpdatesEnabled();
        m_engine->setAutomaticallyChecksForUpdates(automatic);
        m_engine->setAutomaticallyDownloadsUpdates(automatic);
        if (auto started = m_engine->start(); !started) {
            qCCritical(lcUpdateController).noquote() << "updater failed to start:" << started.error();
            m_engine->setUserDriver(nullptr);
            m_engine.reset();
        }
    }

    if (m_model) {
        // The model keeps these callbacks and may outlive the controller, so each one goes through
        // a guarded pointer and does nothing once the controller is gone.
        const QPointer<UpdateController> self(this);
        m_model->setRequestInstallUpdate([self] {
            if (self)
                self->installUpdateIfAvailable();
        });
        m_model->setRequestDismissUpdate([self] {
            if (self)
                self->dismissUpdate();
        });
        m_model->setOnWorkerBecameIdle([self] {
            if (self)
                self->installDeferredAutoUpdateIfNowIdle();
        });
        m_model->setOnAutomaticUpdatesPreferenceChanged([self] {
            if (self)
                self->installDeferredAutoUpdateIfNowIdle();
        });
    }

    startBackgroundUpdateCheck = [this] {
        if (!m_engine)
            return;
        // Downloads are switched on even when the owner's setting is off, because this check
        // serves an explicit operator signal. restoreAutomaticDownloads puts the setting back when
        // the cycle ends.
        m_engine->setAutomaticallyDownloadsUpdates(true);
        m_engine->checkForUpdatesInBackground();
    };

    if (m_engine) {
        if (automaticUpdatesEnabled()) {
            qCDebug(lcUpdateController) << "updater started; initial background check fires";
            m_engine->checkForUpdatesInBackground();
        } else {
            qCInfo(lcUpdateController) << "updater started; automatic updates are off, background check skipped";
        }
    }
    scheduleAutomaticCheck();
}

// Detaches the driver first, so the engine does not call into a controller that is being
// destroyed.
UpdateController::~UpdateController()
{
    if (m_engine)
        m_engine->setUserDriver(nullptr);
}

// Identifies an offer for debouncing: " 120 " gives "120", and a blank version string falls back
// to the display version.
QString UpdateController::armKey(const QString& versionString, const QString& displayVersion)
{
    const QString trimmed = versionString.trimmed();
    return trimmed.isEmpty() ? displayVersion : trimmed;
}

bool UpdateController::isIdleRecheckRunning() const
{
    return m_timers->idleRecheck.isActive();
}

// ---- Recurring groups of state changes ------------------------------------------------------------------

void UpdateController::endDeferral()
{
    m_deferredAutoInstallPending = false;
    m_deferredInstallBeganAt.reset();
}

// Every silent-path flag back to rest: no deferral, no silent stash or arming, no timer.
void UpdateController::resetSilentCycle()
{
    endDeferral();
    m_pendingReplyIsSilentAuto = false;
    invalidateSilentStash();
    m_silentAutoUpdateInProgress = false;
    m_operatorSilentUpdateArmed = false;
    stopIdleRecheckTimer();
    restoreAutomaticDownloads();
}

// Raising the counter makes a hand-off already under way stale, and 0 marks that no silent stash
// is pending. With both at 4 this leaves 5 and 0, so a coroutine still holding 4 fails
// isHandoffCurrent and the next stash gets 6. The stashed reply itself is not touched.
void UpdateController::invalidateSilentStash()
{
    ++m_silentInstallGeneration;
    m_pendingSilentInstallGeneration = 0;
}

void UpdateController::stopIdleRecheckTimer()
{
    m_timers->idleRecheck.cancel();
}

// Undoes the temporary override from startBackgroundUpdateCheck by reading the setting afresh.
void UpdateController::restoreAutomaticDownloads()
{
    if (m_engine)
        m_engine->setAutomaticallyDownloadsUpdates(automaticUpdatesEnabled());
}

void UpdateController::releaseUpgradePause()
{
    if (m_pauseHandle)
        m_pauseHandle->release();
    m_pauseHandle.reset();
    m_pauseGeneration = 0;
}

void UpdateController::setCheckStatus(const UpdateCheckStatus& status)
{
    if (!m_model)
        return;
    // A transient status shown earlier has a clearing still scheduled; unless that is cancelled
    // first, it would wipe the status set here.
    m_model->cancelUpdateCheckStatusClear();
    m_model->setUpdateCheckStatus(status);
}

void UpdateController::stashForOwner(UpdateReply reply)
{
    // Clearing the silent mark and generation keeps a running hand-off from answering a reply that
    // now waits for the owner.
    m_pendingInstallReply = std::move(reply);
    m_pendingReplyIsSilentAuto = false;
    invalidateSilentStash();
}

UpdateReply UpdateController::takeStash()
{
    // Leaves the stash empty in the same step, so the same reply cannot be taken and answered
    // twice.
    return std::exchange(m_pendingInstallReply, nullptr);
}

void UpdateController::showTransient(const UpdateCheckStatus& status)
{
    if (m_model)
        m_model->setTransientUpdateCheckStatus(status, transientStatusDuration);
}

void UpdateController::showResourceText(bool diskOK, bool memoryOK)
{
    // When both resources fail, only the disk text is shown.
    if (!diskOK)
        showTransient(UpdateCheckStatus::error(u"Not enough free disk space to install the update."_s));
    else if (!memoryOK)
        showTransient(UpdateCheckStatus::error(u"Memory pressure is too high to install the update right now."_s));
}

namespace {

void setAvailable(appstate::AppModel* model, std::optional<UpdatePhase> phase)
{
    if (!model)
        return;
    model->setUpdateAvailable(true);
    model->setUpdatePhase(phase);
}

} // namespace

// ---- Requests from the shell --------------------------------------------------------------------------

void UpdateController::setPrepareHeadlessUpgrade(HeadlessUpgradePreparation preparation)
{
    m_prepareHeadlessUpgrade = std::move(preparation);
}

void UpdateController::bindMemoryAdmissionGate(const MemoryAdmissionProbes& probes)
{
    memoryAdmissionOKForInstall = [probes] { return memoryGateAdmits(probes); };
}

void UpdateController::handleOperatorAppUpdateRequested()
{
    // One silent update at a time: an armed signal, a running download, a deferral or a stashed
    // silent reply each swallow a further signal, so a second one cannot start another check.
    if (m_operatorSilentUpdateArmed || m_silentAutoUpdateInProgress || m_deferredAutoInstallPending
        || (m_pendingInstallReply && m_pendingReplyIsSilentAuto)) {
        qCInfo(lcUpdateController) << "operator app-update signal debounced; silent update already in flight";
        return;
    }
    m_operatorSilentUpdateArmed = true;
    qCInfo(lcUpdateController) << "operator app-update signal: starting silent background check";
    startBackgroundUpdateCheck();
}

void UpdateController::releaseOperatorSilentArmAfterNonInstallableOffer()
{
    // An operator signal is used up by an offer that cannot be installed. Were it left armed,
    // handleOperatorAppUpdateRequested would debounce every later signal.
    if (!m_operatorSilentUpdateArmed)
        return;
    m_operatorSilentUpdateArmed = false;
    m_lastOperatorArmedVersion.reset();
    m_silentAutoUpdateInProgress = false;
    restoreAutomaticDownloads();
}

// ---- Offers ------------------------------------------------------------------------------------------

void UpdateController::updateFound(const UpdateItem& item, UpdateStage stage, UpdateReply reply)
{
    qCInfo(lcUpdateController).noquote() << "update found:" << item.displayVersion;
    m_expectedContentLength = 0;
    m_receivedContentLength = 0;
    m_currentAppcastVersion = item.displayVersion;
    // Kept in a local because the member is cleared further down, while the choices after that
    // still depend on it.
    const bool requested = m_userRequestedInstall;

    bool operatorForced = false;
    // An operator signal overrides an earlier dismissal, whereas a plain automatic offer of a
    // dismissed version is turned away without showing anything. With "2.1" dismissed, an
    // automatic offer of "2.1" is dismissed again, but "2.2" forgets the dismissal and goes on.
    if (m_operatorSilentUpdateArmed && !requested) {
        m_lastDismissedVersion.reset();
        operatorForced = true;
    } else if (!requested && m_lastDismissedVersion == item.displayVersion) {
        reply(UpdateChoice::dismiss);
        return;
    } else if (m_lastDismissedVersion && *m_lastDismissedVersion != item.displayVersion) {
        m_lastDismissedVersion.reset();
    }

    bool eligible = false;
    bool silent = false;
    // An offer that is information only stays neither eligible nor silent, even when an operator
    // signal is armed.
    if (!item.informationOnly) {
        eligible = operatorForced || automaticUpdatesEnabled();
        silent = eligible && !requested;
    }

    // Sampled before the next statement overwrites m_silentAutoUpdateInProgress; read afterwards,
    // it would be true for every silent offer and hide whether one was already running.
    const bool inFlight = m_deferredAutoInstallPending || m_silentAutoUpdateInProgress
        || (m_pendingInstallReply && m_pendingReplyIsSilentAuto);
    m_silentAutoUpdateInProgress = silent;

    if (!silent) {
        setAvailable(m_model, std::nullopt);
        setCheckStatus(UpdateCheckStatus::updateAvailable());
    } else {
        const QString key = armKey(item.versionString, item.displayVersion);
        // The same version is already on its way silently, so only the new reply is dismissed; the
        // earlier stash and its deferral stay as they are.
        if (m_lastOperatorArmedVersion == key && inFlight) {
            qCInfo(lcUpdateController).noquote()
                << u"operator/silent path re-offered same arm key %1; debouncing"_s.arg(key);
            m_userRequestedInstall = false;
            m_silentAutoUpdateInProgress = true;
            reply(UpdateChoice::dismiss);
            return;
        }
        m_lastOperatorArmedVersion = key;
    }

    m_userRequestedInstall = false;

    // With automatic updates off, an unrequested offer ends here, but the banner set above stays.
    // The owner's click then finds no stash, starts a check of its own, and the next offer arrives
    // as requested. A prepared update is answered with skip, others with dismiss.
    if (item.informationOnly || (!requested && !eligible)) {
        releaseOperatorSilentArmAfterNonInstallableOffer();
        reply(stage == UpdateStage::prepared ? UpdateChoice::skip : UpdateChoice::dismiss);
        return;
    }

    if (stage == UpdateStage::prepared) {
        // A false result means the reply has already been stashed, so it must not be answered here
        // as well.
        if (!proceedWithPreparedInstall(requested, silent, reply))
            return;
        if (silent) {
            fireSilentInstallAfterAtomicHandoff(std::move(reply), ReplyAssociation::stashNew);
            return;
        }
    }

    // Carries the owner's request across the download, so that readyToInstallAndRelaunch can
    // install without asking a second time.
    m_shouldInstallWhenReady = requested;
    reply(UpdateChoice::install);
}

// Returns true when the caller may answer its own copy of the reply at once; otherwise stashes the
// reply for the silent path or for the owner. An owner's request needs disk and memory only, a
// silent one also needs an idle worker.
bool UpdateController::proceedWithPreparedInstall(bool wasUserRequested, bool isSilentAutoPath, UpdateReply reply)
{
    const bool idle = workerIsIdle();
    const bool disk = diskSpaceOKForInstall();
    const bool memory = memoryAdmissionOKForInstall();

    if (wasUserRequested && disk && memory)
        return true;
    if (!wasUserRequested && isSilentAutoPath) {
        if (disk && idle && memory)
            return true;
        qCInfo(lcUpdateController) << "resumed install ready but not safe to relaunch; deferring until idle";
        associateSilentInstallReply(std::move(reply));
        beginDeferredReadyState();
        return false;
    }

    // updateFound brings only owner requests this far. The resources are read again because they
    // may have recovered since; the reply is stashed either way, but the error text appears only
    // if something still fails.
    const bool diskNow = diskSpaceOKForInstall();
    const bool memoryNow = memoryAdmissionOKForInstall();
    qCInfo(lcUpdateController).noquote()
        << u"resumed manual install blocked by resource admission (diskOK=%1, memoryOK=%2); waiting for retry"_s.arg(
               int(diskNow))
               .arg(int(memoryNow));
    stashForOwner(std::move(reply));
    setAvailable(m_model, UpdatePhase::readyToInstall());
    if (!(diskNow && memoryNow))
        showResourceText(diskNow, memoryNow);
    return false;
}

// ---- Download and unpacking -----------------------------------------------------------------------------

void UpdateController::downloadInitiated()
{
    // Silent downloads show no progress; the same test guards the data and extraction callbacks.
    if (m_silentAutoUpdateInProgress)
        return;
    setAvailable(m_model, UpdatePhase::downloading(0));
    setCheckStatus(UpdateCheckStatus::updateAvailable());
}

void UpdateController::expectedContentLength(std::uint64_t bytes)
{
    m_expectedContentLength = bytes;
    m_receivedContentLength = 0;
}

void UpdateController::dataReceived(std::uint64_t bytes)
{
    m_receivedContentLength += bytes;
    if (m_silentAutoUpdateInProgress || !m_model)
        return;
    // 30 of 120 bytes gives 0.25. With no announced length the fraction stays 0, and it is capped
    // at 1 when more arrives than was announced.
    double fraction = 0;
    if (m_expectedContentLength > 0)
        fraction = std::min(1.0, double(m_receivedContentLength) / double(m_expectedContentLength));
    m_model->setUpdatePhase(UpdatePhase::downloading(fraction));
}

void UpdateController::extractionStarted()
{
    if (!m_silentAutoUpdateInProgress && m_model)
        m_model->setUpdatePhase(UpdatePhase::extracting());
}

void UpdateController::installing()
{
    if (m_model)
        m_model->setUpdatePhase(UpdatePhase::installing());
}

// ---- Ready to install -----------------------------------------------------------------------------------

void UpdateController::readyToInstallAndRelaunch(UpdateReply reply)
{
    // Three ways out: the owner's request installs at once if disk and memory allow, a silent
    // update is handed off or deferred, and the rest waits as ready to install. An owner's request
    // blocked by resources takes the last way, not the silent one.
    const bool wantSilent = automaticUpdatesEnabled() || m_operatorSilentUpdateArmed;
    const bool forOwner = m_shouldInstallWhenReady;
    const bool idle = workerIsIdle();
    const bool disk = diskSpaceOKForInstall();
    const bool memory = memoryAdmissionOKForInstall();

    if (disk && forOwner && memory) {
        // The owner asked: the worker's state is not consulted.
        m_shouldInstallWhenReady = false;
        m_operatorSilentUpdateArmed = false;
        releaseUpgradePause();
        if (m_model)
            m_model->setUpdatePhase(UpdatePhase::installing());
        reply(UpdateChoice::install);
        return;
    }
    if (wantSilent && !forOwner) {
        if (disk && idle && memory) {
            fireSilentInstallAfterAtomicHandoff(std::move(reply), ReplyAssociation::stashNew);
        } else {
            qCInfo(lcUpdateController)
                << "auto/operator update ready but not safe to relaunch; deferring until idle (surfacing deferred UI)";
            associateSilentInstallReply(std::move(reply));
            beginDeferredReadyState();
        }
        return;
    }
    stashForOwner(std::move(reply));
    if (m_model)
        m_model->setUpdatePhase(UpdatePhase::readyToInstall());
}

// ---- The owner's install and dismissal ------------------------------------------------------------------

void UpdateController::installUpdateIfAvailable()
{
    // With nothing stashed, a click means a visible check. The flag is set before the check
    // starts, so that updateFound sees the offer as requested.
    if (!m_pendingInstallReply) {
        if (m_engine && m_engine->canCheckForUpdates()) {
            m_userRequestedInstall = true;
            setCheckStatus(UpdateCheckStatus::checking());
            m_engine->checkForUpdates();
        } else {
            showTransient(UpdateCheckStatus::error(u"Unable to check for updates right now."_s));
        }
        return;
    }

    const bool force = isForceInstallAllowedNow();
    const bool disk = diskSpaceOKForInstall();
    const bool memory = memoryAdmissionOKForInstall();
    const bool silentStash = m_pendingReplyIsSilentAuto;
    const bool idle = workerIsIdle();

    // The reply stays stashed and the recheck timer takes over, so the install goes ahead by
    // itself once resources and the worker allow it.
    if (!disk || !memory) {
        qCInfo(lcUpdateController).noquote()
            << u"manual install blocked by resource admission (diskOK=%1, memoryOK=%2); keeping deferral"_s
                   .arg(int(disk))
                   .arg(int(memory));
        m_deferredAutoInstallPending = true;
        startIdleRecheckTimer();
        refreshDeferredReadyUI();
        showResourceText(disk, memory);
        return;
    }
    // A click does not interrupt a busy worker until the deferral has lasted long enough for force
    // to be allowed.
    if (silentStash && !idle && !force) {
        qCInfo(lcUpdateController) << "manual install request while silent auto-install deferred and worker busy "
                                      "(force not yet allowed); keeping deferral";
        m_deferredAutoInstallPending = true;
        startIdleRecheckTimer();
        refreshDeferredReadyUI();
        return;
    }
    if (silentStash) {
        const bool idleNow = workerIsIdle();
        // An idle worker still goes through the hand-off, which can claim it before the relaunch.
        // Only a forced install with a busy worker falls through to the direct answer below.
        if (idleNow || !force) {
            fireSilentInstallAfterAtomicHandoff(m_pendingInstallReply, ReplyAssociation::reusePendingStash);
            return;
        }
        qCInfo(lcUpdateController) << "operator force-install of deferred silent update after grace/deadline while "
                                      "worker busy";
    }

    // The state is cleared before the reply is called, so a callback made from inside it finds no
    // stash, deferral or pause left to act on.
    UpdateReply reply = takeStash();
    m_pendingReplyIsSilentAuto = false;
    invalidateSilentStash();
    endDeferral();
    m_operatorSilentUpdateArmed = false;
    stopIdleRecheckTimer();
    restoreAutomaticDownloads();
    releaseUpgradePause();
    setCheckStatus(UpdateCheckStatus::idle());
    if (m_model)
        m_model->setUpdatePhase(UpdatePhase::installing());
    reply(UpdateChoice::install);
}

void UpdateController::dismissUpdate()
{
    // The engine gets its answer before the remaining state is reset, and the generation has
    // already moved on by then, so no hand-off can install the dismissed update.
    if (UpdateReply reply = takeStash()) {
        invalidateSilentStash();
        reply(UpdateChoice::dismiss);
    } else {
        invalidateSilentStash();
    }
    m_userRequestedInstall = false;
    m_shouldInstallWhenReady = false;
    resetSilentCycle();
    releaseUpgradePause();
    setCheckStatus(UpdateCheckStatus::idle());
    // updateFound turns this version away from now on, unless the owner asks, an operator signal
    // is armed or another version has been offered in between.
    m_lastDismissedVersion = m_currentAppcastVersion;
    if (m_model) {
        m_model->setUpdateAvailable(false);
        m_model->setUpdatePhase(std::nullopt);
    }
}

// ---- Ends of an update cycle ----------------------------------------------------------------------------

void UpdateController::updateNotFound(const QString&, UpdateAcknowledgement acknowledgement)
{
    // Only a check the owner asked for reports that everything is up to date; background checks
    // end without a message.
    const bool requested = std::exchange(m_userRequestedInstall, false);
    m_shouldInstallWhenReady = false;
    m_operatorSilentUpdateArmed = false;
    m_lastOperatorArmedVersion.reset();
    invalidateSilentStash();
    restoreAutomaticDownloads();
    releaseUpgradePause();
    if (requested)
        showTransient(UpdateCheckStatus::upToDate());
    if (acknowledgement)
        acknowledgement();
}

void UpdateController::updaterError(const QString& error, UpdateAcknowledgement acknowledgement)
{
    qCCritical(lcUpdateController).noquote() << "updater error:" << error;
    // The owner's own download or install failing is the owner's to hear about too.
    const bool requested = std::exchange(m_userRequestedInstall, false) || m_shouldInstallWhenReady
        || (m_model && m_model->updatePhase() && m_model->updatePhase()->kind == UpdatePhase::Kind::installing);
    // Cleared only after the test above has read it; the same holds for the phase, which is reset
    // further down.
    m_shouldInstallWhenReady = false;
    m_pendingInstallReply = nullptr; // dropped, never called
    m_lastOperatorArmedVersion.reset();
    resetSilentCycle();
    releaseUpgradePause();
    // No progress is left showing for a download or install that ended.
    if (m_model && m_model->updatePhase())
        m_model->setUpdatePhase(std::nullopt);
    if (requested)
        showTransient(UpdateCheckStatus::error(error));
    if (acknowledgement)
        acknowledgement();
}

void UpdateController::installedAndRelaunched(bool, UpdateAcknowledgement acknowledgement)
{
    // Unlike the other ends of a cycle, this one leaves the upgrade pause alone.
    m_userRequestedInstall = false;
    m_shouldInstallWhenReady = false;
    m_pendingInstallReply = nullptr;
    resetSilentCycle();
    if (acknowledgement)
        acknowledgement();
}

void UpdateController::dismissInstallation()
{
    if (m_model) {
        m_model->setUpdateAvailable(false);
        m_model->setUpdatePhase(std::nullopt);
    }
    setCheckStatus(UpdateCheckStatus::idle());
    // The reply is dropped without an answer, and no version is remembered as dismissed, so the
    // same update can be offered again.
    m_pendingInstallReply = nullptr;
    m_userRequestedInstall = false;
    m_shouldInstallWhenReady = false;
    resetSilentCycle();
    releaseUpgradePause();
}

// ---- Deferral until idle --------------------------------------------------------------------------------

void UpdateController::beginDeferredReadyState()
{
    // The force rule counts from the first deferral of this update.
    if (!m_deferredInstallBeganAt)
        m_deferredInstallBeganAt = now();
    // Expects the reply to be stashed already; this only marks it as deferred and silent, then
    // starts the rechecks. The download is over, so the in-progress flag goes down while the
    // deferral flag keeps debouncing further signals.
    m_deferredAutoInstallPending = true;
    m_pendingReplyIsSilentAuto = true;
    m_silentAutoUpdateInProgress = false;
    startIdleRecheckTimer();
    refreshDeferredReadyUI();
}

void UpdateController::startIdleRecheckTimer()
{
    // A running timer is left as it is; restarting it on each refresh would push the next check
    // further away.
    if (m_timers->idleRecheck.isActive())
        return;
    m_timers->idleRecheck = m_clock->callAfter(idleRecheckInterval, this, [this] {
        // Re-armed before the check, so a check that stops the timer stops the next tick too.
        m_timers->idleRecheck = {};
        startIdleRecheckTimer();
        installDeferredAutoUpdateIfNowIdle();
    });
}

void UpdateController::refreshDeferredReadyUI()
{
    // Runs on each recheck, so the banner starts offering a forced install once enough time has
    // passed.
    setAvailable(m_model, UpdatePhase::deferredUntilIdle(isForceInstallAllowedNow()));
    setCheckStatus(UpdateCheckStatus::updateAvailable());
}

// Needs a deferral with a recorded start. The limit's count is compared with whole seconds: if it
// were 600, a deferral begun at 10:00:00 would refuse force at 10:09:59 and allow it from
// 10:10:00.
bool UpdateController::isForceInstallAllowedNow() const
{
    if (!(m_deferredAutoInstallPending || m_pendingReplyIsSilentAuto) || !m_deferredInstallBeganAt)
        return false;
    return m_deferredInstallBeganAt->secsTo(now()) >= forceInstallAfter.count();
}

void UpdateController::installDeferredAutoUpdateIfNowIdle()
{
    // The model's signals arrive whether or not anything is deferred; with nothing to install, the
    // timer has no purpose and is stopped.
    if (!m_deferredAutoInstallPending || !m_pendingInstallReply) {
        stopIdleRecheckTimer();
        return;
    }
    const bool stillWanted = automaticUpdatesEnabled() || m_operatorSilentUpdateArmed;
    const bool idle = workerIsIdle();
    const bool disk = diskSpaceOKForInstall();
    const bool memory = memoryAdmissionOKForInstall();

    if (stillWanted) {
        // The stash is not taken yet. The hand-off keeps it until it succeeds, so a failed attempt
        // can defer the same reply again.
        if (disk && idle && memory)
            fireSilentInstallAfterAtomicHandoff(m_pendingInstallReply, ReplyAssociation::reusePendingStash);
        else
            refreshDeferredReadyUI();
        return;
    }

    qCInfo(lcUpdateController) << "auto-updates turned off mid-defer; surfacing manual update banner";
    // The reset drops the silent mark but keeps the reply, so the owner's next click finds it and
    // installs directly.
    resetSilentCycle();
    releaseUpgradePause();
    setAvailable(m_model, UpdatePhase::readyToInstall());
    setCheckStatus(UpdateCheckStatus::updateAvailable());
}

// ---- Silent hand-off ------------------------------------------------------------------------------------

quint64 UpdateController::associateSilentInstallReply(UpdateReply reply)
{
    // Each stash gets a fresh number, so a hand-off started for a previous reply no longer
    // matches. A reply that was stashed before is replaced without being answered.
    ++m_silentInstallGeneration;
    m_pendingSilentInstallGeneration = m_silentInstallGeneration;
    m_pendingInstallReply = std::move(reply);
    m_pendingReplyIsSilentAuto = true;
    return m_pendingSilentInstallGeneration;
}

void UpdateController::fireSilentInstallAfterAtomicHandoff(UpdateReply reply, ReplyAssociation association)
{
    quint64 generation = 0;
    // An existing silent stash keeps its number, so repeated rechecks do not make their own
    // hand-off stale. A reply that was stashed for the owner has number 0 and is registered here
    // as a silent one.
    if (association == ReplyAssociation::reusePendingStash && m_pendingSilentInstallGeneration != 0
        && m_pendingInstallReply && m_pendingReplyIsSilentAuto)
        generation = m_pendingSilentInstallGeneration;
    else
        generation = associateSilentInstallReply(std::move(reply));
    // The idle signal and the timer may both ask while one hand-off is still waiting for its
    // preparation; the second request for that number ends here.
    if (generation == m_handoffTaskGeneration)
        return; // that hand-off already runs
    m_handoffTaskGeneration = generation;
    // A task of its own, after the caller's turn: the caller may be inside an engine callback.
    QTimer::singleShot(0, this, [self = QPointer(this), generation] {
        completeSilentInstallWithAtomicHandoff(self, generation);
    });
}

// Number 0 never matches, since it stands for no silent stash. The reply must also still be
// present and marked silent, because the owner's path may have taken it in the meantime.
bool UpdateController::isHandoffCurrent(quint64 generation) const
{
    return generation != 0 && generation == m_pendingSilentInstallGeneration && m_pendingInstallReply
        && m_pendingReplyIsSilentAuto;
}

// Static, with a guarded pointer held by value, because the controller may be destroyed while the
// coroutine waits. After an await the pointer must be tested before any member is used.
QCoro::Task<> UpdateController::completeSilentInstallWithAtomicHandoff(QPointer<UpdateController> self,
                                                                       quint64 generation)
{
    const auto finish = [&self, generation] {
        // A newer hand-off may have set its own number by now; clearing that would let a duplicate
        // of it start.
        if (self && self->m_handoffTaskGeneration == generation)
            self->m_handoffTaskGeneration = 0;
    };
    if (!self)
        co_return;
    if (!self->isHandoffCurrent(generation))
        co_return finish();

    const bool disk = self->diskSpaceOKForInstall();
    // Memory is tested only when the disk test has passed.
    const bool memory = disk && self->memoryAdmissionOKForInstall();
    if (!disk || !memory) {
        if (generation == self->m_pendingSilentInstallGeneration) {
            qCInfo(lcUpdateController) << "silent install handoff aborted; resource admission failed";
            self->releaseHeadlessUpgradePause(generation);
            self->beginDeferredReadyState();
        } else {
            qCInfo(lcUpdateController)
                << "silent install handoff stale after resource check; abandoning without clearing newer stash";
            self->releaseHeadlessUpgradePause(generation);
        }
        co_return finish();
    }

    bool prepared = false;
    if (self->m_prepareHeadlessUpgrade) {
        // Our own copy: the delegate may install a new preparation while this one runs.
        const HeadlessUpgradePreparation prepare = self->m_prepareHeadlessUpgrade;
        // The preparation gets the generation so that a pause it passes to
        // retainHeadlessUpgradePause carries the same number and can be released if this hand-off
        // fails.
        prepared = co_await prepare(generation);
        if (!self)
            co_return;
    } else {
        prepared = self->workerIsIdle();
    }

    // During the wait the owner may have dismissed the update or a newer reply may have arrived.
    // Only the pause of this generation is released; the newer stash stays untouched.
    if (!self->isHandoffCurrent(generation)) {
        qCInfo(lcUpdateController)
            << "silent install handoff abandoned; generation invalidated during prepare (dismiss/cancel/new ready)";
        self->releaseHeadlessUpgradePause(generation);
        co_return finish();
    }

    if (!prepared) {
        qCInfo(lcUpdateController)
            << "silent install atomic handoff failed (claim may have landed after idle snapshot); re-deferring";
        // The pause must go before deferring again: workerIsIdle counts any pause as busy, so a
        // pause left behind would keep the deferred update waiting.
        self->releaseHeadlessUpgradePause(generation);
        if (generation == self->m_pendingSilentInstallGeneration)
            self->beginDeferredReadyState();
        co_return finish();
    }

    self->endDeferral();
    // From here on the reply lives in a local and the state is at rest, so neither a recheck nor a
    // click can answer it a second time.
    UpdateReply reply = self->takeStash();
    self->m_pendingReplyIsSilentAuto = false;
    self->m_pendingSilentInstallGeneration = 0;
    ++self->m_silentInstallGeneration;
    self->m_silentAutoUpdateInProgress = false;
    self->m_operatorSilentUpdateArmed = false;
    self->m_shouldInstallWhenReady = false;
    self->stopIdleRecheckTimer();
    self->restoreAutomaticDownloads();
    self->setCheckStatus(UpdateCheckStatus::idle());
    if (self->m_model)
        self->m_model->setUpdatePhase(UpdatePhase::installing());
    qCInfo(lcUpdateController) << "atomic idle handoff succeeded; firing silent install + relaunch";
    // Called before the reply, after which the controller is no longer used.
    finish();
    // The upgrade pause stays held: this process is about to be replaced.
    reply(UpdateChoice::install);
}

// ---- Custody of the upgrade pause -----------------------------------------------------------------------

void UpdateController::retainHeadlessUpgradePause(EligibilityGate::PauseHandlePtr pause, quint64 generation)
{
    if (!pause)
        return;
    // An older hand-off never displaces the pause of a newer one.
    if (generation != 0 && generation < m_pauseGeneration) {
        pause->release();
        return;
    }
    // If the same handle comes back it is not released, only filed under the new number.
    if (m_pauseHandle && m_pauseHandle != pause)
        m_pauseHandle->release();
    m_pauseHandle = std::move(pause);
    m_pauseGeneration = generation;
}

void UpdateController::releaseAgentUpgradePause()
{
    // Touches only a pause without a hand-off number, so it cannot end the pause of a silent
    // install that is under way.
    if (m_pauseHandle && m_pauseGeneration == 0)
        releaseUpgradePause();
}

void UpdateController::releaseHeadlessUpgradePause(quint64 ifOwnedBy)
{
    // Number 0 is refused outright; otherwise it would match a pause that no hand-off owns.
    if (ifOwnedBy == 0 || ifOwnedBy != m_pauseGeneration)
        return;
    releaseUpgradePause();
}

// ---- Automatic checks -----------------------------------------------------------------------------------

void UpdateController::scheduleAutomaticCheck()
{
    m_timers->automaticCheck = m_clock->callAfter(automaticCheckInterval, this, [this] {
        // The setting is read at each tick, so a change takes effect without rescheduling. The
        // timer is armed again even when the check is skipped, which keeps the cycle going.
        if (m_engine && automaticUpdatesEnabled() && m_engine->canCheckForUpdates())
            m_engine->checkForUpdatesInBackground();
        scheduleAutomaticCheck();
    });
}

} // namespace mirvo::updates
