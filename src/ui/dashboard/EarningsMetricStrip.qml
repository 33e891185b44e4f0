import QtQuick
import QtQuick.Layouts
import Mirvo

// This week's, this month's and the lifetime earnings, and the current pace.
Card {
    id: root

    required property EarningsPageModel page

    component Rule: Rectangle {
        Layout.fillHeight: true
        Layout.minimumHeight: 72
        implicitWidth: 1
        color: Theme.rule1
    }
    component Cell: ColumnLayout {
        property alias label: title.text
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumHeight: 72
        Layout.alignment: Qt.AlignTop
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        spacing: 8
        CardTitle { id: title; Layout.fillWidth: true }
    }
    // Shrinks to 0.75 of its size to fit the cell; past that it ends in "…" rather than run into the next
    // cell.
    component Figure: FitText {
        Layout.fillWidth: true
        Layout.preferredWidth: naturalWidth
        Layout.maximumWidth: naturalWidth
        font: MirvoFont.mono(28, Font.Medium)
        minimumScale: 0.75
        color: Theme.fg1
    }

    RowLayout {
        spacing: 0

        Cell {
            label: "This week"
            Figure { objectName: "weekFigure"; text: root.page.weekText }
            Item { Layout.fillHeight: true }
        }
        Rule {}
        Cell {
            label: "This month"
            Figure { objectName: "monthFigure"; text: root.page.monthText }
            Item { Layout.fillHeight: true }
        }
        Rule {}
        Cell {
            label: "Lifetime"
            Figure { objectName: "lifetimeFigure"; text: root.page.lifetimeText }
            Item { Layout.fillHeight: true }
        }
        Rule {}
        Cell {
            label: "Current pace"
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Figure {
                    objectName: "paceFigure"
                    text: root.page.paceText
                    color: root.page.hasPace ? Theme.fg1 : Theme.fg3
                }
                Text {
                    visible: root.page.hasPace
                    Layout.alignment: Qt.AlignBaseline
                    text: "/hr"
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(13)
                    color: Theme.fg4
                }
                Item { Layout.fillWidth: true }
            }
            FitText {
                objectName: "paceMonth"
                Layout.fillWidth: true
                text: root.page.paceMonthText
                font: MirvoFont.mono(12, Font.Medium)
                minimumScale: 0.8
                color: Theme.fg3
            }
            Item { Layout.fillHeight: true }
        }
    }
}
