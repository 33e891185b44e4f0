import QtQuick
import Mirvo

// An estimated figure: a tilde in fg3 before the value, both in the given font.
Row {
    id: root

    property string text
    property color color: Theme.fg1
    property font font: MirvoFont.mono(13, Font.Medium)

    spacing: 1

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("~")
        font: root.font
        color: Theme.fg3
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.color
    }
}
