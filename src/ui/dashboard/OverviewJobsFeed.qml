import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The shards in work under the usage rows: a rule, the title with the counts, and one row per
// shard; from three rows on, at most 60 high and scrolling.
ColumnLayout {
    id: root

    // [{id, label, detail, progress, eta}]
    property var jobs: []
    property string jobsToday
    property string title
    readonly property bool scrolls: jobs.length >= 3

    spacing: 12

    Hairline {
        Layout.topMargin: 2
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            objectName: "activeShardsTitle"
            text: root.title
            textFormat: Text.PlainText
            font: MirvoFont.sans(10, Font.DemiBold, 0.6)
            color: Theme.fg4
        }
        Text {
            objectName: "activeJobCount"
            text: root.jobs.length
            textFormat: Text.PlainText
            font: MirvoFont.mono(10, Font.Medium)
            color: Theme.fg4
        }
        Item {
            Layout.fillWidth: true
        }
        Text {
            objectName: "jobsToday"
            text: root.jobsToday
            textFormat: Text.PlainText
            font: MirvoFont.sans(10, Font.Medium)
            color: Theme.fg3
        }
    }
    ScrollView {
        id: scroller
        objectName: "jobRows"
        Layout.fillWidth: true
        Layout.preferredHeight: root.scrolls ? Math.min(60, rows.implicitHeight) : rows.implicitHeight
        contentWidth: availableWidth
        ScrollBar.vertical.policy: root.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: rows
            // The bar overlays the rows: keep them clear of it, at least 6 wide.
            width: scroller.availableWidth - (root.scrolls ? Math.max(6, scroller.ScrollBar.vertical.width) : 0)
            spacing: 10

            Repeater {
                model: root.jobs
                ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 4

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            text: modelData.label
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(11, Font.DemiBold)
                            color: Theme.fg2
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.detail
                            textFormat: Text.PlainText
                            font: MirvoFont.mono(11, Font.Medium)
                            color: Theme.fg4
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "jobEta"
                            Layout.leftMargin: 6
                            visible: modelData.eta.length > 0
                            text: modelData.eta
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(11)
                            color: Theme.fg4
                        }
                    }
                    OverviewTrackBar {
                        Layout.fillWidth: true
                        fraction: modelData.progress
                    }
                }
            }
        }
    }
}
