import QtQuick
import QtQuick.Layouts
import Mirvo

// Launch at login, tray and taskbar, appearance, automatic updates and keeping the computer awake.
Card {
    id: root

    required property SettingsPageModel page

    ColumnLayout {
        spacing: 0

        CardTitle {
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: qsTr("App")
        }
        CardSub {
            Layout.fillWidth: true
            text: root.page.appCardSub
        }
        SettingRow {
            label: qsTr("Launch at login")
            hint: root.page.launchAtLoginHint

            MirvoToggle {
                objectName: "launchAtLoginToggle"
                isOn: root.page.launchAtLogin
                enabled: root.page.launchAtLoginAvailable
                accessibilityLabel: qsTr("Launch at login")
                onIsOnEdited: on => root.page.setLaunchAtLogin(on)
            }
        }
        Text {
            objectName: "launchAtLoginMessage"
            Layout.fillWidth: true
            Layout.topMargin: 10
            visible: root.page.launchAtLoginStatusMessage.length > 0
            text: root.page.launchAtLoginStatusMessage
            textFormat: Text.PlainText
            font: MirvoFont.sans(12)
            color: Theme.fg3
            wrapMode: Text.Wrap
        }
        SettingRow {
            label: qsTr("Show in tray")
            hint: root.page.trayHint

            MirvoToggle {
                objectName: "showInMenuBarToggle"
                isOn: root.page.showInMenuBar
                accessibilityLabel: qsTr("Show in tray")
                onIsOnEdited: on => root.page.setShowInMenuBar(on)
            }
        }
        SettingRow {
            label: qsTr("Show in taskbar")
            hint: root.page.taskbarHint

            MirvoToggle {
                objectName: "showInDockToggle"
                isOn: root.page.taskbarSwitchOn
                enabled: root.page.taskbarSwitchEnabled
                accessibilityLabel: qsTr("Show in taskbar")
                onIsOnEdited: on => root.page.setShowInDock(on)
            }
        }
        SettingRow {
            label: qsTr("Appearance")
            hint: qsTr("Override system appearance. Auto follows the system.")

            Segmented {
                objectName: "appearanceSegmented"
                options: ["Auto", "Light", "Dark"]
                selection: root.page.appearanceSelection
                selectedBackground: Theme.accentFill
                selectedForeground: Theme.fgInv
                unselectedForeground: Theme.fg3
                onSelectionEdited: title => root.page.setAppearanceSelection(title)
            }
        }
        SettingRow {
            label: qsTr("Automatic updates")
            hint: qsTr("On by default for fresh installs. Mirvo can check for and download releases in the background; turn this off to make updates manual.")

            MirvoToggle {
                objectName: "autoUpdatesToggle"
                isOn: root.page.autoUpdates
                accessibilityLabel: qsTr("Automatic updates")
                onIsOnEdited: on => root.page.setAutoUpdates(on)
            }
        }
        SettingRow {
            label: qsTr("Keep my computer awake for Mirvo while plugged in")
            hint: qsTr("While Mirvo is open and this computer is on external power, prevent idle system sleep so work is not suspended. Uses a little power when idle. Does not block lid close or Sleep from the system menu. Off by default.")

            MirvoToggle {
                objectName: "keepAwakeToggle"
                isOn: root.page.keepAwakeWhilePluggedIn
                accessibilityLabel: qsTr("Keep my computer awake for Mirvo while plugged in")
                onIsOnEdited: on => root.page.setKeepAwakeWhilePluggedIn(on)
            }
        }
    }
}
