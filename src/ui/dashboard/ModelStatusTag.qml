import QtQuick
import Mirvo

// A model's state capsule: dot, label and, while downloading, the percentage.
Rectangle {
    id: root

    required property var row

    implicitWidth: tagRow.implicitWidth + 8 + 10
    implicitHeight: tagRow.implicitHeight + 6
    radius: height / 2
    color: colors.bg

    PillPalette {
        id: colors
        style: root.row.tagStyle
    }

    Row {
        id: tagRow
        x: 8
        y: 3
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: colors.dot
        }
        Text {
            text: root.row.tagLabel
            font: MirvoFont.sans(11, Font.Medium)
            color: colors.fg
        }
        Text {
            visible: root.row.tagPercent !== undefined
            text: "·"
            font: MirvoFont.sans(11, Font.Medium)
            color: colors.fg
        }
        Text {
            visible: root.row.tagPercent !== undefined
            text: root.row.tagPercent + "%"
            font: MirvoFont.mono(11, Font.Medium)
            color: colors.fg
        }
    }
}
