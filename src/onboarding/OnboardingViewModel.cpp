/*
 * Holds setup's state between its pages: the constructor fills it from injected dependencies or
 * the system, setters change it and emit a signal, and a few operations write it to the settings
 * stores. Worker ID and display name are linked, so a new ID also renames the worker until its
 * owner types a name. A session flag and a generation number guard the work that outlives a call.
 * Both ways of ending a session, finish and abandonSession, clear the flag and raise the number,
 * so that a continuation that noted the old number can tell it is stale.
 */
#include "onboarding/OnboardingViewModel.h"

#include "account/CoordinatorAPI.h"
#include "account/EarningsTypes.h"
#include "config/AppSettings.h"
#include "config/AppSupportDirectories.h"
#include "config/DiskBudgetPolicy.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "domain/HardwareModelIdentifier.h"
#include "domain/RawValue.h"
#include "domain/ScheduleGrid.h"
#include "onboarding/EarningLoopDemo.h"
#include "onboarding/LoginItemPermissionHandler.h"
#include "onboarding/OnboardingViewModelPrivate.h"
#include "platform/Clock.h"
#include "platform/DiskUsage.h"
#include "platform/HardwareInfo.h"
#include "platform/LoginItemManager.h"

#include <QDir>
#include <QRandomGenerator>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

MIRVO_LOG_CATEGORY(lcOnboarding, "OnboardingViewModel")

namespace {

// Bytes in one GiB, 1024 * 1024 * 1024; the model's GB figures for memory and free disk are byte
// counts divided by this.
constexpr double gib = 1073741824.0;
const QString pendingPopoverHandoffKey = u"qel.onboarding.pendingPopoverHandoff"_s;
// Once this is true, shouldOfferEarningLoopDemo stops offering the demonstration.
const QString demoCompletedKey = u"qel.onboarding.earningLoopDemoCompleted"_s;

// Forwards to KeychainStore's static functions and passes their errors on unchanged, so the model
// can hold a keyring by pointer and take another implementation through its dependencies.
class SystemOnboardingKeychain final : public OnboardingKeychain {
public:
    std::expected<std::optional<QString>, KeychainError> workerToken(const QString& coordinatorURL,
                                                                     const QString& workerID) override
    {
        return KeychainStore::workerTokenLookup(coordinatorURL, workerID);
    }
    std::expected<WorkerTokenKeychainRef, KeychainError> storeWorkerToken(const QString& token,
                                                                          const QString& coordinatorURL,
                                                                          const QString& workerID) override
    {
        return KeychainStore::storeWorkerToken(token, coordinatorURL, workerID);
    }
    std::expected<void, KeychainError> write(const QString& service, const QString& account,
                                             const QString& value) override
    {
        return KeychainStore::write(service, account, value);
    }
};

// The URL is taken by value because the coroutine can suspend: a reference could outlive the
// caller's object. A failed request becomes an empty result, so the caller learns that there is no
// estimate but not why.
QCoro::Task<std::optional<account::EarningsEstimate>> fetchPublishedEstimate(QUrl coordinator)
{
    auto result = co_await account::CoordinatorAPI::fetchPublic<account::EarningsEstimate>(
        u"/api/v1/earnings-estimate"_s, std::move(coordinator));
    if (!result)
        co_return std::nullopt;
    co_return std::move(*result);
}

} // namespace

QString presetDisplayName(OnboardingPerformancePreset preset)
{
    switch (preset) {
    case OnboardingPerformancePreset::light:
        return u"Light"_s;
    case OnboardingPerformancePreset::balanced:
        return u"Balanced"_s;
    case OnboardingPerformancePreset::heavy:
        return u"Heavy"_s;
    // Custom leaves the switch and shares the return below it, so a value without a case also
    // reads as "Custom". Without a default label the compiler can still warn about a preset that
    // was forgotten.
    case OnboardingPerformancePreset::custom:
        break;
    }
    return u"Custom"_s;
}

std::shared_ptr<OnboardingKeychain> OnboardingKeychain::system()
{
    return std::make_shared<SystemOnboardingKeychain>();
}

