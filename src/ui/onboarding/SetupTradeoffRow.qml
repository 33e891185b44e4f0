import QtQuick
import QtQuick.Layouts
import Mirvo

// One row of the deal: an icon tile, then the title over its body. Read as one element.
Item {
    id: root

    property string icon
    property string title
    property string body

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 32

    Accessible.role: Accessible.StaticText
    Accessible.name: root.title + ". " + root.body

    RowLayout {
        id: row
        x: 18
        y: 16
        width: root.width - 36
        spacing: 16

        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 32
            implicitHeight: 32
            radius: 8
            color: Theme.accentBg
            Accessible.ignored: true

            IconSlot {
                anchors.centerIn: parent
                name: root.icon
                size: 14
                color: Theme.accentStrong
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4

            MirvoText {
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                size: 13.5
                weight: Font.DemiBold
                color: Theme.fg1
                wrapMode: Text.Wrap
            }
            MirvoText {
                id: body
                Layout.fillWidth: true
                Layout.maximumWidth: 560
                text: root.body
                textFormat: Text.PlainText
                size: 12.5
                lineHeight: Math.ceil(body.fontHeight) + 2
                color: Theme.fg2
                wrapMode: Text.Wrap
            }
        }
    }
}
