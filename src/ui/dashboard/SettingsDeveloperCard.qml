import QtQuick
import QtQuick.Layouts
import Mirvo

// A developer machine's card: the data mode of the next launch and, in a demo session, the reset to a
// first launch.
Card {
    id: root

    required property SettingsPageModel page
    signal resetRequested()

    ColumnLayout {
        spacing: 0

        CardTitle {
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: qsTr("Developer")
        }
        SettingRow {
            label: qsTr("Use demo data on next launch")
            hint: qsTr("Writes MirvoDataMode in defaults.json. Restart required.")

            MirvoToggle {
                objectName: "demoDataToggle"
                isOn: root.page.demoDataOnNextLaunch
                accessibilityLabel: qsTr("Use demo data on next launch")
                onIsOnEdited: on => root.page.setDemoDataOnNextLaunch(on)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 12
            spacing: 8

            DemoDataChip {}
            Text {
                Layout.fillWidth: true
                text: root.page.currentSessionLine
                textFormat: Text.PlainText
                font: MirvoFont.sans(12)
                color: Theme.fg3
                wrapMode: Text.Wrap
            }
        }
        Hairline {
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            visible: root.page.isDemoSession
        }
        ColumnLayout {
            Layout.fillWidth: true
            visible: root.page.isDemoSession
            spacing: 8

            Text {
                text: qsTr("First-launch state")
                textFormat: Text.PlainText
                font: MirvoFont.sans(11, Font.DemiBold)
                color: Theme.fg2
            }
            CardSub {
                Layout.fillWidth: true
                text: qsTr("Resets all first-run state so the next launch behaves like a fresh computer. Does not touch production data — dummy mode only.")
            }
            // The whole width, its label in the middle, shrinking to 80 % before it is cut.
            MirvoButton {
                objectName: "firstLaunchResetButton"
                Layout.fillWidth: true
                minimumLabelScale: 0.8
                text: root.page.firstLaunchResetInFlight ? qsTr("Resetting…")
                                                         : qsTr("Reset to first-launch state on next restart")
                enabled: !root.page.firstLaunchResetInFlight
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.resetRequested()
            }
        }
    }
}
