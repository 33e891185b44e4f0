#pragma once

#include "shell/ShellSurfaces.h"
#include "ui/dashboard/DashboardContext.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QQuickWindow;

namespace mirvo::appstate {
class AppModel;
}

namespace mirvo::dashboard {

// Owns the dashboard window: built at show() and released when closed, with its QML engine, so a closed
// dashboard costs no memory; the next show() builds it again on the stored page at the closed window's
// height. Every show() refreshes the local status, asks the coordinator again when its data is 15 s old
// or older (without waiting), and brings the window forward; each is one "dashboard-open" interval. The
// width is fixed at 1180; the height starts at 760 and goes no lower than 640; the title follows the
// page. Main thread only.
class DashboardWindowController final : public QObject, public shell::DashboardWindow {
    Q_OBJECT

public:
    static constexpr int contentWidth = 1180;
    static constexpr int contentHeight = 760;
    static constexpr int minimumContentHeight = 640;
    static constexpr double refreshMaxAgeSeconds = 15;

    struct Options {
        // The pages' services; an empty saveLocation gets the window's own file dialog.
        DashboardServices services;
        // Demo runs: the demo-data tools the content's top right opens (made once, with the window).
        std::function<QObject*(QObject* parent)> makeDemoTools;
    };

    DashboardWindowController(appstate::AppModel& model, Options options, QObject* parent = nullptr);
    ~DashboardWindowController() override;

    void show() override;
    bool isVisible() const override;
    // Sign-out: the window goes, and the next show() builds a new one.
    void closeWindow() override;

    QQuickWindow* window() const;
    DashboardContext* context() const { return m_context; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void releaseWindow();
    QFuture<QString> askSaveLocation(const QString& proposedName, const QString& nameFilter);

    appstate::AppModel& m_model;
    Options m_options;
    QPointer<QObject> m_window; // the QQuickView (a complete type only in the source)
    QPointer<DashboardContext> m_context;
    int m_height = contentHeight;
};

} // namespace mirvo::dashboard
