import QtQuick
import Mirvo

// Where a component shows one of the line icons, by name ("clock", "refresh", "alertTriangle", …),
// at a size and in a colour.
DovraneIcon {
    color: Theme.fg1
}
