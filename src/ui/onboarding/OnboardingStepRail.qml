import QtQuick
import QtQuick.Layouts
import Mirvo

// The setup window's seven steps in a row: done steps carry a check and an accent track, the current one
// a dot, skipped ones a dash. Only items the host marks enabled take clicks, keys and focus.
RowLayout {
    id: root

    required property QtObject host

    spacing: 0

    Repeater {
        model: root.host.railItems

        Item {
            id: item

            required property var modelData
            required property int index

            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: column.implicitHeight
            activeFocusOnTab: item.modelData.isEnabled
            z: -item.index // a track segment runs under the next item's ring

            Accessible.role: item.modelData.isEnabled ? Accessible.Button : Accessible.StaticText
            Accessible.name: item.modelData.title
            Accessible.description: item.modelData.accessibilityValue
            Accessible.onPressAction: if (item.modelData.isEnabled) root.host.selectStep(item.modelData.step)

            Keys.onReturnPressed: root.host.selectStep(item.modelData.step)
            Keys.onEnterPressed: root.host.selectStep(item.modelData.step)
            Keys.onSpacePressed: root.host.selectStep(item.modelData.step)

            Column {
                id: column
                width: item.width
                spacing: 6

                Item {
                    width: item.width
                    height: 14

                    // From a quarter into this item to a quarter into the next one, and a pixel on
                    // under the next segment: at fractional widths two segments that only touch
                    // can round apart.
                    Rectangle {
                        objectName: "railTrack"
                        visible: !item.modelData.isLast
                        x: item.width * 0.25
                        y: 6.5
                        width: item.width + 1
                        height: 1
                        color: item.modelData.isDone ? Theme.accentFill : Theme.rule1
                    }
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 14
                        height: 14
                        radius: 7
                        color: Theme.bg1
                        border.width: 1.5
                        border.color: item.modelData.isActive || item.modelData.isDone ? Theme.accentFill : Theme.rule2
                    }
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: item.modelData.glyph === "check"
                        width: 14
                        height: 14
                        radius: 7
                        color: Theme.accentFill
                        IconSlot {
                            anchors.centerIn: parent
                            width: 8
                            height: 8
                            name: "check"
                            size: 8
                            color: Theme.fgInv
                        }
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        visible: item.modelData.glyph === "dot"
                        width: 6
                        height: 6
                        radius: 3
                        color: Theme.accentFill
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        visible: item.modelData.glyph === "dash"
                        width: 6
                        height: 1.5
                        color: Theme.fg4
                    }
                }
                MirvoText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: item.modelData.label
                    textFormat: Text.PlainText
                    size: 10.5
                    weight: Font.DemiBold
                    tracking: 0.5
                    color: item.modelData.isActive ? Theme.fg1 : item.modelData.isDone ? Theme.fg3 : Theme.fg4
                    opacity: item.modelData.isSkipped ? 0.4 : 1
                }
            }

            MouseArea {
                anchors.fill: parent
                enabled: item.modelData.isEnabled
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    root.host.selectStep(item.modelData.step)
                    // A click leaves no focus ring behind.
                    Qt.callLater(() => { item.focus = false })
                }
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: -2
                visible: item.activeFocus
                radius: 2
                color: "transparent"
                border.width: 1.5
                border.color: Theme.accentFill
            }
        }
    }
}