OnboardingMachineFacts OnboardingMachineFacts::current()
{
    const auto& hardware = HardwareInfo::system();
    OnboardingMachineFacts facts;
    // A model that describes no chip gives an empty string, which the constructor later shows as
    // "Apple Silicon".
    facts.chipDescription =
        HardwareModelIdentifier::describe(hardware.hardwareModel(), hardware.processorBrand()).chip.value_or(QString());
    facts.chipTier = currentChipTier();
    // Memory that cannot be read counts as 0 bytes, and this 0 also reaches the RAM plan behind
    // the default schedule.
    facts.physicalMemoryBytes = hardware.installedMemoryBytes().value_or(0);
    // Kept as a function so that a later call sees the disk as it is then. A volume that cannot be
    // measured reports 0 bytes free.
    facts.homeFreeBytes = [] {
        const auto volume = volumeSpace(AppSupportDirectories::modelsDirectory());
        return volume ? volume->freeBytes : quint64(0);
    };
    facts.batteryCharge = BatteryCharge::current();
    return facts;
}

OnboardingViewModel::OnboardingViewModel(OnboardingDependencies deps, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // The clock and both stores are borrowed as raw pointers, so whoever passes them must keep
    // them alive as long as the model.
    d->clock = deps.clock ? deps.clock : &Clock::system();
    d->defaults = deps.defaults ? deps.defaults : &UserDefaults::standard();
    d->userDefaults = deps.userDefaults ? deps.userDefaults : &UserDefaults::standard();
    // From here the empty dependencies are replaced by the system's, so later code can call them
    // without a check. The demo factory and onFinish stay empty when not given, which is why their
    // users test them first.
    if (!deps.registrationClient)
        deps.registrationClient = std::make_shared<account::CoordinatorRegistrationClient>();
    if (!deps.loginItemController)
        deps.loginItemController = std::make_shared<SystemLoginItemController>();
    if (!deps.keychain)
        deps.keychain = OnboardingKeychain::system();
    if (!deps.randomBelow)
        deps.randomBelow = [](quint32 bound) { return QRandomGenerator::global()->bounded(bound); };
    if (!deps.flushConfigurationStore)
        deps.flushConfigurationStore = [] { WorkerConfigStore::shared().flush(); };
    if (!deps.postAppearanceSurfacesChanged)
        deps.postAppearanceSurfacesChanged = AppSettings::postAppearanceSurfacesDidChange;
    d->machine = deps.machine ? std::move(*deps.machine) : OnboardingMachineFacts::current();
    // A clock set before 1970 would give negative milliseconds; they are raised to 0 before the
    // cast, which would otherwise wrap them to a huge unsigned seed.
    d->generator.seed = deps.nameSeed.value_or(quint64(std::max<qint64>(d->clock->now().toMSecsSinceEpoch(), 0)));
    // Must be settled before the estimate loader below is built, since that lambda copies the URL
    // at this moment.
    m_coordinatorURL =
        deps.coordinatorURL.isEmpty() ? account::CoordinatorAPI::defaultProductionURL().toString() : deps.coordinatorURL;
    m_isDemoReplay = deps.isDemoReplay;
    if (!deps.earningsEstimateLoader)
        deps.earningsEstimateLoader = [url = QUrl(m_coordinatorURL)] { return fetchPublishedEstimate(url); };
    // Only an ID that was not injected is looked up in the saved configuration; without a loadable
    // file it stays empty and a name is generated further down.
    if (!deps.persistedWorkerID) {
        if (const auto config = WorkerConfig::load())
            deps.persistedWorkerID = config->workerID;
    }

    // A configuration that names a worker and a coordinator: its owner sets up again. Whether setup
    // once completed does not matter, since the writer merges into that file either way.
    m_isReEnrollment = deps.isReEnrollment.value_or(WorkerConfig::load().has_value());

    m_showInMenuBar = AppSettings::showInMenuBar(*d->userDefaults);
    m_showInDock = d->userDefaults->boolValue(u"app.showInDock"_s);

    m_chipDescription = d->machine.chipDescription.isEmpty() ? u"Apple Silicon"_s : d->machine.chipDescription;
    const auto& fallback = account::EarningsEstimate::conservativeOfflineFallback();
    // The offline figures are shown until loadEarningsEstimate brings published ones. A chip they
    // do not cover shows "$—" instead of an amount.
    m_estimatedMonthlyEarnings = fallback.monthlyEstimateString(m_chipDescription).value_or(u"$—"_s);
    m_estimatedIdleHoursPerDay = fallback.projectionWindowHoursPerDay.value(u"idle_hours_per_day"_s, 12);

    // A saved ID is kept only if it still passes validation, and a demo replay does not take it
    // over. Otherwise the seed decides the name, so the same seed is handed to the generator again
    // in a repeated run with a fixed one.
    const auto initialID = [&] {
        if (!m_isDemoReplay && deps.persistedWorkerID && WorkerIDValidation::validate(*deps.persistedWorkerID).isValid)
            return *deps.persistedWorkerID;
        return WorkerIDNameGenerator::name(d->generator.seed);
    }();
    // ID and display name start out equal, with the name not marked as customized, so it follows
    // the ID from the first change on.
    m_workerID = initialID;
    m_displayName = initialID;

    // For example, 17179869184 bytes / 1073741824 = 16 GB.
    m_physicalRAMGB = double(d->machine.physicalMemoryBytes) / gib;
    m_batteryCharge = d->machine.batteryCharge;
    // value_or evaluates its argument first, so the volume is measured even when a figure was
    // injected. The test for an empty function matters because calling an empty std::function
    // throws.
    m_diskFreeGB = deps.diskFreeGB.value_or(
        d->machine.homeFreeBytes ? double(d->machine.homeFreeBytes()) / gib : 0.0);

    const auto policy = currentDiskBudgetPolicy(*d->defaults);
    // The same bound as the models page: a budget the slider offers fits with its own reserve.
    m_diskBudgetSliderMax = diskBudgetSliderUpperBoundGB(m_diskFreeGB);
    // Asking contains first keeps "never set" apart from a stored number, since only a missing
    // value may fall back to the default budget.
    const auto stored = d->defaults->contains(DiskBudgetPolicy::defaultsKey)
        ? d->defaults->number(DiskBudgetPolicy::defaultsKey)
        : std::nullopt;
    if (deps.diskBudgetGB) {
        // The minimum is applied first and the slider's bound last, so on a nearly full disk,
        // where the bound lies under the minimum, the bound wins.
        m_diskBudgetGB = std::min(m_diskBudgetSliderMax, std::max(*deps.diskBudgetGB, DiskBudgetPolicy::minimumGB));
    } else if (m_isReEnrollment && policy && stored) {
        // The storage page is skipped on re-enrolment: clamping a valid budget to today's free space
        // would shrink the model store behind the owner's back.
        m_diskBudgetGB = *stored;
    } else {
        // A first run, or a stored value the branch above did not take, is fitted to today's disk
        // in the same order: raised to the minimum, then cut to the slider's bound.
        m_diskBudgetGB = std::min(m_diskBudgetSliderMax,
                                  std::max(stored.value_or(DiskBudgetPolicy::defaultGB), DiskBudgetPolicy::minimumGB));
    }

    m_configuration = OnboardingConfiguration::make(ScheduleResourceDefaults(
        d->machine.chipTier, ScheduleRAMPlan::fromPhysicalMemoryBytes(d->machine.physicalMemoryBytes)));
    // The login item is asked for its state only where it is available; elsewhere the switch
    // starts off.
    m_configuration.permissionOpenAtLogin =
        deps.loginItemController->isAvailable() && deps.loginItemController->isEnabled();
    // The budget lives both here and in m_diskBudgetGB. The member leads, and the code that
    // changes it copies it over again.
    m_configuration.diskBudgetGB = m_diskBudgetGB;

    // This has to follow the last use of deps above, as the move leaves its strings, pointers and
    // functions without dependable contents.
    d->deps = std::move(deps);

    // Everything the footer's enabled states read.
    for (auto signal : {&OnboardingViewModel::stepChanged, &OnboardingViewModel::isWorkingChanged,
                        &OnboardingViewModel::hasAcceptedLegalTermsChanged, &OnboardingViewModel::workerIDChanged,
                        &OnboardingViewModel::displayNameChanged, &OnboardingViewModel::contactEmailChanged,
                        &OnboardingViewModel::demoChanged})
        QObject::connect(this, signal, this, &OnboardingViewModel::navigationChanged);
}

