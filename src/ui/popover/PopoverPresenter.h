#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace mirvo::appstate {
class AppModel;
struct ModelDownloadProgress;
enum class WorkerStatus;
} // namespace mirvo::appstate

namespace mirvo::popover {

// Everything the tray popover shows and does, read from the state model: which layout, the status
// lines, the download row, today's earnings, the coach and the one primary action. The view only binds
// to it. Main thread only.
class PopoverPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the tray or the capture mode")

public:
    // Capitalised: QML reads only enum keys that start with a capital.
    enum class Layout { PreSetup, Reacceptance, Main };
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
    // The popover's width in device-independent pixels, and the least height of a setup card in it.
    static constexpr int popoverWidth = 360;
    static constexpr int cardMinimumHeight = 220;

    PopoverPresenter(appstate::AppModel& model, Actions actions, QObject* parent = nullptr);
    ~PopoverPresenter() override;

    QObject* appModelObject() const;

    Q_PROPERTY(Layout layout READ layout NOTIFY layoutChanged FINAL)
    // The state model, for the setup cards the popover hosts.
    Q_PROPERTY(QObject* appModel READ appModelObject CONSTANT FINAL)
    Q_PROPERTY(QString machineName READ machineName NOTIFY changed FINAL)
    // Follows the layout only, so the footer's buttons are not made again on every status change.
    Q_PROPERTY(QVariantList footerEntries READ footerEntries NOTIFY layoutChanged FINAL)
    // Status block.
    Q_PROPERTY(bool showsDownloadRow READ showsDownloadRow NOTIFY changed FINAL)
    // An update on offer: the sidebar's notice, with its version and progress in words.
    Q_PROPERTY(bool showsUpdateRow READ showsUpdateRow NOTIFY changed FINAL)
    Q_PROPERTY(QString updateRowDetail READ updateRowDetail NOTIFY changed FINAL)
    Q_PROPERTY(QString headline READ headline NOTIFY changed FINAL)
    Q_PROPERTY(int statusPillStyle READ statusPillStyle NOTIFY changed FINAL)
    Q_PROPERTY(QString liveSubtitle READ liveSubtitle NOTIFY changed FINAL)
    Q_PROPERTY(bool showsLiveProgress READ showsLiveProgress NOTIFY changed FINAL)
    Q_PROPERTY(double liveProgress READ liveProgress NOTIFY changed FINAL)
    Q_PROPERTY(QString liveProgressAccessibleValue READ liveProgressAccessibleValue NOTIFY changed FINAL)
    // Download row.
    Q_PROPERTY(bool downloadFailed READ downloadFailed NOTIFY changed FINAL)
    Q_PROPERTY(QString downloadTitle READ downloadTitle NOTIFY changed FINAL)
    Q_PROPERTY(bool downloadIndeterminate READ downloadIndeterminate NOTIFY changed FINAL)
    Q_PROPERTY(double downloadFraction READ downloadFraction NOTIFY changed FINAL)
    Q_PROPERTY(QString downloadAmounts READ downloadAmounts NOTIFY changed FINAL)
    Q_PROPERTY(QString downloadResumed READ downloadResumed NOTIFY changed FINAL)
    Q_PROPERTY(QString downloadConnection READ downloadConnection NOTIFY changed FINAL)
    Q_PROPERTY(QString downloadDescription READ downloadDescription NOTIFY changed FINAL)
    // Earnings.
    Q_PROPERTY(QString todayText READ todayText NOTIFY changed FINAL)
    Q_PROPERTY(QString paceText READ paceText NOTIFY changed FINAL)
    Q_PROPERTY(QString deltaText READ deltaText NOTIFY changed FINAL)
    Q_PROPERTY(bool amountsEarning READ amountsEarning NOTIFY changed FINAL)
    // Coach and primary action.
    Q_PROPERTY(bool coachVisible READ coachVisible NOTIFY changed FINAL)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY changed FINAL)
    Q_PROPERTY(QString primaryIcon READ primaryIcon NOTIFY changed FINAL)
    Q_PROPERTY(bool primaryFilled READ primaryFilled NOTIFY changed FINAL)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed FINAL)

    // ---- Rules, also used on their own ----------------------------------------------------------------
    struct FooterAction {
        enum class Kind { dashboard, quit };
        Kind kind;
        QString icon;
        QString title;
        bool operator==(const FooterAction&) const = default;
    };
    static QList<FooterAction> footerActions(bool includeDashboard);

    enum class PrimaryKind { resume, runAnyway, pause };
    struct PrimaryAction {
        PrimaryKind kind;
        QString title;
        QString icon;
        bool filled;
        bool enabled;
        bool operator==(const PrimaryAction&) const = default;
    };
    static PrimaryAction primaryAction(bool resumeAvailable, bool runAnywayAvailable, bool pauseEnabled);

    // The label, and " · " with the status's inline explanation when there is one.
    static QString headline(appstate::WorkerStatus status, const QString& label, const QString& subtitle);
    // A fraction a bar can show (finite, not negative, at most 1); none: no bar.
    static std::optional<double> barFraction(std::optional<double> fraction);
    // "46 percent" for 0.456.
    static QString percentAnnouncement(double fraction);

    // "$1234.50": two decimals, a point, no grouping.
    static QString dollarText(double amount);
    // "$—" when the amount is absent or not finite.
    static QString todayText(std::optional<double> amount);
    // "$2.50/hr"; empty (no line) when absent or not finite.
    static QString paceText(std::optional<double> perHour);
    // "+$0.00", "−$1.50" (U+2212).
    static QString formattedDelta(double difference);
    // Byte counts in MB and GB only.
    static QString byteText(quint64 bytes);

    struct DownloadRow {
        bool failed = false;
        QString title;
        bool indeterminate = true;
        double fraction = 0;
        QString amounts;
        QString resumed;     // empty: no line
        QString connection;  // empty: no line
        QString description; // failed: the failure, at most three lines of it
        bool operator==(const DownloadRow&) const = default;
    };
    static DownloadRow downloadRow(const appstate::ModelDownloadProgress& progress);
    static constexpr int failureMaximumLines = 3;

    // ---- What the view binds to -----------------------------------------------------------------------
    Layout layout() const;
    QString machineName() const;
    QVariantList footerEntries() const;
    bool showsDownloadRow() const;
    bool showsUpdateRow() const;
    QString updateRowDetail() const;
    QString headline() const;
    int statusPillStyle() const;
    QString liveSubtitle() const;
    bool showsLiveProgress() const;
    double liveProgress() const;
    QString liveProgressAccessibleValue() const;
    bool downloadFailed() const { return currentDownloadRow().failed; }
    QString downloadTitle() const { return currentDownloadRow().title; }
    bool downloadIndeterminate() const { return currentDownloadRow().indeterminate; }
    double downloadFraction() const { return currentDownloadRow().fraction; }
    QString downloadAmounts() const { return currentDownloadRow().amounts; }
    QString downloadResumed() const { return currentDownloadRow().resumed; }
    QString downloadConnection() const { return currentDownloadRow().connection; }
    QString downloadDescription() const { return currentDownloadRow().description; }
    QString todayText() const;
    QString paceText() const;
    QString deltaText() const;
    bool amountsEarning() const;
    bool coachVisible() const;
    PrimaryAction primaryAction() const;
    QString primaryTitle() const { return primaryAction().title; }
    QString primaryIcon() const { return primaryAction().icon; }
    bool primaryFilled() const { return primaryAction().filled; }
    bool primaryEnabled() const { return primaryAction().enabled; }

    // ---- Commands ---------------------------------------------------------------------------------------
    // Persists the dismissal; every popover sees it, after a relaunch too.
    Q_INVOKABLE void dismissCoach();
    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void quit();
    // The footer entry at `index` of footerEntries.
    Q_INVOKABLE void triggerFooter(int index);
    // Does nothing while the action is disabled.
    Q_INVOKABLE void triggerPrimary();
    Q_INVOKABLE void retryDownload();

Q_SIGNALS:
    // Anything the popover shows may read differently.
    void changed();
    void layoutChanged();

private:
    DownloadRow currentDownloadRow() const;

    appstate::AppModel& m_model;
    Actions m_actions;
    Layout m_layout;
};

} // namespace mirvo::popover
