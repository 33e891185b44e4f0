import QtQuick
import QtQuick.Layouts
import Mirvo

// The electricity cost of the work against today's gross earnings.
Card {
    id: root

    required property EarningsPageModel page

    component Figure: ColumnLayout {
        property string label
        property alias value: number.text
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        spacing: 6
        Text {
            id: caption
            Layout.fillWidth: true
            text: parent.label.toUpperCase()
            textFormat: Text.PlainText
            font: MirvoFont.sans(10, Font.DemiBold)
            color: Theme.fg4
            elide: Text.ElideRight
        }
        FitText {
            id: number
            Layout.fillWidth: true
            font: MirvoFont.mono(18, Font.Medium)
            minimumScale: 0.8
            color: Theme.fg1
        }
    }

    ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 2
                CardTitle { text: "Electricity impact" }
                CardSub {
                    Layout.fillWidth: true
                    text: root.page.impactSubtitle
                }
            }
            Text {
                objectName: "costPerHour"
                Layout.alignment: Qt.AlignTop
                text: root.page.costPerHourText
                textFormat: Text.PlainText
                font: MirvoFont.mono(18, Font.Medium)
                color: Theme.fg1
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 16

            Figure { label: "Gross today"; value: root.page.grossTodayText }
            Figure { label: "Power cost"; value: root.page.powerCostText }
            Figure { label: "Net today"; value: root.page.netTodayText }
            Figure { label: "Cost share"; value: root.page.costShareText }
        }
    }
}
