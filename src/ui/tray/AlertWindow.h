#pragma once

// The application's own alert as a window of its own, for what has no Mirvo window to sit in (the menu's
// uninstall confirmation, a link nothing could open): restyled like the rest, released when it closes.
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QQuickView;

namespace mirvo::tray {

class AlertWindow : public QObject {
    Q_OBJECT

public:
    struct Content {
        QString windowTitle;
        QString title;
        QString message;
        // A link shown selectable, with a Copy Link button; none: no link row.
        QString link;
        QString acceptText = QStringLiteral("OK");
        // none: one button.
        QString rejectText;
        bool destructive = false;
    };

    // `answered` gets true for the main button, false for the other, Escape or closing the window.
    AlertWindow(Content content, std::function<void(bool accepted)> answered,
                std::function<void(const QString&)> copyText = {}, QObject* parent = nullptr);
    ~AlertWindow() override;

    void show();
    bool isVisible() const;
    QQuickView* window() const { return m_view; }

public Q_SLOTS:
    // The buttons: the main one, the other (or Escape), Copy Link.
    void accept();
    void reject();
    void copyLink();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish(bool accepted);

    Content m_content;
    std::function<void(bool)> m_answered;
    std::function<void(const QString&)> m_copyText;
    QPointer<QQuickView> m_view;
};

} // namespace mirvo::tray
