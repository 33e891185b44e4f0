import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// Asks for acceptance of new legal versions before paid work resumes: the two documents, the last
// failure, the accept button, and signing out or uninstalling. `layout`: "dashboard" or "popover".
Item {
    id: root

    required property QtObject appModel
    property string layout: "dashboard"
    readonly property bool compact: root.layout === "popover"

    implicitWidth: compact ? 360 : 560
    implicitHeight: stack.implicitHeight + 2 * stack.inset

    LegalReacceptCard {
        id: card
        appModel: root.appModel
    }
    ButtonPalette {
        id: acceptColors
        variant: MirvoButtonStyle.Primary
        size: MirvoButtonStyle.Regular
        enabled: acceptButton.enabled
        pressed: acceptButton.down
    }

    // Icon, title, then the rest of the row empty.
    component LinkButton: MirvoButton {
        Layout.fillWidth: true
        variant: MirvoButtonStyle.Ghost
        size: MirvoButtonStyle.Regular
        iconName: "ext"
        iconSize: 16
        labelSpacing: 8
        labelLeading: true
    }

    ColumnLayout {
        id: stack
        readonly property real inset: root.compact ? 20 : 28
        x: inset
        y: inset
        width: Math.min(root.width, root.compact ? 360 : 560) - 2 * inset
        spacing: root.compact ? 14 : 18

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: "Review updated terms"
                textFormat: Text.PlainText
                font: MirvoFont.serif(root.compact ? 22 : 34, Font.Medium)
                color: Theme.fg1
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: card.message
                textFormat: Text.PlainText
                font: MirvoFont.sans(root.compact ? 13 : 14)
                color: Theme.fg3
                wrapMode: Text.Wrap
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            LinkButton {
                objectName: "workerAgreementButton"
                text: "Worker Agreement"
                onClicked: card.openWorkerAgreement()
            }
            LinkButton {
                objectName: "privacyPolicyButton"
                text: "Privacy Policy"
                onClicked: card.openPrivacyPolicy()
            }
        }

        Text {
            objectName: "acceptanceError"
            Layout.fillWidth: true
            visible: card.errorMessage.length > 0
            text: card.errorMessage
            textFormat: Text.PlainText
            font: MirvoFont.sans(12)
            color: Theme.signalError
            wrapMode: Text.Wrap
        }

        MirvoButton {
            id: acceptButton
            objectName: "acceptButton"
            Layout.fillWidth: true
            variant: MirvoButtonStyle.Primary
            size: MirvoButtonStyle.Regular
            enabled: !card.isAccepting
            text: card.acceptLabel
            onClicked: card.accept()

            contentItem: Item {
                implicitWidth: acceptRow.implicitWidth
                implicitHeight: acceptRow.implicitHeight
                Row {
                    id: acceptRow
                    anchors.centerIn: parent
                    spacing: 8
                    IconSlot {
                        id: spinner
                        objectName: "acceptSpinner"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.isAccepting
                        name: "refresh"
                        size: 14
                        color: acceptColors.label
                        RotationAnimator on rotation {
                            running: spinner.visible && !Theme.snapshotAnimationsDisabled
                            from: 0
                            to: 360
                            duration: 900
                            loops: Animation.Infinite
                        }
                    }
                    IconSlot {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !card.isAccepting
                        name: "checkCircle"
                        size: 16
                        color: acceptColors.label
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: acceptButton.text
                        textFormat: Text.PlainText
                        font: acceptButton.font
                        color: acceptColors.label
                    }
                }
            }
        }

        RowLayout {
            spacing: 12
            MirvoButton {
                objectName: "signOutButton"
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                text: "Sign out"
                onClicked: card.signOut()
            }
            MirvoButton {
                objectName: "uninstallButton"
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                text: "Uninstall"
                onClicked: card.openUninstall()
            }
        }
    }
}
