#pragma once

#include "ui/dashboard/DashboardContext.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace mirvo::appstate {
enum class DashPage;
}

namespace mirvo::dashboard {

class PerfInterval;

// Everything the dashboard's frame shows and does, over the context's state model: the gate, the
// selected page ("qel.page") and page requests, the "tab-switch" intervals, the sidebar, the page
// header with the earnings export, and the update banner. The root view makes one and binds to it.
// Main thread only.
class DashboardShell : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    // Capitalised: QML reads only enum keys that start with a capital.
    enum class Layout { PreSetup, Reacceptance, Main };
    Q_ENUM(Layout)

    static constexpr QLatin1StringView pageKey{"qel.page"};
    static constexpr QLatin1StringView payoutPromptKey{"qel.payoutSetupPromptVisible"};
    static constexpr QLatin1StringView csvNameFilter{"CSV files (*.csv)"};

    explicit DashboardShell(QObject* parent = nullptr);
    ~DashboardShell() override;

    Q_PROPERTY(DashboardContext* context READ context WRITE setContext NOTIFY contextChanged FINAL)
    // Capture mode's page; empty: the stored one.
    Q_PROPERTY(QString fixedPage READ fixedPage WRITE setFixedPage NOTIFY pageChanged FINAL)
    Q_PROPERTY(Layout layout READ layout NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool screenshotMode READ screenshotMode NOTIFY changed FINAL)
    // Capture mode only: the section of the page the picture starts at, as if scrolled there ("payouts"
    // on the earnings page); empty: the page's top.
    Q_PROPERTY(QString screenshotSection READ screenshotSection NOTIFY changed FINAL)
    // Page column.
    Q_PROPERTY(QString page READ pageRaw NOTIFY pageChanged FINAL)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY pageChanged FINAL)
    // The window's title: "Mirvo — " and the page's title.
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY pageChanged FINAL)
    Q_PROPERTY(QString pageSubtitle READ pageSubtitle NOTIFY pageChanged FINAL)
    Q_PROPERTY(bool showsHeader READ showsHeader NOTIFY pageChanged FINAL)
    Q_PROPERTY(int headerTopPadding READ headerTopPadding NOTIFY pageChanged FINAL)
    Q_PROPERTY(int bannerTopPadding READ bannerTopPadding NOTIFY pageChanged FINAL)
    // Follows the page and the banner, so it notifies with both.
    Q_PROPERTY(int pageTopPadding READ pageTopPadding NOTIFY changed FINAL)
    // Header's export (earnings page).
    Q_PROPERTY(bool showsExport READ showsExport NOTIFY pageChanged FINAL)
    Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY changed FINAL)
    Q_PROPERTY(QString exportTooltip READ exportTooltip NOTIFY changed FINAL)
    Q_PROPERTY(QString exportError READ exportError NOTIFY changed FINAL)
    // Update banner and the sidebar's update row.
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY changed FINAL)
    Q_PROPERTY(QString bannerHeadline READ bannerHeadline NOTIFY changed FINAL)
    Q_PROPERTY(QString bannerBody READ bannerBody NOTIFY changed FINAL)
    Q_PROPERTY(bool bannerShowsLater READ bannerShowsLater NOTIFY changed FINAL)
    Q_PROPERTY(bool bannerInstallEnabled READ bannerInstallEnabled NOTIFY changed FINAL)
    Q_PROPERTY(QString bannerInstallTooltip READ bannerInstallTooltip NOTIFY changed FINAL)
    Q_PROPERTY(QString updateRowDetail READ updateRowDetail NOTIFY changed FINAL)
    // Sidebar.
    Q_PROPERTY(QVariantList pages READ pages CONSTANT FINAL)
    Q_PROPERTY(QString machineName READ machineName NOTIFY changed FINAL)
    Q_PROPERTY(QString machineLine READ machineLine NOTIFY changed FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed FINAL)
    Q_PROPERTY(int statusPillStyle READ statusPillStyle NOTIFY changed FINAL)
    Q_PROPERTY(QString shardIndicator READ shardIndicator NOTIFY changed FINAL)
    Q_PROPERTY(bool payoutPromptVisible READ payoutPromptVisible NOTIFY changed FINAL)

    DashboardContext* context() const { return m_context; }
    void setContext(DashboardContext* context);
    const QString& fixedPage() const { return m_fixedPage; }
    void setFixedPage(const QString& page);

    Layout layout() const;
    bool screenshotMode() const;
    // The user default a scenario names its section in.
    static constexpr QLatin1StringView screenshotSectionKey{"qel.screenshot.dashboard.section"};
    QString screenshotSection() const;
    appstate::DashPage page() const { return m_page; }
    QString pageRaw() const;
    QString pageTitle() const;
    QString windowTitle() const;
    static QString windowTitle(appstate::DashPage page);
    QString pageSubtitle() const;
    bool showsHeader() const;
    int headerTopPadding() const;
    int bannerTopPadding() const;
    int pageTopPadding() const;
    bool showsExport() const;
    bool exportEnabled() const;
    QString exportTooltip() const;
    const QString& exportError() const { return m_exportError; }
    bool updateAvailable() const;
    QString bannerHeadline() const;
    QString bannerBody() const;
    bool bannerShowsLater() const;
    bool bannerInstallEnabled() const;
    QString bannerInstallTooltip() const;
    QString updateRowDetail() const;
    static QVariantList pages();
    QString machineName() const;
    QString machineLine() const;
    QString statusText() const;
    int statusPillStyle() const;
    QString shardIndicator() const;
    bool payoutPromptVisible() const;

    // A sidebar row: stores the page's raw value in "qel.page"; an unknown name does nothing.
    Q_INVOKABLE void selectPage(const QString& raw);
    // The payout prompt: the payment form is on the earnings page.
    Q_INVOKABLE void openPayoutSetup();
    // The selected page's view has appeared: ends the open "tab-switch" interval.
    Q_INVOKABLE void pageAppeared();
    Q_INVOKABLE void quit();
    Q_INVOKABLE void installUpdate();
    Q_INVOKABLE void dismissUpdate();
    // Asks where to save the last 30 days and writes them there; a failed write sets exportError.
    Q_INVOKABLE void exportEarnings();

Q_SIGNALS:
    void contextChanged();
    void layoutChanged();
    void pageChanged();
    void changed();

private:
    void observe();
    void refreshLayout();
    void refreshPage();
    void applyRequestedPage();
    void finishExport(const QString& path);
    void setExportError(const QString& error);

    QPointer<DashboardContext> m_context;
    QString m_fixedPage;
    Layout m_layout = Layout::PreSetup;
    appstate::DashPage m_page;
    // Set once a page view has appeared: the first appearance begins no interval.
    bool m_pageHasAppeared = false;
    std::unique_ptr<PerfInterval> m_tabSwitch;
    QString m_exportError;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace mirvo::dashboard
