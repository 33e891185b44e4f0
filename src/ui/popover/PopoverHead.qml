import QtQuick
import QtQuick.Layouts
import Mirvo

// The mark, the wordmark and this computer's name.
RowLayout {
    id: root

    required property PopoverPresenter presenter

    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.topMargin: 14
    Layout.bottomMargin: 10
    spacing: 8

    LogoMark {
        size: 18
        stroke: Theme.fg1
        fill: Theme.fg1
        Layout.preferredWidth: 18
        Layout.preferredHeight: 18
    }
    Text {
        text: "Mirvo"
        textFormat: Text.PlainText
        font: MirvoFont.serif(15, Font.Medium)
        color: Theme.fg1
    }
    // The flexible space at its least width; the name takes the rest, right-aligned.
    Item {
        Layout.preferredWidth: 8
    }
    Text {
        objectName: "machineName"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        horizontalAlignment: Text.AlignRight
        text: root.presenter.machineName
        textFormat: Text.PlainText
        font: MirvoFont.mono(11, Font.Medium)
        color: Theme.fg4
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
