#pragma once

// Whether the desktop has a tray host, asked of the desktop directly: Qt looks for a StatusNotifierItem
// host once per process and keeps its first answer, so it is asked only once one of ours has found a
// host, and a host that starts later is still used.

namespace mirvo::app::trayhost {

// A StatusNotifierWatcher is registered on the session bus.
bool statusNotifierWatcherRegistered();
// An X11 tray owns the screen's system-tray selection (on X11 only).
bool x11TrayPresent();
// Either of them.
bool exists();

} // namespace mirvo::app::trayhost
