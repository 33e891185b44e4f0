import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// The panel under an open row: why it cannot serve, its description, its facts, and its actions.
Item {
    id: root

    required property var row
    required property ModelsPageModel page

    implicitHeight: panel.implicitHeight + 10

    Rectangle {
        id: panel
        width: root.width
        implicitHeight: stack.implicitHeight + 14 + 16
        radius: 4
        color: Theme.bg2
        border.width: 1
        border.color: Theme.rule1

        Column {
            id: stack
            x: 16
            y: 14
            width: parent.width - 32
            spacing: 14

            Rectangle {
                visible: root.row.unsupported
                width: parent.width
                implicitHeight: warnRow.implicitHeight + 24
                radius: 4
                color: Qt.alpha(Theme.warnColor, 0.08)
                border.width: 1
                border.color: Qt.alpha(Theme.warnColor, 0.4)
                Row {
                    id: warnRow
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 10
                    IconSlot { name: "lock"; size: 13; color: Theme.warnColor }
                    Column {
                        width: parent.width - 23
                        spacing: 2
                        Text {
                            text: "Cannot serve this model yet."
                            font: MirvoFont.sans(12, Font.DemiBold)
                            color: Theme.fg1
                        }
                        Text {
                            width: parent.width
                            text: root.row.unsupportedReason
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(12)
                            color: Theme.fg3
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            Text {
                width: parent.width
                text: root.row.desc
                font: MirvoFont.sans(13)
                color: Theme.fg2
                wrapMode: Text.Wrap
            }

            Grid {
                id: facts
                width: parent.width
                columns: 2
                columnSpacing: 20
                rowSpacing: 16
                Repeater {
                    model: root.row.facts
                    Column {
                        id: fact
                        required property var modelData
                        width: (facts.width - 20) / 2
                        spacing: 4
                        Text {
                            text: fact.modelData.title.toUpperCase()
                            font: MirvoFont.sans(10, Font.DemiBold, 0.8)
                            color: Theme.fg3
                        }
                        Text {
                            width: parent.width
                            text: fact.modelData.value
                            font: MirvoFont.mono(12, Font.Medium)
                            color: Theme.fg1
                            wrapMode: Text.Wrap
                            ToolTip.text: fact.modelData.title === "Hourly estimate" ? root.page.estimateNote : ""
                            ToolTip.visible: fact.modelData.title === "Hourly estimate" && factHover.hovered
                            ToolTip.delay: 600
                            HoverHandler { id: factHover }
                        }
                    }
                }
            }

            Hairline { width: parent.width }

            Item {
                width: parent.width
                implicitHeight: Math.max(note.implicitHeight, actions.implicitHeight) + 28

                Row {
                    id: note
                    x: 22
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, actions.x - 10 - x)
                    visible: root.row.managedNote
                    spacing: 6
                    IconSlot { anchors.verticalCenter: parent.verticalCenter; name: "sparkle"; size: 11; color: Theme.fgAccent }
                    Text {
                        width: parent.width - 17
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Mirvo is managing your models. Switch to manual mode to override."
                        font: MirvoFont.sans(11)
                        color: Theme.fg3
                        wrapMode: Text.Wrap
                    }
                }
                Row {
                    id: actions
                    x: parent.width - 22 - width
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Text {
                        visible: root.row.firstAction === "queued"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Queued for download"
                        font: MirvoFont.sans(12, Font.Medium)
                        color: Theme.fg3
                    }
                    MirvoButton {
                        objectName: "detailInstall"
                        visible: root.row.firstAction === "install" || root.row.firstAction === "retry"
                        text: root.row.installLabel
                        iconName: "download"
                        variant: MirvoButtonStyle.Primary
                        size: MirvoButtonStyle.Sm
                        onClicked: root.page.install(root.row.id)
                    }
                    MirvoButton {
                        objectName: "detailRemove"
                        visible: root.row.removeButton
                        text: root.row.removeLabel
                        iconName: "trash"
                        iconSize: 11
                        tint: Theme.errorColor
                        variant: MirvoButtonStyle.Ghost
                        size: MirvoButtonStyle.Sm
                        onClicked: root.page.remove(root.row.id)
                    }
                }
            }
        }
    }
}
