import QtQuick
import QtQuick.Layouts
import Mirvo

// The note under projected figures.
Rectangle {
    id: root

    implicitWidth: row.implicitWidth + 14 + 14
    implicitHeight: row.implicitHeight + 10 + 10
    color: Theme.bg2
    radius: 4
    Layout.fillWidth: true

    RowLayout {
        id: row
        x: 14
        y: 10
        width: root.width - 28
        spacing: 8

        Text {
            text: qsTr("~")
            font: MirvoFont.mono(12, Font.Medium)
            color: Theme.fg3
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("All numbers are estimates. Actual results vary.")
            font: MirvoFont.sans(11)
            color: Theme.fg4
            wrapMode: Text.Wrap
        }
    }
}
