/*
 * Joins the tray icon, the popover and the state model. Status signals from the model are gathered
 * into one queued refreshIcon(), which redraws the image only when needed. A left click goes to
 * togglePopover(), which closes the popover or opens it through openPopover(): local refresh,
 * window, then the queued coordinator refresh. Without a tray host the constructor returns early,
 * m_trayIcon and m_popover stay null, and the entry points check for that.
 */
#include "ui/tray/StatusItemController.h"

#include "appstate/AppModel.h"
#include "config/AppSettings.h"
#include "platform/Log.h"
#include "ui/tray/PopoverWindow.h"

#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStyleHints>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

namespace mirvo::tray {

namespace {
MIRVO_LOG_CATEGORY(lcStatusItem, "StatusItemController")
MIRVO_LOG_CATEGORY(lcPopoverPerf, "AppPerf")

// A click on the icon first takes the focus from the popover; a toggle this soon after is that click.
constexpr qint64 focusLossClickWindowMs = 300;

qint64 monotonicMs()
{
    // Started by the first call, so times are never negative and -1 can mean that no loss of focus
    // is on record. An elapsed timer is used because only differences matter, whatever the wall
    // clock does.
    static QElapsedTimer since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return since.elapsed();
}

QString currentDesktop()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP");
}
} // namespace

StatusItemController::StatusItemController(appstate::AppModel& model, shell::DashboardWindow* dashboard,
                                           Options options)
    : m_model(model), m_dashboard(dashboard), m_options(std::move(options))
{
    // Empty options get their defaults before the early return below. The defaults hold the model
    // by reference, so it must outlive this controller.
    if (!m_options.refreshLocalState)
        m_options.refreshLocalState = [&model] { model.refreshLocalStateSampling(); };
    if (!m_options.refreshFromAPIIfStale)
        m_options.refreshFromAPIIfStale = [&model](double maxAge) { model.refreshFromAPIIfStale(maxAge); };
    if (!m_options.cursorPosition)
        m_options.cursorPosition = [] { return QCursor::pos(); };

    // No tray host: no icon, no popover; the dashboard is the surface.
    if (!m_options.trayHostAvailable)
        m_options.trayHostAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Both answers must be yes: an option that claims a host cannot bring up an icon that Qt has
    // no tray for.
    if (!m_options.trayHostAvailable() || !QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcStatusItem, "no tray host: the tray icon is left out");
        return;
    }
    m_trayIcon = std::make_unique<QSystemTrayIcon>();
    // Read before configureButton(), whose first drawing already works out the panel from it.
    // Visibility comes last, when the icon has its image and the popover exists.
    m_desktopScheme = QGuiApplication::styleHints()->colorScheme();
    configureButton();
    attachPopoverContent();
    observeStatusPresentation();
    applyVisibility();
    connect(&AppearanceSurfacesNotifier::instance(), &AppearanceSurfacesNotifier::appearanceSurfacesDidChange, this,
            &StatusItemController::applyVisibility, Qt::QueuedConnection);
}

StatusItemController::~StatusItemController()
{
    if (m_trayIcon)
        m_trayIcon->hide();
}

bool StatusItemController::isShown() const
{
    return m_trayIcon && m_trayIcon->isVisible();
}

bool StatusItemController::isPopoverShown() const
{
    return m_popover && m_popover->isShown();
}

void StatusItemController::configureButton()
{
    refreshIcon(true);
    m_trayIcon->setContextMenu(m_options.contextMenu);
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click; other reasons, such as a double or middle click, do nothing
        // here, and the menu is opened by the tray icon itself.
        if (reason == QSystemTrayIcon::Trigger)
            togglePopover();
    });
    // The panel goes with the desktop's scheme (and its tray), not the application's own choice.
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this](Qt::ColorScheme scheme) {
        m_desktopScheme = scheme;
        refreshIcon(true);
    });
}

void StatusItemController::attachPopoverContent()
{
    popover::PopoverPresenter::Actions actions;
    actions.openDashboard = [this] { openDashboardFromPopover(); };
    actions.quit = m_options.quit;
    m_popover = std::make_unique<PopoverWindow>(m_model, std::move(actions));
    connect(m_popover.get(), &PopoverWindow::closed, this, [this](bool lostFocus) {
        // Only a loss of focus is recorded. After a close by click or by opening the dashboard,
        // the next click opens the popover without delay.
        if (lostFocus)
            m_lostFocusAtMs = monotonicMs();
    });
}

