import QtQuick
import Mirvo

// The models table's column header, full or compact.
Item {
    id: root

    property bool full: true

    implicitHeight: cells.implicitHeight + 16

    component HeaderLabel: Text {
        font: MirvoFont.sans(10, Font.DemiBold, 0.8)
        color: Theme.fg3
    }
    component HeaderStack: Column {
        id: stack
        property string title
        property string sub
        spacing: 1
        HeaderLabel { anchors.right: parent.right; text: stack.title }
        Text {
            anchors.right: parent.right
            text: stack.sub
            font: MirvoFont.sans(9)
            color: Theme.fg4
        }
    }

    Row {
        id: cells
        y: 8
        width: root.width
        Item { width: 28; height: 1 }
        Item {
            // At least 220 in the full table.
            width: Math.max(root.full ? 220 : 0, root.width - 28 - 90 - (root.full ? 80 + 100 + 96 + 16 + 130 : 0))
            height: modelLabel.implicitHeight
            anchors.verticalCenter: parent.verticalCenter
            HeaderLabel { id: modelLabel; text: "MODEL" }
        }
        Item {
            visible: root.full
            width: 80
            height: 1
            anchors.verticalCenter: parent.verticalCenter
            HeaderLabel { anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter; text: "SIZE" }
        }
        Item {
            visible: root.full
            width: 100
            height: estimate.implicitHeight
            anchors.verticalCenter: parent.verticalCenter
            HeaderStack { id: estimate; anchors.right: parent.right; title: "EST. $/HR"; sub: "when serving" }
        }
        Item {
            visible: root.full
            width: 96 + 16
            height: earned.implicitHeight
            anchors.verticalCenter: parent.verticalCenter
            HeaderStack { id: earned; x: 96 - width; title: "EARNED"; sub: "last 7d" }
        }
        Item {
            visible: root.full
            width: 130
            height: 1
            anchors.verticalCenter: parent.verticalCenter
            HeaderLabel { anchors.verticalCenter: parent.verticalCenter; text: "LAST SERVED" }
        }
        Item {
            width: 90
            height: 1
            anchors.verticalCenter: parent.verticalCenter
            HeaderLabel { anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter; text: "SERVE" }
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.rule1
    }
}
