import QtQuick
import QtQuick.Layouts
import Mirvo

// A labelled figure over its track bar; the label keeps its own case ("Computer CPU").
ColumnLayout {
    id: root

    property string label
    property string value
    property real fraction: 0

    spacing: 5

    RowLayout {
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: root.label
            textFormat: Text.PlainText
            font: MirvoFont.sans(11, Font.DemiBold, 0.4)
            color: Theme.fg3
            elide: Text.ElideRight
        }
        Text {
            text: root.value
            textFormat: Text.PlainText
            font: MirvoFont.mono(14, Font.Medium)
            color: Theme.fg1
        }
    }
    OverviewTrackBar {
        Layout.fillWidth: true
        fraction: root.fraction
    }
}
