import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The dashboard's left column: the brand, this computer and the worker's status, the payout prompt,
// the pages, and at the foot the update notice and Quit.
Rectangle {
    id: root

    required property DashboardShell shell

    implicitWidth: 220
    implicitHeight: column.implicitHeight + 28
    color: Theme.bg2

    Rectangle {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        width: 1
        color: Theme.rule1
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        spacing: 16

        RowLayout {
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.topMargin: 4
            spacing: 8

            LogoMark {
                size: 18
                stroke: Theme.fg1
                fill: Theme.fg1
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Text {
                text: "Mirvo"
                textFormat: Text.PlainText
                font: MirvoFont.serif(17, Font.Medium)
                color: Theme.fg1
            }
        }

        // This computer and the worker's live status.
        Rectangle {
            objectName: "machineCard"
            Layout.fillWidth: true
            implicitHeight: card.implicitHeight + 20
            color: Theme.bg1
            radius: 4
            border.width: 1
            border.color: Theme.rule1

            PillPalette {
                id: pill
                style: root.shell.statusPillStyle
            }

            ColumnLayout {
                id: card
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 10
                anchors.bottomMargin: 10
                spacing: 4

                Text {
                    objectName: "machineName"
                    Layout.fillWidth: true
                    text: root.shell.machineName
                    textFormat: Text.PlainText
                    font: MirvoFont.mono(12, Font.Medium)
                    color: Theme.fg1
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "machineLine"
                    Layout.fillWidth: true
                    text: root.shell.machineLine
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(11)
                    color: Theme.fg3
                    elide: Text.ElideRight
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    spacing: 6

                    // Centred on the status's first line, however many it wraps to, as in the popover.
                    FontMetrics {
                        id: statusMetrics
                        font: statusText.font
                    }
                    Rectangle {
                        objectName: "statusDot"
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: Math.max(0, (statusMetrics.height - height) / 2)
                        implicitWidth: 6
                        implicitHeight: 6
                        radius: 3
                        color: pill.dot
                    }
                    Text {
                        id: statusText
                        objectName: "statusText"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        text: DesignText.keepLastWordsTogether(root.shell.statusText)
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(11, Font.Medium)
                        color: pill.fg
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                }
                Text {
                    objectName: "shardIndicator"
                    visible: text.length > 0
                    text: root.shell.shardIndicator
                    textFormat: Text.PlainText
                    font: MirvoFont.mono(10, Font.Medium)
                    color: Theme.fg4
                }
            }
        }

        // Setup left the payout method to do; the form is on the earnings page.
        AbstractButton {
            objectName: "payoutPrompt"
            visible: root.shell.payoutPromptVisible
            Layout.fillWidth: true
            padding: 10
            onClicked: root.shell.openPayoutSetup()

            background: Rectangle {
                color: Qt.alpha(Theme.warnColor, 0.08)
                radius: 4
                border.width: 1
                border.color: Qt.alpha(Theme.warnColor, 0.35)
            }
            contentItem: RowLayout {
                spacing: 8

                Item {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 1
                    implicitWidth: 14
                    implicitHeight: 14
                    IconSlot {
                        anchors.centerIn: parent
                        name: "chart"
                        size: 12
                        color: Theme.warnColor
                    }
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        text: "Payout method needed"
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(12, Font.DemiBold)
                        color: Theme.fg1
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Add PayPal or Venmo on the Earnings page."
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(11)
                        color: Theme.fg3
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "pageList"
            Layout.fillWidth: true
            spacing: 1

            Repeater {
                model: root.shell.pages
                delegate: SidebarItem {
                    required property var modelData
                    Layout.fillWidth: true
                    objectName: "pageRow-" + modelData.page
                    title: modelData.title
                    iconName: modelData.icon
                    isActive: root.shell.page === modelData.page
                    onClicked: root.shell.selectPage(modelData.page)
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1

            UpdateRow {
                objectName: "updateRow"
                visible: root.shell.updateAvailable
                Layout.fillWidth: true
                detail: root.shell.updateRowDetail
            }
            Hairline {
                Layout.topMargin: 6
                Layout.bottomMargin: 6
            }
            SidebarItem {
                objectName: "quitRow"
                Layout.fillWidth: true
                title: "Quit Mirvo"
                iconName: "power"
                iconSize: 12
                onClicked: root.shell.quit()
            }
        }
    }
}
