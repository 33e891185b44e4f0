import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// One model of the table: the row, its inline detail while open, and a divider.
Column {
    id: root

    required property var row
    required property ModelsPageModel page
    property bool full: true

    Rectangle {
        id: rowBox
        objectName: "modelRow_" + root.row.id
        width: root.width
        implicitHeight: cells.implicitHeight + 20
        radius: 2
        color: root.row.expanded ? Theme.bg2 : "transparent"
        opacity: root.row.unsupported ? 0.6 : 1

        TapHandler { onTapped: root.page.toggleDetail(root.row.id) }

        Row {
            id: cells
            x: 8
            y: 10
            width: parent.width - 16

            Item {
                width: 28
                height: 8
                anchors.verticalCenter: parent.verticalCenter
                StatusDot {
                    anchors.centerIn: parent
                    style: root.row.dotStyle
                    size: 8
                    opacity: root.row.unsupported ? 0.5 : 1
                }
            }
            Column {
                // At least 220 in the full table.
                width: Math.max(root.full ? 220 : 0, cells.width - 28 - 90 - (root.full ? 80 + 100 + 96 + 16 + 130 : 0))
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                Row {
                    spacing: 8
                    width: parent.width
                    Text {
                        text: root.row.name
                        font: MirvoFont.sans(13, Font.Medium)
                        color: Theme.fg1
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        implicitWidth: fnTag.implicitWidth + 12
                        implicitHeight: fnTag.implicitHeight + 4
                        anchors.verticalCenter: parent.verticalCenter
                        radius: height / 2
                        color: Theme.bg3
                        Text {
                            id: fnTag
                            anchors.centerIn: parent
                            text: root.row.functionTag
                            font: MirvoFont.sans(10, Font.Medium)
                            color: Theme.fg3
                        }
                    }
                    Rectangle {
                        visible: root.row.unsupported
                        implicitWidth: unavailable.implicitWidth + 12
                        implicitHeight: unavailable.implicitHeight + 4
                        anchors.verticalCenter: parent.verticalCenter
                        radius: height / 2
                        color: Qt.alpha(Theme.warnColor, 0.12)
                        border.width: 1
                        border.color: Qt.alpha(Theme.warnColor, 0.45)
                        Text {
                            id: unavailable
                            anchors.centerIn: parent
                            text: "Unavailable"
                            font: MirvoFont.sans(10, Font.Medium)
                            color: Theme.warnColor
                        }
                    }
                }
                MirvoText {
                    visible: !root.full
                    width: parent.width
                    text: root.row.compactSummary
                    family: MirvoFont.Mono
                    size: 10.5
                    weight: Font.Medium
                    color: Theme.fg4
                    elide: Text.ElideRight
                    ToolTip.text: root.page.estimateNote
                    ToolTip.visible: compactHover.hovered
                    ToolTip.delay: 600
                    HoverHandler { id: compactHover }
                }
                ModelStatusTag { row: root.row }
            }
            Text {
                visible: root.full
                width: 80
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: root.row.sizeText
                font: MirvoFont.mono(12, Font.Medium)
                color: Theme.fg2
            }
            Text {
                visible: root.full
                width: 100
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: root.row.estimateText
                font: MirvoFont.mono(12, Font.Medium)
                color: Theme.fg1
                ToolTip.text: root.page.estimateNote
                ToolTip.visible: estimateHover.hovered
                ToolTip.delay: 600
                HoverHandler { id: estimateHover }
            }
            Text {
                visible: root.full
                width: 96
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: root.row.earnedText
                font: MirvoFont.mono(12, Font.Medium)
                color: root.row.earnedPositive ? Theme.fg1 : Theme.fg4
                elide: Text.ElideMiddle
            }
            Item { visible: root.full; width: 16; height: 1 }
            Text {
                visible: root.full
                width: 130
                anchors.verticalCenter: parent.verticalCenter
                text: root.row.lastServed
                font: MirvoFont.mono(12, Font.Medium)
                color: Theme.fg4
                elide: Text.ElideRight
            }
            Item {
                width: 90
                height: Math.max(trailingText.implicitHeight, toggle.implicitHeight, installButton.implicitHeight)
                anchors.verticalCenter: parent.verticalCenter

                Text {
                    id: trailingText
                    visible: root.row.trailing === "dash" || root.row.trailing === "queued"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.row.trailing === "dash" ? "—" : "Queued"
                    font: MirvoFont.sans(11, root.row.trailing === "dash" ? Font.Normal : Font.Medium)
                    color: root.row.trailing === "dash" ? Theme.fg4 : Theme.fg3
                }
                MirvoToggle {
                    id: toggle
                    objectName: "serveToggle_" + root.row.id
                    visible: root.row.trailing === "toggle"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    isOn: root.row.allow
                    opacity: root.row.toggleEnabled ? 1 : 0.5
                    accessibilityLabel: "Allow " + root.row.name
                    onIsOnEdited: root.page.toggleBlock(root.row.id)
                }
                // A switch that cannot change takes its clicks and does nothing with them.
                MouseArea {
                    anchors.fill: toggle
                    visible: toggle.visible && !root.row.toggleEnabled
                }
                MirvoButton {
                    id: installButton
                    objectName: "installButton_" + root.row.id
                    visible: root.row.trailing === "install" || root.row.trailing === "retry"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.row.trailing === "retry" ? "Retry" : "Install"
                    iconName: "download"
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    onClicked: root.page.install(root.row.id)
                }
            }
        }
    }

    // Fades in and out over the row's 0.16 s.
    ModelInlineDetail {
        objectName: "inlineDetail_" + root.row.id
        visible: opacity > 0
        opacity: root.row.expanded ? 1 : 0
        Behavior on opacity {
            enabled: !Theme.snapshotAnimationsDisabled
            NumberAnimation { duration: 160; easing.type: Easing.InOutQuad }
        }
        width: root.width
        row: root.row
        page: root.page
    }

    Rectangle {
        width: root.width
        height: 1
        color: Theme.rule1
        opacity: 0.6
    }
}
