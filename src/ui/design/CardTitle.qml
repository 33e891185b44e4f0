import QtQuick
import Mirvo

// A card's heading: the caller's text in capitals, small and tracked.
Item {
    id: root

    property string text

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Text {
        id: label
        width: root.width
        text: root.text.toUpperCase()
        textFormat: Text.PlainText
        font: MirvoFont.sans(11, Font.DemiBold, 0.88)
        color: Theme.fg3
        elide: Text.ElideRight
    }
}
