import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The settings page: its cards in order, the two sheets and the confirmations. Every rule and text that
// follows one lives in SettingsPageModel, made afresh with the page.
Item {
    id: root

    required property DashboardContext context

    implicitHeight: column.implicitHeight

    SettingsPageModel {
        id: page
        objectName: "settingsPageModel"
        context: root.context
        onFirstLaunchResetCompleted: resetComplete.open()
    }

    // The permission line is read again whenever the dashboard window comes forward.
    Connections {
        target: root.Window.window
        function onActiveChanged() {
            if (root.Window.window.active)
                page.refreshNotificationAuthorization();
        }
    }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 16

        SettingsAppCard {
            Layout.fillWidth: true
            page: page
        }
        SettingsNotificationsCard {
            Layout.fillWidth: true
            page: page
        }
        SettingsEarningsCard {
            Layout.fillWidth: true
            page: page
        }
        SettingsPrivacyCard {
            Layout.fillWidth: true
            page: page
        }
        SettingsHardwareCard {
            Layout.fillWidth: true
            page: page
            onDetailsRequested: hardwareSheet.open()
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 16

            SettingsAboutCard {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                page: page
            }
            SettingsDangerCard {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                page: page
                onSignOutRequested: signOutAlert.open()
                onUninstallRequested: uninstallAlert.open()
            }
        }
        SettingsDeveloperCard {
            Layout.fillWidth: true
            visible: page.developerSectionVisible
            page: page
            onResetRequested: resetConfirm.open()
        }
        SettingsDesignReviewCard {
            Layout.fillWidth: true
            visible: page.designReviewVisible
            page: page
        }
    }

    SettingsSheet {
        id: disclosureSheet
        objectName: "disclosureSheet"
        onClosed: page.closeMachineDisclosure()

        MachineDisclosureSheet {
            sections: page.machineDisclosureSections
            loadError: page.machineDisclosureError
            isLoading: page.machineDisclosureLoading
            canRetry: true
            onCloseRequested: page.closeMachineDisclosure()
            onRetryRequested: page.loadMachineDisclosure()
        }
    }

    // A screenshot of one of the two sheets opens it with the page.
    Component.onCompleted: {
        if (page.screenshotSheet === "hardware-wear")
            hardwareSheet.open();
        else if (page.screenshotSheet === "machine-disclosure")
            page.showMachineDisclosure();
    }

    Connections {
        target: page
        function onDisclosureChanged() {
            if (page.machineDisclosureShown && !disclosureSheet.visible)
                disclosureSheet.open();
            else if (!page.machineDisclosureShown && disclosureSheet.visible)
                disclosureSheet.close();
        }
    }

    SettingsSheet {
        id: hardwareSheet
        objectName: "hardwareSheet"

        HardwareWearDetailSheet {
            hasBattery: page.hasBattery
            aboveLimit: page.batteryAboveLimit
            batterySettingsAvailable: page.batterySettingsAvailable
            runConditionsText: page.runConditionsText
            onCloseRequested: hardwareSheet.close()
            onBatterySettingsRequested: page.openBatterySettings()
        }
    }

    ToolAlert {
        id: signOutAlert
        title: qsTr("Sign out on this computer?")
        message: qsTr("This stops earning on this computer and removes your credentials. You can sign back in at any time.")
        rejectText: qsTr("Cancel")
        acceptText: qsTr("Sign Out")
        destructive: true
        onAccepted: page.signOut()
    }
    ToolAlert {
        id: uninstallAlert
        title: qsTr("Uninstall Mirvo?")
        message: qsTr("This removes Mirvo and stops earning. Your existing earnings will still be paid out.")
        rejectText: qsTr("Cancel")
        acceptText: qsTr("Uninstall")
        destructive: true
        onAccepted: page.uninstall()
    }
    ToolAlert {
        id: resetConfirm
        title: qsTr("Reset to first-launch state?")
        message: qsTr("Clears keyring credential, onboarding marker, cached model weights, first-run preferences, and the dummy session. Demo-mode setting is preserved.")
        rejectText: qsTr("Cancel")
        acceptText: qsTr("Reset")
        destructive: true
        onAccepted: page.performFirstLaunchReset()
    }
    ToolAlert {
        id: resetComplete
        title: qsTr("First-launch state cleared")
        message: qsTr("Quit and relaunch Mirvo to see the fresh-computer flow from the beginning.")
        rejectText: qsTr("Not yet")
        acceptText: qsTr("Quit now")
        onAccepted: page.quitApplication()
    }
}
