import QtQuick
import Mirvo

// A status capsule: a 6 px dot and the caller's label in the style's colours.
Rectangle {
    id: root

    property string label
    property int style: PillStyle.Idle

    implicitWidth: row.implicitWidth + 8 + 10
    implicitHeight: row.implicitHeight + 3 + 3
    radius: height / 2
    color: colors.bg

    PillPalette {
        id: colors
        style: root.style
    }

    Row {
        id: row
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
            visible: root.label.length > 0
            text: root.label
            textFormat: Text.PlainText
            font: MirvoFont.sans(11, Font.Medium)
            color: colors.fg
        }
    }
}
