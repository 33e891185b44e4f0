import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The battery and memory tiles, and the battery-care callout on a computer with a battery.
Card {
    id: root

    required property SettingsPageModel page
    signal detailsRequested()

    readonly property string batteryAdvice: qsTr("Keeping your laptop fully charged for long periods can shorten its battery life. We recommend setting Charge Limit to 80%, or turning on Optimized Battery Charging.")

    component WearStat: Rectangle {
        id: tile
        property string label
        property string value
        property string status
        property bool warning: false
        property string help

        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: lines.implicitHeight + 10 + 10
        color: Theme.bg3
        radius: 2
        border.width: 1
        border.color: warning ? Qt.alpha(Theme.warnColor, 0.45) : Theme.rule1
        clip: true

        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered
        ToolTip.text: tile.help

        ColumnLayout {
            id: lines
            x: 12
            y: 10
            width: tile.width - 24
            spacing: 3

            Text {
                text: tile.label.toUpperCase()
                textFormat: Text.PlainText
                font: MirvoFont.sans(10, Font.DemiBold)
                color: Theme.fg4
            }
            Text {
                Layout.fillWidth: true
                text: tile.value
                textFormat: Text.PlainText
                font: MirvoFont.mono(12, Font.Medium)
                color: Theme.fg1
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 10
            }
            RowLayout {
                spacing: 5

                IconSlot {
                    visible: tile.warning
                    name: "alertTriangle"
                    size: 11
                    color: Theme.warnColor
                }
                Text {
                    Layout.fillWidth: true
                    text: tile.status
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(11, Font.Medium)
                    color: tile.warning ? Theme.warnColor : Theme.fg3
                    elide: Text.ElideRight
                }
            }
        }
    }

    ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            IconSlot {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                name: "cpu"
                size: 14
                color: Theme.infoColor
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                CardTitle {
                    Layout.fillWidth: true
                    text: qsTr("Hardware & wear")
                }
                Text {
                    Layout.fillWidth: true
                    objectName: "runConditions"
                    text: root.page.runConditionsText
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(12)
                    color: Theme.fg3
                    wrapMode: Text.Wrap
                }
            }
            SettingsLinkButton {
                Layout.alignment: Qt.AlignTop
                Layout.leftMargin: 8
                objectName: "hardwareDetailsButton"
                text: qsTr("Details")
                iconName: "arrowRight"
                onClicked: root.detailsRequested()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            WearStat {
                objectName: "batteryTile"
                visible: root.page.hasBattery
                label: qsTr("Battery")
                value: root.page.batteryStatText
                status: root.page.batteryAboveLimit ? qsTr("80% limit recommended") : qsTr("Battery care OK")
                warning: root.page.batteryAboveLimit
                help: root.batteryAdvice
            }
            WearStat {
                objectName: "memoryTile"
                label: qsTr("Memory")
                value: root.page.memoryStatText
                status: qsTr("Swap guardrails active")
                help: qsTr("Mirvo watches memory pressure and backs off parallel work before sustained swap becomes normal.")
            }
        }
        Rectangle {
            objectName: "batteryCallout"
            Layout.fillWidth: true
            visible: root.page.hasBattery
            implicitHeight: callout.implicitHeight + 24
            radius: 4
            color: root.page.batteryAboveLimit ? Qt.alpha(Theme.warnColor, 0.12) : Qt.alpha(Theme.accentBg, 0.45)
            border.width: 1
            border.color: root.page.batteryAboveLimit ? Qt.alpha(Theme.warnColor, 0.65) : Qt.alpha(Theme.accentBorder, 0.6)
            clip: true

            RowLayout {
                id: callout
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 10

                IconSlot {
                    name: root.page.batteryAboveLimit ? "alertTriangle" : "info"
                    size: 14
                    color: root.page.batteryAboveLimit ? Theme.warnColor : Theme.accentStrong
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3

                    MirvoText {
                        Layout.fillWidth: true
                        text: root.page.batteryAboveLimit ? qsTr("Battery above 80% while plugged in")
                                                          : qsTr("Protect battery health")
                        textFormat: Text.PlainText
                        size: 12.5
                        weight: Font.DemiBold
                        color: root.page.batteryAboveLimit ? Theme.warnColor : Theme.fg1
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.batteryAdvice
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(12)
                        color: root.page.batteryAboveLimit ? Theme.fg2 : Theme.fg3
                        wrapMode: Text.Wrap
                    }
                }
                SettingsLinkButton {
                    Layout.leftMargin: 8
                    objectName: "batterySettingsButton"
                    visible: root.page.batterySettingsAvailable
                    text: qsTr("Open Battery Settings → Charging")
                    iconName: "ext"
                    variant: root.page.batteryAboveLimit ? MirvoButtonStyle.Warn : MirvoButtonStyle.Ghost
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Opens system settings > Battery.")
                    onClicked: root.page.openBatterySettings()
                }
            }
        }
    }
}
