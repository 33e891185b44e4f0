import QtQuick
import QtQuick.Layouts
import Mirvo

// The earnings page: totals and pace, the electricity impact, the chart over the picked range, the
// live job feed and the payouts panel; one empty card until there is anything to show.
Item {
    id: root

    required property DashboardContext context

    implicitHeight: column.implicitHeight
    // Where each section starts, for a capture that shows one.
    readonly property var sectionTops: ({ payouts: payoutsHeader.y })

    EarningsPageModel {
        id: earnings
        context: root.context
    }
    Component.onCompleted: earnings.appear()

    ColumnLayout {
        id: column
        width: root.width
        spacing: 16

        Card {
            objectName: "emptyStateCard"
            visible: earnings.showEmptyState
            Layout.fillWidth: true
            paddingPreset: Card.Comfortable
            Accessible.role: Accessible.StaticText
            Accessible.name: earnings.emptyPillLabel + ". No earnings yet. " + earnings.emptyMessage

            ColumnLayout {
                spacing: 14

                Item { Layout.preferredHeight: 14 }
                Pill {
                    Layout.alignment: Qt.AlignHCenter
                    label: earnings.emptyPillLabel
                    style: earnings.emptyPillStyle
                }
                IconSlot {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 4
                    name: "chart"
                    size: 30
                    color: Theme.fg4
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "No earnings yet"
                    textFormat: Text.PlainText
                    font: MirvoFont.serif(20, Font.Medium)
                    color: Theme.fg1
                }
                Text {
                    objectName: "emptyMessage"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 420
                    Layout.preferredWidth: Math.min(420, implicitWidth)
                    text: earnings.emptyMessage
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(13)
                    color: Theme.fg3
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Item { Layout.preferredHeight: 14 }
            }
        }

        EarningsMetricStrip {
            visible: !earnings.showEmptyState
            Layout.fillWidth: true
            page: earnings
        }

        EarningsImpactCard {
            visible: !earnings.showEmptyState
            Layout.fillWidth: true
            page: earnings
        }

        EarningsChartCard {
            visible: !earnings.showEmptyState
            Layout.fillWidth: true
            page: earnings
        }

        Card {
            objectName: "jobFeedCard"
            visible: !earnings.showEmptyState
            Layout.fillWidth: true

            ColumnLayout {
                spacing: 12

                ColumnLayout {
                    spacing: 2
                    CardTitle { text: "Live job feed" }
                    CardSub { text: "Recent jobs clearing across the network" }
                }
                EarningsJobFeed {
                    Layout.fillWidth: true
                    feed: earnings.feed
                }
                Text {
                    objectName: "lagNote"
                    visible: earnings.lagNote.length > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    text: earnings.lagNote
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(12)
                    color: Theme.warnColor
                    wrapMode: Text.Wrap
                }
            }
        }

        RowLayout {
            id: payoutsHeader
            objectName: "payoutsHeader"
            visible: !earnings.showEmptyState
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 10

            Text {
                text: "Payouts"
                textFormat: Text.PlainText
                font: MirvoFont.serif(20, Font.Medium)
                color: Theme.fg1
            }
            Hairline {}
        }

        PayoutsPanel {
            visible: !earnings.showEmptyState
            Layout.fillWidth: true
            payouts: earnings.payouts
        }
    }
}
