import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// A step's place-holder until its own page exists: the step's headings and the few controls setup
// cannot go on without (the Worker ID and its recovery, the contact e-mail, open at login).
ColumnLayout {
    id: root

    required property QtObject host
    readonly property QtObject model: root.host.model
    readonly property int step: root.host.step

    spacing: 10

    component ValueText: Text {
        textFormat: Text.PlainText
        font: MirvoFont.mono(12, Font.Medium)
        color: Theme.fg1
    }
    component Field: TextField {
        implicitWidth: 260
        font: MirvoFont.sans(13)
        color: Theme.fg1
        placeholderTextColor: Theme.fg4
        background: Rectangle {
            radius: 2
            color: Theme.bg1
            border.width: 1
            border.color: parent.activeFocus ? Theme.accentFill : Theme.rule2
        }
    }

    StepEyebrow { label: root.host.pageEyebrow }
    StepHeadline { text: root.host.pageHeadline }
    StepLead { text: root.host.pageLead }

    SettingsGroup {
        Layout.topMargin: 14
        visible: root.step === 1 || root.step === 5 || root.step === 6

        SettingsRow {
            visible: root.step === 1 || root.step === 6
            label: "Worker ID"
            sublabel: root.step === 1 ? "Permanent across the network." : ""
            ValueText {
                objectName: "workerIDText"
                text: root.model.hasSummary ? root.model.summaryWorkerID : root.model.workerID
            }
        }
        SettingsRow {
            visible: root.step === 1
            label: "Display name"
            sublabel: "Shown on dashboards and payouts."
            Field {
                objectName: "displayNameField"
                text: root.model.displayName
                enabled: !root.model.isWorking
                onTextEdited: root.model.displayName = text
            }
        }
        SettingsRow {
            visible: root.step === 5 && !root.model.isReEnrollment
            label: "Contact e-mail"
            sublabel: "For payouts and account notices."
            Field {
                objectName: "contactEmailField"
                text: root.model.contactEmail
                placeholderText: "you@example.com"
                onTextEdited: root.model.contactEmail = text
            }
        }
        SettingsRow {
            visible: root.step === 5
            label: "Open at Login"
            sublabel: "Start Mirvo when you log in."
            MirvoToggle {
                isOn: root.model.permissionOpenAtLogin
                accessibilityLabel: "Open at Login"
                onIsOnEdited: root.model.togglePermission("openAtLogin")
            }
        }
        SettingsRow {
            visible: root.step === 6
            label: "Coordinator"
            ValueText { text: root.model.summaryCoordinatorURL }
        }
    }

    Text {
        objectName: "errorText"
        Layout.fillWidth: true
        Layout.maximumWidth: 620
        visible: root.model.errorMessage.length > 0
        text: root.model.errorMessage
        textFormat: Text.PlainText
        font: MirvoFont.sans(12.5)
        color: Theme.errorColor
        wrapMode: Text.Wrap
    }
    MirvoButton {
        objectName: "recoveryButton"
        visible: root.step === 1 && root.model.recoveryAction.length > 0
        variant: MirvoButtonStyle.Ghost
        size: MirvoButtonStyle.Sm
        text: root.model.recoveryAction === "useExistingCredential" ? "Use existing credential"
                                                                     : "Generate a fresh Worker ID"
        enabled: !root.model.isWorking
        onClicked: root.model.recoveryAction === "useExistingCredential" ? root.model.useExistingCredential()
                                                                          : root.model.retryFresh()
    }
}
