import QtQuick
import Mirvo

// The coordinator's suggestion while serving manually, with "Dismiss" and "Install".
Rectangle {
    id: root

    required property ModelsPageModel page

    implicitHeight: Math.max(texts.implicitHeight, buttons.implicitHeight) + 24
    radius: 8
    color: Qt.alpha(Theme.accentBg, 0.18)
    border.width: 1
    border.color: Qt.alpha(Theme.accentMuted, 0.5)

    IconSlot {
        id: icon
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        name: "sparkle"
        size: 14
        color: Theme.fgAccent
    }
    Column {
        id: texts
        x: icon.x + icon.width + 12
        anchors.verticalCenter: parent.verticalCenter
        width: buttons.x - 8 - x
        spacing: 3
        Text {
            width: parent.width
            text: "Mirvo suggests installing Parakeet for faster English transcription."
            font: MirvoFont.sans(13, Font.Medium)
            color: Theme.fg1
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "recommendationReason"
            width: parent.width
            visible: text.length > 0
            text: root.page.recommendationReason
            textFormat: Text.PlainText
            font: MirvoFont.sans(11)
            color: Theme.fg3
            wrapMode: Text.Wrap
        }
    }
    Row {
        id: buttons
        x: root.width - 16 - width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        MirvoButton {
            objectName: "recommendationDismiss"
            text: "Dismiss"
            variant: MirvoButtonStyle.Ghost
            size: MirvoButtonStyle.Sm
            onClicked: root.page.dismissRecommendation()
        }
        MirvoButton {
            objectName: "recommendationInstall"
            text: "Install"
            iconName: "download"
            variant: MirvoButtonStyle.Primary
            size: MirvoButtonStyle.Sm
            onClicked: root.page.installRecommendation()
        }
    }
}
