import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// A button with no chrome of its own: an icon and a title, centred, on a rounded fill; the whole
// rectangle takes presses. Disabled it ignores them and shows at 0.6.
AbstractButton {
    id: root

    property string iconName
    property color fillColor: Theme.accentFill
    property color labelColor: Theme.fgInv
    property color borderColor: "transparent"

    Layout.fillWidth: true
    opacity: enabled ? 1 : 0.6
    verticalPadding: 9
    leftPadding: 0
    rightPadding: 0
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    font: MirvoFont.sans(13, Font.Medium)
    Accessible.name: text

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6

            IconSlot {
                anchors.verticalCenter: parent.verticalCenter
                name: root.iconName
                size: 13
                color: root.labelColor
                width: 13
                height: 13
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                textFormat: Text.PlainText
                font: root.font
                color: root.labelColor
            }
        }
    }

    background: Rectangle {
        radius: 6
        color: root.fillColor
        border.width: root.borderColor.a > 0 ? 1 : 0
        border.color: root.borderColor
    }
}
