#pragma once

#include "account/CoordinatorRegistrationClient.h"
#include "config/KeychainStore.h"
#include "config/OnboardingConfiguration.h"
#include "config/WorkerConfigWriter.h"
#include "domain/ChipTier.h"
#include "domain/OnboardingStep.h"
#include "onboarding/WorkerIDNames.h"
#include "sensing/MachineHealth.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace mirvo {
class Clock;
class LoginItemControlling;
class UserDefaults;
namespace account {
struct EarningsEstimate;
}
} // namespace mirvo

namespace mirvo::onboarding {

class EarningLoopDemo;

enum class OnboardingRecoveryAction { useExistingCredential, retryWithFreshWorkerID };
enum class OnboardingPermissionKind { openAtLogin };

struct OnboardingPermissionRow {
    OnboardingPermissionKind kind = OnboardingPermissionKind::openAtLogin;
    bool isGranted = false;
    bool operator==(const OnboardingPermissionRow&) const = default;
};

struct OnboardingSummary {
    QString workerID;
    QString coordinatorURL;
    QString scheduleDescription;
    bool operator==(const OnboardingSummary&) const = default;
};

// "Light", "Balanced", "Heavy", "Custom".
QString presetDisplayName(OnboardingPerformancePreset preset);

// The keyring as setup uses it; the system one is KeychainStore.
class OnboardingKeychain {
public:
    virtual ~OnboardingKeychain() = default;
    // A token, none, or an error when the keyring cannot be read now (locked, no service).
    virtual std::expected<std::optional<QString>, KeychainError> workerToken(const QString& coordinatorURL,
                                                                             const QString& workerID) = 0;
    virtual std::expected<WorkerTokenKeychainRef, KeychainError> storeWorkerToken(const QString& token,
                                                                                  const QString& coordinatorURL,
                                                                                  const QString& workerID) = 0;
    virtual std::expected<void, KeychainError> write(const QString& service, const QString& account,
                                                     const QString& value) = 0;

    // KeychainStore's items.
    static std::shared_ptr<OnboardingKeychain> system();
};

// What setup reads of this machine, measured once unless said otherwise.
struct OnboardingMachineFacts {
    QString chipDescription;  // empty: "Apple Silicon"
    ChipTier chipTier = ChipTier::t1;
    quint64 physicalMemoryBytes = 0;
    // Free bytes of the home folder's volume, measured at each call.
    std::function<quint64()> homeFreeBytes;
    std::optional<BatteryCharge> batteryCharge;

