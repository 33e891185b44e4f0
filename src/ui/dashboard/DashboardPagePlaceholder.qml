import QtQuick
import Mirvo

// Holds a page's slot until its view is built.
Item {
    id: root

    required property string title

    implicitHeight: 240

    Text {
        anchors.centerIn: parent
        text: root.title
        color: Theme.fg3
        font.pixelSize: 15
    }
}
