import QtQuick
import Mirvo

// A 6 px capsule filled to `fraction` (0 to 1, clamped by the presenter).
Rectangle {
    id: root

    property real fraction: 0

    implicitHeight: 6
    radius: height / 2
    color: Theme.bg3

    Rectangle {
        width: root.width * Math.max(0, Math.min(1, root.fraction))
        height: root.height
        radius: height / 2
        color: Theme.accentFill
    }
}
