import QtQuick
import QtQuick.Layouts
import Mirvo

// This week's work, earnings, coverage and quiet time, with a tip; its placeholder while the first
// load runs, and a notice with "Retry" when it failed.
Card {
    id: root

    required property DashboardContext context

    readonly property WeeklySummaryCardModel card: WeeklySummaryCardModel {
        context: root.context
    }

    ColumnLayout {
        spacing: root.card.state === "unavailable" ? 10 : 12
        Accessible.role: Accessible.Grouping
        Accessible.name: root.card.accessibilityLabel

        CardTitle {
            objectName: "weeklyTitle"
            text: root.card.title
        }

        // Loading.
        ShimmerShape {
            visible: root.card.state === "loading"
            Layout.fillWidth: true
            Layout.maximumWidth: 160
            Layout.preferredHeight: 14
            radius: 3
        }
        ShimmerShape {
            visible: root.card.state === "loading"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            radius: 4
        }

        // Failed.
        Text {
            visible: root.card.state === "unavailable"
            Layout.fillWidth: true
            text: "Couldn\u2019t load this week\u2019s summary. Try again in a moment."
            textFormat: Text.PlainText
            font: MirvoFont.sans(12)
            color: Theme.fg2
            wrapMode: Text.Wrap
        }
        MirvoButton {
            objectName: "weeklyRetry"
            visible: root.card.state === "unavailable"
            variant: MirvoButtonStyle.Ghost
            size: MirvoButtonStyle.Sm
            font: MirvoFont.sans(12, Font.Medium)
            text: "Retry"
            onClicked: root.card.retry()
        }

        // The summary. The two figures share the row: each as wide as the row allows, its content at
        // the leading edge (a text that does not fill would hold its column to the text's width).
        RowLayout {
            visible: root.card.state !== "loading" && root.card.state !== "unavailable"
            Layout.fillWidth: true
            spacing: 20
            Repeater {
                model: [{ label: "Worked", value: root.card.worked }, { label: "Earned", value: root.card.earned }]
                ColumnLayout {
                    required property var modelData
                    objectName: "weeklyFigure"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    spacing: 4
                    Text {
                        Layout.fillWidth: true
                        text: modelData.label.toUpperCase()
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(10, Font.DemiBold, 0.5)
                        color: Theme.fg4
                    }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.value
                        textFormat: Text.PlainText
                        font: MirvoFont.mono(18, Font.Medium)
                        color: Theme.fg1
                    }
                }
            }
        }
        Repeater {
            model: root.card.state === "loading" || root.card.state === "unavailable" ? []
                   : [{ text: root.card.coverage, muted: true }, { text: root.card.quietTime, muted: false },
                      { text: root.card.tip, muted: false }]
            Text {
                required property var modelData
                Layout.fillWidth: true
                text: modelData.text
                textFormat: Text.PlainText
                font: MirvoFont.sans(12)
                color: modelData.muted ? Theme.fg3 : Theme.fg2
                wrapMode: Text.Wrap
            }
        }
    }
}
