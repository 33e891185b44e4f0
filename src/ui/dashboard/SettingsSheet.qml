import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// A modal sheet over the dashboard window, sized by its one content item.
Popup {
    id: root

    default property alias content: root.contentItem

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: Theme.bg1
        radius: 6
        border.width: 1
        border.color: Theme.rule2
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.25)
    }
}
