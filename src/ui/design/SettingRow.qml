import QtQuick
import QtQuick.Layouts
import Mirvo

// One option of a settings list: label and hint on the left, the control (this item's child) on the
// right, a rule under it unless the list's own divider follows.
Item {
    id: root

    property string label
    property string hint
    property bool showsRule: true
    default property alias trailing: row.data

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + 14 + 14
    Layout.fillWidth: true

    RowLayout {
        id: row
        x: 0
        y: 14
        width: root.width
        spacing: 8

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                Layout.fillWidth: true
                text: root.label
                textFormat: Text.PlainText
                font: MirvoFont.sans(13, Font.Medium)
                color: Theme.fg1
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                Layout.maximumWidth: 540
                text: root.hint
                textFormat: Text.PlainText
                font: MirvoFont.sans(12)
                color: Theme.fg3
                wrapMode: Text.Wrap
            }
        }
    }

    Hairline {
        visible: root.showsRule
        anchors.bottom: parent.bottom
        width: root.width
    }
}
