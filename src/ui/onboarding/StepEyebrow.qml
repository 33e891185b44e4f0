import QtQuick
import Mirvo

// The small step label above a setup page's title: `label` in any case, drawn in upper case.
Text {
    id: root
    property string label
    text: root.label.toUpperCase()
    textFormat: Text.PlainText
    font: MirvoFont.sans(11, Font.DemiBold, 1)
    color: Theme.fg3
}
