#pragma once

#include "domain/OnboardingStep.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>

namespace mirvo {
class Clock;
class NotificationBridge;
namespace appstate {
class AppModel;
}
} // namespace mirvo

namespace mirvo::tooling {

// A setup window opened for a replay; the tools close it when the next replay opens.
class ReplayWindow {
public:
    virtual ~ReplayWindow() = default;
    virtual void close() = 0;
};

// The dashboard's demo-data tools (demo runs only): the developer test notifications one by one or all
// in sequence, the reset to the first-launch state, and replays of the setup flow with mock network
// calls. The view binds to this; every rule is here.
class DemoDataToolsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList notifications READ notificationRows CONSTANT FINAL)
    Q_PROPERTY(bool popoverOpen READ popoverOpen WRITE setPopoverOpen NOTIFY popoverOpenChanged FINAL)
    Q_PROPERTY(bool resetConfirmVisible READ resetConfirmVisible WRITE setResetConfirmVisible NOTIFY
                   resetConfirmVisibleChanged FINAL)
    Q_PROPERTY(bool resetInFlight READ resetInFlight NOTIFY resetInFlightChanged FINAL)
    Q_PROPERTY(QString resetButtonTitle READ resetButtonTitle NOTIFY resetInFlightChanged FINAL)
    Q_PROPERTY(bool resetCompleteVisible READ resetCompleteVisible WRITE setResetCompleteVisible NOTIFY
                   resetCompleteVisibleChanged FINAL)
    // The failed reset's error; empty hides its alert.
    Q_PROPERTY(QString resetFailure READ resetFailure NOTIFY resetFailureChanged FINAL)
    // [{ title, step }]: the steps a replay may start at (the storage step is not offered).
    Q_PROPERTY(QVariantList replaySteps READ replaySteps CONSTANT FINAL)
    Q_PROPERTY(int replayStartStep READ replayStartStep WRITE setReplayStartStep NOTIFY replayStartStepChanged FINAL)

public:
    struct Notification {
        QString name;
        QString description;
        QString buttonLabel;
        std::function<void()> trigger;
    };
    using ResetResult = std::expected<void, QString>;
    using Opener = std::function<std::unique_ptr<ReplayWindow>(OnboardingStep start)>;

    struct Options {
        QList<Notification> notifications;
        std::function<bool()> isDemo;                   // the reset runs only while this holds
        std::function<QCoro::Task<ResetResult>()> reset;  // the state model's reset to the first launch
        std::function<void()> quit;                     // the shell's ordinary quit
        Opener openReplay;                              // a setup window in demonstration replay
        Clock* clock = nullptr;                         // none: the system clock
    };

    static constexpr std::chrono::milliseconds fireAllSpacing{1000};

    explicit DemoDataToolsController(Options options, QObject* parent = nullptr);
    ~DemoDataToolsController() override;

    // The application's tools over its state model: the developer notification catalogue through the
    // bridge, the model's reset over its own settings store, and the shell's quit and replay opener.
    static Options applicationOptions(appstate::AppModel& model, NotificationBridge* notifications,
                                      std::function<void()> quit, Opener openReplay);

    QVariantList notificationRows() const;
    bool popoverOpen() const { return m_popoverOpen; }
    void setPopoverOpen(bool open);
    bool resetConfirmVisible() const { return m_resetConfirmVisible; }
    void setResetConfirmVisible(bool visible);
    bool resetInFlight() const { return m_resetInFlight; }
    QString resetButtonTitle() const;
    bool resetCompleteVisible() const { return m_resetCompleteVisible; }
    void setResetCompleteVisible(bool visible);
    const QString& resetFailure() const { return m_resetFailure; }
    static QVariantList replaySteps();
    int replayStartStep() const { return int(m_replayStartStep); }
    void setReplayStartStep(int step);

    // One entry's trigger.
    Q_INVOKABLE void fire(int index);
    // Every entry in order, a second after each (also after the last); a second call overlaps the first.
    Q_INVOKABLE void fireAll();
    // The confirmation's "Reset": demo data only, one at a time.
    Q_INVOKABLE void reset();
    Q_INVOKABLE void dismissResetFailure();
    // The completion alert's "Quit now".
    Q_INVOKABLE void quitNow();
    // Closes the previous replay window and opens a new one at the chosen step.
    Q_INVOKABLE void replayOnboarding();

    bool hasReplayWindow() const { return m_replay != nullptr; }
    // Ends when every sequential run has (tests).
    int runningFireAll() const { return m_fireAllRuns; }

Q_SIGNALS:
    void popoverOpenChanged();
    void resetConfirmVisibleChanged();
    void resetInFlightChanged();
    void resetCompleteVisibleChanged();
    void resetFailureChanged();
    void replayStartStepChanged();

private:
    QCoro::Task<> runFireAll();
    QCoro::Task<> runReset();
    void setResetInFlight(bool inFlight);
    void setResetFailure(QString failure);

    Options m_options;
    Clock& m_clock;
    std::stop_source m_alive;
    bool m_popoverOpen = false;
    bool m_resetConfirmVisible = false;
    bool m_resetInFlight = false;
    bool m_resetCompleteVisible = false;
    QString m_resetFailure;
    OnboardingStep m_replayStartStep = OnboardingStep::identity;
    std::unique_ptr<ReplayWindow> m_replay;
    int m_fireAllRuns = 0;
};

} // namespace mirvo::tooling