OnboardingViewModel::~OnboardingViewModel()
{
    // Work that still holds a token from sessionToken() is told to stop. The token shares
    // ownership of the stop state, so it stays valid after d is gone.
    d->stop.request_stop();
}

// ---- State -----------------------------------------------------------------------------------------------

void OnboardingViewModel::setStep(OnboardingStep step)
{
    // Returning on an equal value keeps a binding that writes back what it read from starting
    // another round of signals. The setters below do the same.
    if (m_step == step)
        return;
    m_step = step;
    Q_EMIT stepChanged();
}

void OnboardingViewModel::setWorking(bool working)
{
    if (m_isWorking == working)
        return;
    m_isWorking = working;
    Q_EMIT isWorkingChanged();
}

void OnboardingViewModel::setError(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void OnboardingViewModel::setRecovery(std::optional<OnboardingRecoveryAction> action)
{
    if (m_recoveryAction == action)
        return;
    m_recoveryAction = action;
    Q_EMIT recoveryActionChanged();
}

void OnboardingViewModel::setHasAcceptedLegalTerms(bool accepted)
{
    if (m_hasAcceptedLegalTerms == accepted)
        return;
    m_hasAcceptedLegalTerms = accepted;
    Q_EMIT hasAcceptedLegalTermsChanged();
}

QString OnboardingViewModel::recoveryActionText() const
{
    // No action reads as an empty string, because the property the views bind to is a plain
    // string. Only useExistingCredential is compared, so a third action would need its own case
    // here.
    if (!m_recoveryAction)
        return {};
    return *m_recoveryAction == OnboardingRecoveryAction::useExistingCredential ? u"useExistingCredential"_s
                                                                                 : u"retryWithFreshWorkerID"_s;
}

void OnboardingViewModel::setContactEmail(const QString& email)
{
    if (m_contactEmail == email)
        return;
    m_contactEmail = email;
    Q_EMIT contactEmailChanged();
}

bool OnboardingViewModel::isValidContactEmail(const QString& email)
{
    // Only this check ignores outer spaces; the stored address keeps them as typed.
    const auto trimmed = email.trimmed();
    if (trimmed.isEmpty())
        return false;
    for (const QChar c : trimmed) {
        if (c.isSpace())
            return false;
    }
    // split keeps empty parts by default, so "@b.c" still gives two pieces and is refused for its
    // empty first one.
    const auto pieces = trimmed.split(u'@');
    if (pieces.size() != 2 || pieces.first().isEmpty())
        return false;
    const auto labels = pieces.last().split(u'.');
    return labels.size() >= 2 && std::ranges::none_of(labels, &QString::isEmpty);
}

bool OnboardingViewModel::contactEmailIsValid() const
{
    return isValidContactEmail(m_contactEmail);
}

bool OnboardingViewModel::canContinueFromIdentity() const
{
    // Reads the ID, the name and the acceptance of the terms. The change signals of these three
    // are wired to navigationChanged in the constructor; a further condition here needs its signal
    // added there, or the button goes stale.
    return WorkerIDValidation::validate(m_workerID).isValid
        && WorkerDisplayNameValidation::validate(m_displayName, m_workerID).isValid && m_hasAcceptedLegalTerms;
}

void OnboardingViewModel::setConfiguration(const OnboardingConfiguration& configuration)
{
    if (m_configuration == configuration)
        return;
    m_configuration = configuration;
    // The caller's budget is discarded. A page edits a copy of the configuration that may carry an
    // older budget, and taking it would undo what updateDiskBudget set.
    m_configuration.diskBudgetGB = m_diskBudgetGB;
    Q_EMIT configurationChanged();
}

QList<OnboardingPermissionRow> OnboardingViewModel::permissionRows() const
{
    return {OnboardingPermissionRow{OnboardingPermissionKind::openAtLogin, m_configuration.permissionOpenAtLogin}};
}

void OnboardingViewModel::setDemoReplaySimulateFailure(bool on)
{
    if (m_demoReplaySimulateFailure == on)
        return;
    m_demoReplaySimulateFailure = on;
    Q_EMIT demoReplaySimulateFailureChanged();
}

void OnboardingViewModel::setIdentity(std::optional<account::WorkerRegistrationResponse> registration)
{
    const bool confirmed = registration.has_value();
    m_registrationResponse = std::move(registration);
    // A confirmed identity and a replaceable Worker ID exclude each other, so both flags are set
    // from the same value before the one signal, and a listener does not see them disagree.
    m_identityConfirmed = confirmed;
    m_canRegenerateWorkerID = !confirmed;
    Q_EMIT identityStateChanged();
}

bool OnboardingViewModel::isCurrent(const QPointer<OnboardingViewModel>& self, quint64 generation)
{
    // The pointer is tested first because the model may have been deleted during a suspension. The
    // generation then catches an ended session: work that noted 1 fails once the number is 2.
    return self && self->m_isSessionActive && self->m_sessionGeneration == generation;
}

std::stop_token OnboardingViewModel::sessionToken() const
{
    return d->stop.get_token();
}

// ---- Worker ID and display name ---------------------------------------------------------------------------

void OnboardingViewModel::setDisplayName(const QString& name)
{
    // Runs before the equality check, so typing the name that is already shown still marks it as
    // the owner's. A blank name clears the mark, and the next change of ID fills the name in
    // again.
    if (!m_isAssigningDisplayNameInternally)
        m_hasCustomizedDisplayName = !name.trimmed().isEmpty();
    if (m_displayName == name)
        return;
    m_displayName = name;
    Q_EMIT displayNameChanged();
}

void OnboardingViewModel::assignDisplayNameInternally(const QString& name)
{
    // The flag tells setDisplayName that the model is writing, not the owner. It stays up while
    // displayNameChanged is emitted, so a view that writes the same text straight back does not
    // count as customizing either.
    m_isAssigningDisplayNameInternally = true;
    setDisplayName(name);
    m_isAssigningDisplayNameInternally = false;
}

void OnboardingViewModel::applyWorkerID(const QString& id)
{
    if (m_workerID != id) {
        m_workerID = id;
        Q_EMIT workerIDChanged();
    }
    // The name follows the ID unless the owner has typed one that is not blank.
    if (!(m_hasCustomizedDisplayName && !m_displayName.trimmed().isEmpty()))
        assignDisplayNameInternally(id);
}

ChipTier OnboardingViewModel::chipTier() const
{
    return d->machine.chipTier;
}

QStringList OnboardingViewModel::workerIDWords() const
{
    // Empty parts are dropped, so "a--b" gives two words. Callers that edit by slot therefore
    // check for exactly three words before they index.
    return m_workerID.split(u'-', Qt::SkipEmptyParts);
}

QStringList OnboardingViewModel::wordsForSlot(int slot) const
{
    // The slot may come from a view as any integer, so it is checked before it is cast to the
    // enum.
    if (slot < 0 || slot > 2)
        return {};
    return WorkerIDNameGenerator::wordLists().words(WorkerIDWordSlot(slot));
}

// Draws one word per slot, each different from the word now in that slot, and leaves m_workerID
// alone. An empty list means that the ID is fixed, does not have three words, or that no free
// combination turned up.
QStringList OnboardingViewModel::randomWorkerIDWordReplacements()
{
    const auto current = workerIDWords();
    if (!m_canRegenerateWorkerID || current.size() != 3)
        return {};
    const auto& lists = WorkerIDNameGenerator::wordLists();
    // Bounds the search, so that a set of words whose combinations are nearly all taken ends in an
    // empty answer and not in an endless loop.
    constexpr int attempts = 40;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        QStringList drawn;
        for (const auto slot : allWorkerIDWordSlots) {
            const auto& words = lists.words(slot);
            if (words.isEmpty())
                return {};
            QString word;
            do {
                // Repeats until the word differs from the current one. The size test lets a list
                // with a single word keep it, as there is no other to wait for.
                word = words.at(qsizetype(d->deps.randomBelow(quint32(words.size()))));
            } while (words.size() >= 2 && word == current.at(int(slot)));
            drawn.append(word);
        }
        // IDs already noted as unavailable are skipped. Only a draw that is handed out advances
        // the offset and resets the offsets kept per word.
        if (!m_unavailableWorkerIDs.contains(drawn.join(u'-'))) {
            ++m_suggestionOffset;
            d->wordSuggestionOffsets.clear();
            return drawn;
        }
    }
    return {};
}

