#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace mirvo::appstate {
class AppModel;
}

namespace mirvo::onboarding {

// The card shown before enrolment, in the dashboard and the popover: its preview of the steps and its
// one action.
class PreOnboardingCard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* appModel READ appModelObject WRITE setAppModelObject NOTIFY appModelChanged FINAL)
    // [{ number, title, detail }]
    Q_PROPERTY(QVariantList previewSteps READ previewSteps CONSTANT FINAL)
    // Whether this desktop shows a tray icon (the popover has one by being there); the lead follows it.
    Q_PROPERTY(bool trayAvailable READ trayAvailable WRITE setTrayAvailable NOTIFY trayAvailableChanged FINAL)
    Q_PROPERTY(QString welcomeLead READ welcomeLead NOTIFY trayAvailableChanged FINAL)

public:
    explicit PreOnboardingCard(QObject* parent = nullptr);

    QObject* appModelObject() const;
    void setAppModelObject(QObject* model);
    QVariantList previewSteps() const;
    bool trayAvailable() const { return m_trayAvailable; }
    void setTrayAvailable(bool available);
    QString welcomeLead() const;

    // Opens setup through the shell, else the get-started page (https only).
    Q_INVOKABLE void getStarted();

Q_SIGNALS:
    void appModelChanged();
    void trayAvailableChanged();

private:
    QPointer<appstate::AppModel> m_model;
    bool m_trayAvailable = true;
};

// The card that asks for acceptance of new legal versions: what it shows follows the state model's
// legal model; its buttons call the state model.
class LegalReacceptCard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* appModel READ appModelObject WRITE setAppModelObject NOTIFY changed FINAL)
    Q_PROPERTY(bool isAccepting READ isAccepting NOTIFY changed FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed FINAL)
    Q_PROPERTY(QString acceptLabel READ acceptLabel NOTIFY changed FINAL)
    Q_PROPERTY(QString message READ message NOTIFY changed FINAL)

public:
    explicit LegalReacceptCard(QObject* parent = nullptr);

    QObject* appModelObject() const;
    void setAppModelObject(QObject* model);
    bool isAccepting() const;
    QString errorMessage() const;
    // What accepting does: work resumes, or, while the owner's pause holds, Mirvo stays paused.
    QString acceptLabel() const;
    QString message() const;

    // Starts the acceptance; nothing while one runs.
    Q_INVOKABLE void accept();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void openWorkerAgreement();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openUninstall();

Q_SIGNALS:
    void changed();

private:
    bool ownersPauseHolds() const;

    QPointer<appstate::AppModel> m_model;
};

} // namespace mirvo::onboarding
