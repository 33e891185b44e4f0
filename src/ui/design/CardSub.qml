import QtQuick
import Mirvo

// A card's sub-heading, shown as given.
Text {
    textFormat: Text.PlainText
    font: MirvoFont.sans(12)
    color: Theme.fg3
    wrapMode: Text.Wrap
}
