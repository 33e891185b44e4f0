import QtQuick
import QtQuick.Layouts
import Mirvo

// "Last updated <time>" under data kept from an earlier refresh, with a Refresh button when the owner
// can retry.
Item {
    id: root

    property date staleSince
    property bool retryable: false
    signal retry()

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + 12
    Layout.fillWidth: true

    RowLayout {
        id: row
        y: 12
        width: root.width
        spacing: 8

        IconSlot {
            name: "clock"
            size: 11
            color: Theme.signalWarn
        }
        Text {
            objectName: "lastUpdated"
            Layout.fillWidth: true
            text: DesignText.lastUpdated(root.staleSince)
            textFormat: Text.PlainText
            font: MirvoFont.sans(11)
            color: Theme.signalWarn
            elide: Text.ElideRight
        }
        MirvoButton {
            objectName: "refreshButton"
            visible: root.retryable
            variant: MirvoButtonStyle.Ghost
            size: MirvoButtonStyle.Sm
            font: MirvoFont.sans(11)
            text: qsTr("Refresh")
            onClicked: root.retry()
        }
    }
}
