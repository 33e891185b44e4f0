#pragma once

#include "onboarding/IdentityStepState.h"
#include "onboarding/PerformanceStepState.h"
#include "onboarding/WorkerIDDrum.h"

#include <QtQml/qqmlregistration.h>

namespace mirvo::onboarding {

// The setup pages' own states as the views create them; every rule is in the base classes.

class WorkerIDDrumState : public WorkerIDDrum {
    Q_OBJECT
    QML_ELEMENT
public:
    using WorkerIDDrum::WorkerIDDrum;
};

// Copies to the system clipboard as plain text.
class IdentityStepModel : public IdentityStepState {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit IdentityStepModel(QObject* parent = nullptr);
};

class PerformanceStepModel : public PerformanceStepState {
    Q_OBJECT
    QML_ELEMENT
public:
    using PerformanceStepState::PerformanceStepState;
};

} // namespace mirvo::onboarding
