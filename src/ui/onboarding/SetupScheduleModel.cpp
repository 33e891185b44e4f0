/*
 * Ties one setup model's weekly schedule to a grid editor in both directions. Edits in the grid
 * are written to the model through a callback, and the model's configuration changes are loaded
 * back into the grid. Until a model is set there is no grid.
 */
#include "ui/onboarding/SetupScheduleModel.h"

#include "onboarding/OnboardingSchedule.h"
#include "onboarding/OnboardingViewModel.h"
#include "ui/dashboard/ScheduleGridPainter.h"

namespace mirvo::onboarding {

SetupScheduleModel::SetupScheduleModel(QObject* parent) : QObject(parent) {}

SetupScheduleModel::~SetupScheduleModel() = default;

QObject* SetupScheduleModel::viewModelObject() const { return m_model; }
QObject* SetupScheduleModel::gridObject() const { return m_grid.get(); }

void SetupScheduleModel::setViewModelObject(QObject* model)
{
    setViewModel(qobject_cast<OnboardingViewModel*>(model));
}

void SetupScheduleModel::setViewModel(OnboardingViewModel* model)
{
    // Null, which is also what a failed cast gives, is ignored, so the earlier model and grid stay
    // in place.
    if (m_model == model || !model)
        return;
    // Otherwise the earlier model's changes would still reload the grid.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    // Labels over every third hour, as the setup's grid shows them.
    m_grid = std::make_unique<dashboard::ScheduleGridPainter>(model->configuration().schedule, 3,
                                                              [this](const ScheduleGrid& grid) {
                                                                  if (m_model)
                                                                      replaceOnboardingSchedule(*m_model, grid);
                                                              });
    connect(model, &OnboardingViewModel::configurationChanged, this, [this] {
        if (m_model)
            m_grid->setSourceGrid(m_model->configuration().schedule);
    });
    Q_EMIT viewModelChanged();
}

} // namespace mirvo::onboarding
