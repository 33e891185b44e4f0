#pragma once

#include <QString>

namespace mirvo {

// The folder a save dialog opens on: the XDG documents folder where it exists, else the home folder.
// The documents folder is named even where it was never made, and a dialog pointed at a missing folder
// shows another while it saves into the missing one.
QString defaultSaveFolder();

} // namespace mirvo
