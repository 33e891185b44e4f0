import QtQuick
import Mirvo

// What each installed model did: audio minutes and earnings, today and over seven days.
Column {
    id: root

    required property ModelsPageModel page
    readonly property var widths: [115, 100, 115, 110]

    CardTitle { text: "Throughput" }
    Item { width: 1; height: 14 }

    Item {
        width: root.width
        implicitHeight: header.implicitHeight + 16
        Row {
            id: header
            y: 8
            width: parent.width
            Text {
                width: root.width - 440
                text: "MODEL"
                font: MirvoFont.sans(10, Font.DemiBold, 0.8)
                color: Theme.fg3
            }
            Repeater {
                model: ["AUDIO TODAY", "AUDIO 7D", "EARNED TODAY", "EARNED 7D"]
                Text {
                    required property string modelData
                    required property int index
                    width: root.widths[index]
                    horizontalAlignment: Text.AlignRight
                    text: modelData
                    font: MirvoFont.mono(10, Font.DemiBold, 0.8)
                    color: Theme.fg3
                }
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.rule1
        }
    }

    Repeater {
        model: root.page.throughputRows
        Column {
            id: line
            required property var modelData
            required property int index
            width: root.width

            Item {
                width: parent.width
                implicitHeight: cells.implicitHeight + 24
                Row {
                    id: cells
                    y: 12
                    width: parent.width
                    Row {
                        width: root.width - 440
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            height: 8
                            radius: 4
                            color: dotColors.dot
                            PillPalette { id: dotColors; style: line.modelData.throughputDotStyle }
                        }
                        Column {
                            spacing: 3
                            Text {
                                text: line.modelData.name
                                font: MirvoFont.sans(13, Font.Medium)
                                color: Theme.fg1
                            }
                            Row {
                                spacing: 6
                                ModelStatusTag { row: line.modelData }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: text.length > 0
                                    text: line.modelData.partners
                                    textFormat: Text.PlainText
                                    font: MirvoFont.sans(10)
                                    color: Theme.fg4
                                }
                            }
                        }
                    }
                    Repeater {
                        model: [line.modelData.audioToday, line.modelData.audio7d, line.modelData.earnedToday, line.modelData.earned7d]
                        Text {
                            required property string modelData
                            required property int index
                            anchors.verticalCenter: parent.verticalCenter
                            width: root.widths[index]
                            horizontalAlignment: Text.AlignRight
                            text: modelData
                            font: MirvoFont.mono(12, Font.Medium)
                            color: Theme.fg2
                        }
                    }
                }
            }
            Rectangle {
                visible: line.index < root.page.throughputRows.length - 1
                width: parent.width
                height: 1
                color: Theme.rule1
                opacity: 0.6
            }
        }
    }
}
