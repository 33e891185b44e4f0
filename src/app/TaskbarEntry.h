#pragma once

// Whether a window has an entry in the desktop's taskbar. On X11 the window manager reads the EWMH
// state "_NET_WM_STATE_SKIP_TASKBAR"; Wayland has no standard way to leave a window out, so there the
// request is only remembered and the entry stays.

#include <optional>

class QWindow;

namespace mirvo::app::taskbar {

// Asks for the window's entry (listed) or for none. A window not yet created takes it when shown again
// through this call.
void setListed(QWindow* window, bool listed);
// On X11 what the window's state holds; elsewhere what was last asked; none for a window never asked.
std::optional<bool> isListed(const QWindow* window);
// Whether this session can leave a window out of the taskbar.
bool canHide();

} // namespace mirvo::app::taskbar
