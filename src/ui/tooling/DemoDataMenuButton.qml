import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Mirvo

// The "DEMO DATA" chip at the right end of the dashboard's header (demo runs only). A click opens the
// developer tools below it; the alerts of the first-launch reset sit beside the popover, so the
// completion alert stays when the popover closes.
AbstractButton {
    id: root

    required property QtObject tools

    padding: 0
    implicitWidth: chip.implicitWidth
    implicitHeight: chip.implicitHeight
    background: null
    contentItem: DemoDataChip { id: chip }
    hoverEnabled: true
    onClicked: root.tools.popoverOpen = true

    Accessible.name: qsTr("Demo-mode dev tools")
    ToolTip.text: qsTr("Demo-mode dev tools")
    ToolTip.visible: hovered
    ToolTip.delay: 600

    // The controller says what shows; closing from the view tells it.
    component Follows: QtObject {
        required property T.Popup popup
        required property bool shown
        function sync() {
            if (shown && !popup.opened)
                popup.open();
            else if (!shown && popup.visible)
                popup.close();
        }
        onShownChanged: sync()
        Component.onCompleted: sync()
    }

    Popup {
        id: popover
        objectName: "demoToolsPopover"
        x: root.width - width
        y: root.height + 6
        padding: 16
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: root.tools.popoverOpen = false

        contentItem: DemoDataToolsPanel { tools: root.tools }
        background: Rectangle {
            color: Theme.bg1
            border.width: 1
            border.color: Theme.rule2
            radius: 4
        }
    }
    Follows { popup: popover; shown: root.tools.popoverOpen }

    ToolAlert {
        id: confirmAlert
        objectName: "resetConfirmAlert"
        title: qsTr("Reset to first-launch state?")
        message: qsTr("Clears keyring credential, onboarding marker, cached model weights, first-run preferences, and the dummy session. Demo-mode setting is preserved.")
        rejectText: qsTr("Cancel")
        acceptText: qsTr("Reset")
        destructive: true
        onAccepted: root.tools.reset()
        onClosed: root.tools.resetConfirmVisible = false
    }
    Follows { popup: confirmAlert; shown: root.tools.resetConfirmVisible }

    ToolAlert {
        id: completeAlert
        objectName: "resetCompleteAlert"
        title: qsTr("First-launch state cleared")
        message: qsTr("Quit and relaunch Mirvo to see the fresh-computer flow from the beginning.")
        rejectText: qsTr("Not yet")
        acceptText: qsTr("Quit now")
        onAccepted: root.tools.quitNow()
        onClosed: root.tools.resetCompleteVisible = false
    }
    Follows { popup: completeAlert; shown: root.tools.resetCompleteVisible }

    ToolAlert {
        id: failureAlert
        objectName: "resetFailureAlert"
        title: qsTr("Couldn't reset to first-launch state")
        message: root.tools.resetFailure
        onClosed: root.tools.dismissResetFailure()
    }
    Follows { popup: failureAlert; shown: root.tools.resetFailure.length > 0 }
}
