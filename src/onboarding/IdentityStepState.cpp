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

IdentityStepState::IdentityStepState(QObject* parent) : QObject(parent), m_clock(&Clock::system()) {}

IdentityStepState::~IdentityStepState() = default;

QObject* IdentityStepState::modelObject() const
{
    return m_model;
}

void IdentityStepState::setModelObject(QObject* model)
{
    auto* typed = qobject_cast<OnboardingViewModel*>(model);
    if (typed == m_model)
        return;
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_model = typed;
    if (typed) {
        for (auto signal : {&OnboardingViewModel::workerIDChanged, &OnboardingViewModel::displayNameChanged,
                            &OnboardingViewModel::isWorkingChanged, &OnboardingViewModel::identityStateChanged,
                            &OnboardingViewModel::recoveryActionChanged})
            m_connections << connect(typed, signal, this, &IdentityStepState::stateChanged);
    }
    Q_EMIT modelChanged();
    Q_EMIT stateChanged();
}

bool IdentityStepState::drumsDisabled() const
{
    return !m_model || m_model->isWorking() || m_isSpinAnimating;
}

bool IdentityStepState::canSpin() const
{
    return m_model && m_model->canRegenerateWorkerID() && !drumsDisabled();
}

QString IdentityStepState::workerIDMessage() const
{
    return m_model ? WorkerIDValidation::validate(m_model->workerID()).message.value_or(QString()) : QString();
}

QString IdentityStepState::displayNameMessage() const
{
    if (!m_model)
        return {};
    return WorkerDisplayNameValidation::validate(m_model->displayName(), m_model->workerID())
        .message.value_or(QString());
}

QString IdentityStepState::recoveryTitle() const
{
    if (!m_model || !m_model->recoveryAction())
        return {};
    return *m_model->recoveryAction() == OnboardingRecoveryAction::useExistingCredential
               ? u"Use Existing Credential"_s
               : u"Generate Fresh ID and Retry"_s;
}

QString IdentityStepState::workerIDAccessibleName() const
{
    return u"Worker ID "_s + (m_model ? m_model->workerID() : QString());
}

QStringList IdentityStepState::slotWords(int slot) const
{
    return m_model ? m_model->wordsForSlot(slot) : QStringList();
}

QString IdentityStepState::slotSelection(int slot) const
{
    return m_model ? m_model->workerIDWords().value(slot) : QString();
}

void IdentityStepState::spinAgain()
{
    if (!m_model || !m_model->canRegenerateWorkerID() || m_model->isWorking() || m_isSpinAnimating)
        return;
    const QStringList replacements = m_model->randomWorkerIDWordReplacements();
    if (replacements.isEmpty())
        return;
    m_isSpinAnimating = true;
    // The words first, so that each drum sees its new word with the new trigger and spins to it.
    m_model->chooseWorkerIDWords(replacements);
    ++m_spinRequestID;
    Q_EMIT spinChanged();
    Q_EMIT stateChanged();
    m_spinResetTask = m_clock->callAfter(spinResetInterval(), this, [this] {
        m_isSpinAnimating = false;
        Q_EMIT spinChanged();
        Q_EMIT stateChanged();
    });
}

void IdentityStepState::chooseWord(int slot, const QString& word)
{
    if (!m_model || !m_model->canRegenerateWorkerID() || !m_model->wordsForSlot(slot).contains(word))
        return;
    m_model->replaceWorkerIDWord(slot, word);
}

void IdentityStepState::copyWorkerID()
{
    if (m_model && m_copy)
        m_copy(m_model->workerID());
}

void IdentityStepState::recover()
{
    if (!m_model || m_model->isWorking() || !m_model->recoveryAction())
        return;
    if (*m_model->recoveryAction() == OnboardingRecoveryAction::useExistingCredential)
        m_model->useExistingCredential();
    else
        m_model->retryFresh();
}

} // namespace mirvo::onboarding
