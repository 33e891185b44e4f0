import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The payouts the coordinator reports, in its order, with the export of the same list.
Card {
    id: root
    objectName: "payoutHistoryCard"

    required property PayoutsPage payouts

    component HeaderLabel: Text {
        property int columnWidth
        Layout.preferredWidth: columnWidth
        textFormat: Text.PlainText
        font: MirvoFont.sans(10, Font.Medium, 0.8)
        color: Theme.fg3
    }
    component Cell: Text {
        property int columnWidth
        Layout.preferredWidth: columnWidth
        textFormat: Text.PlainText
        font: MirvoFont.mono(12, Font.Medium)
        color: Theme.fg1
        maximumLineCount: 1
        elide: Text.ElideRight
    }

    ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 2
                // The texts take the row's free width, so the button stands at the card's trailing edge.
                CardTitle { Layout.fillWidth: true; text: "Payout history" }
                CardSub { Layout.fillWidth: true; text: "Completed Friday payouts from the coordinator." }
            }
            MirvoButton {
                objectName: "exportHistory"
                visible: root.payouts.exportAvailable
                Layout.alignment: Qt.AlignTop
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                iconName: "download"
                text: "Export history"
                enabled: root.payouts.exportEnabled
                ToolTip.text: root.payouts.exportHelp
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: root.payouts.exportHistory()
            }
        }
        Text {
            objectName: "exportError"
            visible: root.payouts.exportError.length > 0
            text: root.payouts.exportError
            textFormat: Text.PlainText
            font: MirvoFont.sans(11)
            color: Theme.errorColor
        }

        Rectangle {
            objectName: "historyEmpty"
            visible: root.payouts.historyRows.length === 0
            Layout.fillWidth: true
            implicitHeight: emptyText.implicitHeight + 36
            color: Theme.bg1
            radius: 4
            border.width: 1
            border.color: Theme.rule1
            Text {
                id: emptyText
                x: 10
                y: 18
                text: "No payout history yet."
                textFormat: Text.PlainText
                font: MirvoFont.sans(12)
                color: Theme.fg3
            }
        }

        ColumnLayout {
            objectName: "historyTable"
            visible: root.payouts.historyRows.length > 0
            Layout.fillWidth: true
            spacing: 0

            Item {
                Layout.fillWidth: true
                implicitHeight: header.implicitHeight + 16
                RowLayout {
                    id: header
                    x: 10
                    y: 8
                    width: parent.width - 20
                    HeaderLabel { text: "DATE"; columnWidth: 120 }
                    HeaderLabel { text: "METHOD"; columnWidth: 120 }
                    HeaderLabel { text: "REFERENCE"; columnWidth: 150 }
                    HeaderLabel { text: "SETTLED"; columnWidth: 120 }
                    HeaderLabel { text: "AMOUNT"; columnWidth: 90; horizontalAlignment: Text.AlignRight }
                    Item { Layout.fillWidth: true }
                    Item { Layout.preferredWidth: 90 }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.rule2 }
            }
            Repeater {
                model: root.payouts.historyRows
                Item {
                    id: historyRow
                    required property var modelData
                    Layout.fillWidth: true
                    implicitHeight: cells.implicitHeight + 20
                    RowLayout {
                        id: cells
                        x: 10
                        y: 10
                        width: parent.width - 20
                        Cell { text: historyRow.modelData.date; columnWidth: 120 }
                        Cell { text: historyRow.modelData.method; columnWidth: 120; font: MirvoFont.sans(12) }
                        Cell { text: historyRow.modelData.reference; columnWidth: 150; color: Theme.fg3 }
                        Cell { text: historyRow.modelData.settled; columnWidth: 120; color: Theme.fg3 }
                        Cell { text: historyRow.modelData.amount; columnWidth: 90; horizontalAlignment: Text.AlignRight }
                        Item { Layout.fillWidth: true }
                        Item {
                            Layout.preferredWidth: 90
                            implicitHeight: pill.implicitHeight
                            Pill {
                                id: pill
                                anchors.right: parent.right
                                label: historyRow.modelData.status
                                style: historyRow.modelData.pillStyle
                            }
                        }
                    }
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.rule1 }
                }
            }
        }
    }
}
