import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// An on/off switch. It shows `isOn` and asks for the other value with isOnEdited; the owner stores it.
AbstractButton {
    id: root

    property bool isOn
    property string accessibilityLabel
    signal isOnEdited(bool isOn)

    implicitWidth: 34
    implicitHeight: 20
    padding: 0
    focusPolicy: Qt.StrongFocus
    onClicked: root.isOnEdited(!root.isOn)

    Accessible.role: Accessible.CheckBox
    Accessible.name: accessibilityLabel
    Accessible.checkable: true
    Accessible.checked: isOn

    background: null
    contentItem: Item {
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: !root.enabled ? Theme.bg3 : root.isOn ? Theme.accentFill : Theme.rule2
            Behavior on color {
                enabled: !Theme.snapshotAnimationsDisabled
                ColorAnimation { duration: 180; easing.type: Easing.OutQuad }
            }
        }

        Item {
            id: knob
            objectName: "toggleKnob"
            width: 16
            height: 16
            y: 2
            x: root.isOn ? parent.width - width - 2 : 2
            Behavior on x {
                enabled: !Theme.snapshotAnimationsDisabled
                NumberAnimation { duration: 180; easing.type: Easing.OutQuad }
            }

            // The shadow: black at 20 %, 1 px down.
            Rectangle {
                y: 1
                width: 16
                height: 16
                radius: 8
                color: Qt.rgba(0, 0, 0, 0.2)
            }
            Rectangle {
                width: 16
                height: 16
                radius: 8
                color: "white"
            }
        }
    }
}
