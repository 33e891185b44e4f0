import QtQuick
import QtQuick.Layouts
import Mirvo

// Setup's schedule step: the allowed hours of the week, painted on the grid or set by a preset. The
// setup model holds the grid; nothing is saved before setup finishes.
ColumnLayout {
    id: root

    required property QtObject host

    spacing: 16

    SetupScheduleModel {
        id: schedule
        viewModel: root.host.model
    }

    StepEyebrow { label: root.host.pageEyebrow }
    StepHeadline { text: root.host.pageHeadline }
    StepLead { text: root.host.pageLead }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: 2
            Text {
                text: "Allowed hours"
                textFormat: Text.PlainText
                font: MirvoFont.sans(13, Font.Medium)
                color: Theme.fg1
            }
            Text {
                objectName: "hoursLine"
                text: schedule.grid.hoursLine
                textFormat: Text.PlainText
                font: MirvoFont.mono(11, Font.Medium)
                color: Theme.fg3
            }
        }
        Item { Layout.fillWidth: true }
        Row {
            Layout.alignment: Qt.AlignVCenter
            spacing: 6
            Repeater {
                model: schedule.grid.presetTitles
                MirvoButton {
                    required property string modelData
                    required property int index
                    objectName: "schedulePreset_" + index
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    font: MirvoFont.sans(11, Font.Medium)
                    text: modelData
                    onClicked: schedule.grid.applyPreset(index)
                }
            }
        }
    }

    LowAllowedHoursWarning {
        Layout.fillWidth: true
        visible: schedule.grid.warningText.length > 0
        text: schedule.grid.warningText
    }

    Item {
        Layout.fillWidth: true
        implicitHeight: gridCard.height

        Rectangle {
            id: gridCard
            anchors.horizontalCenter: parent.horizontalCenter
            width: paintGrid.width + 28
            height: paintGrid.height + 28
            color: Theme.bg1
            radius: 4
            border.width: 1
            border.color: Theme.rule1
            clip: true

            ScheduleGridView {
                id: paintGrid
                objectName: "activeHoursGrid"
                x: 14
                y: 14
                painter: schedule.grid
            }
        }
    }

    GroupCaption {
        text: "Times are local to your computer. Click or drag cells to choose allowed hours."
    }
}
