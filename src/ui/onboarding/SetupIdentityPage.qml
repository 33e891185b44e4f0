import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The identity step: the permanent Worker ID with its three word drums, Copy and Spin again, the
// display name, the validation lines, the model's error and its one recovery button. The spin and
// every rule are IdentityStepModel's; the setup model holds the ID and the name.
// Controls by objectName: drumAdjective, drumColor, drumFeature, copyWorkerIDButton, spinAgainButton,
// workerIDText (its press action copies; right click offers "Copy Worker ID"), displayNameField,
// recoveryButton; texts: workerIDMessage, displayNameMessage, errorText.
ColumnLayout {
    id: root

    required property QtObject host
    readonly property QtObject model: root.host.model
    readonly property IdentityStepModel page: identity

    spacing: 16

    IdentityStepModel {
        id: identity
        model: root.model
    }

    component ErrorLine: Text {
        Layout.fillWidth: true
        Layout.maximumWidth: 560
        visible: text.length > 0
        textFormat: Text.PlainText
        font: MirvoFont.sans(12)
        color: Theme.errorColor
        wrapMode: Text.Wrap
    }

    StepEyebrow { label: "Step 02 \u00b7 Identity" }
    StepHeadline { text: "Choose your worker's name" }
    StepLead {
        text: "Spin a permanent Worker ID, then name this computer for dashboards and payouts \u2014 not your computer\u2019s hostname."
    }

    Rectangle {
        objectName: "workerCard"
        Layout.fillWidth: true
        Layout.topMargin: 4
        implicitHeight: card.implicitHeight + 72
        radius: 8
        color: Theme.bg1
        clip: true

        WorkerIDDottedTexture {
            anchors.fill: parent
            opacity: 0.6
        }

        ColumnLayout {
            id: card
            x: 32
            y: 36
            width: parent.width - 64
            spacing: 12

            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "WORKER ID"
                textFormat: Text.PlainText
                font: MirvoFont.sans(11, Font.DemiBold, 1.2)
                color: Theme.fg3
            }

            Item {
                Layout.fillWidth: true
                implicitHeight: idText.implicitHeight
                clip: true

                Text {
                    id: idText
                    objectName: "workerIDText"
                    width: parent.width
                    text: root.model.workerID
                    textFormat: Text.PlainText
                    font: MirvoFont.mono(34, Font.Medium)
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: Math.floor(34 * 0.6)
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.fg1
                    scale: identity.isSpinAnimating ? 1.012 : 1.0

                    Accessible.role: Accessible.StaticText
                    Accessible.name: identity.workerIDAccessibleName
                    Accessible.description: "Copies to the clipboard via the Copy Worker ID action"
                    Accessible.onPressAction: identity.copyWorkerID()

                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: copyMenu.popup()
                    }
                    Menu {
                        id: copyMenu
                        MenuItem {
                            objectName: "copyWorkerIDMenuItem"
                            text: "Copy Worker ID"
                            onTriggered: identity.copyWorkerID()
                        }
                    }
                }

                // A light sweeping across the ID while the drums spin.
                Rectangle {
                    id: shimmer
                    property real phase: -1
                    visible: identity.isSpinAnimating && !Theme.snapshotAnimationsDisabled
                    x: shimmer.phase * 260
                    width: parent.width
                    height: parent.height
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "transparent" }
                        GradientStop { position: 0.5; color: Qt.alpha(Theme.accentBorder, 0.5) }
                        GradientStop { position: 1; color: "transparent" }
                    }
                    NumberAnimation on phase {
                        running: shimmer.visible
                        from: -1
                        to: 1
                        duration: 700
                        loops: Animation.Infinite
                    }
                }
            }

            RowLayout {
                objectName: "drums"
                Layout.fillWidth: true
                Layout.topMargin: 4
                visible: root.model.canRegenerateWorkerID
                spacing: 12

                Repeater {
                    model: [{ slot: 0, name: "drumAdjective" }, { slot: 1, name: "drumColor" },
                            { slot: 2, name: "drumFeature" }]
                    delegate: WorkerIDWordPicker {
                        required property var modelData
                        objectName: modelData.name
                        Layout.alignment: Qt.AlignTop
                        title: identity.slotTitle(modelData.slot)
                        words: identity.slotWords(modelData.slot)
                        selection: root.model.workerIDWords[modelData.slot] ?? ""
                        isDisabled: identity.drumsDisabled
                        spinTrigger: identity.spinRequestID
                        slotIndex: modelData.slot
                        onWordSelected: word => identity.chooseWord(modelData.slot, word)
                    }
                }
            }

            Row {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8

                MirvoButton {
                    objectName: "copyWorkerIDButton"
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    iconName: "copy"
                    text: "Copy Worker ID"
                    enabled: !root.model.isWorking
                    onClicked: identity.copyWorkerID()
                }
                MirvoButton {
                    objectName: "spinAgainButton"
                    visible: root.model.canRegenerateWorkerID
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    iconName: "refresh"
                    text: "Spin again"
                    enabled: identity.canSpin
                    onClicked: identity.spinAgain()
                }
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: Theme.rule1
        }
    }

    GroupCaption { text: "Technical Worker ID \u2014 permanent after setup, not your display name." }

    ErrorLine {
        objectName: "workerIDMessage"
        text: identity.workerIDMessage
    }

    Rectangle {
        objectName: "nameCard"
        Layout.fillWidth: true
        implicitHeight: nameBlock.implicitHeight + 28
        radius: 4
        color: Theme.bg1
        border.width: 1
        border.color: Theme.rule1

        ColumnLayout {
            id: nameBlock
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 8

            Text {
                text: "Worker name"
                textFormat: Text.PlainText
                font: MirvoFont.sans(14, Font.DemiBold)
                color: Theme.fg1
            }
            TextField {
                objectName: "displayNameField"
                Layout.fillWidth: true
                text: root.model.displayName
                placeholderText: "Name this computer"
                enabled: !root.model.isWorking
                font: MirvoFont.sans(13)
                color: Theme.fg1
                placeholderTextColor: Theme.fg4
                onTextEdited: root.model.displayName = text
                Accessible.name: "Worker name"
                Accessible.description: "Friendly name for dashboards and payouts. Does not change Worker ID."
                background: Rectangle {
                    implicitHeight: 26
                    radius: 4
                    color: Theme.bg1
                    border.width: 1
                    border.color: parent.activeFocus ? Theme.accentFill : Theme.rule2
                }
            }
            ErrorLine {
                objectName: "displayNameMessage"
                text: identity.displayNameMessage
            }
            GroupCaption { text: "Shown in dashboards and payouts. Defaults to your Worker ID." }
        }
    }

    MirvoButton {
        objectName: "recoveryButton"
        visible: identity.recoveryTitle.length > 0
        variant: MirvoButtonStyle.Ghost
        text: identity.recoveryTitle
        enabled: !root.model.isWorking
        onClicked: identity.recover()
    }

    ErrorLine {
        objectName: "errorText"
        text: root.model.errorMessage
    }
}
