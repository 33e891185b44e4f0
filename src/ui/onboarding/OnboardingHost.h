#pragma once

#include "ui/onboarding/OnboardingHostRules.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace mirvo::onboarding {

class OnboardingViewModel;

// What the setup window's host view binds to: the rail's items, the footer's texts and states, and the
// page to show, all from the setup model through the host rules; and the few actions the rail and the
// footer take. It decides nothing itself.
class OnboardingHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    // With no tray host the done step points at the taskbar.
    Q_PROPERTY(bool trayAvailable READ trayAvailable WRITE setTrayAvailable NOTIFY changed)
    // [{ step, title, label, isActive, isDone, isSkipped, isEnabled, isLast, glyph, accessibilityValue }]
    Q_PROPERTY(QVariantList railItems READ railItems NOTIFY changed)
    // "tradeoff" … "done", or "demo" while the earning-loop demonstration shows.
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(QString pageEyebrow READ pageEyebrow NOTIFY changed)
    Q_PROPERTY(QString pageHeadline READ pageHeadline NOTIFY changed)
    Q_PROPERTY(QString pageLead READ pageLead NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(bool showsConsent READ showsConsent NOTIFY changed)
    Q_PROPERTY(bool showsSkipDemo READ showsSkipDemo NOTIFY changed)
    Q_PROPERTY(bool showsBack READ showsBack NOTIFY changed)
    Q_PROPERTY(bool secondaryEnabled READ secondaryEnabled NOTIFY changed)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
    Q_PROPERTY(QString primaryAccessibilityHint READ primaryAccessibilityHint NOTIFY changed)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY changed)
    Q_PROPERTY(bool hasAcceptedLegalTerms READ hasAcceptedLegalTerms NOTIFY changed)
    Q_PROPERTY(QObject* demo READ demo NOTIFY changed)

public:
    using LinkOpener = std::function<void(const QUrl&)>;
    static QUrl workerAgreementURL();
    static QUrl privacyPolicyURL();

    explicit OnboardingHost(QObject* parent = nullptr);

    QObject* modelObject() const;
    void setModelObject(QObject* model);
    OnboardingViewModel* model() const { return m_model; }
    bool trayAvailable() const { return m_trayAvailable; }
    void setTrayAvailable(bool available);
    // Where the consent links open; the default opens https pages in the desktop's browser.
    void setLinkOpener(LinkOpener opener) { m_openLink = std::move(opener); }

    QVariantList railItems() const;
    QString page() const;
    int step() const;
    QString pageEyebrow() const;
    QString pageHeadline() const;
    QString pageLead() const;
    QString hint() const;
    bool showsConsent() const;
    bool showsSkipDemo() const;
    bool showsBack() const;
    bool secondaryEnabled() const;
    QString primaryLabel() const;
    bool primaryEnabled() const;
    QString primaryAccessibilityHint() const;
    bool isWorking() const;
    bool hasAcceptedLegalTerms() const;
    QObject* demo() const;

    // The rail: clears the error, then moves when the model allows that step.
    Q_INVOKABLE void selectStep(int step);
    Q_INVOKABLE void primary();
    Q_INVOKABLE void back();
    Q_INVOKABLE void skipDemo();
    Q_INVOKABLE void setHasAcceptedLegalTerms(bool accepted);
    Q_INVOKABLE void openWorkerAgreement();
    Q_INVOKABLE void openPrivacyPolicy();

Q_SIGNALS:
    void modelChanged();
    void changed();
    // Only when another page shows: the view then builds that page afresh.
    void pageChanged();

private Q_SLOTS:
    void refresh();

private:
    OnboardingHostRules::Footer footer() const;
    void watchDemo();
    QString computePage() const;

    QPointer<OnboardingViewModel> m_model;
    QPointer<QObject> m_watchedDemo;
    QString m_page;
    bool m_trayAvailable = true;
    LinkOpener m_openLink;
};

} // namespace mirvo::onboarding
