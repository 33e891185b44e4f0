import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// One sidebar row: its icon in a 14 px frame and its title; the whole row takes the click.
AbstractButton {
    id: root

    required property string title
    required property string iconName
    property bool isActive: false
    property real iconSize: 14

    leftPadding: 10
    rightPadding: 10
    topPadding: 7
    bottomPadding: 7

    background: Rectangle {
        color: root.isActive ? Theme.bgInv : "transparent"
        radius: 2
    }
    contentItem: RowLayout {
        spacing: 10

        Item {
            implicitWidth: 14
            implicitHeight: 14
            IconSlot {
                anchors.centerIn: parent
                name: root.iconName
                size: root.iconSize
                color: root.isActive ? Qt.alpha(Theme.fgInv, 0.9) : Theme.fg3
            }
        }
        Text {
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            font: MirvoFont.sans(13)
            color: root.isActive ? Theme.fgInv : Theme.fg2
            elide: Text.ElideRight
        }
    }
}
