import QtQuick
import QtQuick.Layouts
import Mirvo

// The live job feed: up to six one-line rows, newest on top. It seeds itself when it comes on screen
// and stops its pushes when it leaves.
Item {
    id: root

    required property JobFeedTicker feed

    implicitHeight: Math.max(156, list.implicitHeight)
    clip: true

    Component.onCompleted: if (root.feed && root.visible) root.feed.appear()
    Component.onDestruction: if (root.feed) root.feed.disappear()
    onVisibleChanged: {
        if (!root.feed)
            return;
        if (visible)
            root.feed.appear();
        else
            root.feed.disappear();
    }

    component Part: Text {
        textFormat: Text.PlainText
        font: MirvoFont.mono(11, Font.Medium)
        color: Theme.fg4
    }

    Text {
        objectName: "feedEmpty"
        visible: list.count === 0
        width: root.width
        topPadding: 16
        bottomPadding: 16
        text: "No jobs in the selected window."
        textFormat: Text.PlainText
        font: MirvoFont.sans(12)
        color: Theme.fg3
    }

    ListView {
        id: list
        objectName: "feedRows"
        width: root.width
        height: contentHeight
        implicitHeight: contentHeight
        interactive: false
        model: root.feed ? root.feed.rows : []

        add: Transition {
            enabled: !Theme.snapshotAnimationsDisabled
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 350; easing.type: Easing.OutCubic }
        }
        displaced: Transition {
            enabled: !Theme.snapshotAnimationsDisabled
            NumberAnimation { property: "y"; duration: 350; easing.type: Easing.OutCubic }
        }

        delegate: Item {
            id: row
            required property var modelData
            width: ListView.view.width
            height: 26

            RowLayout {
                anchors.fill: parent
                spacing: 8

                Part { text: row.modelData.timeLabel }
                Part { text: "·" }
                Part { text: row.modelData.jobId; color: Theme.fg2 }
                Part { text: "·" }
                Part { text: row.modelData.type; color: Theme.fg1; maximumLineCount: 1; elide: Text.ElideRight }
                Part { text: "·" }
                Part { text: row.modelData.model; color: Theme.fg3; maximumLineCount: 1; elide: Text.ElideRight }
                Part { text: "·" }
                Part { text: row.modelData.detail; maximumLineCount: 1; elide: Text.ElideRight }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                Rectangle {
                    objectName: "chip"
                    implicitWidth: chip.implicitWidth + 14
                    implicitHeight: chip.implicitHeight + 4
                    radius: height / 2
                    color: row.modelData.running
                           ? Theme.bg3
                           : Qt.rgba(Theme.earningText.r, Theme.earningText.g, Theme.earningText.b, 0.1)
                    Text {
                        id: chip
                        anchors.centerIn: parent
                        text: row.modelData.chip
                        textFormat: Text.PlainText
                        font: MirvoFont.mono(row.modelData.running ? 10 : 11, Font.Medium)
                        color: row.modelData.running ? Theme.fg3 : Theme.earningText
                    }
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.rule1
            }
        }
    }
}
