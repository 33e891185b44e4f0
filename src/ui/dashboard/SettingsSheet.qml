import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// A modal sheet over the dashboard window, sized by its one content item, in the frame a desktop sheet
// has: rounded corners, a hairline edge and a soft shadow below, so it stands off the dimmed page in
// either appearance. The frame is drawn in the background (no layer effects); the content leaves the
// surface to it.
Popup {
    id: root

    default property alias content: root.contentItem

    readonly property int cornerRadius: 10
    // The shadow: rounded rectangles one pixel apart, each a little fainter, lowered by `shadowOffset`.
    readonly property int shadowSpread: 18
    readonly property int shadowOffset: 8
    readonly property real shadowPeak: Theme.dark ? 0.6 : 0.22
    readonly property real shadowStep: 1 - Math.pow(1 - shadowPeak, 1 / shadowSpread)

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    background: Item {
        objectName: "sheetFrame"

        Repeater {
            model: root.shadowSpread
            Rectangle {
                required property int index
                readonly property int grow: root.shadowSpread - index
                x: -grow
                y: -grow + root.shadowOffset
                width: parent.width + 2 * grow
                height: parent.height + 2 * grow
                radius: root.cornerRadius + grow
                color: Qt.rgba(0, 0, 0, root.shadowStep)
            }
        }
        // The outer line: where the shadow is faint (dark on dark) it still draws the edge.
        Rectangle {
            x: -1
            y: -1
            width: parent.width + 2
            height: parent.height + 2
            radius: root.cornerRadius + 1
            color: Theme.dark ? Qt.rgba(0, 0, 0, 0.7) : Qt.rgba(0, 0, 0, 0.12)
        }
        Rectangle {
            anchors.fill: parent
            radius: root.cornerRadius
            color: Theme.bg1
            border.width: 1
            border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.16) : Theme.rule2
        }
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.25)
    }
}
