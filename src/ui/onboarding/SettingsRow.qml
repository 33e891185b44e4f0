import QtQuick
import QtQuick.Layouts
import Mirvo

// One row of a settings card: label and optional sublabel, and the row's control (its child) at the
// trailing edge, vertically centred. An indented hairline runs along its top.
Item {
    id: root

    property string label
    property string sublabel
    default property alias trailing: trailingSlot.data

    Layout.fillWidth: true
    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 24

    Rectangle {
        x: 16
        width: root.width - 16
        height: 1
        color: Theme.rule1
    }
    RowLayout {
        id: row
        x: 16
        y: 12
        width: root.width - 32
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            Text {
                Layout.fillWidth: true
                text: root.label
                textFormat: Text.PlainText
                font: MirvoFont.sans(13, Font.Medium)
                color: Theme.fg1
                wrapMode: Text.Wrap
            }
            MirvoText {
                Layout.fillWidth: true
                visible: root.sublabel.length > 0
                text: root.sublabel
                textFormat: Text.PlainText
                size: 11.5
                color: Theme.fg3
                wrapMode: Text.Wrap
            }
        }
        Item {
            id: trailingSlot
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
