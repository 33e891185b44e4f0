import QtQuick
import Mirvo

// The small upper-case step label above a setup page's title.
Text {
    textFormat: Text.PlainText
    font: MirvoFont.sans(11, Font.DemiBold, 1)
    color: Theme.fg3
    // Given in any case, always drawn in upper case.
    font.capitalization: Font.AllUppercase
}
