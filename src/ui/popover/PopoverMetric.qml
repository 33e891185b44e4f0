import QtQuick
import QtQuick.Layouts
import Mirvo

// A small capital label over a figure, right-aligned; hidden while the figure is empty.
ColumnLayout {
    id: root

    property string label
    property string value
    property color valueColor: Theme.fg1

    visible: value.length > 0
    spacing: 3

    Text {
        Layout.alignment: Qt.AlignRight
        text: root.label
        textFormat: Text.PlainText
        font: MirvoFont.sans(10, Font.DemiBold, 0.8)
        color: Theme.fg4
        maximumLineCount: 1
    }
    Text {
        Layout.alignment: Qt.AlignRight
        Layout.maximumWidth: 118
        text: root.value
        textFormat: Text.PlainText
        font: MirvoFont.mono(13, Font.Medium)
        color: root.valueColor
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.floor(13 * 0.85)
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
