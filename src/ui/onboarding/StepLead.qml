import QtQuick
import QtQuick.Layouts
import Mirvo

// The lead paragraph under a setup page's title: at most 620 wide, leading-aligned, never cut off.
Text {
    Layout.fillWidth: true
    Layout.maximumWidth: 620
    textFormat: Text.PlainText
    font.family: MirvoFont.serif(15).family
    font.pixelSize: 15
    font.italic: true
    color: Theme.fg2
    wrapMode: Text.Wrap
}
