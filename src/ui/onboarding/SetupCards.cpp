#include "ui/onboarding/SetupCards.h"

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "onboarding/OnboardingPageCopy.h"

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
    auto* typed = qobject_cast<appstate::AppModel*>(model);
    if (typed == m_model)
        return;
    m_model = typed;
    Q_EMIT appModelChanged();
}

QVariantList PreOnboardingCard::previewSteps() const
{
    const auto step = [](const QString& number, const QString& title, const QString& detail) {
        return QVariantMap{{u"number"_s, number}, {u"title"_s, title}, {u"detail"_s, detail}};
    };
    return {
        step(u"01"_s, u"The deal"_s, u"How idle pay works, the fan, and what Mirvo never sees."_s),
        step(u"02"_s, u"Identity"_s, u"Generate a permanent worker name for this computer."_s),
        step(u"03"_s, u"Performance"_s, u"Pick a preset — gentle, balanced, or maximum."_s),
        step(u"04"_s, u"Schedule"_s, u"Choose the hours Mirvo is allowed to work."_s),
        step(u"05"_s, u"Startup"_s, u"Choose whether Mirvo opens after restart."_s),
        step(u"06"_s, u"Start earning"_s, u"Your computer will accept jobs when idle and plugged in."_s),
    };
}

void PreOnboardingCard::setTrayAvailable(bool available)
{
    if (available == m_trayAvailable)
        return;
    m_trayAvailable = available;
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
    if (m_model)
        disconnect(&m_model->legalModel(), nullptr, this, nullptr);
    m_model = typed;
    if (m_model) {
        auto& legal = m_model->legalModel();
        connect(&legal, &account::LegalModel::isAcceptingVersionsChanged, this, &LegalReacceptCard::changed);
        connect(&legal, &account::LegalModel::acceptanceErrorMessageChanged, this, &LegalReacceptCard::changed);
    }
    Q_EMIT changed();
}

bool LegalReacceptCard::isAccepting() const
{
    return m_model && m_model->legalModel().isAcceptingVersions();
}

QString LegalReacceptCard::errorMessage() const
{
    return m_model ? m_model->legalModel().acceptanceErrorMessage().value_or(QString()) : QString();
}

QString LegalReacceptCard::acceptLabel() const
{
    return isAccepting() ? u"Saving acceptance..."_s : u"Accept and resume"_s;
}

void LegalReacceptCard::accept()
{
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
