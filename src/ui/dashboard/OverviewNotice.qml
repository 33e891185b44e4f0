import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// A dismissible notice above the hero: icon, title and body, and a close button at the top right.
Rectangle {
    id: root

    // {icon, title, body, closeTooltip, closeAccessibilityLabel}
    property var notice: ({})
    signal dismissed()

    implicitHeight: row.implicitHeight + 28
    radius: 4
    color: Qt.alpha(Theme.infoColor, 0.07)
    border.width: 1
    border.color: Qt.alpha(Theme.infoColor, 0.28)

    RowLayout {
        id: row
        x: 16
        y: 14
        width: root.width - 32
        spacing: 12

        Item {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 22
            implicitHeight: 22
            Accessible.ignored: true
            IconSlot {
                anchors.centerIn: parent
                name: root.notice.icon ?? ""
                size: 16
                color: Theme.infoColor
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 5
            Text {
                Layout.fillWidth: true
                text: root.notice.title ?? ""
                textFormat: Text.PlainText
                font: MirvoFont.sans(13, Font.DemiBold)
                color: Theme.fg1
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: root.notice.body ?? ""
                textFormat: Text.PlainText
                font: MirvoFont.sans(12)
                color: Theme.fg2
                wrapMode: Text.Wrap
            }
        }
        MouseArea {
            objectName: "closeButton"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 26
            implicitHeight: 26
            cursorShape: Qt.PointingHandCursor
            hoverEnabled: (root.notice.closeTooltip ?? "").length > 0
            Accessible.role: Accessible.Button
            Accessible.name: root.notice.closeAccessibilityLabel ?? ""
            Accessible.onPressAction: root.dismissed()
            onClicked: root.dismissed()
            ToolTip.text: root.notice.closeTooltip ?? ""
            ToolTip.visible: containsMouse && ToolTip.text.length > 0
            ToolTip.delay: 600

            IconSlot {
                anchors.centerIn: parent
                name: "xmark"
                size: 11
                color: Theme.fg3
            }
        }
    }
}
