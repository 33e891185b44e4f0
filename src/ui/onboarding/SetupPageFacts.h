#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace mirvo::onboarding {

class OnboardingViewModel;

// What the storage, startup and done pages show beyond the setup model's own figures: the texts and
// rules of those steps, bound to the model. The pages only lay these out.
class SetupPageFacts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY changed FINAL)
    // With no tray host the done step points at the taskbar.
    Q_PROPERTY(bool trayAvailable READ trayAvailable WRITE setTrayAvailable NOTIFY changed FINAL)
    // Where the desktop's power settings are looked up; empty: this process's PATH.
    Q_PROPERTY(QString batterySettingsSearchPath READ batterySettingsSearchPath WRITE setBatterySettingsSearchPath
                   NOTIFY changed FINAL)

    // Storage.
    Q_PROPERTY(QString budgetText READ budgetText NOTIFY changed FINAL)
    Q_PROPERTY(QString freeSpaceText READ freeSpaceText NOTIFY changed FINAL)
    Q_PROPERTY(bool isLowDisk READ isLowDisk NOTIFY changed FINAL)
    Q_PROPERTY(QString lowDiskWarning READ lowDiskWarning NOTIFY changed FINAL)
    Q_PROPERTY(QString minimumHint READ minimumHint CONSTANT FINAL)
    Q_PROPERTY(QString defaultHint READ defaultHint CONSTANT FINAL)
    // Startup.
    Q_PROPERTY(bool hasBattery READ hasBattery NOTIFY changed FINAL)
    Q_PROPERTY(bool isHighCharge READ isHighCharge NOTIFY changed FINAL)
    Q_PROPERTY(bool canOpenBatterySettings READ canOpenBatterySettings NOTIFY changed FINAL)
    // Startup: the tray and taskbar rows say where Mirvo lives on this desktop.
    Q_PROPERTY(QString trayRowHint READ trayRowHint NOTIFY changed FINAL)
    Q_PROPERTY(QString taskbarRowHint READ taskbarRowHint NOTIFY changed FINAL)
    // Startup: the sentences that follow whether a tray host exists, and the taskbar switch as in effect.
    Q_PROPERTY(QString openAtLoginHint READ openAtLoginHint NOTIFY changed FINAL)
    Q_PROPERTY(QString surfacesIntro READ surfacesIntro NOTIFY changed FINAL)
    Q_PROPERTY(bool taskbarSwitchOn READ taskbarSwitchOn NOTIFY changed FINAL)
    Q_PROPERTY(bool taskbarSwitchEnabled READ trayAvailable NOTIFY changed FINAL)
    // Done.
    Q_PROPERTY(bool livesInTray READ livesInTray NOTIFY changed FINAL)
    Q_PROPERTY(QString completionBody READ completionBody NOTIFY changed FINAL)
    Q_PROPERTY(QString tourTitle READ tourTitle NOTIFY changed FINAL)
    Q_PROPERTY(QString tourBody READ tourBody NOTIFY changed FINAL)
    Q_PROPERTY(QString statusDotsBody READ statusDotsBody NOTIFY changed FINAL)
    Q_PROPERTY(QString earningsTourBody READ earningsTourBody NOTIFY changed FINAL)
    Q_PROPERTY(QString dashboardTourBody READ dashboardTourBody NOTIFY changed FINAL)
    // [{ label, value }] row by row.
    Q_PROPERTY(QVariantList summaryCells READ summaryCells NOTIFY changed FINAL)
    // [{ bucket, title, description }]
    Q_PROPERTY(QVariantList statusLegend READ statusLegend CONSTANT FINAL)

public:
    explicit SetupPageFacts(QObject* parent = nullptr);

    QObject* modelObject() const;
    void setModelObject(QObject* model);
    bool trayAvailable() const { return m_trayAvailable; }
    QString trayRowHint() const;
    QString taskbarRowHint() const;
    QString openAtLoginHint() const;
    QString surfacesIntro() const;
    bool taskbarSwitchOn() const;
    void setTrayAvailable(bool available);
    QString batterySettingsSearchPath() const { return m_batterySearchPath; }
    void setBatterySettingsSearchPath(const QString& path);

    QString budgetText() const;
    QString freeSpaceText() const;
    bool isLowDisk() const;
    QString lowDiskWarning() const;
    QString minimumHint() const;
    QString defaultHint() const;

    bool hasBattery() const;
    bool isHighCharge() const;
    bool canOpenBatterySettings() const;
    // Starts the desktop's power settings; false when there are none or they would not start.
    Q_INVOKABLE bool openBatterySettings() const;

    bool livesInTray() const;
    // Its last two words held together, so a wrap never leaves one word alone on the last line.
    QString completionBody() const;
    QString tourTitle() const;
    QString tourBody() const;
    QString statusDotsBody() const;
    QString earningsTourBody() const;
    QString dashboardTourBody() const;
    QVariantList summaryCells() const;

    // The text with the blank before its last word made a no-break space; a single word stays as it is.
    static QString withoutLoneLastWord(const QString& text);
    QVariantList statusLegend() const;

Q_SIGNALS:
    void changed();

private:
    QPointer<OnboardingViewModel> m_model;
    bool m_trayAvailable = true;
    QString m_batterySearchPath;
};

} // namespace mirvo::onboarding
