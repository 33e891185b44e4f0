#pragma once

#include "sensing/MemoryAdmission.h"
#include "shell/ShellSurfaces.h"
#include "updates/UpdateEngine.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {
class Clock;
class UserDefaults;
} // namespace mirvo

namespace mirvo::appstate {
class AppModel;
struct UpdateCheckStatus;
} // namespace mirvo::appstate

namespace mirvo::updates {

// Keeps Mirvo up to date through an UpdateEngine, turning the engine's callbacks into the state model's
// update state, and decides when a ready update is installed: at once for the owner (disk and memory
// permitting), silently after an atomic hand-off that stopped an idle worker, or deferred until the
// worker is idle (re-checked every 15 s; after 900 s the owner may force it). Main thread only.
class UpdateController final : public QObject, public shell::AppUpdater, public UpdateUserDriver {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds idleRecheckInterval{15};
    static constexpr std::chrono::seconds forceInstallAfter{900};
    static constexpr std::chrono::seconds transientStatusDuration{4};
    static constexpr std::chrono::hours automaticCheckInterval{24};

    struct Options {
        Clock* clock = nullptr;           // the system clock when none
        UserDefaults* defaults = nullptr; // the standard defaults when none
        QString homeFolder;               // where the disk test measures; the home folder when empty
        // The memory rules before the worker is built; none admits nothing.
        std::optional<MemoryAdmissionProbes> bootstrapMemoryProbes;
    };

    // Starts the engine (a failed start is logged and leaves no engine) and, while automatic updates
    // are on, checks in the background now and every 24 h.
    UpdateController(appstate::AppModel* model, std::unique_ptr<UpdateEngine> engine, Options options);
    ~UpdateController() override;

    // ---- AppUpdater -------------------------------------------------------------------------------
    void setPrepareHeadlessUpgrade(HeadlessUpgradePreparation preparation) override;
    void bindMemoryAdmissionGate(const MemoryAdmissionProbes& probes) override;
    void handleOperatorAppUpdateRequested() override;
    void retainHeadlessUpgradePause(EligibilityGate::PauseHandlePtr pause, quint64 generation) override;

    // ---- Owner's requests and idle re-check -----------------------------------------------------------
    void installUpdateIfAvailable();
    void dismissUpdate();
    void installDeferredAutoUpdateIfNowIdle();

    // ---- Replaceable readiness tests, silent check starter and clock ---------------------------------
    std::function<bool()> workerIsIdle;
    std::function<bool()> automaticUpdatesEnabled;
    std::function<bool()> diskSpaceOKForInstall;
    std::function<bool()> memoryAdmissionOKForInstall;
    std::function<void()> startBackgroundUpdateCheck;
    std::function<QDateTime()> now;

    // The preparation the delegate installed (none before the first worker build), for the outside
    // upgrade agent's handshake.
    const HeadlessUpgradePreparation& prepareHeadlessUpgrade() const { return m_prepareHeadlessUpgrade; }
    bool holdsHeadlessUpgradePause() const { return m_pauseHandle != nullptr; }
    quint64 headlessUpgradePauseGeneration() const { return m_pauseGeneration; }
    // The outside agent's pause (generation 0), when its answer could not be written: the agent will
    // ask again, and a pause kept until the process ends would answer "busy" every time.
    void releaseAgentUpgradePause();
    bool hasPendingInstall() const { return bool(m_pendingInstallReply); }
    bool isDeferredUntilIdle() const { return m_deferredAutoInstallPending; }
    bool isIdleRecheckRunning() const;
    bool hasEngine() const { return m_engine != nullptr; }

    // ---- UpdateUserDriver ---------------------------------------------------------------------------
    void updateFound(const UpdateItem& item, UpdateStage stage, UpdateReply reply) override;
    void updateNotFound(const QString& error, UpdateAcknowledgement acknowledgement) override;
    void updaterError(const QString& error, UpdateAcknowledgement acknowledgement) override;
    void downloadInitiated() override;
    void expectedContentLength(std::uint64_t bytes) override;
    void dataReceived(std::uint64_t bytes) override;
    void extractionStarted() override;
    void readyToInstallAndRelaunch(UpdateReply reply) override;
    void installing() override;
    void installedAndRelaunched(bool relaunched, UpdateAcknowledgement acknowledgement) override;
    void dismissInstallation() override;

    // The offer's arm key: its version string trimmed, else the display version.
    static QString armKey(const QString& versionString, const QString& displayVersion);

private:
    enum class ReplyAssociation { stashNew, reusePendingStash };

    bool proceedWithPreparedInstall(bool wasUserRequested, bool isSilentAutoPath, UpdateReply reply);
    void releaseOperatorSilentArmAfterNonInstallableOffer();

    void beginDeferredReadyState();
    void startIdleRecheckTimer();
    void refreshDeferredReadyUI();
    bool isForceInstallAllowedNow() const;
    quint64 associateSilentInstallReply(UpdateReply reply);
    void fireSilentInstallAfterAtomicHandoff(UpdateReply reply, ReplyAssociation association);
    static QCoro::Task<> completeSilentInstallWithAtomicHandoff(QPointer<UpdateController> self, quint64 generation);
    bool isHandoffCurrent(quint64 generation) const;
    void releaseHeadlessUpgradePause(quint64 ifOwnedBy);

    // Recurring groups of state changes.
    void endDeferral();
    void resetSilentCycle();
    void invalidateSilentStash();
    void stopIdleRecheckTimer();
    void restoreAutomaticDownloads();
    void releaseUpgradePause();
    void setCheckStatus(const appstate::UpdateCheckStatus& status);
    void stashForOwner(UpdateReply reply);
    UpdateReply takeStash();
    void showTransient(const appstate::UpdateCheckStatus& status);
    void showResourceText(bool diskOK, bool memoryOK);

    void scheduleAutomaticCheck();

    QPointer<appstate::AppModel> m_model;
    std::unique_ptr<UpdateEngine> m_engine;
    Clock* m_clock;
    UserDefaults* m_defaults;
    QString m_homeFolder;

    HeadlessUpgradePreparation m_prepareHeadlessUpgrade;
    EligibilityGate::PauseHandlePtr m_pauseHandle;
    quint64 m_pauseGeneration = 0;
    quint64 m_handoffTaskGeneration = 0;
    UpdateReply m_pendingInstallReply;
    quint64 m_silentInstallGeneration = 0;
    quint64 m_pendingSilentInstallGeneration = 0;
    bool m_userRequestedInstall = false;
    bool m_shouldInstallWhenReady = false;
    bool m_deferredAutoInstallPending = false;
    bool m_pendingReplyIsSilentAuto = false;
    bool m_silentAutoUpdateInProgress = false;
    bool m_operatorSilentUpdateArmed = false;
    std::optional<QString> m_lastOperatorArmedVersion;
    std::optional<QDateTime> m_deferredInstallBeganAt;
    std::uint64_t m_expectedContentLength = 0;
    std::uint64_t m_receivedContentLength = 0;
    std::optional<QString> m_currentAppcastVersion;
    std::optional<QString> m_lastDismissedVersion;

    struct Timers;
    std::unique_ptr<Timers> m_timers;
};

} // namespace mirvo::updates
