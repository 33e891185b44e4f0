import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The startup step: the contact e-mail (first enrolment only), open at login, where Mirvo appears and,
// on a computer with a battery, advice on its charge. Every control acts through the setup model.
ColumnLayout {
    id: root

    required property QtObject host
    readonly property QtObject model: root.host.model
    // Where the desktop's power settings are looked up; empty: this process's PATH.
    property string batterySettingsSearchPath

    spacing: 16

    SetupPageFacts {
        id: facts
        model: root.model
        trayAvailable: root.host.trayAvailable
        batterySettingsSearchPath: root.batterySettingsSearchPath
    }

    component Badge: Text {
        textFormat: Text.PlainText
        font: MirvoFont.sans(10, Font.DemiBold, 0.5)
    }
    component IconTile: Rectangle {
        property alias iconName: tileIcon.name
        property alias iconColor: tileIcon.color
        Layout.alignment: Qt.AlignVCenter
        implicitWidth: 32
        implicitHeight: 32
        radius: 8
        IconSlot {
            id: tileIcon
            anchors.centerIn: parent
            size: 14
            Accessible.ignored: true
        }
    }

    StepEyebrow { label: root.host.pageEyebrow }
    StepHeadline { text: root.host.pageHeadline }
    StepLead { text: root.host.pageLead }

    // Contact card.
    Rectangle {
        objectName: "contactCard"
        visible: !root.model.isReEnrollment
        Layout.fillWidth: true
        implicitHeight: contact.implicitHeight + 28
        radius: 4
        color: Theme.bg1
        border.width: 1
        border.color: Qt.alpha(Theme.accentFill, 0.45)
        clip: true

        ColumnLayout {
            id: contact
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                IconSlot {
                    name: "bell"
                    size: 13
                    color: Theme.accentStrong
                    Accessible.ignored: true
                }
                Text {
                    text: "Contact email"
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(14, Font.DemiBold)
                    color: Theme.fg1
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                Rectangle {
                    implicitWidth: requiredBadge.implicitWidth + 16
                    implicitHeight: requiredBadge.implicitHeight + 8
                    radius: height / 2
                    color: Theme.accentBg
                    Badge {
                        id: requiredBadge
                        anchors.centerIn: parent
                        text: "REQUIRED"
                        color: Theme.accentStrong
                    }
                }
            }
            MirvoText {
                Layout.fillWidth: true
                text: "Add an address so we can reach you about this worker and its payouts."
                textFormat: Text.PlainText
                size: 11.5
                weight: Font.Medium
                color: Theme.fg2
                wrapMode: Text.Wrap
            }
            TextField {
                objectName: "contactEmailField"
                Layout.fillWidth: true
                text: root.model.contactEmail
                placeholderText: "you@example.com"
                enabled: !root.model.isWorking
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                font: MirvoFont.sans(13)
                color: Theme.fg1
                placeholderTextColor: Theme.fg4
                onTextEdited: root.model.contactEmail = text
                Accessible.name: "Contact email"
                background: Rectangle {
                    radius: 4
                    color: parent.enabled ? Theme.bg1 : Theme.bg2
                    border.width: 1
                    border.color: parent.activeFocus ? Theme.accentFill : Theme.rule2
                }
            }
            GroupCaption {
                text: "We’ll use this only to contact you about this worker and payouts."
            }
        }
    }

    // Open at login.
    SettingsGroup {
        Item {
            objectName: "openAtLoginRow"
            readonly property bool granted: root.model.permissionOpenAtLogin
            Layout.fillWidth: true
            implicitHeight: loginRow.implicitHeight + 28

            RowLayout {
                id: loginRow
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 16

                IconTile {
                    objectName: "loginTile"
                    color: parent.parent.granted ? Theme.okBg : Theme.accentBg
                    iconName: parent.parent.granted ? "check" : "logIn"
                    iconColor: parent.parent.granted ? Theme.okColor : Theme.accentStrong
                }
                ColumnLayout {
                    objectName: "loginText"
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        spacing: 8
                        MirvoText {
                            text: "Open at login"
                            textFormat: Text.PlainText
                            size: 13.5
                            weight: Font.Medium
                            color: Theme.fg1
                        }
                        Badge {
                            text: "OPTIONAL"
                            color: Theme.fg4
                        }
                    }
                    MirvoText {
                        Layout.fillWidth: true
                        Layout.maximumWidth: 460
                        text: facts.openAtLoginHint
                        textFormat: Text.PlainText
                        size: 11.5
                        color: Theme.fg3
                        wrapMode: Text.Wrap
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8; implicitWidth: 8 }
                RowLayout {
                    objectName: "grantedMark"
                    visible: loginRow.parent.granted
                    spacing: 5
                    Rectangle {
                        implicitWidth: 6
                        implicitHeight: 6
                        radius: 3
                        color: Theme.okColor
                        Rectangle {
                            anchors.centerIn: parent
                            width: 12
                            height: 12
                            radius: 6
                            color: "transparent"
                            border.width: 3
                            border.color: Theme.okBg
                        }
                    }
                    Text {
                        text: "Granted"
                        textFormat: Text.PlainText
                        font: MirvoFont.mono(11, Font.Medium)
                        color: Theme.okColor
                    }
                }
                MirvoButton {
                    objectName: "enableButton"
                    visible: !loginRow.parent.granted
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    text: "Enable"
                    enabled: root.model.openAtLoginAvailable
                    onClicked: root.model.togglePermission("openAtLogin")
                }
            }
        }
    }

    // A failed Finish or a refused login item says why here.
    MirvoText {
        objectName: "errorText"
        Layout.fillWidth: true
        Layout.maximumWidth: 620
        visible: root.model.errorMessage.length > 0
        text: root.model.errorMessage
        textFormat: Text.PlainText
        size: 12.5
        color: Theme.errorColor
        wrapMode: Text.Wrap
    }

    // Where Mirvo appears.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            text: "Where Mirvo appears"
            textFormat: Text.PlainText
            font: MirvoFont.sans(13, Font.DemiBold)
            color: Theme.fg1
        }
        Text {
            Layout.fillWidth: true
            text: facts.surfacesIntro
            textFormat: Text.PlainText
            font: MirvoFont.sans(12)
            color: Theme.fg3
            wrapMode: Text.Wrap
        }
        SettingsGroup {
            SettingRow {
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                label: "Show in tray"
                hint: facts.trayRowHint
                MirvoToggle {
                    objectName: "trayToggle"
                    isOn: root.model.showInMenuBar
                    accessibilityLabel: "Show in tray"
                    onIsOnEdited: isOn => root.model.setShowInMenuBar(isOn)
                }
            }
            SettingRow {
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                label: "Show in taskbar"
                hint: facts.taskbarRowHint
                MirvoToggle {
                    objectName: "taskbarToggle"
                    isOn: facts.taskbarSwitchOn
                    enabled: facts.taskbarSwitchEnabled
                    accessibilityLabel: "Show in taskbar"
                    onIsOnEdited: isOn => root.model.setShowInDock(isOn)
                }
            }
        }
    }

    // Battery advice, only on a computer with a battery.
    Rectangle {
        objectName: "batteryRow"
        visible: facts.hasBattery
        readonly property bool high: facts.isHighCharge
        Layout.fillWidth: true
        implicitHeight: batteryRow.implicitHeight + 28
        radius: 4
        color: high ? Qt.alpha(Theme.warnColor, 0.09) : Theme.bg1
        border.width: 1
        border.color: high ? Qt.alpha(Theme.warnColor, 0.55) : Theme.rule1
        clip: true

        RowLayout {
            id: batteryRow
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 12

            IconTile {
                Layout.alignment: Qt.AlignTop
                color: Theme.accentBg
                iconName: "plug"
                iconColor: Theme.infoColor
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4
                RowLayout {
                    spacing: 8
                    MirvoText {
                        text: "Protect your battery"
                        textFormat: Text.PlainText
                        size: 13.5
                        weight: Font.DemiBold
                        color: Theme.fg1
                    }
                    MirvoText {
                        objectName: "batteryBadge"
                        text: "80% RECOMMENDED"
                        textFormat: Text.PlainText
                        size: 9.5
                        weight: Font.DemiBold
                        tracking: 0.4
                        color: batteryRow.parent.high ? Theme.warnColor : Theme.accentStrong
                    }
                }
                MirvoText {
                    Layout.fillWidth: true
                    Layout.maximumWidth: 400
                    text: "Keeping your laptop fully charged for long periods can shorten its battery life. We recommend setting Charge Limit to 80%, or turning on Optimized Battery Charging."
                    textFormat: Text.PlainText
                    size: 11.5
                    color: batteryRow.parent.high ? Theme.fg2 : Theme.fg3
                    wrapMode: Text.Wrap
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8; implicitWidth: 8 }
            MirvoButton {
                objectName: "batteryButton"
                Layout.alignment: Qt.AlignTop
                visible: facts.canOpenBatterySettings
                variant: batteryRow.parent.high ? MirvoButtonStyle.Warn : MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                text: "Open Battery Settings → Charging"
                iconName: "ext"
                iconSize: 10
                iconTrailing: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Opens system settings > Battery."
                onClicked: facts.openBatterySettings()
            }
        }
    }
}
