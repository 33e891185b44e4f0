import QtQuick
import QtQuick.Layouts
import Mirvo

// A small note under a settings card, tucked 4 up towards it and inset 4 on each side.
MirvoText {
    Layout.fillWidth: true
    Layout.maximumWidth: 620 + 8
    Layout.topMargin: -4
    leftPadding: 4
    rightPadding: 4
    textFormat: Text.PlainText
    size: 11.5
    color: Theme.fg3
    wrapMode: Text.Wrap
}
