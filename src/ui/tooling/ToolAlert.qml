import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// A small modal alert of the developer tools: a title, a message and one or two buttons. The owner
// decides when it shows; `accepted` is the main button, `rejected` the other (or Escape).
Dialog {
    id: root

    property string message
    property string acceptText: qsTr("OK")
    property string rejectText
    property bool destructive: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 300
    modal: true
    padding: 16
    topPadding: 8
    closePolicy: Popup.CloseOnEscape

    header: Text {
        topPadding: 16
        leftPadding: 16
        rightPadding: 16
        text: root.title
        textFormat: Text.PlainText
        font: MirvoFont.sans(13, Font.DemiBold)
        color: Theme.fg1
        wrapMode: Text.Wrap
    }

    contentItem: Text {
        text: root.message
        textFormat: Text.PlainText
        font: MirvoFont.sans(12)
        color: Theme.fg2
        wrapMode: Text.Wrap
    }

    footer: RowLayout {
        spacing: 8

        Item {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.bottomMargin: 16
        }
        MirvoButton {
            objectName: "alertReject"
            Layout.bottomMargin: 16
            visible: root.rejectText.length > 0
            text: root.rejectText
            variant: MirvoButtonStyle.Ghost
            size: MirvoButtonStyle.Sm
            onClicked: root.reject()
        }
        MirvoButton {
            objectName: "alertAccept"
            Layout.bottomMargin: 16
            Layout.rightMargin: 16
            text: root.acceptText
            variant: root.destructive ? MirvoButtonStyle.Warn : MirvoButtonStyle.Primary
            size: MirvoButtonStyle.Sm
            onClicked: root.accept()
        }
    }

    background: Rectangle {
        color: Theme.bg1
        border.width: 1
        border.color: Theme.rule2
        radius: 4
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.25)
    }
}
