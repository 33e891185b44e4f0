import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// "Earnings over time": the range control and the chart in the earnings' load state.
Card {
    id: root

    required property EarningsPageModel page

    component LegendItem: RowLayout {
        property alias label: text.text
        property color lineColor
        property list<real> dash
        spacing: 6
        // The line sample: 18 × 2 px dashes of the entry's pattern, centred in 8 px.
        Item {
            id: sample
            implicitWidth: 18
            implicitHeight: 8
            readonly property var segments: {
                const out = [];
                const pattern = parent.dash;
                if (pattern.length < 2)
                    return [[0, 18]];
                for (let x = 0, i = 0; x < 18; x += pattern[i % 2], ++i) {
                    if (i % 2 === 0)
                        out.push([x, Math.min(pattern[0], 18 - x)]);
                }
                return out;
            }
            Repeater {
                model: sample.segments
                Rectangle {
                    required property var modelData
                    x: modelData[0]
                    y: 3
                    width: modelData[1]
                    height: 2
                    color: sample.parent.lineColor
                }
            }
        }
        Text {
            id: text
            textFormat: Text.PlainText
            font: MirvoFont.sans(11)
            color: Theme.fg3
        }
    }

    ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 2
                CardTitle { text: "Earnings over time" }
                CardSub {
                    objectName: "chartSubtitle"
                    Layout.fillWidth: true
                    text: root.page.chartSubtitle
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 8

                BusyIndicator {
                    objectName: "chartLoading"
                    visible: root.page.showsLoadingIndicator
                    running: visible
                    implicitWidth: 14
                    implicitHeight: 14
                }
                Text {
                    visible: root.page.showsLoadingIndicator
                    text: "Loading"
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(11)
                    color: Theme.fg3
                }
                IconSlot {
                    objectName: "staleMark"
                    visible: root.page.loadState === LoadableState.Stale
                    name: "clock"
                    size: 11
                    color: Theme.warnColor
                }
                Segmented {
                    objectName: "rangeControl"
                    options: root.page.rangeOptions
                    selection: root.page.rangeSelection
                    onSelectionEdited: title => root.page.pickRange(title)
                }
            }
        }

        ColumnLayout {
            objectName: "chartBody"
            visible: root.page.loadState === LoadableState.Loaded || root.page.loadState === LoadableState.Stale
                     || root.page.loadState === LoadableState.Error
            Layout.fillWidth: true
            spacing: 8

            AreaChart {
                objectName: "earningsChart"
                Layout.fillWidth: true
                Layout.preferredHeight: 260
                points: root.page.chartPoints
                secondaryPoints: root.page.costPoints
                color: Theme.accentFill
                fill: Qt.rgba(Theme.accentFill.r, Theme.accentFill.g, Theme.accentFill.b, 0.12)
                secondaryColor: Theme.warnColor
                projectionIndex: root.page.projectionIndex
                projectionProgress: root.page.projectionProgress
                accessibilityLabel: "Earnings over time chart"
                accessibilityValue: root.page.chartAccessibilityValue
            }
            RowLayout {
                Accessible.ignored: true
                spacing: 16
                LegendItem { label: "Actual earned"; lineColor: Theme.accentFill }
                LegendItem { label: "Projected, not earned"; lineColor: Theme.accentMuted; dash: [5, 4] }
                LegendItem { label: "Electricity cost"; lineColor: Theme.warnColor; dash: [4, 3] }
                LegendItem { label: "Now"; lineColor: Theme.accentStrong; dash: [2, 3] }
                Item { Layout.fillWidth: true }
            }
            RowLayout {
                objectName: "chartError"
                visible: root.page.loadState === LoadableState.Error
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 8

                IconSlot { name: "alertTriangle"; size: 11; color: Theme.errorColor }
                Text {
                    text: "Couldn't load earnings data."
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(11)
                    color: Theme.errorColor
                }
                Item { Layout.fillWidth: true }
                MirvoButton {
                    objectName: "chartRetry"
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    text: "Retry"
                    onClicked: root.page.retry()
                }
            }
        }

        ShimmerShape {
            objectName: "chartShimmer"
            visible: root.page.loadState === LoadableState.Loading
            Layout.fillWidth: true
            Layout.preferredHeight: 260
            Accessible.name: "Loading"
        }

        ColumnLayout {
            objectName: "chartEmpty"
            visible: root.page.loadState === LoadableState.Empty
            Layout.fillWidth: true
            Layout.preferredHeight: 260
            spacing: 16
            Accessible.role: Accessible.StaticText
            Accessible.name: "No earnings history in this range"

            Item { Layout.fillHeight: true }
            IconSlot { Layout.alignment: Qt.AlignHCenter; name: "chart"; size: 28; color: Theme.fg4 }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "No earnings history in this range"
                textFormat: Text.PlainText
                font: MirvoFont.sans(13, Font.Medium)
                color: Theme.fg2
            }
            Item { Layout.fillHeight: true }
        }
    }
}
