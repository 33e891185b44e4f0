import QtQuick
import QtQuick.Layouts
import Mirvo

// The notification kinds, the permission line, the daily summary's time and the test notification.
Card {
    id: root

    required property SettingsPageModel page

    ColumnLayout {
        spacing: 0

        CardTitle {
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: qsTr("Notifications")
        }
        CardSub {
            Layout.fillWidth: true
            text: qsTr("Notification permission lives here in Settings so you can turn categories on, verify delivery, and change your choice any time.")
        }
        CardSub {
            objectName: "permissionLine"
            Layout.fillWidth: true
            Layout.topMargin: 4
            text: root.page.notificationStateSummary
        }
        SettingRow {
            label: qsTr("Payout issued")
            hint: qsTr("Shows a banner when money is released to your payout method.")

            MirvoToggle {
                objectName: "notifyPayoutToggle"
                isOn: root.page.notifyPayout
                accessibilityLabel: qsTr("Payout issued")
                onIsOnEdited: on => root.page.setNotifyPayout(on)
            }
        }
        SettingRow {
            label: qsTr("Worker offline > 10 min")
            hint: qsTr("Heads-up if this computer is offline or unplugged long enough to pause earning.")

            MirvoToggle {
                objectName: "notifyOfflineToggle"
                isOn: root.page.notifyOffline
                accessibilityLabel: qsTr("Worker offline over 10 minutes")
                onIsOnEdited: on => root.page.setNotifyOffline(on)
            }
        }
        SettingRow {
            label: qsTr("Daily earnings summary")
            hint: qsTr("Compact end-of-day total.")

            MirvoToggle {
                objectName: "notifyDailyToggle"
                isOn: root.page.notifyDailySummary
                accessibilityLabel: qsTr("Daily earnings summary")
                onIsOnEdited: on => root.page.setNotifyDailySummary(on)
            }
        }
        SettingRow {
            visible: root.page.notifyDailySummary
            label: qsTr("Send daily summary at")
            hint: qsTr("Choose when the summary should land.")

            DailySummaryTimeField {
                page: root.page
            }
        }
        SettingRow {
            label: qsTr("Test notifications")
            hint: root.page.notificationTestHint

            MirvoButton {
                objectName: "sendTestButton"
                text: root.page.notificationTestInFlight ? qsTr("Sending…") : qsTr("Send test")
                enabled: !root.page.notificationTestInFlight
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.page.sendTestNotification()
            }
        }
    }
}
