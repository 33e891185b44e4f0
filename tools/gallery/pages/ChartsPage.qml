import QtQuick
import QtQuick.Layouts
import Mirvo
import MirvoGallery

// The charts on the gallery's sample series: thirty days of earnings with the electricity cost and
// today's projection at 0.4, processor and memory over an hour, and the disk bar's hatched free space.
Rectangle {
    id: page

    readonly property string range: "Last 30 days"

    implicitWidth: 760
    implicitHeight: column.implicitHeight + 48
    color: Theme.bg1

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: page.width - 48
        spacing: 16

        Text {
            text: "Charts"
            font: MirvoFont.serif(28, Font.Medium)
            color: Theme.fg1
        }

        Card {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 8
                CardTitle { text: "Earnings" }
                CardSub { Layout.fillWidth: true; text: DesignText.areaChartSubtitle(page.range) }
                AreaChart {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 260
                    points: GalleryData.monthEarnings
                    secondaryPoints: GalleryData.monthCost
                    color: Theme.accentFill
                    fill: Qt.rgba(Theme.accentFill.r, Theme.accentFill.g, Theme.accentFill.b, 0.12)
                    secondaryColor: Theme.warnColor
                    projectionIndex: 29
                    projectionProgress: 0.4
                    accessibilityLabel: "Earnings over time chart"
                    accessibilityValue: DesignText.areaChartAccessibilityValue(page.range, hasProjection)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 16
            Card {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                ColumnLayout {
                    spacing: 8
                    CardTitle { text: "CPU · last hour" }
                    StackedUsageChart {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 160
                        mirvo: GalleryData.cpuMirvo
                        other: GalleryData.cpuOther
                        cap: 100
                        tickFormat: AxisTickFormat.Percent
                        accessibilityLabel: "CPU usage"
                    }
                }
            }
            Card {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                ColumnLayout {
                    spacing: 8
                    CardTitle { text: "Memory · last hour" }
                    StackedUsageChart {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 160
                        mirvo: GalleryData.memoryMirvo
                        other: GalleryData.memoryOther
                        cap: 18
                        tickFormat: AxisTickFormat.Gigabytes
                        accessibilityLabel: "Memory usage"
                    }
                }
            }
        }

        Card {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 10
                CardTitle { text: "Disk" }
                Row {
                    id: bar
                    Layout.fillWidth: true
                    height: 14
                    Rectangle { width: bar.width * 0.38; height: bar.height; color: Theme.rule2 }
                    Rectangle { width: bar.width * 0.17; height: bar.height; color: Theme.accentFill }
                    Rectangle { width: bar.width * 0.08; height: bar.height; color: Theme.accentBorder }
                    HatchedRectangle {
                        width: bar.width * 0.37
                        height: bar.height
                        baseColor: Theme.bg3
                        stripeColor: Qt.rgba(Theme.fg4.r, Theme.fg4.g, Theme.fg4.b, 0.4)
                    }
                }
                Row {
                    spacing: 6
                    HatchedRectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 10
                        height: 10
                        cornerRadius: 2
                        baseColor: Theme.bg3
                        stripeColor: Qt.rgba(Theme.fg4.r, Theme.fg4.g, Theme.fg4.b, 0.4)
                    }
                    Text {
                        text: "Free space"
                        font: MirvoFont.sans(11)
                        color: Theme.fg3
                    }
                }
            }
        }
    }
}
