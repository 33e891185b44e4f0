import QtQuick
import QtQuick.Layouts
import Mirvo

// The sidebar's notice of an update on offer, with its version and progress in words; no action.
Item {
    id: root

    required property string detail

    implicitHeight: row.implicitHeight + 12

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 8

        // A 5 px dot in a 1.5 px halo.
        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: Theme.accentBg
            Rectangle {
                anchors.centerIn: parent
                width: 5
                height: 5
                radius: 2.5
                color: Theme.accentFill
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Text {
                text: "Update available"
                textFormat: Text.PlainText
                font: MirvoFont.sans(12, Font.Medium)
                color: Theme.fg1
            }
            Text {
                objectName: "updateDetail"
                Layout.fillWidth: true
                text: root.detail
                textFormat: Text.PlainText
                font: MirvoFont.sans(11)
                color: Theme.fg3
                wrapMode: Text.Wrap
            }
        }
    }
}
