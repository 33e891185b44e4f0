/*
 * Gets this computer a worker identity, by registering with the coordinator or by reusing a
 * credential from the keyring, and turns failures into an error text plus, where one helps, a
 * recovery action. connect registers; if the ID is already taken, handleRegistrationError offers
 * either continueWithExistingCredential or retryWithFreshWorkerID, and the latter picks a new ID
 * and calls connect again. Both routes end in setIdentity and record registeredDisplayName,
 * against which later name edits are compared. The coroutines note the session generation at the
 * start and check it after each wait, leaving the object alone if the session has ended.
 */
#include "onboarding/OnboardingViewModel.h"

#include "config/WorkerBuildIdentity.h"
#include "onboarding/OnboardingViewModelPrivate.h"
#include "platform/Clock.h"

using namespace Qt::StringLiterals;
using mirvo::account::AccountSessionFetchResult;
using mirvo::account::CoordinatorRegistrationError;

namespace mirvo::onboarding {

QString OnboardingText::lockedKeyring()
{
    // Shown when reading the keyring fails, which is a different case from a keyring that was read
    // and holds no token.
    return u"Mirvo couldn't read the keyring. Unlock it, then try again."_s;
}

QString OnboardingText::noAccount()
{
    return u"This computer's worker credential is no longer valid for an account. Generate a fresh Worker ID and "
           "register again."_s;
}

QString OnboardingText::credentialsNotSaved()
{
    return u"Mirvo could not save your worker credentials locally. Check the system keyring access and local file "
           "permissions, then try again."_s;
}

QString OnboardingText::couldNotVerifyAccount()
{
    return u"Mirvo couldn't verify the account that owns this worker. Wait a moment and try again."_s;
}

QString OnboardingText::foundCredentialButNotVerified()
{
    // The fallback continueWithExistingCredential hands to applySessionFailure, used when the
    // failure has no text of its own.
    return u"Mirvo found this computer's credential but couldn't verify its account. Try again."_s;
}

QString OnboardingText::workerNameNotSaved()
{
    return u"Mirvo couldn't save the worker name. Try again."_s;
}

account::WorkerRegistrationRequest OnboardingViewModel::registrationRequest(const QString& workerID,
                                                                            const QString& displayName) const
{
    account::WorkerRegistrationRequest request;
    request.workerID = workerID;
    request.displayName = displayName;
    request.chip = m_chipDescription;
    // Shifting by 30 divides by 2^30 and drops the remainder: 17179869184 bytes gives 16, and one
    // byte less gives 15.
    request.memoryGB = qint64(d->machine.physicalMemoryBytes >> 30);
    // homeFreeBytes is a callable that may be unset; then diskFreeGB keeps the request's initial
    // value.
    if (d->machine.homeFreeBytes)
        request.diskFreeGB = qint64(d->machine.homeFreeBytes() >> 30);
    request.availableHandlers = {u"transcribe"_s};
    request.availableModels = {u"turbo"_s, u"large-v3-4bit"_s, u"large-v3"_s};
    request.buildIdentity = WorkerBuildIdentity::current().identity;
    return request;
}

void OnboardingViewModel::handleRegistrationError(const CoordinatorRegistrationError& error)
{
    using Kind = CoordinatorRegistrationError::Kind;
    // Sets the error text and, for an ID already registered, a recovery action. The other cases
    // set no action, which leaves none on offer because connect clears the old one before it
    // registers.
    switch (error.kind()) {
    case Kind::invitationRequired:
    case Kind::invalidInvitation:
        setError(u"This coordinator requires an invitation. Ask Mirvo support for the current beta installer, or use "
                 "a public-enrollment build."_s);
        return;
    case Kind::existingWorkerTokenRequired: {
        // The lookup has three outcomes: the read failed, the read worked and found a token, or
        // the read worked and found none. The first two must stay apart from the third, since a
        // fresh ID would abandon a credential that may still be there.
        const auto token = d->deps.keychain->workerToken(m_coordinatorURL, m_workerID);
        if (!token) {
            // A locked keyring may well hold the credential: offer reuse once it is unlocked.
            setError(OnboardingText::lockedKeyring());
            setRecovery(OnboardingRecoveryAction::useExistingCredential);
        } else if (*token) {
            setError(m_workerID + u" is already registered, and Mirvo found its local credential in the keyring."_s);
            setRecovery(OnboardingRecoveryAction::useExistingCredential);
        } else {
            setError(m_workerID
                     + u" is already registered, but this computer does not have its local worker credential. "
                       "Generate a fresh Worker ID and register again."_s);
            setRecovery(OnboardingRecoveryAction::retryWithFreshWorkerID);
        }
        return;
    }
    default:
        setError(error.description());
        return;
    }
}

QCoro::Task<void> OnboardingViewModel::connect()
{
    // The view model can be destroyed or its session replaced while this coroutine waits.
    // isCurrent is given both values after each co_await, and when it fails the coroutine returns
    // without touching a member, not even to clear the working flag.
    QPointer self(this);
    const quint64 generation = m_sessionGeneration;
    if (!m_isSessionActive)
        co_return;

    // An identity is already held, so nothing is registered a second time; at most the changed
    // name is sent before moving on.
    if (m_registrationResponse) {
        // Back from a registered identity: a name edited meanwhile still reaches the coordinator.
        if (!m_isDemoReplay && m_displayName != d->registeredDisplayName) {
            const auto validation = WorkerDisplayNameValidation::validate(m_displayName, m_workerID);
            if (!validation.isValid) {
                setError(validation.message);
                co_return;
            }
            // Compared again after normalising, because an edit can come down to the name already
            // registered and then needs no request.
            if (*validation.normalizedName != d->registeredDisplayName) {
                setWorking(true);
                const bool pushed = co_await pushEditedDisplayName(*validation.normalizedName, m_coordinatorURL,
                                                                   m_registrationResponse->workerToken);
                if (!isCurrent(self, generation))
                    co_return;
                setWorking(false);
                // pushEditedDisplayName has set the error by now, so returning keeps the owner on
                // this step with the message.
                if (!pushed)
                    co_return;
            }
        }
        confirmIdentity();
        co_return;
    }

    // A replay goes through the same states as a real registration, with a 600 ms pause in place
    // of the request; the registration client is not called.
    if (m_isDemoReplay) {
        setWorking(true);
        Clock* clock = d->clock;
        co_await clock->sleep(Milliseconds(600), sessionToken());
        if (!isCurrent(self, generation))
            co_return;
        if (m_demoReplaySimulateFailure) {
            setStep(OnboardingStep::identity);
            setError(u"Demo replay: simulated failure. Toggle \"Simulate failure\" off to test the success path."_s);
        } else {
            // The account fields stay empty. That does no harm, because saveConfiguration finishes
            // a replay before it reads them.
            setIdentity(account::WorkerRegistrationResponse{
                m_workerID, u"demo-token-"_s + m_workerID, u"Demo replay: registration simulated"_s, {}, {}});
            d->registeredDisplayName = m_displayName;
            setStep(stepAfterIdentity());
        }
        setWorking(false);
        co_return;
    }

    setError(std::nullopt);
    setRecovery(std::nullopt);
    // The ID is cleaned and checked before the name, since the name's validation takes the worker
    // ID as input. Both checks run before setWorking(true), so their early returns have no flag to
    // reset.
    applyWorkerID(WorkerIDValidation::sanitized(m_workerID));
    if (const auto id = WorkerIDValidation::validate(m_workerID); !id.isValid) {
        setError(id.message);
        co_return;
    }
    const auto name = WorkerDisplayNameValidation::validate(m_displayName, m_workerID);
    if (!name.isValid) {
        setError(name.message);
        co_return;
    }
    assignDisplayNameInternally(*name.normalizedName);

    setWorking(true);
    auto client = d->deps.registrationClient;
    // Built as a local so that it lives in the coroutine's frame until the answer arrives.
    const auto request = registrationRequest(m_workerID, m_displayName);
    auto result = co_await client->registerWorker(m_coordinatorURL, std::nullopt, request, sessionToken());
    // Closed meanwhile: the answer belongs to no one.
    if (!isCurrent(self, generation))
        co_return;
    if (result && !WorkerIDValidation::validate(result->workerID).isValid) {
        // The ID is written into the config file and keyring names: never take a malformed one.
        qCWarning(lcOnboarding) << "Registration answered with a malformed Worker ID; refused";
        // Turning the answer into an error sends it down the same failure branch as a refused
        // registration, so setIdentity does not see it.
        result = std::unexpected(CoordinatorRegistrationError::networkFailure(
            CoordinatorRegistrationError::invalidResponseText()));
    }
    if (result) {
        // The response is moved from here, so result must not be read after this line.
        setIdentity(std::move(*result));
        d->registeredDisplayName = m_displayName;
        setStep(stepAfterIdentity());
    } else {
        setStep(OnboardingStep::identity);
        handleRegistrationError(result.error());
    }
    setWorking(false);
}

void OnboardingViewModel::useExistingCredential()
{
    // The returned task is dropped on purpose: a QCoro task starts running when called and carries
    // on without its handle. The outcome reaches the page through the view model's state.
    continueWithExistingCredential();
}

void OnboardingViewModel::retryFresh()
{
    retryWithFreshWorkerID();
}

QCoro::Task<void> OnboardingViewModel::continueWithExistingCredential()
{
    // Refusing while work is in progress keeps a second click from starting another run beside the
    // first.
    if (m_isDemoReplay || !m_isSessionActive || m_isWorking)
        co_return;
    QPointer self(this);
    const quint64 generation = m_sessionGeneration;

    const auto lookup = d->deps.keychain->workerToken(m_coordinatorURL, m_workerID);
    if (!lookup) {
        setError(OnboardingText::lockedKeyring());
        setRecovery(OnboardingRecoveryAction::useExistingCredential);
        co_return;
    }
    if (!*lookup) {
        setError(u"No local worker credential was found for "_s + m_workerID
                 + u". Generate a fresh Worker ID and try again."_s);
        setRecovery(OnboardingRecoveryAction::retryWithFreshWorkerID);
        co_return;
    }
    // The outer dereference passes the read result and the inner one the optional; both were
    // checked above. The copy stays valid across the waits below.
    const QString token = **lookup;

    // The plan has three outcomes: reject the name, push it to the coordinator, or leave the
    // registered name alone. In the last case pushName stays empty and no rename is sent.
    const auto plan = ExistingCredentialDisplayNamePlan::plan(m_displayName, m_workerID, m_hasCustomizedDisplayName);
    if (const auto* reject = std::get_if<ExistingCredentialDisplayNamePlan::Reject>(&plan.value)) {
        setError(reject->message);
        co_return;
    }
    const auto* push = std::get_if<ExistingCredentialDisplayNamePlan::Push>(&plan.value);
    const std::optional<QString> pushName = push ? std::optional(push->name) : std::nullopt;

    if (m_isReEnrollment) {
        if (pushName) {
            setWorking(true);
            const bool pushed = co_await pushEditedDisplayName(*pushName, m_coordinatorURL, token);
            if (!isCurrent(self, generation))
                co_return;
            setWorking(false);
            if (!pushed)
                co_return;
        }
        // Re-enrolment does not fetch an account session here, so both account fields are left
        // empty. saveConfiguration notices that and fetches the session itself.
        setIdentity(account::WorkerRegistrationResponse{m_workerID, token, u"Using existing worker credential"_s, {}, {}});
        d->registeredDisplayName = m_displayName;
        confirmIdentity();
        co_return;
    }

    setWorking(true);
    auto client = d->deps.registrationClient;
    // The session is fetched before any rename, so a credential the coordinator no longer accepts
    // stops here with its own message.
    const auto session = co_await client->fetchAccountSession(m_coordinatorURL, m_workerID, token, sessionToken());
    if (!isCurrent(self, generation))
        co_return;
    if (session.kind != AccountSessionFetchResult::Kind::authenticated) {
        applySessionFailure(session, OnboardingText::foundCredentialButNotVerified());
        setWorking(false);
        co_return;
    }
    if (pushName) {
        const bool pushed = co_await pushEditedDisplayName(*pushName, m_coordinatorURL, token);
        if (!isCurrent(self, generation))
            co_return;
        if (!pushed) {
            setWorking(false);
            co_return;
        }
    }
    // The account ID and session token just fetched are kept with the identity, which spares
    // saveConfiguration a second fetch.
    setIdentity(account::WorkerRegistrationResponse{m_workerID, token, u"Using existing worker credential"_s,
                                                    session.session->accountID, session.session->accountSessionToken});
    d->registeredDisplayName = m_displayName;
    confirmIdentity();
    setWorking(false);
}

void OnboardingViewModel::applySessionFailure(const AccountSessionFetchResult& result, const QString& otherwise)
{
    using Kind = AccountSessionFetchResult::Kind;
    // Shared by continueWithExistingCredential and saveConfiguration. It sets only texts, identity
    // and recovery; the callers clear the working flag afterwards. A cancelled fetch shows
    // nothing, because it is no failure the owner could act on.
    switch (result.kind) {
    case Kind::authenticated:
    case Kind::cancelled:
        return;
    case Kind::noAccount:
        // The credential is worthless now: register afresh.
        setIdentity(std::nullopt);
        setError(OnboardingText::noAccount());
        setRecovery(OnboardingRecoveryAction::retryWithFreshWorkerID);
        return;
    case Kind::httpError:
        setError(result.message);
        return;
    case Kind::invalidResponse:
        setError(CoordinatorRegistrationError::invalidResponseText());
        return;
    case Kind::invalidCoordinatorURL:
        setError(u"Enter a valid URL."_s);
        return;
    default:
        setError(otherwise);
        return;
    }
}

QCoro::Task<void> OnboardingViewModel::retryWithFreshWorkerID()
{
    if (m_isDemoReplay || !m_isSessionActive || m_isWorking)
        co_return;
    // The refused ID goes into the set before the generator is asked, so it is known as taken. IDs
    // refused earlier stay in the set, and several retries in a row do not lead back to them.
    m_unavailableWorkerIDs.insert(m_workerID);
    ++m_suggestionOffset;
    d->wordSuggestionOffsets.clear();
    applyWorkerID(d->generator.nextName(m_suggestionOffset, m_unavailableWorkerIDs, 1000));
    // connect cleans and validates the new ID like a typed one, and clears the old error and
    // recovery action.
    co_await connect();
}

// The parameters are taken by value because a coroutine keeps its own copies of them; references
// to the caller's members could change or dangle during the wait. False means either that the
// request failed, with the error set, or that the session ended, which callers tell apart with
// their own isCurrent check.
QCoro::Task<bool> OnboardingViewModel::pushEditedDisplayName(QString name, QString coordinatorURL, QString token)
{
    QPointer self(this);
    const quint64 generation = m_sessionGeneration;
    assignDisplayNameInternally(name);
    auto client = d->deps.registrationClient;
    const auto result =
        co_await client->updateWorkerDisplayName(coordinatorURL, m_workerID, token, name, sessionToken());
    if (!isCurrent(self, generation))
        co_return false;
    if (result) {
        // Updated only on success. After a failure the edited name still differs from the
        // registered one, so the next connect sends it again.
        d->registeredDisplayName = name;
        co_return true;
    }
    const auto text = result.error().description();
    setError(text.isEmpty() ? OnboardingText::workerNameNotSaved() : text);
    co_return false;
}

} // namespace mirvo::onboarding
