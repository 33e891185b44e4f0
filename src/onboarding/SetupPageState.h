#pragma once

#include <QObject>
#include <QPointer>

#include <initializer_list>

namespace mirvo::onboarding {

class OnboardingViewModel;

// What a setup page's own state shares: the setup model it reads and edits, and `changed` whenever
// one of the model's signals that matter to the page fires (or another model comes).
class SetupPageState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged FINAL)

public:
    using ModelSignal = void (OnboardingViewModel::*)();

    QObject* modelObject() const;
    void setModelObject(QObject* model);

Q_SIGNALS:
    void modelChanged();
    void changed();

protected:
    SetupPageState(std::initializer_list<ModelSignal> watched, QObject* parent);
    // Out of line: the model's type is only declared here.
    OnboardingViewModel* model() const;

private:
    QPointer<OnboardingViewModel> m_model;
    QList<ModelSignal> m_watched;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace mirvo::onboarding
