import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// The storage hero: models used against the budget, the whole disk's bar and legend, the budget
// slider and the volume's capacity.
Rectangle {
    id: root

    required property ModelsPageModel page
    readonly property var storage: page.storage

    implicitHeight: stack.implicitHeight + 40
    color: Theme.bg2
    radius: 8
    border.width: 1
    border.color: Theme.rule1

    component Figure: Column {
        id: fig
        property string figure
        property string caption
        // The widest the number may be; past it, it shrinks to 70 % of its size.
        property real numberRoom: Number.POSITIVE_INFINITY
        readonly property real naturalNumberWidth: number.naturalWidth
        readonly property real numberWidth: number.width
        readonly property real unitWidth: unit.width + 4
        spacing: 0
        Row {
            spacing: 4
            FitText {
                id: number
                width: Math.max(0, Math.min(naturalWidth, fig.numberRoom))
                text: fig.figure
                font: MirvoFont.mono(40, Font.Medium)
                minimumScale: 0.7
                color: Theme.fg1
            }
            Text {
                id: unit
                anchors.baseline: number.baseline
                text: "GB"
                font: MirvoFont.sans(18)
                color: Theme.fg3
            }
        }
        Text {
            text: fig.caption
            font: MirvoFont.sans(11)
            color: Theme.fg3
        }
    }

    component LegendItem: Row {
        property color swatch
        property bool hatched: false
        property string label
        property string value
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            visible: !parent.hatched
            width: 10
            height: 10
            radius: 2
            color: parent.swatch
        }
        HatchedRectangle {
            anchors.verticalCenter: parent.verticalCenter
            visible: parent.hatched
            width: 10
            height: 10
            baseColor: Theme.bg3
            stripeColor: Qt.alpha(Theme.fg4, 0.4)
            stripeWidth: 2
            gapWidth: 3
            cornerRadius: 2
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.RichText
            text: parent.label + " · <font face=\"" + MirvoFont.mono(11).family + "\">" + parent.value + "</font>"
            font: MirvoFont.sans(11)
            color: Theme.fg3
        }
    }

    Column {
        id: stack
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 12

        CardTitle { text: "Mirvo storage" }

        Row {
            id: figures
            spacing: 10
            // The room the two numbers share: the budget keeps up to half, the used figure takes the rest.
            readonly property real numberRoom: stack.width - 2 * spacing - slash.width - used.unitWidth - budget.unitWidth
            Figure {
                id: used
                objectName: "heroUsed"
                figure: root.storage.usedFigure
                caption: "used"
                numberRoom: figures.numberRoom - Math.min(budget.naturalNumberWidth, figures.numberRoom / 2)
            }
            Text {
                id: slash
                y: 4
                text: "/"
                font: MirvoFont.mono(28)
                color: Theme.fg4
            }
            Figure {
                id: budget
                objectName: "heroBudget"
                figure: root.storage.budgetFigure
                caption: "max Mirvo storage"
                numberRoom: figures.numberRoom - used.numberWidth
            }
        }

        // The whole disk: system and files, models, reserved headroom, unused.
        Item {
            id: bar
            objectName: "fullDiskBar"
            width: parent.width
            height: 12
            Accessible.role: Accessible.Indicator
            Accessible.name: "Full machine disk storage"
            Accessible.description: root.storage.accessibilityValue
            ToolTip.text: root.storage.hoverText
            ToolTip.visible: barHover.hovered
            ToolTip.delay: 600
            HoverHandler { id: barHover }

            Rectangle {
                anchors.fill: parent
                radius: 3
                color: Theme.bg3
                clip: true
                Row {
                    anchors.fill: parent
                    Repeater {
                        model: 3
                        Rectangle {
                            required property int index
                            height: bar.height
                            width: Math.max(0, root.storage.fractions[index] * bar.width)
                            color: [Theme.rule2, Theme.accentFill, Theme.accentBorder][index]
                        }
                    }
                    HatchedRectangle {
                        height: bar.height
                        width: Math.max(0, root.storage.fractions[3] * bar.width)
                        baseColor: Theme.bg3
                        stripeColor: Qt.alpha(Theme.fg4, 0.4)
                        stripeWidth: 2
                        gapWidth: 3
                        cornerRadius: 0
                    }
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 3
                color: "transparent"
                border.width: 0.5
                border.color: Theme.rule1
            }
        }

        FlowRow {
            width: parent.width
            spacing: 10
            LegendItem { swatch: Theme.rule2; label: "Other (non-Mirvo) used"; value: root.storage.legend[0] }
            LegendItem { swatch: Theme.accentFill; label: "Mirvo used"; value: root.storage.legend[1] }
            LegendItem { swatch: Theme.accentBorder; label: "Reserved headroom"; value: root.storage.legend[2] }
            LegendItem { hatched: true; label: "Unused"; value: root.storage.legend[3] }
        }

        // The maximum-storage control.
        Column {
            width: parent.width
            spacing: 8

            Item {
                width: parent.width
                implicitHeight: limitTitle.implicitHeight
                Text {
                    id: limitTitle
                    text: "MAX MIRVO STORAGE"
                    font: MirvoFont.sans(11, Font.DemiBold, 0.88)
                    color: Theme.fg3
                }
                MirvoText {
                    anchors.right: parent.right
                    anchors.baseline: limitTitle.baseline
                    text: root.storage.limitText
                    family: MirvoFont.Mono
                    size: 10.5
                    weight: Font.Medium
                    tracking: 0.4
                    color: Theme.fg3
                }
            }

            Row {
                width: parent.width
                spacing: 16

                Item {
                    width: parent.width - 70 - 16
                    height: 18
                    anchors.verticalCenter: parent.verticalCenter

                    Slider {
                        id: slider
                        objectName: "budgetSlider"
                        visible: !root.page.screenshotMode
                        anchors.fill: parent
                        from: 5
                        to: root.storage.sliderMax
                        stepSize: 5
                        snapMode: Slider.SnapAlways
                        live: true
                        value: root.storage.budget
                        padding: 0
                        onMoved: root.page.setDiskBudget(value)
                        Accessible.name: "Maximum Mirvo storage"
                        // The value ("40 GB") first, then the hint.
                        Accessible.description: root.storage.sliderValueText + ". " + root.storage.sliderHint

                        background: Item {
                            x: slider.leftPadding
                            width: slider.availableWidth
                            height: slider.height
                            Rectangle {
                                x: 9
                                y: (parent.height - 5) / 2
                                width: parent.width - 18
                                height: 5
                                radius: 2
                                color: Theme.bg3
                                Rectangle {
                                    width: slider.visualPosition * parent.width
                                    height: 5
                                    radius: 2
                                    color: Theme.accentFill
                                }
                            }
                        }
                        handle: Rectangle {
                            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                            y: (slider.height - height) / 2
                            width: 18
                            height: 18
                            radius: 9
                            color: Theme.bg1
                            border.width: 0.5
                            border.color: Theme.rule1
                        }
                    }

                    // The still slider of screenshots: drawn at the budget, never moved.
                    Item {
                        id: still
                        visible: root.page.screenshotMode
                        anchors.fill: parent
                        readonly property real trackWidth: Math.max(width - 18, 1)
                        readonly property real span: Math.max(root.storage.sliderMax - 5, 1)
                        readonly property real fraction: (root.storage.budget - 5) / span
                        readonly property real fillWidth: Math.min(fraction <= 0 ? 0 : fraction > 1 ? trackWidth : fraction * trackWidth, trackWidth)
                        Accessible.name: "Maximum Mirvo storage"
                        // The value ("40 GB") first, then the hint.
                        Accessible.description: root.storage.sliderValueText + ". " + root.storage.sliderHint

                        Rectangle {
                            x: 9
                            y: (parent.height - 5) / 2
                            width: still.trackWidth
                            height: 5
                            radius: 2
                            color: Theme.bg3
                            Rectangle {
                                width: still.fillWidth
                                height: 5
                                radius: 2
                                color: Theme.accentFill
                            }
                        }
                        Rectangle {
                            x: still.fillWidth
                            width: 18
                            height: 18
                            radius: 9
                            color: Theme.bg1
                            border.width: 0.5
                            border.color: Theme.rule1
                        }
                    }
                }
                Text {
                    width: 70
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignRight
                    text: root.storage.budgetText
                    font: MirvoFont.mono(13, Font.Medium)
                    color: Theme.fg1
                }
            }

            Text {
                objectName: "capacityText"
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.RichText
                readonly property string mono: "<font face=\"" + MirvoFont.mono(12).family + "\">"
                text: "Your computer has " + mono + root.storage.volumeTotalFigure + "</font> GB total · " + mono
                      + root.storage.volumeFreeFigure
                      + "</font> GB free right now. Mirvo can never claim space the system or your files already use."
                font: MirvoFont.sans(12)
                color: Theme.fg3
            }
        }
        // One free-space figure on the page: the sentence above (the legend's "Unused" is what is left
        // past the headroom).
    }
}
