#pragma once

#include "domain/ChipTier.h"
#include "domain/DataMode.h"
#include "domain/ScheduleGrid.h"
#include "platform/Clock.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>
#include <variant>

namespace mirvo {

struct ModelIdentifier;
class UserDefaults;
struct ConfigFileError;

// The owner's worker settings, mirrored from ~/.mirvo/config.yaml. Main thread only. Each edit is
// written back 0.5 s after the last edit of a burst, by rewriting only the lines of the keys the store
// owns. Every setting is a property whose NOTIFY fires only when its value really changes.
class WorkerConfigStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double awayCpuCeiling READ awayCpuCeiling WRITE setAwayCpuCeiling NOTIFY awayCpuCeilingChanged)
    Q_PROPERTY(double awayRamCeilingGB READ awayRamCeilingGB WRITE setAwayRamCeilingGB NOTIFY awayRamCeilingGBChanged)
    Q_PROPERTY(double inUseCpuCeiling READ inUseCpuCeiling WRITE setInUseCpuCeiling NOTIFY inUseCpuCeilingChanged)
    Q_PROPERTY(double inUseRamCeilingGB READ inUseRamCeilingGB WRITE setInUseRamCeilingGB NOTIFY inUseRamCeilingGBChanged)
    Q_PROPERTY(int batchDepth READ batchDepth WRITE setBatchDepth NOTIFY batchDepthChanged)
    Q_PROPERTY(double idleMinutes READ idleMinutes WRITE setIdleMinutes NOTIFY idleMinutesChanged)
    Q_PROPERTY(bool pauseOnMeeting READ pauseOnMeeting WRITE setPauseOnMeeting NOTIFY pauseOnMeetingChanged)
    Q_PROPERTY(bool pauseOnHeavyApp READ pauseOnHeavyApp WRITE setPauseOnHeavyApp NOTIFY pauseOnHeavyAppChanged)
    Q_PROPERTY(bool pauseOnActivity READ pauseOnActivity WRITE setPauseOnActivity NOTIFY pauseOnActivityChanged)
    Q_PROPERTY(QString runMode READ runMode WRITE setRunMode NOTIFY runModeChanged)
    Q_PROPERTY(QString modelServingMode READ modelServingMode WRITE setModelServingMode NOTIFY modelServingModeChanged)
    Q_PROPERTY(bool modelAllowTranscription READ modelAllowTranscription WRITE setModelAllowTranscription NOTIFY
                   modelAllowTranscriptionChanged)
    Q_PROPERTY(QString payoutMethod READ payoutMethod NOTIFY payoutMethodChanged)
    Q_PROPERTY(QString payoutSchedule READ payoutSchedule NOTIFY payoutScheduleChanged)
    Q_PROPERTY(QString payoutPrefsRequiredSetup READ payoutPrefsRequiredSetupText NOTIFY payoutPrefsRequiredSetupChanged)
    Q_PROPERTY(QString payoutPrefsSyncBannerText READ payoutPrefsSyncBannerTextOrEmpty NOTIFY
                   payoutPrefsSyncBannerTextChanged)

