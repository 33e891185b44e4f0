import QtQuick
import QtQuick.Layouts
import Mirvo

// The done step's claim → transcribe → paid walkthrough. It draws the controller's phase and starts
// the controller each time it comes on screen (a second start changes nothing).
ColumnLayout {
    id: root

    required property QtObject controller

    spacing: 20
    Component.onCompleted: root.controller.start()

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8

        RowLayout {
            spacing: 8
            DemoBadge { Layout.alignment: Qt.AlignVCenter }
            Text {
                Layout.alignment: Qt.AlignVCenter
                text: "How earning works"
                textFormat: Text.PlainText
                font: MirvoFont.serif(28, Font.DemiBold)
                color: Theme.fg1
            }
        }
        Text {
            Layout.fillWidth: true
            text: "A short walkthrough of claim → transcribe → paid. This is a demonstration only."
            textFormat: Text.PlainText
            font: MirvoFont.sans(14)
            color: Theme.fg3
            wrapMode: Text.Wrap
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: root.controller.railAccessibilityLabel

        Repeater {
            model: root.controller.railTitles
            RowLayout {
                id: pill
                required property string modelData
                required property int index
                readonly property bool current: index === root.controller.phase
                spacing: 8

                Rectangle {
                    implicitWidth: pillRow.implicitWidth + 20
                    implicitHeight: pillRow.implicitHeight + 12
                    radius: 2
                    color: pill.current ? Theme.accentBg : Theme.bg2

                    Row {
                        id: pillRow
                        anchors.centerIn: parent
                        spacing: 6
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            height: 8
                            radius: 4
                            color: pill.index <= root.controller.phase ? Theme.accentFill : Theme.rule2
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: pill.modelData
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(12, pill.current ? Font.DemiBold : Font.Normal)
                            color: pill.current ? Theme.fg1 : Theme.fg3
                        }
                    }
                }
                IconSlot {
                    Layout.alignment: Qt.AlignVCenter
                    visible: pill.index < 2
                    name: "arrowRight"
                    size: 9
                    implicitWidth: 9
                    implicitHeight: 9
                    color: Theme.fg4
                }
            }
        }
        Item { Layout.fillWidth: true }
        DemoBadge { Layout.alignment: Qt.AlignVCenter }
    }

    Rectangle {
        id: card
        Layout.fillWidth: true
        Layout.maximumWidth: 640
        implicitHeight: cardColumn.implicitHeight + 36
        radius: 4
        color: Theme.bg2
        border.width: 1
        border.color: Theme.rule1
        clip: true

        ColumnLayout {
            id: cardColumn
            x: 18
            y: 18
            width: card.width - 36
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: 44
                    implicitHeight: 44
                    radius: 22
                    color: Theme.accentBg
                    Accessible.ignored: true
                    IconSlot {
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        name: root.controller.iconName
                        size: 18
                        color: Theme.accentStrong
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 6
                    Text {
                        Layout.fillWidth: true
                        text: root.controller.cardTitle
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(16, Font.DemiBold)
                        color: Theme.fg1
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.controller.body
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(13)
                        color: Theme.fg3
                        wrapMode: Text.Wrap
                    }
                }
            }
            Hairline {}
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: [
                        { label: "Job", value: "DEMO job · sample-transcribe-001" },
                        { label: "Audio", value: "Sample clip (not customer audio)" },
                        { label: "Outcome", value: root.controller.outcomeLabel }
                    ]
                    RowLayout {
                        id: detail
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 12
                        Accessible.role: Accessible.StaticText
                        Accessible.name: detail.modelData.label + ", " + detail.modelData.value
                        MirvoText {
                            Layout.preferredWidth: 64
                            Layout.alignment: Qt.AlignBaseline
                            text: detail.modelData.label.toUpperCase()
                            textFormat: Text.PlainText
                            size: 10.5
                            weight: Font.DemiBold
                            tracking: 0.7
                            color: Theme.fg4
                        }
                        Text {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignBaseline
                            text: detail.modelData.value
                            textFormat: Text.PlainText
                            font: MirvoFont.mono(12, Font.Medium)
                            color: Theme.fg1
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }

    Text {
        Layout.fillWidth: true
        Layout.maximumWidth: 640
        text: "DEMO only — no real work was claimed, no customer audio was used, and no payment was earned."
        textFormat: Text.PlainText
        font: MirvoFont.sans(12, Font.Medium)
        color: Theme.warnColor
        wrapMode: Text.Wrap
    }
}
