#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace mirvo::dashboard {
class ScheduleGridPainter;
}

namespace mirvo::onboarding {

class OnboardingViewModel;

// The setup's schedule step: the shared grid editor over the setup model's weekly grid, which it
// replaces in memory (once per stroke, preset or toggle, and only when it changed).
class SetupScheduleModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* viewModel READ viewModelObject WRITE setViewModelObject NOTIFY viewModelChanged FINAL)
    Q_PROPERTY(QObject* grid READ gridObject NOTIFY viewModelChanged FINAL)

public:
    explicit SetupScheduleModel(QObject* parent = nullptr);
    ~SetupScheduleModel() override;

    void setViewModel(OnboardingViewModel* model);
    OnboardingViewModel* viewModel() const { return m_model; }
    dashboard::ScheduleGridPainter* grid() const { return m_grid.get(); }

    QObject* viewModelObject() const;
    void setViewModelObject(QObject* model);
    QObject* gridObject() const;

Q_SIGNALS:
    void viewModelChanged();

private:
    QPointer<OnboardingViewModel> m_model;
    std::unique_ptr<dashboard::ScheduleGridPainter> m_grid;
};

} // namespace mirvo::onboarding
