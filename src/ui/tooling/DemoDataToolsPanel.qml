import QtQuick
import QtQuick.Layouts
import Mirvo

// What the demo-data tools' popover holds: the test notifications, the first-launch reset and the setup
// replay, over a DemoDataToolsController. 320 wide; texts wrap to it.
Item {
    id: root

    required property QtObject tools

    component SectionTitle: Text {
        textFormat: Text.PlainText
        font: MirvoFont.sans(11, Font.DemiBold)
        color: Theme.fg2
    }
    component Note: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font: MirvoFont.sans(11)
        color: Theme.fg3
        wrapMode: Text.Wrap
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.bg3
    }

    implicitWidth: 320
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: root.width
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Text {
                text: qsTr("Demo-mode dev tools")
                textFormat: Text.PlainText
                font: MirvoFont.sans(13, Font.DemiBold)
                color: Theme.fg1
            }
            Note {
                text: qsTr("Visible only in demo mode. These controls exercise the real code paths with sample data — the production build never sees them.")
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            SectionTitle { text: qsTr("Test notifications") }

            Repeater {
                model: root.tools.notifications

                RowLayout {
                    id: notification
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 8

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 2

                        Text {
                            Layout.fillWidth: true
                            text: notification.modelData.name
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(12, Font.Medium)
                            color: Theme.fg1
                        }
                        Note {
                            text: notification.modelData.description
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }
                    MirvoButton {
                        objectName: "fire" + notification.index
                        Layout.alignment: Qt.AlignTop
                        Layout.leftMargin: 8
                        text: notification.modelData.buttonLabel
                        variant: MirvoButtonStyle.Ghost
                        size: MirvoButtonStyle.Sm
                        onClicked: root.tools.fire(notification.index)
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4

                Item { Layout.fillWidth: true }
                MirvoButton {
                    objectName: "fireAll"
                    text: qsTr("Fire all (sequential)")
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    onClicked: root.tools.fireAll()
                }
            }
        }

        Divider {}

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            SectionTitle { text: qsTr("First-launch state") }
            Note {
                text: qsTr("Clears keyring, onboarding marker, model cache, first-run prefs, and preview state so the next launch replays the fresh-computer flow. Demo-mode setting is preserved.")
            }
            RowLayout {
                Layout.fillWidth: true

                Item { Layout.fillWidth: true }
                MirvoButton {
                    objectName: "resetButton"
                    text: root.tools.resetButtonTitle
                    enabled: !root.tools.resetInFlight
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    onClicked: root.tools.resetConfirmVisible = true
                }
            }
        }

        Divider {}

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            SectionTitle { text: qsTr("Onboarding replay") }
            Note {
                text: qsTr("Opens a fresh onboarding window with mock network calls. Toggle \"Simulate failure\" inside the window to test the error path. No real credentials are written.")
            }
            RowLayout {
                spacing: 8

                Text {
                    Layout.alignment: Qt.AlignVCenter
                    text: qsTr("Start at")
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(12)
                    color: Theme.fg2
                }
                MirvoPicker {
                    objectName: "replayStartStep"
                    small: true
                    model: root.tools.replaySteps
                    textRole: "title"
                    valueRole: "step"
                    value: root.tools.replayStartStep
                    onValueEdited: step => root.tools.replayStartStep = step
                }
            }
            RowLayout {
                Layout.fillWidth: true

                Item { Layout.fillWidth: true }
                MirvoButton {
                    objectName: "replayButton"
                    text: qsTr("Replay onboarding")
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    onClicked: root.tools.replayOnboarding()
                }
            }
        }
    }
}
