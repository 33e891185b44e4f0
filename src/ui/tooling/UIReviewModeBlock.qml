import QtQuick
import QtQuick.Layouts
import Mirvo

// The settings page's review block: the on/off switch and the scenario picker, over a
// UIReviewModeController (`active`, `selection`, `entries`).
ColumnLayout {
    id: root

    required property QtObject controller

    spacing: 0
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("UI review mode")

    SettingRow {
        label: qsTr("UI review mode")
        hint: qsTr("Uses dummy dashboard data only; review selections never write coordinator, payout, keyring, or worker state.")

        MirvoToggle {
            objectName: "reviewToggle"
            isOn: root.controller.active
            accessibilityLabel: qsTr("UI review mode")
            onIsOnEdited: on => root.controller.active = on
        }
    }

    SettingRow {
        label: qsTr("Review scenario")
        hint: qsTr("Select the dashboard state to review.")

        MirvoPicker {
            objectName: "reviewPicker"
            Layout.preferredWidth: 260
            model: root.controller.entries
            textRole: "name"
            valueRole: "id"
            value: root.controller.selection
            enabled: root.controller.active
            onValueEdited: id => root.controller.selection = id
        }
    }
}
