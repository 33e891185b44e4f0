/*
 * Supplies two QML cards, one shown before enrolment and one asking for acceptance of new legal
 * versions, with texts and with actions passed on to the app's state model. Each card receives
 * that model as a plain QObject property and holds it in a guarded pointer, so its buttons do
 * nothing when no model is set or the model is gone. The legal card joins the legal model's and
 * the pause control's signals into its single changed() signal, upon which QML reads all its
 * properties again.
 */
#include "ui/onboarding/SetupCards.h"

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "onboarding/OnboardingPageCopy.h"
#include "ui/onboarding/OnboardingHostRules.h"
#include "sensing/PauseControlModel.h"

#include <QCoroTask>

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

// ---- Pre-setup card --------------------------------------------------------------------------------

PreOnboardingCard::PreOnboardingCard(QObject* parent) : QObject(parent) {}

QObject* PreOnboardingCard::appModelObject() const
{
    return m_model.data();
}

void PreOnboardingCard::setAppModelObject(QObject* model)
{
    // An object of another type casts to null, so assigning one clears the model just as assigning
    // null does.
    auto* typed = qobject_cast<appstate::AppModel*>(model);
    if (typed == m_model)
        return;
    m_model = typed;
    Q_EMIT appModelChanged();
}

// The property is declared CONSTANT, so QML isn't told of changes: the list must not come to
// depend on state that can change. Number and title come from the host rules, only the detail is
// written here; the last entry starts with "07" and "Done".
QVariantList PreOnboardingCard::previewSteps() const
{
    // What the rail shows, numbered as its pages are.
    using S = OnboardingStep;
    const auto step = [](OnboardingStep s, const QString& detail) {
        return QVariantMap{{u"number"_s, OnboardingHostRules::stepNumber(s)},
                           {u"title"_s, OnboardingHostRules::railTitle(s)},
                           {u"detail"_s, detail}};
    };
    return {
        step(S::tradeoff, u"How idle pay works, the fan, and what Mirvo never sees."_s),
        step(S::identity, u"Generate a permanent worker name for this computer."_s),
        step(S::performance, u"Pick a preset — gentle, balanced, or maximum."_s),
        step(S::schedule, u"Choose the hours Mirvo is allowed to work."_s),
        step(S::storage, u"Choose how much disk space Mirvo's models may use."_s),
        step(S::permissions, u"Choose whether Mirvo opens after restart."_s),
        step(S::done, u"Start earning: your computer accepts jobs when idle and plugged in."_s),
    };
}

void PreOnboardingCard::setTrayAvailable(bool available)
{
    if (available == m_trayAvailable)
        return;
    m_trayAvailable = available;
    // Also the notify signal of welcomeLead, whose text is worked out from this flag on each read.
    Q_EMIT trayAvailableChanged();
}

QString PreOnboardingCard::welcomeLead() const
{
    return preSetupWelcomeLead(m_trayAvailable);
}

void PreOnboardingCard::getStarted()
{
    if (m_model)
        m_model->getStarted();
}

// ---- Legal re-acceptance card ----------------------------------------------------------------------

LegalReacceptCard::LegalReacceptCard(QObject* parent) : QObject(parent) {}

QObject* LegalReacceptCard::appModelObject() const
{
    return m_model.data();
}

void LegalReacceptCard::setAppModelObject(QObject* model)
{
    auto* typed = qobject_cast<appstate::AppModel*>(model);
    if (typed == m_model)
        return;
    // Has to run while m_model still points to the old model, since its two sub-objects are
    // reached through it. Left connected, they would keep refreshing the card for a model it no
    // longer shows.
    if (m_model) {
        disconnect(&m_model->legalModel(), nullptr, this, nullptr);
        disconnect(&m_model->pauseControl(), nullptr, this, nullptr);
    }
    m_model = typed;
    if (m_model) {
        auto& legal = m_model->legalModel();
        connect(&legal, &account::LegalModel::isAcceptingVersionsChanged, this, &LegalReacceptCard::changed);
        connect(&legal, &account::LegalModel::acceptanceErrorMessageChanged, this, &LegalReacceptCard::changed);
        connect(&m_model->pauseControl(), &PauseControlModel::isManuallyPausedChanged, this, &LegalReacceptCard::changed);
    }
    // Sent for a null model too, so that the old model's error and labels leave the card.
    Q_EMIT changed();
}

bool LegalReacceptCard::isAccepting() const
{
    return m_model && m_model->legalModel().isAcceptingVersions();
}

QString LegalReacceptCard::errorMessage() const
{
    // No model and no error both come out as an empty string, so QML has one case to test.
    return m_model ? m_model->legalModel().acceptanceErrorMessage().value_or(QString()) : QString();
}

// False without a model, as isAccepting() is; the card then shows the plain resume wording while
// its buttons do nothing.
bool LegalReacceptCard::ownersPauseHolds() const
{
    return m_model && m_model->pauseControl().isManuallyPaused();
}

QString LegalReacceptCard::acceptLabel() const
{
    // Saving takes precedence over the pause, so the label reports progress whichever outcome it
    // promised before.
    if (isAccepting())
        return u"Saving acceptance..."_s;
    return ownersPauseHolds() ? u"Accept and stay paused"_s : u"Accept and resume"_s;
}

QString LegalReacceptCard::message() const
{
    // Looks at the pause alone, so the message stays in place while the acceptance is being saved.
    // It uses the same test as acceptLabel(), which keeps the text and the button promising the
    // same outcome.
    if (ownersPauseHolds())
        return u"Mirvo needs your acceptance before this computer can do paid work. You paused Mirvo: once you "
               u"accept, it stays paused until you resume."_s;
    return u"Mirvo needs your acceptance before this computer can resume paid work."_s;
}

void LegalReacceptCard::accept()
{
    // The isAccepting() test keeps a second press from starting another acceptance while one is
    // being saved.
    if (m_model && !isAccepting())
        m_model->acceptCurrentLegalVersions();  // runs on without the card
}

void LegalReacceptCard::signOut()
{
    if (m_model)
        m_model->signOut();
}

void LegalReacceptCard::openWorkerAgreement()
{
    if (m_model)
        m_model->openWorkerAgreement();
}

void LegalReacceptCard::openPrivacyPolicy()
{
    if (m_model)
        m_model->openPrivacyPolicy();
}

void LegalReacceptCard::openUninstall()
{
    if (m_model)
        m_model->openUninstall();
}

} // namespace mirvo::onboarding
