import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// One slider of the limits card: the heading with the RECOMMENDED badge or the reset button, the
// slider with its value, and the hint.
ColumnLayout {
    id: root

    required property ScheduleSliderField field

    spacing: 6

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 16
        spacing: 4

        Text {
            text: root.field.heading
            textFormat: Text.PlainText
            font: MirvoFont.sans(11, Font.DemiBold, 0.88)
            color: Theme.fg3
        }
        Item { Layout.fillWidth: true }
        Row {
            visible: root.field.isRecommended
            spacing: 4
            IconSlot {
                anchors.verticalCenter: parent.verticalCenter
                name: "check"
                size: 10
                color: Theme.earningText
            }
            MirvoText {
                text: "RECOMMENDED"
                textFormat: Text.PlainText
                family: MirvoFont.Mono
                size: 10.5
                weight: Font.Medium
                tracking: 0.42
                color: Theme.earningText
            }
        }
        AbstractButton {
            objectName: "resetButton"
            visible: !root.field.isRecommended
            padding: 0
            contentItem: MirvoText {
                text: root.field.resetText
                textFormat: Text.PlainText
                family: MirvoFont.Mono
                size: 10.5
                weight: Font.Medium
                tracking: 0.42
                color: Theme.fg3
            }
            background: null
            onClicked: root.field.reset()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        Slider {
            id: slider
            objectName: "slider"
            Layout.fillWidth: true
            from: root.field.minimum
            to: root.field.maximum
            stepSize: 1
            snapMode: Slider.SnapAlways
            onMoved: root.field.move(value)
            // Follows the field again after the owner's drag (a reset, a change from elsewhere).
            Binding on value {
                when: !slider.pressed
                value: root.field.value
            }

            background: Rectangle {
                x: slider.leftPadding
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: slider.availableWidth
                height: 4
                radius: 2
                color: Theme.bg3
                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.accentFill
                }
            }
            handle: Rectangle {
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: 16
                height: 16
                radius: 8
                color: Theme.bg1
                border.width: 1.5
                border.color: Theme.accentFill
            }
        }
        Text {
            Layout.preferredWidth: 60
            text: root.field.valueText
            textFormat: Text.PlainText
            font: MirvoFont.mono(13, Font.Medium)
            color: Theme.fg1
            horizontalAlignment: Text.AlignRight
        }
    }

    Text {
        Layout.fillWidth: true
        text: root.field.hint
        textFormat: Text.PlainText
        font: MirvoFont.sans(12)
        color: Theme.fg3
        wrapMode: Text.Wrap
    }
}
