import QtQuick
import QtQuick.Layouts
import Mirvo

// The hero's pace: per hour, and per month below it; nothing without an hourly estimate.
ColumnLayout {
    id: root

    required property OverviewPresenter presenter

    visible: presenter.paceHourly.length > 0
    spacing: 3

    Text {
        objectName: "paceHourly"
        text: root.presenter.paceHourly
        textFormat: Text.PlainText
        font: MirvoFont.mono(19, Font.Medium)
        color: Theme.fg1
    }
    Text {
        objectName: "paceMonthly"
        visible: text.length > 0
        text: root.presenter.paceMonthly
        textFormat: Text.PlainText
        font: MirvoFont.sans(14)
        color: Theme.fg3
    }
}