public:
    static constexpr Milliseconds saveDebounce{500};

    // What the defaults depend on: the chip tier and the installed memory (GiB).
    struct Machine {
        ChipTier tier = ChipTier::t1;
        double ramGB = 0;
        static Machine current();
    };

    // The settings the store owns in the file; the dirty names are their property names.
    enum class Field {
        awayCpuCeiling, awayRamCeilingGB, inUseCpuCeiling, inUseRamCeilingGB, batchDepth, scheduleGrid,
        idleMinutes, pauseOnMeeting, pauseOnHeavyApp, pauseOnActivity, runMode, modelServingMode,
        modelAllowTranscription, payoutMethod, payoutSchedule,
    };
    static QString fieldName(Field field);

    // The coordinator's copy of the payout pair.
    struct PayoutPrefsSyncPayload {
        QString method;
        QString schedule;
        bool operator==(const PayoutPrefsSyncPayload&) const = default;
    };
    struct PayoutPrefsSyncError {
        // unreachable: no answer from the account API, which its reachability record says once.
        enum class Kind { setupRequired, payoutCycleConflict, missingCredentials, cancelled, unreachable, other };
        Kind kind = Kind::other;
        QString required;  // setupRequired: what must be set up first
        QString detail;    // the coordinator's detail, or the failure's description
    };
    // Return normally when the coordinator accepted the pair.
    using PayoutPrefsSyncer =
        std::function<QCoro::Task<std::expected<void, PayoutPrefsSyncError>>(QString method, QString schedule)>;
    using PayoutPrefsBaselineFetcher =
        std::function<QCoro::Task<std::expected<PayoutPrefsSyncPayload, PayoutPrefsSyncError>>()>;

    // What the file and the setters accept: payout words ([a-z0-9][a-z0-9_-], at most 32), and "auto"
    // or "manual" as serving mode. Anything else keeps the value the store had, with one log line.
    static bool isAllowedPayoutValue(const QString& value);
    static bool isAllowedServingMode(const QString& value);

    // What the model loader needs; the shell turns it into the model store's serving preferences.
    struct ServingPreferences {
        bool manual = false;
        bool allowTranscription = true;
        QSet<QString> blockedModelKeys;
        bool operator==(const ServingPreferences&) const = default;
    };

    // Loads the file at once.
    WorkerConfigStore(UserDefaults& defaults, Clock& clock, Machine machine, QObject* parent = nullptr);
    ~WorkerConfigStore() override;

    // The application's instance (standard user defaults, system clock, this machine).
    static WorkerConfigStore& shared();

    double awayCpuCeiling() const { return m_awayCpuCeiling; }
    double awayRamCeilingGB() const { return m_awayRamCeilingGB; }
    double inUseCpuCeiling() const { return m_inUseCpuCeiling; }
    double inUseRamCeilingGB() const { return m_inUseRamCeilingGB; }
    int batchDepth() const { return m_batchDepth; }
    const ScheduleGrid& scheduleGrid() const { return m_scheduleGrid; }
    double idleMinutes() const { return m_idleMinutes; }
    bool pauseOnMeeting() const { return m_pauseOnMeeting; }
    bool pauseOnHeavyApp() const { return m_pauseOnHeavyApp; }
    bool pauseOnActivity() const { return m_pauseOnActivity; }
    QString runMode() const { return m_runMode; }
    QString modelServingMode() const { return m_modelServingMode; }
    bool modelAllowTranscription() const { return m_modelAllowTranscription; }
    QString payoutMethod() const { return m_payoutMethod; }
    QString payoutSchedule() const { return m_payoutSchedule; }
    // The machine the defaults were chosen for.
    const Machine& machine() const { return m_machine; }
    std::optional<QString> payoutPrefsRequiredSetup() const { return m_payoutPrefsRequiredSetup; }
    std::optional<QString> payoutPrefsSyncBannerText() const { return m_payoutPrefsSyncBannerText; }
    QString payoutPrefsRequiredSetupText() const { return m_payoutPrefsRequiredSetup.value_or(QString()); }
    QString payoutPrefsSyncBannerTextOrEmpty() const { return m_payoutPrefsSyncBannerText.value_or(QString()); }

    void setAwayCpuCeiling(double value);
    void setAwayRamCeilingGB(double value);
    void setInUseCpuCeiling(double value);
    void setInUseRamCeilingGB(double value);
    // Kept within 1...8.
    void setBatchDepth(int value);
    void setScheduleGrid(const ScheduleGrid& value);
    void setIdleMinutes(double value);
    void setPauseOnMeeting(bool value);
    void setPauseOnHeavyApp(bool value);
    void setPauseOnActivity(bool value);
    void setRunMode(const QString& value);
    void setModelServingMode(const QString& value);
    void setModelAllowTranscription(bool value);
    // Owner edits of the payout pair; they are pushed to the coordinator after the save.
    void setPayoutMethod(const QString& value);
    void setPayoutSchedule(const QString& value);

    // Blocked models (model keys), kept in user defaults per coordinator and worker.
    QSet<QString> blockedModelIdentifiers() const;
    void setBlockedModelIdentifiers(const QSet<QString>& keys);
    void toggleModelBlock(const ModelIdentifier& identifier);
    ServingPreferences modelServingPreferences() const;

    // The schedule page's "work while I use the Mac" switch.
    void setRunWhileUsing(bool on, double recommendedInUseCpu, double recommendedInUseRamGB);

    // Observers run synchronously on the main thread; they read the store again.
    QUuid addComputeBudgetObserver(std::function<void()> observer);
    void removeComputeBudgetObserver(const QUuid& id);
    QUuid addModelPrefsObserver(std::function<void()> observer);
    void removeModelPrefsObserver(const QUuid& id);

    // Re-reads the file. An edit still waiting for its save is written first, so it is not lost.
    void reload();
    // Writes pending edits now.
    void saveNow();
    // Writes a pending save now, if one is waiting (termination, end of setup).
    void flush();
    // Forgets unsaved edits and cancels the pending save; values in memory stay.
    void cancelPendingConfigSave();
    bool hasPendingSave() const { return m_pendingSave.isActive(); }
    QSet<QString> dirtyFields() const;
    // The text last read or written by the store; empty when not known.
    QString rawYAML() const { return m_rawYAML; }
    // The configuration text for keys the store does not model (the transcription quantization).
    QString currentYAMLForRuntimeReads() const;

    DataMode sessionDataMode() const { return m_sessionDataMode; }
    void setSessionDataMode(DataMode mode) { m_sessionDataMode = mode; }

    // Payout-preference sync. The shell installs the hooks once at launch.
    void setPayoutPrefsSyncer(PayoutPrefsSyncer syncer) { m_syncer = std::move(syncer); }
    void setPayoutPrefsBaselineFetcher(PayoutPrefsBaselineFetcher fetcher) { m_fetcher = std::move(fetcher); }
    // When the application becomes active: retry a pending push, or establish the baseline.
    void retryPendingPayoutPrefsSyncIfNeeded();
    std::optional<PayoutPrefsSyncPayload> lastSyncedPayoutPrefs(const QString& ns) const;
    static QString payoutPrefsDefaultsNamespace(const QString& yaml);
    bool isPayoutPrefsSyncRunning() const { return m_syncRunning; }
    std::optional<PayoutPrefsSyncPayload> queuedPayoutPrefsSync() const;

