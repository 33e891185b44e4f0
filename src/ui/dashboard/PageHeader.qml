import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// A page's title and line, and on the earnings page the CSV export with its failure under it.
RowLayout {
    id: root

    required property DashboardShell shell

    spacing: 8

    ColumnLayout {
        Layout.alignment: Qt.AlignBottom
        spacing: 4

        Text {
            objectName: "pageTitle"
            text: root.shell.pageTitle
            textFormat: Text.PlainText
            font: MirvoFont.serif(34, Font.Medium)
            color: Theme.fg1
        }
        Text {
            objectName: "pageSubtitle"
            text: root.shell.pageSubtitle
            textFormat: Text.PlainText
            font: MirvoFont.sans(13)
            color: Theme.fg3
        }
    }
    Item {
        Layout.fillWidth: true
    }
    ColumnLayout {
        Layout.alignment: Qt.AlignBottom
        visible: root.shell.showsExport
        spacing: 4

        // A disabled button takes no hover: the tooltip follows its frame.
        Item {
            Layout.alignment: Qt.AlignRight
            implicitWidth: exportButton.implicitWidth
            implicitHeight: exportButton.implicitHeight
            ToolTip.text: root.shell.exportTooltip
            ToolTip.visible: exportHover.hovered
            ToolTip.delay: 600

            HoverHandler {
                id: exportHover
            }
            MirvoButton {
                id: exportButton
                objectName: "exportButton"
                anchors.fill: parent
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Regular
                iconName: "download"
                text: "Export CSV"
                enabled: root.shell.exportEnabled
                onClicked: root.shell.exportEarnings()
            }
        }
        Text {
            objectName: "exportError"
            Layout.alignment: Qt.AlignRight
            visible: text.length > 0
            text: root.shell.exportError
            textFormat: Text.PlainText
            font: MirvoFont.sans(11)
            color: Theme.errorColor
        }
    }
}
