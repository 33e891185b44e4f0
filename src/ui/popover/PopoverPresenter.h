#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace mirvo::appstate {
class AppModel;
}

namespace mirvo::popover {

// Everything the tray popover shows and does, read from the state model: which layout, the status
// lines, the download row, today's earnings, the coach and the one primary action. The view only binds
// to it. Main thread only.
class PopoverPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the tray or the capture mode")

public:
    enum class Layout { preSetup, reacceptance, main };
    Q_ENUM(Layout)

    // The host's commands. The two host actions may be empty (capture: they do nothing); the model's
    // actions default to the state model's own methods.
    struct Actions {
        std::function<void()> openDashboard;
        std::function<void()> quit;
        std::function<void()> togglePause;
        std::function<void()> runOutsideScheduleNow;
        std::function<void()> retryModelDownload;
    };

    // The coach's flag, a user default shared by every popover.
    static constexpr QLatin1StringView coachDismissedKey{"qel.popover.firstRunCoachDismissed"};

    PopoverPresenter(appstate::AppModel& model, Actions actions, QObject* parent = nullptr);
    ~PopoverPresenter() override;

    Q_PROPERTY(Layout layout READ layout NOTIFY changed FINAL)
    Q_PROPERTY(QString machineName READ machineName NOTIFY changed FINAL)
    Q_PROPERTY(bool coachVisible READ coachVisible NOTIFY changed FINAL)

    Layout layout() const;
    QString machineName() const;
    bool coachVisible() const;

    Q_INVOKABLE void dismissCoach();
    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void quit();

Q_SIGNALS:
    // Anything the popover shows may read differently.
    void changed();

private:
    appstate::AppModel& m_model;
    Actions m_actions;
};

} // namespace mirvo::popover