    static OnboardingMachineFacts current();
};

// Everything the model reads or writes beyond itself. Members left empty take the system's.
struct OnboardingDependencies {
    bool isDemoReplay = false;
    // None: a configuration file with "worker_id" and "coordinator_url" exists.
    std::optional<bool> isReEnrollment;
    // The coordinator setup enrols with; empty: CoordinatorAPI::defaultProductionURL().
    QString coordinatorURL;
    std::shared_ptr<account::CoordinatorRegistrationClient> registrationClient;
    std::shared_ptr<LoginItemControlling> loginItemController;
    std::shared_ptr<OnboardingKeychain> keychain;
    // The disk budget and hand-off flags, and the tray/taskbar choices (both the standard store in
    // the application).
    UserDefaults* defaults = nullptr;
    UserDefaults* userDefaults = nullptr;
    Clock* clock = nullptr;
    // A uniform integer in [0, bound).
    std::function<quint32(quint32 bound)> randomBelow;
    // The name generator's seed; none: the clock's milliseconds since 1970.
    std::optional<quint64> nameSeed;
    // None: the Worker ID of config.yaml, if any.
    std::optional<QString> persistedWorkerID;
    std::optional<OnboardingMachineFacts> machine;
    std::optional<double> diskFreeGB;
    std::optional<double> diskBudgetGB;
    // The published estimate, none when it cannot be had; none: fetched from the coordinator.
    std::function<QCoro::Task<std::optional<account::EarningsEstimate>>()> earningsEstimateLoader;
    // Writes config.yaml and the identity file; none: WorkerConfigWriter on the clock.
    std::function<std::expected<QString, ConfigFileError>(const WorkerConfigWriter&)> writeConfiguration;
    // Puts a pending edit of the configuration store on disk before the writer merges into the file.
    std::function<void()> flushConfigurationStore;
    // Posts the tray/taskbar change to the shell.
    std::function<void()> postAppearanceSurfacesChanged;
    std::function<std::unique_ptr<EarningLoopDemo>()> earningLoopDemoFactory;
    // Product analytics: an event name and its properties.
    std::function<void(const QString& event, const QVariantMap& properties)> analytics;
    // Setup finished; the shell closes the window and starts the worker.
    std::function<void()> onFinish;
};

// The one owner of setup state: the window's views bind to its properties and call its operations;
// no page writes settings or talks to the coordinator itself. Main thread only. Once the session ended
// (finished or abandoned) it writes nothing more and drops late answers.
class OnboardingViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int step READ stepIndex NOTIFY stepChanged FINAL)
    Q_PROPERTY(bool hasAcceptedLegalTerms READ hasAcceptedLegalTerms WRITE setHasAcceptedLegalTerms NOTIFY
                   hasAcceptedLegalTermsChanged FINAL)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged FINAL)
    // "", "useExistingCredential" or "retryWithFreshWorkerID".
    Q_PROPERTY(QString recoveryAction READ recoveryActionText NOTIFY recoveryActionChanged FINAL)
    Q_PROPERTY(bool isReEnrollment READ isReEnrollment CONSTANT FINAL)
    Q_PROPERTY(bool isDemoReplay READ isDemoReplay CONSTANT FINAL)
    Q_PROPERTY(bool canRegenerateWorkerID READ canRegenerateWorkerID NOTIFY identityStateChanged FINAL)
    Q_PROPERTY(bool identityConfirmed READ identityConfirmed NOTIFY identityStateChanged FINAL)
    Q_PROPERTY(bool hasSavedConfiguration READ hasSavedConfiguration NOTIFY identityStateChanged FINAL)
    Q_PROPERTY(QString workerID READ workerID WRITE applyWorkerID NOTIFY workerIDChanged FINAL)
    Q_PROPERTY(QStringList workerIDWords READ workerIDWords NOTIFY workerIDChanged FINAL)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged FINAL)
    Q_PROPERTY(QString contactEmail READ contactEmail WRITE setContactEmail NOTIFY contactEmailChanged FINAL)
    Q_PROPERTY(bool canContinueFromIdentity READ canContinueFromIdentity NOTIFY navigationChanged FINAL)
    Q_PROPERTY(bool contactEmailIsValid READ contactEmailIsValid NOTIFY contactEmailChanged FINAL)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY navigationChanged FINAL)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY navigationChanged FINAL)
    Q_PROPERTY(bool showInMenuBar READ showInMenuBar NOTIFY surfacesChanged FINAL)
    Q_PROPERTY(bool showInDock READ showInDock NOTIFY surfacesChanged FINAL)
    Q_PROPERTY(double diskBudgetGB READ diskBudgetGB NOTIFY diskBudgetChanged FINAL)
    Q_PROPERTY(double diskBudgetSliderMax READ diskBudgetSliderMax CONSTANT FINAL)
    Q_PROPERTY(double diskFreeGB READ diskFreeGB CONSTANT FINAL)
    Q_PROPERTY(double physicalRAMGB READ physicalRAMGB CONSTANT FINAL)
    Q_PROPERTY(QString chipDescription READ chipDescription CONSTANT FINAL)
    Q_PROPERTY(QString estimatedMonthlyEarnings READ estimatedMonthlyEarnings NOTIFY estimateChanged FINAL)
    Q_PROPERTY(double estimatedIdleHoursPerDay READ estimatedIdleHoursPerDay NOTIFY estimateChanged FINAL)
    Q_PROPERTY(bool permissionOpenAtLogin READ permissionOpenAtLogin NOTIFY configurationChanged FINAL)
    // False where no login reads this profile (a local run): the switch stays off.
    Q_PROPERTY(bool openAtLoginAvailable READ openAtLoginAvailable CONSTANT FINAL)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY summaryChanged FINAL)
    Q_PROPERTY(QString summaryWorkerID READ summaryWorkerID NOTIFY summaryChanged FINAL)
    Q_PROPERTY(QString summaryCoordinatorURL READ summaryCoordinatorURL NOTIFY summaryChanged FINAL)
    Q_PROPERTY(QString summaryScheduleDescription READ summaryScheduleDescription NOTIFY summaryChanged FINAL)
    Q_PROPERTY(bool demoReplaySimulateFailure READ demoReplaySimulateFailure WRITE setDemoReplaySimulateFailure
                   NOTIFY demoReplaySimulateFailureChanged FINAL)
    Q_PROPERTY(bool shouldOfferEarningLoopDemo READ shouldOfferEarningLoopDemo NOTIFY demoChanged FINAL)
    Q_PROPERTY(bool isShowingEarningLoopDemo READ isShowingEarningLoopDemo NOTIFY demoChanged FINAL)
    Q_PROPERTY(QObject* earningLoopDemo READ earningLoopDemoObject NOTIFY demoChanged FINAL)
    Q_PROPERTY(bool isSessionActive READ isSessionActive NOTIFY sessionEnded FINAL)