Q_SIGNALS:
    void awayCpuCeilingChanged();
    void awayRamCeilingGBChanged();
    void inUseCpuCeilingChanged();
    void inUseRamCeilingGBChanged();
    void batchDepthChanged();
    void scheduleGridChanged();
    void idleMinutesChanged();
    void pauseOnMeetingChanged();
    void pauseOnHeavyAppChanged();
    void pauseOnActivityChanged();
    void runModeChanged();
    void modelServingModeChanged();
    void modelAllowTranscriptionChanged();
    void payoutMethodChanged();
    void payoutScheduleChanged();
    void payoutPrefsRequiredSetupChanged();
    void payoutPrefsSyncBannerTextChanged();
    void blockedModelIdentifiersChanged();
    // After each successful write of the file.
    void saved();

private:
    using DirtyValue = std::variant<double, bool, int, QString, ScheduleGrid>;
    struct QueuedSync {
        PayoutPrefsSyncPayload payload;
        QString ns;
        bool operator==(const QueuedSync&) const = default;
    };
    enum class Registry { computeBudget, modelPrefs };

    template <typename T>
    void store(T& field, const T& value, void (WorkerConfigStore::*signal)());
    void edited(Field field);
    void scheduleSave();
    bool applyParsed(const QString& text);
    bool admits(Field field, const QString& value) const;
    QString buildYAML(const QString& base) const;
    void resetDefaultsInline();
    void resetToDefaults();
    QHash<Field, DirtyValue> snapshotDirtyFields() const;
    void reapplyDirtyFields(const QHash<Field, DirtyValue>& snapshot);
    void reconcileInMemoryInUseCeilingsWithPausePolicy();
    void notify(Registry registry);
    void loadBlockedModels(const QStringList& lines);
    // The file's text (none when there is none); an unreadable file is an error and is never written.
    std::expected<std::optional<QString>, ConfigFileError> readConfigMigrating();

    void setRequiredSetup(std::optional<QString> text);
    void setBannerText(std::optional<QString> text);
    void setQueue(std::optional<QueuedSync> queue);
    void endPayoutPushState();
    void enqueueCurrentPayoutPrefsSyncIfNeeded();
    void startQueuedPayoutPrefsSyncIfNeeded();
    static QCoro::Task<> runDetached(QPointer<WorkerConfigStore> self, std::optional<quint64> generation);
    QCoro::Task<> syncQueuedPayoutPrefs(quint64 generation);
    QCoro::Task<> rollbackRejectedPayoutPrefs(QueuedSync rejected);
    QCoro::Task<> refreshPayoutPrefsBaselineOnActivation();
    QCoro::Task<std::optional<PayoutPrefsSyncPayload>> fetchRemotePayoutPrefsBaseline();
    void storeLastSyncedPayoutPrefs(const PayoutPrefsSyncPayload& pair, const QString& ns);
    void finishPush(const QueuedSync& sent);

    UserDefaults& m_defaults;
    Clock& m_clock;
    Machine m_machine;

    double m_awayCpuCeiling = 0;
    double m_awayRamCeilingGB = 0;
    double m_inUseCpuCeiling = 0;
    double m_inUseRamCeilingGB = 0;
    int m_batchDepth = 2;
    ScheduleGrid m_scheduleGrid;
    double m_idleMinutes = 3;
    bool m_pauseOnMeeting = true;
    bool m_pauseOnHeavyApp = true;
    bool m_pauseOnActivity = true;
    QString m_runMode;
    QString m_modelServingMode;
    bool m_modelAllowTranscription = true;
    QStringList m_blockedModelIdentifiers;
    QString m_payoutMethod;
    QString m_payoutSchedule;
    std::optional<QString> m_payoutPrefsRequiredSetup;
    std::optional<QString> m_payoutPrefsSyncBannerText;

    Clock::Timer m_pendingSave;
    QSet<Field> m_dirtyFields;
    QString m_rawYAML;
    DataMode m_sessionDataMode = DataMode::real;
    bool m_isApplyingExternalState = false;

    QHash<QUuid, std::function<void()>> m_computeBudgetObservers;
    QHash<QUuid, std::function<void()>> m_modelPrefsObservers;

    PayoutPrefsSyncer m_syncer;
    PayoutPrefsBaselineFetcher m_fetcher;
    std::optional<QueuedSync> m_queuedSync;
    bool m_syncRunning = false;
    quint64 m_syncGeneration = 0;
};

} // namespace mirvo
