import QtQuick
import QtQuick.Layouts
import Mirvo
import MirvoGallery

// The shared components in their states; `down` shows buttons pressed.
Rectangle {
    id: page

    component Section: CardTitle {
        Layout.topMargin: 8
    }

    implicitWidth: 760
    implicitHeight: column.implicitHeight + 48
    color: Theme.bg1

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: page.width - 48
        spacing: 12

        Text {
            text: "Components"
            font: MirvoFont.serif(28, Font.Medium)
            color: Theme.fg1
        }

        Section { text: "Cards, titles and rules" }
        RowLayout {
            spacing: 16
            Layout.fillWidth: true

            Card {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                ColumnLayout {
                    spacing: 6
                    CardTitle { text: "Earned today" }
                    Text {
                        text: "$3.55"
                        font: MirvoFont.serif(32, Font.Medium)
                        color: Theme.earningText
                    }
                    CardSub { Layout.fillWidth: true; text: "476 minutes of audio · dense padding" }
                    Hairline { Layout.topMargin: 6; Layout.bottomMargin: 6 }
                    EstValue { text: "$44.04 this month"; color: Theme.earningText }
                }
            }
            Card {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                paddingPreset: Card.Comfortable
                ColumnLayout {
                    spacing: 6
                    CardTitle { text: "Comfortable padding" }
                    CardSub { Layout.fillWidth: true; text: "Each card is as tall as its padded content; the caller gives it width." }
                    DemoDataChip { Layout.topMargin: 6 }
                }
            }
        }

        Section { text: "Pills" }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: GalleryData.pillStyles
                Pill {
                    required property var modelData
                    style: modelData.style
                    label: modelData.name.charAt(0).toUpperCase() + modelData.name.slice(1)
                }
            }
            Pill { style: PillStyle.Earning; label: "" }
        }

        Section { text: "Status dots" }
        Flow {
            Layout.fillWidth: true
            spacing: 14
            Repeater {
                model: GalleryData.pillStyles
                Row {
                    required property var modelData
                    spacing: 4
                    StatusDot {
                        anchors.verticalCenter: parent.verticalCenter
                        style: parent.modelData.style
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData.name
                        font: MirvoFont.mono(11)
                        color: Theme.fg3
                    }
                }
            }
        }

        Section { text: "Buttons: primary, ghost, warn · sm, regular, lg · pressed · disabled" }
        GridLayout {
            columns: 3
            columnSpacing: 12
            rowSpacing: 10
            Repeater {
                model: [MirvoButtonStyle.Primary, MirvoButtonStyle.Ghost, MirvoButtonStyle.Warn]
                Row {
                    id: buttonRow
                    required property int modelData
                    spacing: 8
                    MirvoButton { variant: buttonRow.modelData; size: MirvoButtonStyle.Sm; text: "Retry" }
                    MirvoButton { variant: buttonRow.modelData; text: "Continue" }
                    MirvoButton { variant: buttonRow.modelData; size: MirvoButtonStyle.Lg; text: "Start" }
                }
            }
            Repeater {
                model: [MirvoButtonStyle.Primary, MirvoButtonStyle.Ghost, MirvoButtonStyle.Warn]
                Row {
                    id: pressedRow
                    required property int modelData
                    spacing: 8
                    MirvoButton { variant: pressedRow.modelData; text: "Pressed"; down: true }
                    MirvoButton { variant: pressedRow.modelData; text: "Disabled"; enabled: false }
                }
            }
        }

        Section { text: "Toggles and segmented pickers" }
        RowLayout {
            spacing: 16
            MirvoToggle { isOn: true; accessibilityLabel: "On" }
            MirvoToggle { isOn: false; accessibilityLabel: "Off" }
            MirvoToggle { isOn: true; enabled: false; accessibilityLabel: "On, disabled" }
            MirvoToggle { isOn: false; enabled: false; accessibilityLabel: "Off, disabled" }
            Segmented {
                Layout.leftMargin: 16
                options: ["Day", "Week", "Month", "Quarter", "All"]
                selection: "Month"
            }
        }
        RowLayout {
            spacing: 16
            Segmented {
                size: Segmented.Lg
                options: ["Light", "Dark", "System"]
                selection: "System"
            }
            Segmented {
                options: ["No", "Selection"]
                selection: "Other"
            }
            Segmented {
                options: ["Alone"]
                selection: "Alone"
            }
        }

        Section { text: "Setting rows and estimates" }
        Card {
            Layout.fillWidth: true
            topPadding: 0
            bottomPadding: 0
            ColumnLayout {
                spacing: 0
                SettingRow {
                    label: "Launch at login"
                    hint: "Start Mirvo when you sign in."
                    MirvoToggle { isOn: true; accessibilityLabel: "Launch at login" }
                }
                SettingRow {
                    label: "Electricity price"
                    hint: "Used to estimate what the work costs you. A long hint wraps at 540 pixels and the row grows with it, while the rule under it stays one pixel high."
                    ElectricityRateField { ratePerKWh: 0.162 }
                }
                SettingRow {
                    label: "Cost display"
                    hint: "Shown on the overview."
                    Segmented { options: ["Day", "Month"]; selection: "Day" }
                }
            }
        }
        RowLayout {
            spacing: 16
            EstValue { text: "$12.40"; color: Theme.earningText }
            EstValue { text: "3.2 h"; color: Theme.fg1; font: MirvoFont.sans(15, Font.Medium) }
            DemoDataChip {}
        }
        EstNote {}
    }
}
