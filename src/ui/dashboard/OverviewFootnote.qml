import QtQuick
import QtQuick.Layouts
import Mirvo

// The page's last word: the figures are estimates, how payouts are made, and the hold.
Rectangle {
    id: root

    property string text

    implicitHeight: row.implicitHeight + 20
    radius: 4
    color: Theme.bg2

    RowLayout {
        id: row
        x: 14
        y: 10
        width: root.width - 28
        spacing: 8
        Text {
            Layout.alignment: Qt.AlignTop
            text: "~"
            textFormat: Text.PlainText
            font: MirvoFont.mono(12, Font.Medium)
            color: Theme.fg3
        }
        Text {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: root.text
            textFormat: Text.PlainText
            font: MirvoFont.sans(11)
            color: Theme.fg4
            wrapMode: Text.Wrap
        }
    }
}
