#pragma once

// The application's tray icon: the glyph with its status dot, the status as tooltip, the popover on a
// left click and the application's menu on a right click. Without a tray host it is inert.

#include "shell/ShellSurfaces.h"
#include "ui/tray/TrayGlyph.h"

#include <QObject>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace mirvo::appstate {
class AppModel;
}

namespace mirvo::tray {

class PopoverWindow;

class StatusItemController final : public QObject, public shell::StatusItem {
    Q_OBJECT

public:
    // Coordinator data older than this is fetched again when the popover opens.
    static constexpr double openRefreshMaxAgeSeconds = 15;

    struct Options {
        // The right click's menu (the application's); none: no menu.
        QMenu* contextMenu = nullptr;
        // The popover's quit: the application's one quit path, with its drain.
        std::function<void()> quit;
        // What opening refreshes; none: the model's own (a local refresh with a fresh sample, then a
        // coordinator refresh when its data is older than the maximum age, not awaited).
        std::function<void()> refreshLocalState;
        std::function<void(double maxAgeSeconds)> refreshFromAPIIfStale;
        // Where the popover goes when the tray tells no geometry; none: the cursor.
        std::function<QPoint()> cursorPosition;
        // Whether the desktop has a tray host now; none: Qt's own answer.
        std::function<bool()> trayHostAvailable;
    };

    StatusItemController(appstate::AppModel& model, shell::DashboardWindow* dashboard, Options options);
    ~StatusItemController() override;

    // The tray host shows it: there is one and the setting wants it.
    bool isShown() const override;
    // Opens the popover unless it is shown.
    void presentPopover() override;
    // The icon's click: closes a shown popover, else opens it after a local refresh.
    void togglePopover();

    // Whether a tray host existed when the controller was made; false: it does nothing.
    bool hasTrayIcon() const { return m_trayIcon != nullptr; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon.get(); }
    PopoverWindow* popover() const { return m_popover.get(); }
    bool isPopoverShown() const;
    std::optional<GlyphState> renderedGlyphState() const { return m_renderedGlyphState; }
    // The panel the icon's image was drawn for.
    const TrayGlyph::Panel& renderedPanel() const { return m_renderedPanel; }
    Qt::ColorScheme renderedScheme() const { return m_renderedPanel.scheme; }
    // How many times the icon's image was drawn.
    int glyphRenderCount() const { return m_glyphRenders; }

private:
    void configureButton();
    void attachPopoverContent();
    void observeStatusPresentation();
    void refreshIcon(bool force);
    void applyVisibility();
    void openPopover();
    void openDashboardFromPopover();
    QRect popoverAnchor() const;

    appstate::AppModel& m_model;
    shell::DashboardWindow* m_dashboard;
    Options m_options;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<PopoverWindow> m_popover;
    std::optional<GlyphState> m_renderedGlyphState;
    TrayGlyph::Panel m_renderedPanel;
    // The desktop's own scheme; the panel is worked out from it at each redraw.
    Qt::ColorScheme m_desktopScheme = Qt::ColorScheme::Unknown;
    int m_glyphRenders = 0;
    bool m_refreshQueued = false;
    // When the popover last closed because the focus left it: a click on the icon closes it that way
    // before the click itself arrives, and must not open it again.
    qint64 m_lostFocusAtMs = -1;
};

} // namespace mirvo::tray