public:
    explicit OnboardingViewModel(OnboardingDependencies dependencies, QObject* parent = nullptr);
    ~OnboardingViewModel() override;

    // ---- State ----------------------------------------------------------------------------------------
    OnboardingStep step() const { return m_step; }
    int stepIndex() const { return int(m_step); }
    bool hasAcceptedLegalTerms() const { return m_hasAcceptedLegalTerms; }
    void setHasAcceptedLegalTerms(bool accepted);
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    std::optional<OnboardingRecoveryAction> recoveryAction() const { return m_recoveryAction; }
    QString recoveryActionText() const;
    bool isReEnrollment() const { return m_isReEnrollment; }
    bool isDemoReplay() const { return m_isDemoReplay; }
    bool canRegenerateWorkerID() const { return m_canRegenerateWorkerID; }
    bool identityConfirmed() const { return m_identityConfirmed; }
    bool hasSavedConfiguration() const { return m_hasSavedConfiguration; }
    const std::optional<account::WorkerRegistrationResponse>& registrationResponse() const
    {
        return m_registrationResponse;
    }
    const QString& workerID() const { return m_workerID; }
    QStringList workerIDWords() const;
    const QString& displayName() const { return m_displayName; }
    void setDisplayName(const QString& name);
    bool hasCustomizedDisplayName() const { return m_hasCustomizedDisplayName; }
    const QString& contactEmail() const { return m_contactEmail; }
    void setContactEmail(const QString& email);
    bool canContinueFromIdentity() const;
    bool contactEmailIsValid() const;
    static bool isValidContactEmail(const QString& email);
    bool canGoBack() const;
    bool canGoForward() const;
    bool showInMenuBar() const { return m_showInMenuBar; }
    bool showInDock() const { return m_showInDock; }
    double diskBudgetGB() const { return m_diskBudgetGB; }
    double diskBudgetSliderMax() const { return m_diskBudgetSliderMax; }
    double diskFreeGB() const { return m_diskFreeGB; }
    double physicalRAMGB() const { return m_physicalRAMGB; }
    ChipTier chipTier() const;
    const QString& chipDescription() const { return m_chipDescription; }
    const std::optional<BatteryCharge>& batteryCharge() const { return m_batteryCharge; }
    const QString& estimatedMonthlyEarnings() const { return m_estimatedMonthlyEarnings; }
    double estimatedIdleHoursPerDay() const { return m_estimatedIdleHoursPerDay; }
    const OnboardingConfiguration& configuration() const { return m_configuration; }
    // The pages' edits (performance, schedule); the disk budget has its own setter.
    void setConfiguration(const OnboardingConfiguration& configuration);
    bool permissionOpenAtLogin() const { return m_configuration.permissionOpenAtLogin; }
    bool openAtLoginAvailable() const;
    QList<OnboardingPermissionRow> permissionRows() const;
    const std::optional<OnboardingSummary>& summary() const { return m_summary; }
    bool hasSummary() const { return m_summary.has_value(); }
    QString summaryWorkerID() const { return m_summary ? m_summary->workerID : QString(); }
    QString summaryCoordinatorURL() const { return m_summary ? m_summary->coordinatorURL : QString(); }
    QString summaryScheduleDescription() const { return m_summary ? m_summary->scheduleDescription : QString(); }
    bool demoReplaySimulateFailure() const { return m_demoReplaySimulateFailure; }
    void setDemoReplaySimulateFailure(bool on);
    bool isSessionActive() const { return m_isSessionActive; }
    quint64 sessionGeneration() const { return m_sessionGeneration; }
    const QSet<QString>& unavailableWorkerIDs() const { return m_unavailableWorkerIDs; }
    int suggestionOffset() const { return m_suggestionOffset; }
    const QString& productionCoordinatorURL() const { return m_coordinatorURL; }

    // ---- Navigation -----------------------------------------------------------------------------------
    // The footer's primary button; the awaitable form is goForward().
    Q_INVOKABLE void goNext();
    QCoro::Task<void> goForward();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE bool canJumpToStepFromRail(int step) const;
    bool canJumpToStepFromRail(OnboardingStep step) const;
    // The rail's selection: clears the error and moves when the rail allows the step.
    Q_INVOKABLE void selectStepFromRail(int step);
    // Demo replay only.
    void jumpToStep(OnboardingStep step);
    // Capture mode's picture of a first run at this step: the identity taken as registered past the
    // identity step, and this summary on the done step. Writes nothing.
    void showStepForCapture(OnboardingStep step, const std::optional<OnboardingSummary>& summary);

    // ---- Identity: Worker ID and display name ---------------------------------------------------------
    Q_INVOKABLE void applyWorkerID(const QString& id);
    // Three words picked at random (adjective, colour, feature) or none; the page applies them with
    // chooseWorkerIDWords when its animation ends.
    Q_INVOKABLE QStringList randomWorkerIDWordReplacements();
    // Words by slot (0 adjective, 1 colour, 2 feature); any word outside its list changes nothing.
    bool chooseWorkerIDWords(const QMap<WorkerIDWordSlot, QString>& choice);
    Q_INVOKABLE bool chooseWorkerIDWords(const QStringList& words);
    Q_INVOKABLE void replaceWorkerIDWord(int slot, const QString& word);
    Q_INVOKABLE QStringList wordsForSlot(int slot) const;

    // ---- Registration and recovery --------------------------------------------------------------------
    QCoro::Task<void> connect();
    account::WorkerRegistrationRequest registrationRequest(const QString& workerID, const QString& displayName) const;
    void handleRegistrationError(const account::CoordinatorRegistrationError& error);
    Q_INVOKABLE void useExistingCredential();
    Q_INVOKABLE void retryFresh();
    QCoro::Task<void> continueWithExistingCredential();
    QCoro::Task<void> retryWithFreshWorkerID();
    QCoro::Task<bool> pushEditedDisplayName(QString name, QString coordinatorURL, QString token);

    // ---- Saving and finishing -------------------------------------------------------------------------
    QCoro::Task<void> saveConfiguration();
    // `page`: a dashboard page's raw value ("settings"), or empty.
    Q_INVOKABLE void finish(const QString& page = {}, bool marksPayoutSetupNeeded = false);

    // ---- Storage, surfaces, startup ------------------------------------------------------------------
    Q_INVOKABLE void updateDiskBudget(double value);
    void persistDiskBudget(UserDefaults* store = nullptr);
    // Keeps the name registered for this worker, which the popover and the sidebar show.
    void rememberWorkerName();
    Q_INVOKABLE void setShowInMenuBar(bool on);
    Q_INVOKABLE void setShowInDock(bool on);
    void applyAppearanceSurfaceChoices();
    Q_INVOKABLE void togglePermission(const QString& kind = QStringLiteral("openAtLogin"));

    // ---- Estimate, demonstration, session -------------------------------------------------------------
    Q_INVOKABLE void refreshEarningsEstimate();
    QCoro::Task<void> loadEarningsEstimate();
    bool shouldOfferEarningLoopDemo() const;
    bool isShowingEarningLoopDemo() const { return m_isShowingEarningLoopDemo; }
    EarningLoopDemo* earningLoopDemo() const { return m_earningLoopDemo.get(); }
    QObject* earningLoopDemoObject() const;
    Q_INVOKABLE void startEarningLoopDemo();
    Q_INVOKABLE void skipEarningLoopDemo();
    void advanceOrFinishEarningLoopDemo(quint64 expectedGeneration);
    // The window closed before the finish: cancels the session's requests; nothing is written after.
    Q_INVOKABLE void abandonSession();

