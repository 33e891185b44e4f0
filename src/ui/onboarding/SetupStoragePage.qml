import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The storage step: the disk budget on a 5 GB slider, its hints and the free space, with a warning
// when the first model download would not fit.
ColumnLayout {
    id: root

    required property QtObject host
    readonly property QtObject model: root.host.model

    spacing: 16

    SetupPageFacts {
        id: facts
        model: root.model
    }

    StepEyebrow { label: root.host.pageEyebrow }
    StepHeadline { text: root.host.pageHeadline }
    StepLead { text: root.host.pageLead }

    LowAllowedHoursWarning {
        objectName: "lowDiskWarning"
        Layout.fillWidth: true
        visible: facts.isLowDisk
        text: facts.lowDiskWarning
        Accessible.name: facts.lowDiskWarning
    }

    Rectangle {
        objectName: "storageCard"
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 36
        radius: 4
        color: Theme.bg1
        border.width: 1
        border.color: Theme.rule1
        clip: true

        ColumnLayout {
            id: card
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.alignment: Qt.AlignBaseline
                    text: "Maximum Mirvo storage"
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(13, Font.Medium)
                    color: Theme.fg1
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "budgetValue"
                    Layout.alignment: Qt.AlignBaseline
                    text: facts.budgetText
                    textFormat: Text.PlainText
                    font: MirvoFont.mono(18, Font.Medium)
                    color: Theme.fg1
                    Accessible.ignored: true
                }
            }

            Slider {
                id: slider
                objectName: "budgetSlider"
                Layout.fillWidth: true
                from: 5
                to: root.model.diskBudgetSliderMax
                stepSize: 5
                snapMode: Slider.SnapAlways
                value: root.model.diskBudgetGB
                onMoved: root.model.updateDiskBudget(value)
                Accessible.name: "Maximum Mirvo storage"
                // The value ("20 GB") first, then the hint.
                Accessible.description: facts.budgetText + ". " + facts.minimumHint

                background: Item {
                    x: slider.leftPadding
                    y: slider.topPadding + slider.availableHeight / 2 - 2
                    implicitWidth: 200
                    implicitHeight: 4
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
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    implicitWidth: 18
                    implicitHeight: 18
                    radius: 9
                    color: Theme.bg1
                    border.width: 1
                    border.color: slider.pressed ? Theme.accentFill : Theme.rule2
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    Layout.fillWidth: true
                    text: facts.minimumHint
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(12)
                    color: Theme.fg3
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: facts.defaultHint
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(12)
                    color: Theme.fg3
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "freeSpaceLine"
                    Layout.fillWidth: true
                    text: facts.freeSpaceText
                    textFormat: Text.PlainText
                    font: MirvoFont.mono(11, Font.Medium)
                    color: facts.isLowDisk ? Theme.warnColor : Theme.fg3
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