bool OnboardingViewModel::chooseWorkerIDWords(const QMap<WorkerIDWordSlot, QString>& choice)
{
    auto words = workerIDWords();
    if (!m_canRegenerateWorkerID || words.size() != 3)
        return false;
    const auto& lists = WorkerIDNameGenerator::wordLists();
    // Every word is checked before the first is written, so a choice with one bad word is refused
    // whole. Slots missing from the map keep their current word.
    for (auto it = choice.cbegin(); it != choice.cend(); ++it) {
        if (!lists.words(it.key()).contains(it.value()))
            return false;
    }
    for (auto it = choice.cbegin(); it != choice.cend(); ++it)
        words[int(it.key())] = it.value();
    applyWorkerID(words.join(u'-'));
    // The message and the recovery action go with the ID they were shown beside.
    setError(std::nullopt);
    setRecovery(std::nullopt);
    return true;
}

bool OnboardingViewModel::chooseWorkerIDWords(const QStringList& words)
{
    if (words.size() != 3)
        return false;
    QMap<WorkerIDWordSlot, QString> choice;
    // The position in the list is the slot number, so the order must be slot 0, 1, 2. Whether the
    // words belong to their lists is left to the map overload.
    for (const auto slot : allWorkerIDWordSlots)
        choice.insert(slot, words.at(int(slot)));
    return chooseWorkerIDWords(choice);
}

