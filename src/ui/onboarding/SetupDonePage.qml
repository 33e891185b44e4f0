import QtQuick
import QtQuick.Layouts
import Mirvo

// The done step: the completion message, a short tour of where Mirvo lives, the payout prompt and a
// summary of the choices. It saves nothing; its one button finishes setup through the model.
ColumnLayout {
    id: root

    required property QtObject host
    readonly property QtObject model: root.host.model

    spacing: 20

    SetupPageFacts {
        id: facts
        model: root.model
        trayAvailable: root.host.trayAvailable
    }

    // A bordered card at most 640 wide, centred.
    component PanelCard: Rectangle {
        default property alias content: panelColumn.data
        Layout.fillWidth: true
        Layout.maximumWidth: 640
        Layout.alignment: Qt.AlignHCenter
        implicitHeight: panelColumn.implicitHeight
        radius: 4
        color: Theme.bg1
        border.width: 1
        border.color: Theme.rule1
        clip: true
        ColumnLayout {
            id: panelColumn
            width: parent.width
            spacing: 0
        }
    }
    component InsetHairline: Hairline {
        Layout.leftMargin: 18
        Layout.rightMargin: 18
    }
    component IconDisc: Rectangle {
        property alias iconName: discIcon.name
        implicitWidth: 44
        implicitHeight: 44
        radius: 22
        color: Theme.accentBg
        Accessible.ignored: true
        IconSlot {
            id: discIcon
            anchors.centerIn: parent
            size: 18
            color: Theme.accentStrong
        }
    }
    component TourRow: RowLayout {
        id: tourRow
        property string title
        property string body
        default property alias leading: leadingSlot.data
        Layout.fillWidth: true
        Layout.leftMargin: 18
        Layout.rightMargin: 18
        Layout.topMargin: 14
        Layout.bottomMargin: 14
        spacing: 16
        Item {
            id: leadingSlot
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: tourRow.title
                textFormat: Text.PlainText
                font: MirvoFont.sans(14, Font.DemiBold)
                color: Theme.fg1
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: tourRow.body
                textFormat: Text.PlainText
                font: MirvoFont.sans(12)
                color: Theme.fg3
                wrapMode: Text.Wrap
            }
        }
    }

    // Completion message.
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 12

        Item {
            objectName: "checkmark"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 88
            implicitHeight: 88
            Accessible.ignored: true

            Rectangle {
                id: ring
                anchors.centerIn: parent
                width: 88
                height: 88
                radius: 44
                color: "transparent"
                border.width: 1
                border.color: Theme.earningBorder
                opacity: 0.85
                ParallelAnimation {
                    running: !Theme.snapshotAnimationsDisabled && root.visible
                    loops: Animation.Infinite
                    NumberAnimation { target: ring; property: "scale"; from: 1; to: 1.5; duration: 2400; easing.type: Easing.OutCubic }
                    NumberAnimation { target: ring; property: "opacity"; from: 0.85; to: 0; duration: 2400; easing.type: Easing.OutCubic }
                }
            }
            Rectangle {
                anchors.centerIn: parent
                width: 78
                height: 78
                radius: 39
                color: Theme.okBg
            }
            IconSlot {
                anchors.centerIn: parent
                name: "check"
                size: 34
                color: Theme.okColor
            }
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "You're all set."
            textFormat: Text.PlainText
            font: MirvoFont.serif(42, Font.DemiBold)
            color: Theme.fg1
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "completionBody"
            Layout.fillWidth: true
            Layout.maximumWidth: 620
            Layout.alignment: Qt.AlignHCenter
            horizontalAlignment: Text.AlignHCenter
            text: facts.completionBody
            textFormat: Text.PlainText
            font: MirvoFont.sans(16)
            color: Theme.fg3
            wrapMode: Text.Wrap
        }
    }

    // First-run tour.
    PanelCard {
        objectName: "tourPanel"
        visible: !root.model.isDemoReplay
        color: Theme.bg2

        TourRow {
            objectName: "surfaceRow"
            title: facts.tourTitle
            body: facts.tourBody

            // A tray item or a taskbar tile in miniature.
            Rectangle {
                visible: facts.livesInTray
                width: trayPreview.implicitWidth + 20
                height: trayPreview.implicitHeight + 16
                radius: 2
                color: Theme.bg1
                border.width: 1
                border.color: Theme.rule1
                Accessible.ignored: true
                Row {
                    id: trayPreview
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        // The demo clock's time, as a Linux panel shows it.
                        text: "15:24"
                        font: MirvoFont.mono(10, Font.Medium)
                        color: Theme.fg3
                    }
                    Item {
                        width: 22
                        height: 22
                        LogoMark { anchors.fill: parent; size: 22; stroke: Theme.fg1; fill: Theme.fg1 }
                        Rectangle {
                            x: 22 - 7 + 1
                            y: 22 - 7 + 1
                            width: 7
                            height: 7
                            radius: 3.5
                            color: Theme.earningDot
                            border.width: 1.5
                            border.color: Theme.bg2
                        }
                    }
                }
            }
            Column {
                visible: !facts.livesInTray
                leftPadding: 8
                rightPadding: 8
                topPadding: 6
                bottomPadding: 6
                spacing: 3
                Accessible.ignored: true
                Rectangle {
                    width: 40
                    height: 40
                    radius: 8
                    color: Theme.bg1
                    border.width: 1
                    border.color: Theme.rule1
                    LogoMark { anchors.centerIn: parent; width: 22; height: 22; size: 22; stroke: Theme.fg1; fill: Theme.fg1 }
                }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 4
                    height: 4
                    radius: 2
                    color: Theme.earningDot
                }
            }
        }
        InsetHairline {}
        TourRow {
            title: "Earnings show what this computer made"
            body: facts.earningsTourBody
            IconDisc { iconName: "coin" }
        }
        InsetHairline {}
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            spacing: 8
            // The title alone: a 3 px dot before it read as a stray character.
            Text {
                text: "Status dot colors"
                textFormat: Text.PlainText
                font: MirvoFont.sans(14, Font.DemiBold)
                color: Theme.fg1
            }
            Text {
                objectName: "statusDotsBody"
                Layout.fillWidth: true
                text: facts.statusDotsBody
                textFormat: Text.PlainText
                font: MirvoFont.sans(12)
                color: Theme.fg3
                wrapMode: Text.Wrap
            }
            GridLayout {
                Layout.fillWidth: true
                columns: 2
                columnSpacing: 10
                rowSpacing: 8
                Repeater {
                    model: facts.statusLegend
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.alignment: Qt.AlignTop
                        spacing: 8
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.title + ": " + modelData.description
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 4
                            implicitWidth: 8
                            implicitHeight: 8
                            radius: 4
                            color: ({ earning: Theme.earningDot, idle: Theme.statusIdleDot,
                                      updating: Theme.statusUpdatingDot, unplugged: Theme.statusUnpluggedDot,
                                      notNow: Theme.statusNotNowDot, needsYou: Theme.statusNeedsYouDot })[modelData.bucket]
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Text {
                                Layout.fillWidth: true
                                text: modelData.title
                                textFormat: Text.PlainText
                                font: MirvoFont.sans(12, Font.Medium)
                                color: Theme.fg1
                            }
                            Text {
                                Layout.fillWidth: true
                                text: modelData.description
                                textFormat: Text.PlainText
                                font: MirvoFont.sans(11)
                                color: Theme.fg3
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
        }
        InsetHairline {}
        TourRow {
            title: "Dashboard opens to Overview"
            body: facts.dashboardTourBody

            // A dashboard window in miniature.
            Rectangle {
                width: 164
                height: 72
                radius: 4
                color: "transparent"
                border.width: 1
                border.color: Theme.rule1
                clip: true
                Accessible.ignored: true
                Row {
                    x: 1
                    y: 1
                    Rectangle {
                        width: 33
                        height: 70
                        color: Theme.bg3
                        Column {
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 12
                            spacing: 7
                            Repeater {
                                model: 3
                                delegate: Rectangle {
                                    required property int index
                                    width: 8
                                    height: 8
                                    radius: 4
                                    color: index === 0 ? Theme.accentFill : Theme.rule2
                                }
                            }
                        }
                    }
                    Rectangle {
                        width: 129
                        height: 70
                        color: Theme.bg1
                        Column {
                            x: 10
                            y: 10
                            spacing: 8
                            Rectangle { width: 72; height: 8; radius: 4; color: Qt.alpha(Theme.fg1, 0.16) }
                            Rectangle { width: 96; height: 16; radius: 4; color: Qt.alpha(Theme.okColor, 0.28) }
                            Row {
                                spacing: 8
                                Rectangle { width: 50; height: 18; radius: 4; color: Qt.alpha(Theme.accentFill, 0.18) }
                                Rectangle { width: 50; height: 18; radius: 4; color: Qt.alpha(Theme.rule2, 0.75) }
                            }
                        }
                    }
                }
            }
        }
    }

    // Payout prompt.
    PanelCard {
        objectName: "payoutPanel"
        visible: !root.model.isDemoReplay

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 16
            IconDisc { iconName: "chart" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    Layout.fillWidth: true
                    text: "Set up payout method"
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(14, Font.DemiBold)
                    color: Theme.fg1
                }
                Text {
                    Layout.fillWidth: true
                    text: "Add PayPal or Venmo in Settings now so Friday payouts have a destination before your first balance clears."
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(12)
                    color: Theme.fg3
                    wrapMode: Text.Wrap
                }
            }
            MirvoButton {
                objectName: "payoutButton"
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Regular
                text: "Set up payout method"
                onClicked: root.model.finish("settings", true)
            }
        }
    }

    // Summary: two rows of two cells, with a cross of rules between them.
    PanelCard {
        objectName: "summaryGrid"

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 0
            rowSpacing: 0
            Repeater {
                model: facts.summaryCells
                delegate: Item {
                    id: cell
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: cellColumn.implicitHeight + 28
                    ColumnLayout {
                        id: cellColumn
                        x: 18
                        y: 14
                        width: cell.width - 36
                        spacing: 6
                        MirvoText {
                            text: cell.modelData.label.toUpperCase()
                            textFormat: Text.PlainText
                            size: 10.5
                            weight: Font.DemiBold
                            tracking: 0.7
                            color: Theme.fg3
                        }
                        Text {
                            objectName: "summaryValue" + cell.index
                            Layout.fillWidth: true
                            text: cell.modelData.value
                            textFormat: Text.PlainText
                            font: MirvoFont.mono(13, Font.Medium)
                            color: Theme.fg1
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                    Rectangle {
                        visible: cell.index % 2 === 0
                        anchors.right: parent.right
                        width: 1
                        height: parent.height
                        color: Theme.rule1
                    }
                    Rectangle {
                        visible: cell.index < 2
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: Theme.rule1
                    }
                }
            }
        }
    }

    Item { Layout.minimumHeight: 0 }
}
