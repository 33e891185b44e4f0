import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// One limit of the performance step: its caption with the "RECOMMENDED" badge or the reset button, a
// whole-step slider with the value beside it, and a one-line hint. `field` is the page model's map for
// it; moves and resets go to the page model under `name`.
ColumnLayout {
    id: root

    required property QtObject page
    required property string name
    required property var field

    Layout.fillWidth: true
    Layout.topMargin: 16
    spacing: 6

    RowLayout {
        Layout.fillWidth: true

        Text {
            Layout.fillWidth: true
            text: String(root.field.label ?? "").toUpperCase()
            textFormat: Text.PlainText
            font: MirvoFont.sans(11, Font.DemiBold, 0.88)
            color: Theme.fg3
        }
        Row {
            objectName: root.name + "Recommended"
            visible: root.field.isRecommended === true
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
            objectName: root.name + "Reset"
            visible: root.field.isRecommended === false
            padding: 0
            contentItem: MirvoText {
                text: root.field.resetLabel ?? ""
                textFormat: Text.PlainText
                family: MirvoFont.Mono
                size: 10.5
                weight: Font.Medium
                tracking: 0.42
                color: Theme.fg3
            }
            background: null
            onClicked: root.page.resetField(root.name)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        Slider {
            id: slider
            objectName: root.name + "Slider"
            Layout.fillWidth: true
            from: root.field.min ?? 0
            to: root.field.max ?? 1
            stepSize: 1
            snapMode: Slider.SnapAlways
            value: root.field.value ?? 0
            onMoved: root.page.setFieldValue(root.name, value)
            padding: 0
            implicitHeight: 18

            background: Item {
                x: slider.leftPadding
                y: slider.topPadding + (slider.availableHeight - height) / 2
                width: slider.availableWidth
                height: 4

                Rectangle {
                    anchors.fill: parent
                    radius: 2
                    color: Theme.rule2
                }
                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.accentFill
                }
            }
            handle: Rectangle {
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + (slider.availableHeight - height) / 2
                width: 16
                height: 16
                radius: 8
                color: "white"
                border.width: 1
                border.color: slider.activeFocus ? Theme.accentFill : Theme.rule2
            }
        }
        Text {
            objectName: root.name + "Value"
            Layout.preferredWidth: 60
            text: root.field.valueText ?? ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignRight
            font: MirvoFont.mono(13, Font.Medium)
            color: Theme.fg1
        }
    }

    Text {
        objectName: root.name + "Hint"
        Layout.fillWidth: true
        text: root.field.hint ?? ""
        textFormat: Text.PlainText
        font: MirvoFont.sans(12)
        color: Theme.fg3
        wrapMode: Text.Wrap
    }
}
