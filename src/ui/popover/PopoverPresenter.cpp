#include "ui/popover/PopoverPresenter.h"

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "config/UserDefaults.h"

namespace mirvo::popover {

PopoverPresenter::PopoverPresenter(appstate::AppModel& model, Actions actions, QObject* parent)
    : QObject(parent), m_model(model), m_actions(std::move(actions))
{
}

PopoverPresenter::~PopoverPresenter() = default;

PopoverPresenter::Layout PopoverPresenter::layout() const
{
    if (m_model.phase() == appstate::AppPhase::notEnrolled)
        return Layout::preSetup;
    if (m_model.legalModel().requiresAcceptance())
        return Layout::reacceptance;
    return Layout::main;
}

QString PopoverPresenter::machineName() const
{
    return m_model.machine().name;
}

bool PopoverPresenter::coachVisible() const
{
    return !m_model.userDefaults().boolValue(coachDismissedKey);
}

void PopoverPresenter::dismissCoach()
{
    m_model.userDefaults().setBool(coachDismissedKey, true);
    Q_EMIT changed();
}

void PopoverPresenter::openDashboard()
{
    if (m_actions.openDashboard)
        m_actions.openDashboard();
}

void PopoverPresenter::quit()
{
    if (m_actions.quit)
        m_actions.quit();
}

} // namespace mirvo::popover
