import QtQuick
import QtQuick.Layouts
import Mirvo

// The tray popover's content: 360 wide, as tall as its layout.
Rectangle {
    id: root

    required property PopoverPresenter presenter

    implicitWidth: 360
    implicitHeight: content.implicitHeight
    color: Theme.bg1
    radius: 10

    ColumnLayout {
        id: content
        width: parent.width
        spacing: 0

        Text {
            Layout.margins: 16
            text: root.presenter.machineName
            textFormat: Text.PlainText
            color: Theme.fg4
        }
    }
}
