#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace mirvo {

// The application that owns the window the owner works in.
struct ForegroundApp {
    qint32 processID = 0;
    // The window's class (WM_CLASS), which names the application; none when the window has none.
    std::optional<QString> applicationID;
    // What to call it: the class, else the process's command name; none when neither is known.
    std::optional<QString> name;
    bool operator==(const ForegroundApp&) const = default;
};

class ForegroundAppSource {
public:
    virtual ~ForegroundAppSource() = default;
    // None when no foreground application is known.
    virtual std::optional<ForegroundApp> foregroundApp() = 0;
};

// X11: the root window's _NET_ACTIVE_WINDOW and that window's _NET_WM_PID and WM_CLASS, on a display
// (empty: $DISPLAY). Keeps one connection for its readings; a server that went away costs one failed
// reading, and the next reading connects afresh.
class X11ForegroundAppSource final : public ForegroundAppSource {
public:
    explicit X11ForegroundAppSource(QByteArray displayName = {}, QString procRoot = QStringLiteral("/"));
    ~X11ForegroundAppSource() override;
    X11ForegroundAppSource(const X11ForegroundAppSource&) = delete;
    X11ForegroundAppSource& operator=(const X11ForegroundAppSource&) = delete;
    std::optional<ForegroundApp> foregroundApp() override;

    struct Connection;

private:
    QByteArray m_displayName;
    QString m_procRoot;
    std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;
};

// Wayland tells no client which application has the focus.
class NoForegroundAppSource final : public ForegroundAppSource {
public:
    std::optional<ForegroundApp> foregroundApp() override { return std::nullopt; }
};

class FakeForegroundAppSource final : public ForegroundAppSource {
public:
    std::optional<ForegroundApp> app;
    std::optional<ForegroundApp> foregroundApp() override { return app; }
};

// This session: none under Wayland (XDG_SESSION_TYPE "wayland" or WAYLAND_DISPLAY set) or without a
// display, else X11 on $DISPLAY.
std::shared_ptr<ForegroundAppSource> systemForegroundAppSource();

} // namespace mirvo
