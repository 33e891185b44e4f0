import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The performance step: the month's estimate, and the limits for when the owner is away and when the
// computer is in use. Each control edits the setup model's configuration through PerformanceStepModel.
// Controls by objectName: awayTab, usingTab, idleDelayPicker, pauseOnMeetingToggle,
// pauseOnHeavyAppToggle, runWhileInUseToggle, awayCpuSlider, awayRamSlider, inUseCpuSlider,
// inUseRamSlider and each field's <name>Reset; texts: estimateText, <name>Value, <name>Hint.
ColumnLayout {
    id: root

    required property QtObject host
    // The tab it opens on: away (0) unless a render asks for the in-use tab (1).
    property int initialProfile: 0
    readonly property PerformanceStepModel page: performance

    spacing: 16

    PerformanceStepModel {
        id: performance
        model: root.host.model
        selectedProfile: root.initialProfile
    }

    component CardFrame: Rectangle {
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: Theme.rule1
    }

    StepEyebrow { label: "Step 03 \u00b7 Performance" }
    StepHeadline { text: "Set work limits" }
    StepLead {
        text: "Caps are ceilings, not targets. Mirvo prioritizes other apps and uses less when your computer needs the room."
    }

    // The estimate.
    Rectangle {
        objectName: "estimateCard"
        Layout.fillWidth: true
        implicitHeight: estimateRow.implicitHeight + 24
        radius: 4
        color: Theme.bg2
        clip: true

        RowLayout {
            id: estimateRow
            x: 16
            y: 12
            width: parent.width - 32
            spacing: 16

            ColumnLayout {
                Layout.preferredWidth: 190
                Layout.maximumWidth: 190
                spacing: 5

                MirvoText {
                    text: "EST. MONTHLY EARNINGS"
                    textFormat: Text.PlainText
                    size: 10.5
                    weight: Font.DemiBold
                    tracking: 0.72
                    color: Theme.fg3
                }
                Text {
                    objectName: "estimateText"
                    Layout.fillWidth: true
                    text: performance.estimate
                    textFormat: Text.PlainText
                    font: MirvoFont.mono(26, Font.Medium)
                    color: Theme.earningText
                    elide: Text.ElideRight
                }
                Text {
                    text: "At the default idle schedule"
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(11)
                    color: Theme.fg3
                }
            }
            Rectangle {
                Layout.fillHeight: true
                implicitWidth: 1
                color: Theme.rule1
            }
            Text {
                Layout.fillWidth: true
                text: "Pilot-stage estimate. Actual earnings depend on available work, demand, your allowed hours, and pilot rates."
                textFormat: Text.PlainText
                font: MirvoFont.sans(12)
                color: Theme.fg2
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: Math.ceil(estimateMetrics.height) + 2

                FontMetrics {
                    id: estimateMetrics
                    font: MirvoFont.sans(12)
                }
            }
        }
        CardFrame { anchors.fill: parent }
    }

    // The limits, one tab per situation.
    Rectangle {
        objectName: "limitsCard"
        Layout.fillWidth: true
        implicitHeight: limits.implicitHeight + 36
        radius: 4
        color: Theme.bg1
        clip: true

        ColumnLayout {
            id: limits
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 0

            Rectangle {
                objectName: "tabBar"
                Layout.bottomMargin: 18
                implicitWidth: tabs.implicitWidth
                implicitHeight: tabs.implicitHeight
                radius: 2
                color: Theme.bg2
                clip: true

                Row {
                    id: tabs

                    Repeater {
                        model: [{ name: "awayTab", icon: "moon", title: "When I'm away" },
                                { name: "usingTab", icon: "cursor", title: "When I'm using my computer" }]
                        delegate: Row {
                            id: tab
                            required property var modelData
                            required property int index

                            AbstractButton {
                                id: tabButton
                                readonly property bool selected: performance.selectedProfile === tab.index
                                objectName: tab.modelData.name
                                padding: 0
                                leftPadding: 18
                                rightPadding: 18
                                topPadding: 10
                                bottomPadding: 10
                                Accessible.name: tab.modelData.title
                                Accessible.checkable: true
                                Accessible.checked: tabButton.selected
                                onClicked: performance.selectedProfile = tab.index
                                background: Rectangle {
                                    color: tabButton.selected ? Theme.bgInv : "transparent"
                                }
                                contentItem: Row {
                                    spacing: 8

                                    IconSlot {
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: tab.modelData.icon
                                        size: 14
                                        color: tabButton.selected ? Theme.fgInv : Theme.fg3
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: tab.modelData.title
                                        textFormat: Text.PlainText
                                        font: MirvoFont.mono(13, Font.Medium)
                                        color: tabButton.selected ? Theme.fgInv : Theme.fg3
                                    }
                                }
                            }
                            Rectangle {
                                visible: tab.index === 0
                                width: 1
                                height: tabButton.height
                                color: Theme.rule2
                            }
                        }
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 2
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.rule2
                }
            }

            // Away.
            ColumnLayout {
                objectName: "awayContent"
                Layout.fillWidth: true
                visible: performance.selectedProfile === 0
                spacing: 0

                SettingsRow {
                    label: "Idle for at least"
                    sublabel: "No keyboard, mouse, or touchpad input."
                    MirvoPicker {
                        objectName: "idleDelayPicker"
                        width: 160
                        model: performance.idleDelayOptions
                        value: performance.idleDelayMinutes
                        onValueEdited: minutes => performance.setIdleDelayMinutes(minutes)
                    }
                }
                SettingsRow {
                    label: "Pause when in a meeting"
                    sublabel: "Zoom, Meet, Teams, Discord, or any app using the mic + camera."
                    MirvoToggle {
                        objectName: "pauseOnMeetingToggle"
                        isOn: performance.pauseOnMeeting
                        accessibilityLabel: "Pause when in a meeting"
                        onIsOnEdited: on => performance.setPauseOnMeeting(on)
                    }
                }
                SettingsRow {
                    label: "Pause for demanding apps"
                    sublabel: "Pause Mirvo during sustained heavy CPU or RAM use, like a Kdenlive export, a compiler build, a Blender render, or an Ardour session."
                    MirvoToggle {
                        objectName: "pauseOnHeavyAppToggle"
                        isOn: performance.pauseOnHeavyApp
                        accessibilityLabel: "Pause for demanding apps"
                        onIsOnEdited: on => performance.setPauseOnHeavyApp(on)
                    }
                }
                Hairline {
                    Layout.topMargin: 16
                    Layout.bottomMargin: 0
                }
                SetupPerformanceLimitField {
                    page: performance
                    name: "awayCpu"
                    field: performance.awayCpu
                }
                SetupPerformanceLimitField {
                    page: performance
                    name: "awayRam"
                    field: performance.awayRam
                }
            }

            // While the owner uses the computer.
            ColumnLayout {
                objectName: "usingContent"
                Layout.fillWidth: true
                visible: performance.selectedProfile === 1
                spacing: 0

                SettingsRow {
                    label: "Run Mirvo when I'm using my computer"
                    sublabel: "Default off (away-only). On lets Mirvo work while you use this computer, under the in-use limits below."
                    MirvoToggle {
                        objectName: "runWhileInUseToggle"
                        isOn: performance.runsWhileInUse
                        accessibilityLabel: "Run Mirvo when I'm using my computer"
                        onIsOnEdited: on => performance.setRunsWhileInUse(on)
                    }
                }
                Hairline {
                    visible: performance.runsWhileInUse
                    Layout.topMargin: 16
                }
                SetupPerformanceLimitField {
                    visible: performance.runsWhileInUse
                    page: performance
                    name: "inUseCpu"
                    field: performance.inUseCpu
                }
                SetupPerformanceLimitField {
                    visible: performance.runsWhileInUse
                    page: performance
                    name: "inUseRam"
                    field: performance.inUseRam
                }
            }
        }
        CardFrame { anchors.fill: parent }
    }
}