void OnboardingViewModel::replaceWorkerIDWord(int slot, const QString& word)
{
    auto words = workerIDWords();
    if (words.size() != 3 || slot < 0 || slot > 2)
        return;
    words[slot] = word;
    applyWorkerID(words.join(u'-'));
    setError(std::nullopt);
    setRecovery(std::nullopt);
}

// ---- Disk budget, surfaces, startup -----------------------------------------------------------------------

void OnboardingViewModel::updateDiskBudget(double value)
{
    // Rounds to steps of 5 GB within the slider's bound. With a bound of 43, 42 gives round(8.4) *
    // 5 = 40, while 43 gives round(8.6) * 5 = 45, which the last min cuts back to 43. The second
    // max repairs a value that rounding took under the minimum.
    double x = std::max(value, DiskBudgetPolicy::minimumGB);
    x = std::round(std::min(m_diskBudgetSliderMax, x) / 5) * 5;
    x = std::max(x, DiskBudgetPolicy::minimumGB);
    const double budget = std::min(m_diskBudgetSliderMax, x);
    // Set before the early return, so the configuration's copy agrees with the member even when
    // the budget did not move.
    m_configuration.diskBudgetGB = budget;
    if (m_diskBudgetGB == budget)
        return;
    m_diskBudgetGB = budget;
    Q_EMIT diskBudgetChanged();
}

