#pragma once

// The tray's popover: a frameless Qt Quick window holding the popover's view, placed against the
// tray icon and closed when it loses the focus.

#include "ui/popover/PopoverPresenter.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace mirvo::tray {

class PopoverWindow : public QObject {
    Q_OBJECT

public:
    // Space between the icon (or the cursor) and the popover.
    static constexpr int anchorGap = 6;

    // Makes the window and its view at once, so opening only shows it. The view's warnings, if any,
    // are logged; a view that cannot be made leaves an empty window.
    PopoverWindow(appstate::AppModel& model, popover::PopoverPresenter::Actions actions, QObject* parent = nullptr);
    ~PopoverWindow() override;

    bool isShown() const;
    // Shows it against `anchor` (the icon's geometry; a zero-size rectangle at the cursor where that is
    // unknown) on the anchor's screen, and asks for the keyboard focus.
    void open(const QRect& anchor);
    void close();

    QQuickWindow* window() const { return m_window.get(); }
    popover::PopoverPresenter& presenter() const { return *m_presenter; }

    // Where a window of `size` goes: centred on the anchor, below it when the anchor is in the upper
    // half of `available` (a panel at the top), else above it; moved inside `available` as far as it fits.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& available);

Q_SIGNALS:
    // It closed; `lostFocus` when because the focus went elsewhere.
    void closed(bool lostFocus);

private:
    void fitToView();
    void closeFor(bool lostFocus);

    std::unique_ptr<popover::PopoverPresenter> m_presenter;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_view = nullptr;
    bool m_wasActive = false;
};

} // namespace mirvo::tray