void StatusItemController::observeStatusPresentation()
{
    // After the change has been applied, and once for a status picture that changes several fields.
    const auto queueRefresh = [this] {
        // The first signal sets the flag and queues the refresh; those that follow before it runs
        // are dropped. Three signals from one status change thus cost one refresh.
        if (std::exchange(m_refreshQueued, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the refresh, so a change that arrives while it runs queues
                // another instead of being lost.
                m_refreshQueued = false;
                refreshIcon(false);
            },
            Qt::QueuedConnection);
    };
    connect(&m_model, &appstate::AppModel::statusChanged, this, queueRefresh);
    connect(&m_model, &appstate::AppModel::statusStageChanged, this, queueRefresh);
    connect(&m_model, &appstate::AppModel::statusTooltipChanged, this, queueRefresh);
}

// Redraws when forced or when the glyph state or panel differs from the last one drawn;
// m_renderedGlyphState starts empty, so it differs from any state. The tooltip is set on each
// call, since its text can change while the glyph stays the same.
void StatusItemController::refreshIcon(bool force)
{
    if (!m_trayIcon)
        return;
    const GlyphState state = TrayGlyph::glyphState(m_model.statusStage());
    // The tray's own colour is read again each time: a panel's theme can change under it.
    const TrayGlyph::Panel panel =
        TrayGlyph::panelFor(m_desktopScheme, currentDesktop(), TrayGlyph::x11TrayForeground());
    if (force || m_renderedGlyphState != state || m_renderedPanel != panel) {
        m_trayIcon->setIcon(TrayGlyph::glyphIcon(state, panel, TrayGlyph::installedSymbolicIconName(state)));
        m_renderedGlyphState = state;
        m_renderedPanel = panel;
        ++m_glyphRenders;
    }
    m_trayIcon->setToolTip(m_model.statusTooltip());
}

void StatusItemController::applyVisibility()
{
    // The setting is read anew on each call, so the notifier's signal need not carry a value.
    if (m_trayIcon)
        m_trayIcon->setVisible(AppSettings::showInMenuBar(m_model.userDefaults()));
}

void StatusItemController::togglePopover()
{
    if (!m_popover)
        return;
    if (m_popover->isShown()) {
        m_popover->close();
        return;
    }
    // Say the focus left at 5000 ms. A click at 5120 is 120 ms later and is taken as the one that
    // closed the popover, so it opens nothing; a click at 5300 is no longer under the limit and
    // opens it.
    if (m_lostFocusAtMs >= 0 && monotonicMs() - m_lostFocusAtMs < focusLossClickWindowMs) {
        // Forgotten once used, so only one click is swallowed and a quick second one opens the
        // popover.
        m_lostFocusAtMs = -1;
        return;
    }
    // The time covers the local refresh and showing the window, not the queued coordinator
    // refresh.
    QElapsedTimer interval;
    interval.start();
    qCDebug(lcPopoverPerf, "popover-open begin");
    openPopover();
    qCDebug(lcPopoverPerf, "popover-open end (%lld ms)", qlonglong(interval.elapsed()));
}

void StatusItemController::presentPopover()
{
    // The focus-loss time is not looked at here: this request does not come from a click on the
    // icon, so it opens at once.
    if (!m_popover || m_popover->isShown())
        return;
    openPopover();
}

void StatusItemController::openPopover()
{
    // Runs to its end before the window is shown, so a slow function here delays the popover.
    // Callers have already checked that m_popover exists.
    m_options.refreshLocalState();
    // Starts once the popover is up, which opens with the local data and never waits for it (its first
    // steps, such as the keyring read, would hold the click's frame back).
    QMetaObject::invokeMethod(
        this, [this] { m_options.refreshFromAPIIfStale(openRefreshMaxAgeSeconds); }, Qt::QueuedConnection);
    m_popover->open(popoverAnchor());
}

QRect StatusItemController::popoverAnchor() const
{
    // Some trays report no geometry. The fallback has no size, so placement() centres on the
    // cursor itself: at x 500, a popover 360 wide starts at 320.
    const QRect icon = m_trayIcon ? m_trayIcon->geometry() : QRect();
    if (icon.isValid() && !icon.isEmpty())
        return icon;
    return QRect(m_options.cursorPosition(), QSize(0, 0));
}

void StatusItemController::openDashboardFromPopover()
{
    // Closed first, with lostFocus false, before the dashboard can take the focus. With no
    // dashboard this is all that happens.
    m_popover->close();
    if (m_dashboard)
        m_dashboard->show();
}

} // namespace mirvo::tray
