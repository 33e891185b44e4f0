import QtQuick
import QtQuick.Layouts
import Mirvo

// Which computer this is as Mirvo sees it, the update check and the copy actions.
Card {
    id: root

    required property SettingsPageModel page
    // The content is at least 218 tall, so the row's two cards end level with room to spare.
    implicitHeight: Math.max(implicitContentHeight, 218) + topPadding + bottomPadding

    component IdentityLine: RowLayout {
        property string label
        property string value
        spacing: 8

        Text {
            text: parent.label
            textFormat: Text.PlainText
            font: MirvoFont.sans(12)
            color: Theme.fg3
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            text: parent.value
            textFormat: Text.PlainText
            font: MirvoFont.mono(12, Font.Medium)
            color: Theme.fg1
            elide: Text.ElideLeft
        }
    }

    ColumnLayout {
        spacing: 12

        CardTitle {
            Layout.fillWidth: true
            Layout.bottomMargin: -10
            text: qsTr("Mirvo Compute on this computer")
        }
        Text {
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            text: qsTr("Computer name and system user are shown on this computer only. They are not sent by automatic telemetry; they may appear only in a diagnostics export you start.")
            textFormat: Text.PlainText
            font: MirvoFont.sans(11)
            color: Theme.fg4
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Repeater {
                model: root.page.identityRows
                IdentityLine {
                    required property var modelData
                    Layout.fillWidth: true
                    label: modelData.label
                    value: modelData.value
                }
            }
            RowLayout {
                objectName: "appVersionRow"
                Layout.fillWidth: true
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("App version")
                Accessible.description: root.page.appVersion + ", " + root.page.buildText

                Text {
                    Layout.fillWidth: true
                    text: qsTr("App version")
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(12)
                    color: Theme.fg3
                }
                Text {
                    Layout.alignment: Qt.AlignBaseline
                    text: root.page.appVersion
                    textFormat: Text.PlainText
                    font: MirvoFont.mono(12, Font.Medium)
                    color: Theme.fg1
                }
                Text {
                    Layout.alignment: Qt.AlignBaseline
                    text: root.page.buildText
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(11)
                    color: Theme.fg4
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6

                Text {
                    Layout.fillWidth: true
                    text: qsTr("Worker ID")
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(12)
                    color: Theme.fg3
                }
                Text {
                    text: root.page.workerID
                    textFormat: Text.PlainText
                    font: MirvoFont.mono(12, Font.Medium)
                    color: Theme.fg1
                }
                IconSlot {
                    objectName: "copyWorkerID"
                    name: "copy"
                    size: 11
                    color: Theme.fg3
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Copy Worker ID")
                    TapHandler {
                        onTapped: root.page.copyWorkerID()
                    }
                }
            }
            Repeater {
                model: root.page.identityTailRows
                IdentityLine {
                    required property var modelData
                    Layout.fillWidth: true
                    label: modelData.label
                    value: modelData.value
                }
            }
        }
        Flow {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 6

            MirvoButton {
                objectName: "checkForUpdates"
                text: qsTr("Check for updates")
                iconName: "download"
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.page.checkForUpdates()
            }
            MirvoButton {
                objectName: "copyDiagnostics"
                text: qsTr("Copy diagnostics")
                iconName: "copy"
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.page.copyDiagnostics()
            }
        }
        Text {
            objectName: "updateStatusLine"
            // The last status stays written while the line fades out.
            readonly property string current: root.page.updateStatusText
            property string shown: current
            onCurrentChanged: if (current.length > 0) shown = current
            Layout.fillWidth: true
            Layout.topMargin: -2
            visible: opacity > 0
            opacity: current.length > 0 ? 1 : 0
            Behavior on opacity {
                enabled: !Theme.snapshotAnimationsDisabled
                NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
            }
            text: shown
            textFormat: Text.PlainText
            font: MirvoFont.sans(12)
            color: root.page.updateStatusTone === "error" ? Theme.errorColor
                 : root.page.updateStatusTone === "accent" ? Theme.accentStrong : Theme.fg3
            wrapMode: Text.Wrap
        }
        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 0
        }
    }
}
