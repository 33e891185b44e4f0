import QtQuick
import QtQuick.Layouts
import Mirvo

// A bordered card of settings rows (its children), stacked without gaps and clipped to its corners.
Item {
    id: root

    default property alias rows: column.data

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: Theme.bg1
    }
    ColumnLayout {
        id: column
        width: root.width
        spacing: 0
    }
    Rectangle {
        anchors.fill: parent
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: Theme.rule1
    }
}
