#include "ui/dashboard/DashboardContext.h"

#include "appstate/AppModel.h"

namespace mirvo::dashboard {

DashboardContext::DashboardContext(appstate::AppModel& model, DashboardServices services, QObject* parent)
    : QObject(parent), m_model(model), m_services(std::move(services))
{
}

DashboardContext::~DashboardContext() = default;

QObject* DashboardContext::appModelObject() const
{
    return &m_model;
}

} // namespace mirvo::dashboard
