import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// A new version on offer: what it is, how far its install has come, Later and Install now.
Rectangle {
    id: root

    required property DashboardShell shell

    implicitHeight: row.implicitHeight + 24
    color: Theme.accentBg
    radius: 4
    border.width: 1
    border.color: Theme.accentBorder

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 12

        // An 8 px dot in a 1.5 px halo.
        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 11
            implicitHeight: 11
            radius: 5.5
            color: Theme.accentHalo
            Rectangle {
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: 4
                color: Theme.accentFill
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                objectName: "bannerHeadline"
                Layout.fillWidth: true
                text: root.shell.bannerHeadline
                textFormat: Text.PlainText
                font: MirvoFont.sans(13, Font.DemiBold)
                color: Theme.fg1
                elide: Text.ElideRight
            }
            Text {
                objectName: "bannerBody"
                Layout.fillWidth: true
                text: root.shell.bannerBody
                textFormat: Text.PlainText
                font: MirvoFont.sans(12)
                color: Theme.fg3
                elide: Text.ElideRight
            }
        }
        MirvoButton {
            objectName: "laterButton"
            visible: root.shell.bannerShowsLater
            variant: MirvoButtonStyle.Ghost
            size: MirvoButtonStyle.Sm
            text: "Later"
            onClicked: root.shell.dismissUpdate()
        }
        Item {
            implicitWidth: installButton.implicitWidth
            implicitHeight: installButton.implicitHeight
            ToolTip.text: root.shell.bannerInstallTooltip
            ToolTip.visible: installHover.hovered
            ToolTip.delay: 600

            HoverHandler {
                id: installHover
            }
            MirvoButton {
                id: installButton
                objectName: "installButton"
                anchors.fill: parent
                variant: MirvoButtonStyle.Primary
                size: MirvoButtonStyle.Sm
                text: "Install now"
                enabled: root.shell.bannerInstallEnabled
                onClicked: root.shell.installUpdate()
            }
        }
    }
}
