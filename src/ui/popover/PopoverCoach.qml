import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The one-time note after setup; "Got it" dismisses it for good.
Rectangle {
    id: root

    required property PopoverPresenter presenter

    objectName: "coach"
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 12 + 12
    color: Qt.alpha(Theme.accentBg, 0.55)

    ColumnLayout {
        id: column
        x: 16
        y: 12
        width: root.width - 32
        spacing: 8

        Text {
            text: "This is Mirvo after setup"
            textFormat: Text.PlainText
            font: MirvoFont.sans(13, Font.DemiBold)
            color: Theme.fg1
        }
        Text {
            Layout.fillWidth: true
            text: DesignText.keepLastWordsTogether("Status and today's earnings live here. The tray dot color shows whether you're earning, ready, paused, or need to act.")
            textFormat: Text.PlainText
            font: MirvoFont.sans(12)
            color: Theme.fg3
            wrapMode: Text.Wrap
        }
        AbstractButton {
            objectName: "coachGotIt"
            text: "Got it"
            padding: 0
            font: MirvoFont.sans(12, Font.Medium)
            Accessible.name: "Got it"
            contentItem: Text {
                text: "Got it"
                textFormat: Text.PlainText
                font: MirvoFont.sans(12, Font.Medium)
                color: Theme.accentStrong
            }
            background: Item {}
            onClicked: root.presenter.dismissCoach()
        }
    }
}
