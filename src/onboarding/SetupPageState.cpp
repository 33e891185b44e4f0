/*
 * Holds the setup model a page is bound to and relays the model signals the page chose to watch as
 * its own changed signal.
 */
#include "onboarding/SetupPageState.h"

#include "onboarding/OnboardingViewModel.h"

namespace mirvo::onboarding {

SetupPageState::SetupPageState(std::initializer_list<ModelSignal> watched, QObject* parent)
    : QObject(parent), m_watched(watched)
{
}

QObject* SetupPageState::modelObject() const
{
    return m_model;
}

OnboardingViewModel* SetupPageState::model() const
{
    return m_model;
}

void SetupPageState::setModelObject(QObject* model)
{
    // A null or an object of another type becomes null here, which detaches the page.
    auto* typed = qobject_cast<OnboardingViewModel*>(model);
    if (typed == m_model)
        return;
    // Without this the previous model would go on triggering changed.
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_model = typed;
    if (typed) {
        for (const ModelSignal signal : std::as_const(m_watched))
            m_connections << connect(typed, signal, this, &SetupPageState::changed);
    }
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

} // namespace mirvo::onboarding
