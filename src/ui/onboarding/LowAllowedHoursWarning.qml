import QtQuick
import Mirvo

// The warning card for few allowed hours: a dot and the text, on a tint of the warning colour.
Rectangle {
    id: root

    required property string text

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 18
    radius: 4
    color: Qt.alpha(Theme.warnColor, 0.10)
    border.width: 1
    border.color: Qt.alpha(Theme.warnColor, 0.35)
    clip: true

    Row {
        id: row
        x: 12
        y: 9
        width: root.width - 24
        spacing: 8

        Rectangle {
            y: 5
            width: 7
            height: 7
            radius: 3.5
            color: Theme.warnColor
        }
        Text {
            objectName: "lowAllowedHoursText"
            width: row.width - 15
            text: root.text
            textFormat: Text.PlainText
            font: MirvoFont.sans(12, Font.Medium)
            color: Theme.warnColor
            wrapMode: Text.Wrap
        }
    }
}
