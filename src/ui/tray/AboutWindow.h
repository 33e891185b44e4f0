#pragma once

// "About Mirvo": the application's own small window (the mark, name, version and build), made when it
// opens and released with its QML engine when it closes. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

class QQuickView;

namespace mirvo::tray {

class AboutWindow : public QObject {
    Q_OBJECT

public:
    static constexpr int width = 320;

    AboutWindow(QString version, QString build, QObject* parent = nullptr);
    ~AboutWindow() override;

    // Opens it, or brings the open one forward.
    void show();
    bool isVisible() const;
    QQuickView* window() const { return m_view; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const QString m_version;
    const QString m_build;
    QPointer<QQuickView> m_view;
};

} // namespace mirvo::tray
