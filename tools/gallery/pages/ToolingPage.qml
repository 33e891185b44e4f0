import QtQuick
import QtQuick.Layouts
import Mirvo
import MirvoGallery

// The design tooling's views over stand-in controllers: the settings page's review block off and on,
// and the demo-data tools' popover below the header chip.
Rectangle {
    id: page

    component Section: CardTitle {
        Layout.topMargin: 8
    }

    // What the review block reads of its controller.
    component ReviewStandIn: QtObject {
        property bool active
        property string selection: "overview-empty"
        readonly property var entries: [
            { id: "overview-empty", name: "Empty" },
            { id: "overview-earning", name: "Earning" },
            { id: "earnings-empty", name: "Empty" },
            { id: "earnings-default", name: "Default" },
            { id: "payouts-pending", name: "Payout Pending" },
            { id: "payouts-approved", name: "Payout Approved" },
            { id: "overview-offline", name: "Offline" },
            { id: "overview-paused", name: "Paused" },
            { id: "popover-looking-for-work", name: "Looking For Work" },
            { id: "popover-needs-attention", name: "Needs Attention" }
        ]
    }

    implicitWidth: 760
    implicitHeight: column.implicitHeight + 48
    color: Theme.bg1

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: page.width - 48
        spacing: 12

        Text {
            text: "Design tooling"
            font: MirvoFont.serif(28, Font.Medium)
            color: Theme.fg1
        }

        Section { text: "UI review mode · off" }
        Card {
            Layout.fillWidth: true
            UIReviewModeBlock {
                controller: ReviewStandIn { active: false }
            }
        }

        Section { text: "UI review mode · on, Payout Approved" }
        Card {
            Layout.fillWidth: true
            UIReviewModeBlock {
                controller: ReviewStandIn { active: true; selection: "payouts-approved" }
            }
        }

        Section { text: "Demo-data tools · the chip at the header's right end, and its popover" }
        Item {
            Layout.fillWidth: true
            implicitHeight: header.height + 6 + popover.implicitHeight

            Rectangle {
                id: header
                width: parent.width
                height: 44
                color: Theme.bg2
                Hairline { anchors.bottom: parent.bottom; width: parent.width }

                DemoDataMenuButton {
                    id: chip
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    tools: tools
                }
            }

            // The popover's content as it opens under the chip.
            Rectangle {
                id: popover
                x: parent.width - 8 - width
                y: header.height + 6
                width: panel.width + 32
                implicitHeight: panel.height + 32
                color: Theme.bg1
                border.width: 1
                border.color: Theme.rule2
                radius: 4

                DemoDataToolsPanel {
                    id: panel
                    x: 16
                    y: 16
                    width: implicitWidth
                    height: implicitHeight
                    tools: tools
                }
            }
        }
    }

    // What the demo tools read of their controller, with the developer notification catalogue's rows.
    QtObject {
        id: tools
        property bool popoverOpen: false
        property bool resetConfirmVisible: false
        property bool resetCompleteVisible: false
        property bool resetInFlight: false
        property string resetButtonTitle: "Reset to first-launch"
        property string resetFailure: ""
        property int replayStartStep: 1
        readonly property var notifications: [
            { name: "Payout issued", description: "$12.40 sent to PayPal", buttonLabel: "Fire" },
            { name: "Worker offline > 10 min", description: "Worker hasn't checked in for 12 minutes.", buttonLabel: "Fire" },
            { name: "Paused reminder (12h)", description: "Schedules the repeating \"Mirvo is open but paused\" reminder. Won't fire instantly — the system delivers it after the 12h interval while a pause is active.", buttonLabel: "Schedule" },
            { name: "Daily earnings summary", description: "Schedules the 10pm recurring summary with sample totals. Won't fire instantly — the system will deliver it at the next 22:00 boundary.", buttonLabel: "Schedule" }
        ]
        readonly property var replaySteps: [
            { title: "The deal", step: 0 },
            { title: "Identity", step: 1 },
            { title: "Performance", step: 2 },
            { title: "Schedule", step: 3 },
            { title: "Startup", step: 5 },
            { title: "Done", step: 6 }
        ]
        function fire(index) {}
        function fireAll() {}
        function dismissResetFailure() {}
        function quitNow() {}
        function replayOnboarding() {}
        function reset() {}
    }
}
