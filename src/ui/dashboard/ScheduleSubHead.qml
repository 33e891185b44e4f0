import QtQuick
import Mirvo

// A small heading inside the schedule page's cards: a title over an optional hint.
Column {
    id: root

    property string title
    property string hint

    spacing: 3

    Text {
        width: root.width
        text: root.title
        textFormat: Text.PlainText
        font: MirvoFont.serif(13, Font.Medium)
        color: Theme.fg1
        wrapMode: Text.Wrap
    }
    Text {
        width: root.width
        visible: root.hint.length > 0
        text: root.hint
        textFormat: Text.PlainText
        font: MirvoFont.sans(12)
        color: Theme.fg3
        wrapMode: Text.Wrap
    }
}
