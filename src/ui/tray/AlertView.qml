import QtQuick
import QtQuick.Layouts
import Mirvo

// The content of the application's own alert window, in the look of its in-window alerts: a title, a
// message, an optional link the owner can select and copy, and one or two buttons.
Rectangle {
    id: root

    property string title
    property string message
    property string link
    property string acceptText: "OK"
    property string rejectText
    property bool destructive: false

    signal accepted()
    signal rejected()
    signal copyRequested()

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 32
    color: Theme.bg1
    focus: true
    Keys.onEscapePressed: root.rejected()

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 8

        Text {
            objectName: "alertTitle"
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            font: MirvoFont.sans(13, Font.DemiBold)
            color: Theme.fg1
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "alertMessage"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.message
            textFormat: Text.PlainText
            font: MirvoFont.sans(12)
            color: Theme.fg2
            wrapMode: Text.Wrap
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 4
            visible: root.link.length > 0
            implicitHeight: linkText.implicitHeight + 12
            radius: 2
            color: Theme.bg2
            border.width: 1
            border.color: Theme.rule1
            TextEdit {
                id: linkText
                objectName: "alertLink"
                x: 8
                y: 6
                width: parent.width - 16
                text: root.link
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font: MirvoFont.mono(11)
                color: Theme.fg1
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            Item { Layout.fillWidth: true }
            MirvoButton {
                objectName: "alertCopy"
                visible: root.link.length > 0
                text: "Copy Link"
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.copyRequested()
            }
            MirvoButton {
                objectName: "alertReject"
                visible: root.rejectText.length > 0
                text: root.rejectText
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.rejected()
            }
            MirvoButton {
                objectName: "alertAccept"
                text: root.acceptText
                variant: root.destructive ? MirvoButtonStyle.Warn : MirvoButtonStyle.Primary
                size: MirvoButtonStyle.Sm
                onClicked: root.accepted()
            }
        }
    }
}
