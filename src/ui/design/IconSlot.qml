import QtQuick
import Mirvo

// Where a component shows one of the line icons, by name ("clock", "refresh", "alertTriangle", …),
// at a size and in a colour. It keeps the icon's room; the icon set draws into it.
Item {
    id: root

    property string name
    property real size: 16
    property color color: Theme.fg1

    implicitWidth: size
    implicitHeight: size
}