void OnboardingViewModel::persistDiskBudget(UserDefaults* store)
{
    (store ? store : d->defaults)->setDouble(DiskBudgetPolicy::defaultsKey, m_diskBudgetGB);
    m_configuration.diskBudgetGB = m_diskBudgetGB;
}

void OnboardingViewModel::rememberWorkerName()
{
    // A registered name that is missing or only spaces is replaced by the Worker ID, so the stored
    // name is not blank for want of a registered one.
    const QString name = d->registeredDisplayName.trimmed();
    d->defaults->setString(QString(AppSettings::workerDisplayNameKey), name.isEmpty() ? m_workerID : name);
}

void OnboardingViewModel::setShowInMenuBar(bool on)
{
    m_showInMenuBar = on;
    // One surface has to stay on, or the application would have no visible way in. Switching the
    // menu bar item off while the Dock is off turns the Dock on; setShowInDock mirrors this. One
    // signal covers both values.
    if (!m_showInMenuBar && !m_showInDock)
        m_showInDock = true;
    Q_EMIT surfacesChanged();
    applyAppearanceSurfaceChoices();
}

void OnboardingViewModel::setShowInDock(bool on)
{
    m_showInDock = on;
    if (!m_showInDock && !m_showInMenuBar)
        m_showInMenuBar = true;
    Q_EMIT surfacesChanged();
    applyAppearanceSurfaceChoices();
}

