import QtQuick
import QtQuick.Layouts
import Mirvo

// The electricity price behind the net earnings, and what the work's power costs at it.
Card {
    id: root

    required property SettingsPageModel page

    component EstimatePill: ColumnLayout {
        property string label
        property string value
        spacing: 3

        Text {
            text: parent.label.toUpperCase()
            textFormat: Text.PlainText
            font: MirvoFont.sans(10, Font.DemiBold)
            color: Theme.fg4
        }
        Text {
            text: parent.value
            textFormat: Text.PlainText
            font: MirvoFont.mono(12, Font.Medium)
            color: Theme.fg1
        }
    }

    ColumnLayout {
        spacing: 0

        CardTitle {
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: qsTr("Earnings")
        }
        CardSub {
            Layout.fillWidth: true
            text: qsTr("Electricity estimates stay on this computer and use Mirvo's marginal work power for net earnings display.")
        }
        SettingRow {
            label: qsTr("Electricity preset")
            hint: root.page.selectedElectricityRateDetail

            Segmented {
                objectName: "electricityPresetSegmented"
                options: root.page.electricityPresetOptions
                selection: root.page.electricityPresetSelection
                onSelectionEdited: title => root.page.setElectricityPresetSelection(title)
            }
        }
        SettingRow {
            label: qsTr("Your electricity rate")
            hint: qsTr("Enter the rate from your utility bill. Selecting a preset above updates this automatically.")

            ElectricityRateField {
                objectName: "electricityRateField"
                ratePerKWh: root.page.electricityRate
                onRatePerKWhEdited: value => root.page.setElectricityRate(value)
            }
        }
        RowLayout {
            Layout.topMargin: 12
            spacing: 16

            EstimatePill {
                label: qsTr("Work power")
                value: root.page.workPowerText
            }
            EstimatePill {
                label: qsTr("Cost while working")
                value: root.page.costWhileWorkingText
            }
            EstimatePill {
                label: qsTr("Source")
                value: qsTr("CPU/TDP estimate")
            }
        }
    }
}
