import QtQuick
import QtQuick.Layouts
import Mirvo

// What the hardware card's "Details" opens: how Mirvo spares the battery and the memory.
// Its surface and frame are the sheet's (SettingsSheet).
Item {
    id: root

    property bool hasBattery: false
    property bool aboveLimit: false
    property bool batterySettingsAvailable: false
    // The card's sentence, so the two never disagree.
    property string runConditionsText
    signal closeRequested()
    signal batterySettingsRequested()

    implicitWidth: 460
    implicitHeight: Math.max(220, column.implicitHeight + 48)

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            IconSlot {
                name: "cpu"
                size: 14
                color: Theme.infoColor
            }
            CardTitle {
                Layout.fillWidth: true
                text: qsTr("Hardware & wear")
            }
            MirvoButton {
                Layout.leftMargin: 8
                objectName: "hardwareSheetDone"
                text: qsTr("Done")
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.closeRequested()
            }
        }
        Text {
            objectName: "sheetRunConditions"
            Layout.fillWidth: true
            text: root.runConditionsText
            textFormat: Text.PlainText
            font: MirvoFont.sans(13)
            color: Theme.fg2
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            Layout.fillWidth: true
            visible: root.hasBattery
            spacing: 8

            Text {
                Layout.fillWidth: true
                text: qsTr("Keeping your laptop fully charged for long periods can shorten its battery life. We recommend setting Charge Limit to 80%, or turning on Optimized Battery Charging.")
                textFormat: Text.PlainText
                font: MirvoFont.sans(13, root.aboveLimit ? Font.Medium : Font.Normal)
                color: root.aboveLimit ? Theme.warnColor : Theme.fg2
                wrapMode: Text.Wrap
            }
            SettingsLinkButton {
                visible: root.batterySettingsAvailable
                text: qsTr("Open Battery Settings → Charging")
                iconName: "ext"
                variant: root.aboveLimit ? MirvoButtonStyle.Warn : MirvoButtonStyle.Ghost
                onClicked: root.batterySettingsRequested()
            }
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Mirvo watches memory pressure and swap activity and backs off parallel work before sustained swap becomes normal.")
            textFormat: Text.PlainText
            font: MirvoFont.sans(13)
            color: Theme.fg2
            wrapMode: Text.Wrap
        }
    }
}
