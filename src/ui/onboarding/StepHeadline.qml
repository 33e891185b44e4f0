import QtQuick
import QtQuick.Layouts
import Mirvo

// A setup page's title: wraps at the page's width, never cut off.
Text {
    Layout.fillWidth: true
    textFormat: Text.PlainText
    font: MirvoFont.serif(32, Font.DemiBold)
    color: Theme.fg1
    wrapMode: Text.Wrap
}