void OnboardingViewModel::applyAppearanceSurfaceChoices()
{
    if (!m_isSessionActive)
        return;
    // Both choices are stored before the notice goes out, so a listener that reads the store finds
    // the new pair and not half of it.
    d->userDefaults->setBool(QString(AppSettings::showInMenuBarKey), m_showInMenuBar);
    d->userDefaults->setBool(u"app.showInDock"_s, m_showInDock);
    // The shell switches the taskbar entry and the tray on this notice.
    d->deps.postAppearanceSurfacesChanged();
}

bool OnboardingViewModel::openAtLoginAvailable() const
{
    return d->deps.loginItemController->isAvailable();
}

void OnboardingViewModel::togglePermission(const QString& kind)
{
    if (kind != u"openAtLogin"_s || !m_isSessionActive || !openAtLoginAvailable())
        return;
    const bool desired = !m_configuration.permissionOpenAtLogin;
    // A replay flips the switch in memory only and leaves the real login item as it is.
    if (m_isDemoReplay) {
        m_configuration.permissionOpenAtLogin = desired;
        Q_EMIT configurationChanged();
        return;
    }
    const auto update =
        LoginItemPermissionHandler::applyUserToggle(desired, *d->userDefaults, *d->deps.loginItemController);
    // Takes the state the handler reports, not the one asked for, so a refused change shows the
    // switch where it really stands. The signal is sent in either case.
    m_configuration.permissionOpenAtLogin = update.isEnabled;
    Q_EMIT configurationChanged();
    if (update.message)
        setError(update.message);
}

// ---- Estimate -----------------------------------------------------------------------------------------------

void OnboardingViewModel::refreshEarningsEstimate()
{
    // QCoro starts a Task at once and lets it run on when the returned object is dropped, so
    // nothing has to wait for it here.
    loadEarningsEstimate();
}

QCoro::Task<void> OnboardingViewModel::loadEarningsEstimate()
{
    // The model can be deleted while the loader is awaited. The chip name and the loader are
    // copied into the coroutine for that reason, and members are touched again only after self has
    // been tested.
    QPointer self(this);
    const auto chip = m_chipDescription;
    auto loader = d->deps.earningsEstimateLoader;
    const auto estimate = co_await loader();
    if (!self || !estimate)
        co_return;
    const auto monthly = estimate->monthlyEstimateString(chip);
    // An estimate without a figure for this chip is ignored whole, so the amount and the hours on
    // screen keep coming from the same source.
    if (!monthly)
        co_return;
    m_estimatedMonthlyEarnings = *monthly;
    m_estimatedIdleHoursPerDay = estimate->projectionWindowHoursPerDay.value(u"idle_hours_per_day"_s, 12);
    Q_EMIT estimateChanged();
}

// ---- Session ---------------------------------------------------------------------------------------------------

void OnboardingViewModel::abandonSession()
{
    if (!m_isSessionActive)
        return;
    // The session is marked as ended before anything is cancelled, because request_stop runs
    // registered stop callbacks on the spot and they should already find it closed. A second call
    // returns above, so sessionEnded is not emitted twice.
    m_isSessionActive = false;
    ++m_sessionGeneration;
    d->stop.request_stop();
    if (m_earningLoopDemo)
        m_earningLoopDemo->cancel();
    m_isShowingEarningLoopDemo = false;
    d->defaults->setBool(pendingPopoverHandoffKey, false);
    setWorking(false);
    Q_EMIT demoChanged();
    Q_EMIT sessionEnded();
}

