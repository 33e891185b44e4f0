/*
 * Applies the identity page's rules on top of OnboardingViewModel, which owns the Worker ID, the
 * word lists and the recovery action. The getters read the model afresh and give empty or disabled
 * results while there is none; the actions check their conditions again before they touch it. The
 * spin lock is the page's own state: spinAgain() sets it, and a timer as long as the slowest drum
 * releases it.
 */
#include "onboarding/IdentityStepState.h"

#include "onboarding/OnboardingViewModel.h"
#include "onboarding/WorkerIDDrum.h"
#include "onboarding/WorkerIDNames.h"

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

double IdentityStepState::spinResetDelay()
{
    static const double delay = [] {
        double longest = 0;
        for (int slot = 0; slot <= 2; ++slot) {
            const auto intervals = WorkerIDDrum::spinIntervals(slot);
            longest = std::max(longest, std::accumulate(intervals.begin(), intervals.end(), 0.0) + 0.18);
        }
        return longest + 0.15;
    }();
    return delay;
}

// 1.234063 s is 1234.063 ms and rounds up to 1235; cutting it to 1234 would unlock the drums a
// moment too soon.
Milliseconds IdentityStepState::spinResetInterval()
{
    // Never earlier than the last drum settles.
    return Milliseconds(qint64(std::ceil(spinResetDelay() * 1000)));
}

QString IdentityStepState::slotTitle(int slot)
{
    switch (slot) {
    case 0: return u"Adjective"_s;
    case 1: return u"Color"_s;
    case 2: return u"Feature"_s;
    default: return {};
    }
}

IdentityStepState::IdentityStepState(QObject* parent)
    : SetupPageState({&OnboardingViewModel::workerIDChanged, &OnboardingViewModel::displayNameChanged,
                      &OnboardingViewModel::isWorkingChanged, &OnboardingViewModel::identityStateChanged,
                      &OnboardingViewModel::recoveryActionChanged},
                     parent),
      m_clock(&Clock::system())
{
}

IdentityStepState::~IdentityStepState() = default;

// No model counts as disabled, so canSpin() and the drums need no separate case for it.
bool IdentityStepState::drumsDisabled() const
{
    return !model() || model()->isWorking() || m_isSpinAnimating;
}

bool IdentityStepState::canSpin() const
{
    return model() && model()->canRegenerateWorkerID() && !drumsDisabled();
}

QString IdentityStepState::workerIDMessage() const
{
    return model() ? WorkerIDValidation::validate(model()->workerID()).message.value_or(QString()) : QString();
}

QString IdentityStepState::displayNameMessage() const
{
    if (!model())
        return {};
    return WorkerDisplayNameValidation::validate(model()->displayName(), model()->workerID())
        .message.value_or(QString());
}

// Any action other than useExistingCredential gets the second title. recover() splits the same
// way, so the two must change together or the button would do something other than it says.
QString IdentityStepState::recoveryTitle() const
{
    if (!model() || !model()->recoveryAction())
        return {};
    return *model()->recoveryAction() == OnboardingRecoveryAction::useExistingCredential
               ? u"Use Existing Credential"_s
               : u"Generate Fresh ID and Retry"_s;
}

QString IdentityStepState::workerIDAccessibleName() const
{
    return u"Worker ID "_s + (model() ? model()->workerID() : QString());
}

QStringList IdentityStepState::slotWords(int slot) const
{
    if (!model())
        return {};
    QStringList words = model()->wordsForSlot(slot);
    // A Worker ID from before today's word lists keeps its own word on the drum, in its alphabetical place.
    const QString current = model()->workerIDWords().value(slot);
    // The search needs the model's list to be sorted. With "amber", "brave", "quiet" and a current
    // "calm", the word goes in at index 2, before "quiet". Only this copy grows, so chooseWord(),
    // which asks the model's list, does not accept the added word.
    if (!current.isEmpty() && !words.isEmpty() && !words.contains(current))
        words.insert(std::lower_bound(words.begin(), words.end(), current) - words.begin(), current);
    return words;
}

QString IdentityStepState::slotSelection(int slot) const
{
    return model() ? model()->workerIDWords().value(slot) : QString();
}

void IdentityStepState::spinAgain()
{
    if (!model() || !model()->canRegenerateWorkerID() || model()->isWorking() || m_isSpinAnimating)
        return;
    const QStringList replacements = model()->randomWorkerIDWordReplacements();
    // Leaves before the lock is set, so the drums are not held for a spin that will not happen.
    if (replacements.isEmpty())
        return;
    // Locked before the model changes, so whoever reacts to the new words already finds the drums
    // disabled.
    m_isSpinAnimating = true;
    ++m_spinRequestID;
    Q_EMIT spinChanged();
    // Each drum takes its new word with the new trigger and spins to it from where it stands.
    model()->chooseWorkerIDWords(replacements);
    Q_EMIT changed();
    m_spinResetTask = m_clock->callAfter(spinResetInterval(), this, [this] {
        m_isSpinAnimating = false;
        // Both signals are needed: isSpinAnimating notifies through spinChanged(), drumsDisabled
        // and canSpin through changed().
        Q_EMIT spinChanged();
        Q_EMIT changed();
    });
}

void IdentityStepState::chooseWord(int slot, const QString& word)
{
    if (!model() || !model()->canRegenerateWorkerID() || !model()->wordsForSlot(slot).contains(word))
        return;
    model()->replaceWorkerIDWord(slot, word);
}

void IdentityStepState::copyWorkerID()
{
    // Without a copier set, this does nothing.
    if (model() && m_copy)
        m_copy(model()->workerID());
}

void IdentityStepState::recover()
{
    if (!model() || model()->isWorking() || !model()->recoveryAction())
        return;
    if (*model()->recoveryAction() == OnboardingRecoveryAction::useExistingCredential)
        model()->useExistingCredential();
    else
        model()->retryFresh();
}

} // namespace mirvo::onboarding