Q_SIGNALS:
    void stepChanged();
    void hasAcceptedLegalTermsChanged();
    void isWorkingChanged();
    void errorMessageChanged();
    void recoveryActionChanged();
    void identityStateChanged();
    void workerIDChanged();
    void displayNameChanged();
    void contactEmailChanged();
    void navigationChanged();
    void surfacesChanged();
    void diskBudgetChanged();
    void estimateChanged();
    void configurationChanged();
    void summaryChanged();
    void demoReplaySimulateFailureChanged();
    void demoChanged();
    void sessionEnded();
    // Setup finished (onFinish was called).
    void setupFinished();

private:
    struct Private;

    void setStep(OnboardingStep step);
    void setWorking(bool working);
    void setError(std::optional<QString> message);
    void setRecovery(std::optional<OnboardingRecoveryAction> action);
    // A registration of this session, or none; confirms or withdraws the identity with it.
    void setIdentity(std::optional<account::WorkerRegistrationResponse> registration);
    void confirmIdentity();
    // Shows why fetching the account session failed; `otherwise` for a passing failure.
    void applySessionFailure(const account::AccountSessionFetchResult& result, const QString& otherwise);
    OnboardingStep stepAfterIdentity() const;
    void assignDisplayNameInternally(const QString& name);
    void endSessionFinished();
    // The model still exists and its session is the one noted before a suspension.
    static bool isCurrent(const QPointer<OnboardingViewModel>& self, quint64 generation);
    std::stop_token sessionToken() const;

    std::unique_ptr<Private> d;

    OnboardingStep m_step = OnboardingStep::tradeoff;
    bool m_hasAcceptedLegalTerms = false;
    bool m_isWorking = false;
    std::optional<QString> m_errorMessage;
    std::optional<OnboardingRecoveryAction> m_recoveryAction;
    bool m_isReEnrollment = false;
    bool m_isDemoReplay = false;
    bool m_canRegenerateWorkerID = true;
    bool m_identityConfirmed = false;
    bool m_hasSavedConfiguration = false;
    std::optional<account::WorkerRegistrationResponse> m_registrationResponse;
    QString m_workerID;
    QString m_displayName;
    bool m_hasCustomizedDisplayName = false;
    bool m_isAssigningDisplayNameInternally = false;
    QString m_contactEmail;
    bool m_showInMenuBar = true;
    bool m_showInDock = false;
    double m_diskBudgetGB = 20;
    double m_diskBudgetSliderMax = 15;
    double m_diskFreeGB = 0;
    double m_physicalRAMGB = 0;
    QString m_chipDescription;
    std::optional<BatteryCharge> m_batteryCharge;
    QString m_estimatedMonthlyEarnings;
    double m_estimatedIdleHoursPerDay = 12;
    OnboardingConfiguration m_configuration;
    std::optional<OnboardingSummary> m_summary;
    bool m_demoReplaySimulateFailure = false;
    bool m_isShowingEarningLoopDemo = false;
    std::unique_ptr<EarningLoopDemo> m_earningLoopDemo;
    bool m_isSessionActive = true;
    quint64 m_sessionGeneration = 1;
    QSet<QString> m_unavailableWorkerIDs;
    int m_suggestionOffset = 0;
    QString m_coordinatorURL;
};

} // namespace mirvo::onboarding