void OnboardingViewModel::endSessionFinished()
{
    // Setup handed over: the session writes nothing more.
    m_isSessionActive = false;
    // Unlike abandonSession, this leaves the demonstration, the working flag and the hand-off flag
    // as they are.
    ++m_sessionGeneration;
    d->stop.request_stop();
    Q_EMIT sessionEnded();
}

void OnboardingViewModel::finish(const QString& page, bool marksPayoutSetupNeeded)
{
    // Makes finishing a one-time step: a second click, or a call after abandonSession, writes and
    // announces nothing.
    if (!m_isSessionActive)
        return;
    if (!page.isEmpty())
        d->defaults->setString(u"qel.page"_s, page);
    if (marksPayoutSetupNeeded)
        d->defaults->setBool(u"qel.payoutSetupPromptVisible"_s, true);
    // A replay does not mark setup as finished. The settings are written before
    // endSessionFinished, after which the session may write no more.
    if (!m_isDemoReplay)
        d->defaults->setBool(AppSettings::setupFinishedKey, true);
    endSessionFinished();
    // The owner may close the window, and so delete this model, from either call.
    const auto onFinish = d->deps.onFinish;
    Q_EMIT setupFinished();
    // This is a local copy, so nothing is read from the model after the signal, which may have
    // deleted it.
    if (onFinish)
        onFinish();
}

// ---- Earning-loop demonstration ---------------------------------------------------------------------------

bool OnboardingViewModel::shouldOfferEarningLoopDemo() const
{
    // The demonstration is for a first setup with a factory to build it. Replays and owners who
    // set up again go without.
    if (m_isDemoReplay || m_isReEnrollment || !d->deps.earningLoopDemoFactory)
        return false;
    return !d->defaults->boolValue(demoCompletedKey);
}

QObject* OnboardingViewModel::earningLoopDemoObject() const
{
    return m_earningLoopDemo.get();
}

void OnboardingViewModel::startEarningLoopDemo()
{
    if (!m_isSessionActive || !shouldOfferEarningLoopDemo() || m_isShowingEarningLoopDemo)
        return;
    m_earningLoopDemo = d->deps.earningLoopDemoFactory();
    // A factory may decline by returning null; the showing flag is then still false, and the page
    // does not switch.
    if (!m_earningLoopDemo)
        return;
    // The flag and the signal come before start(), so views can bind to the new object before its
    // first phase runs.
    m_isShowingEarningLoopDemo = true;
    Q_EMIT demoChanged();
    m_earningLoopDemo->start();
}

void OnboardingViewModel::skipEarningLoopDemo()
{
    if (!m_isSessionActive)
        return;
    if (m_isShowingEarningLoopDemo && m_earningLoopDemo) {
        m_earningLoopDemo->complete(EarningLoopDemo::CompletionResult::skipped);
        m_isShowingEarningLoopDemo = false;
        Q_EMIT demoChanged();
    }
    // Reached with or without a running demonstration, so skipping also finishes setup when none
    // was started.
    finish();
}

void OnboardingViewModel::advanceOrFinishEarningLoopDemo(quint64 expectedGeneration)
{
    // The caller passes the generation it noted when it scheduled the step. If that was 1 and the
    // session has since ended, the number is 2 and the late call does nothing.
    if (!m_isSessionActive || m_sessionGeneration != expectedGeneration)
        return;
    if (!m_earningLoopDemo) {
        finish();
        return;
    }
    // Before the last phase a call moves one phase on and returns; setup finishes only from the
    // last phase or once the demonstration is finished.
    if (!m_earningLoopDemo->isInLastPhase() && !m_earningLoopDemo->isFinished()) {
        m_earningLoopDemo->advance();
        return;
    }
    if (!m_earningLoopDemo->isFinished())
        m_earningLoopDemo->complete(EarningLoopDemo::CompletionResult::completed);
    // Checked again because handlers run by complete() may have ended the session or cancelled the
    // demonstration, and neither case should finish setup from here.
    if (m_isSessionActive && m_sessionGeneration == expectedGeneration && !m_earningLoopDemo->isCancelled()) {
        m_isShowingEarningLoopDemo = false;
        Q_EMIT demoChanged();
        finish();
    }
}

} // namespace mirvo::onboarding
