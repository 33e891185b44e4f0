import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The setup window's foot: the step's hint, a spinner while the model works, the consent box on the
// identity step, Back (or Skip demo) and the primary button. Every text and state comes from the host.
Rectangle {
    id: root

    required property QtObject host

    implicitHeight: 64
    color: Theme.bg2

    Hairline {
        anchors.top: parent.top
        width: root.width
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        spacing: 8

        Text {
            Layout.fillWidth: true
            text: root.host.hint
            textFormat: Text.PlainText
            font.family: MirvoFont.sans(12).family
            font.pixelSize: 12
            font.italic: true
            color: Theme.fg3
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        BusyIndicator {
            objectName: "footerSpinner"
            visible: root.host.isWorking
            running: visible
            implicitWidth: 18
            implicitHeight: 18
        }
        RowLayout {
            objectName: "consent"
            visible: root.host.showsConsent
            spacing: 4
            Accessible.role: Accessible.CheckBox
            Accessible.name: "I agree to the Worker Agreement and Privacy Policy"

            CheckBox {
                id: consentBox
                objectName: "consentBox"
                padding: 0
                checked: root.host.hasAcceptedLegalTerms
                enabled: !root.host.isWorking
                onToggled: root.host.setHasAcceptedLegalTerms(checked)
                // Drawn from the theme: the style's own box stays white in the dark appearance.
                indicator: Rectangle {
                    x: consentBox.leftPadding
                    y: consentBox.topPadding + (consentBox.availableHeight - height) / 2
                    implicitWidth: 16
                    implicitHeight: 16
                    radius: 3
                    color: consentBox.checked ? Theme.accentFill : Theme.bg1
                    border.width: 1
                    border.color: consentBox.checked ? Theme.accentFill
                                                     : consentBox.visualFocus ? Theme.ruleFocus : Theme.rule2
                    opacity: consentBox.enabled ? 1 : 0.5
                    IconSlot {
                        anchors.centerIn: parent
                        visible: consentBox.checked
                        name: "check"
                        size: 11
                        color: Theme.fgInv
                    }
                }
            }
            Text {
                text: "I agree to the"
                textFormat: Text.PlainText
                color: Theme.fg1
            }
            Text {
                text: "<a href=\"agreement\">Worker Agreement</a>"
                textFormat: Text.StyledText
                linkColor: Theme.accentFill
                onLinkActivated: root.host.openWorkerAgreement()
            }
            Text {
                text: "and"
                textFormat: Text.PlainText
                color: Theme.fg1
            }
            Text {
                text: "<a href=\"privacy\">Privacy Policy</a>"
                textFormat: Text.StyledText
                linkColor: Theme.accentFill
                onLinkActivated: root.host.openPrivacyPolicy()
            }
        }
        MirvoButton {
            objectName: "secondaryButton"
            visible: root.host.showsSkipDemo || root.host.showsBack
            variant: MirvoButtonStyle.Ghost
            text: root.host.showsSkipDemo ? "Skip demo" : "Back"
            enabled: root.host.secondaryEnabled
            onClicked: root.host.showsSkipDemo ? root.host.skipDemo() : root.host.back()
        }
        MirvoButton {
            objectName: "primaryButton"
            variant: MirvoButtonStyle.Primary
            text: root.host.primaryLabel
            enabled: root.host.primaryEnabled
            Accessible.description: root.host.primaryAccessibilityHint
            onClicked: root.host.primary()
        }
    }
}
