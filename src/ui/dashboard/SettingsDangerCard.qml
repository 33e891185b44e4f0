import QtQuick
import QtQuick.Layouts
import Mirvo

// Sign-out and uninstall; the page confirms each before it acts.
Card {
    id: root

    required property SettingsPageModel page
    // The content is at least 218 tall, so the row's two cards end level with room to spare.
    implicitHeight: Math.max(implicitContentHeight, 218) + topPadding + bottomPadding
    signal signOutRequested()
    signal uninstallRequested()

    ColumnLayout {
        spacing: 0

        CardTitle {
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: qsTr("Danger zone")
        }
        SettingRow {
            label: qsTr("Sign out on this computer")
            hint: qsTr("Stops Mirvo Compute work on this computer and removes local account credentials.")

            MirvoButton {
                objectName: "signOutButton"
                text: qsTr("Sign out")
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.signOutRequested()
            }
        }
        SettingRow {
            label: qsTr("Uninstall Mirvo")
            hint: qsTr("Removes Mirvo Compute from this computer, including worker identity, cached models, and local app data. Does not touch your system settings.")

            MirvoButton {
                id: uninstallButton
                objectName: "uninstallButton"
                text: qsTr("Uninstall")
                enabled: root.page.canUninstall
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.uninstallRequested()
                contentItem: Text {
                    text: uninstallButton.text
                    textFormat: Text.PlainText
                    font: uninstallButton.font
                    color: Theme.errorColor
                    opacity: uninstallButton.enabled ? 1 : 0.5
                }
            }
        }
        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 0
        }
    }
}
