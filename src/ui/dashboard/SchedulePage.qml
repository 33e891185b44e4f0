import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The schedule page: the global pause, the weekly allowed hours and the limits within them. Every rule
// and text comes from SchedulePageModel; this file lays out and binds.
ColumnLayout {
    id: root

    required property DashboardContext context

    spacing: 18

    SchedulePageModel {
        id: page
        context: root.context
    }

    component SectionHeader: ColumnLayout {
        property string title
        property string hint
        Layout.fillWidth: true
        spacing: 4
        Text {
            text: parent.title
            textFormat: Text.PlainText
            font: MirvoFont.serif(22, Font.Medium)
            color: Theme.fg1
        }
        Text {
            Layout.fillWidth: true
            text: parent.hint
            textFormat: Text.PlainText
            font: MirvoFont.sans(13)
            color: Theme.fg3
            wrapMode: Text.Wrap
        }
    }

    // ---- Pause Mirvo
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10

        SectionHeader {
            title: "Pause Mirvo"
            hint: "A global pause stops all work right away — handy when you start a meeting. Your schedule and limits below stay as you set them."
        }
        Card {
            objectName: "pauseCard"
            Layout.fillWidth: true
            topPadding: 18
            bottomPadding: 18
            leftPadding: 24
            rightPadding: 24

            RowLayout {
                spacing: page.pauseRow === "running" ? 14 : 12

                Rectangle {
                    visible: page.pauseRow !== "running"
                    width: 6
                    height: 6
                    radius: 3
                    color: Theme.warnColor
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "pauseTitle"
                        Layout.fillWidth: true
                        text: page.pauseTitle
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(13, Font.Medium)
                        color: Theme.fg1
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "pauseDetail"
                        Layout.fillWidth: true
                        text: page.pauseDetail
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(12)
                        color: Theme.fg3
                        elide: Text.ElideRight
                    }
                }
                MirvoButton {
                    objectName: "resumeButton"
                    visible: page.pauseRow !== "running"
                    Layout.leftMargin: 12
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    text: "Resume now"
                    enabled: page.pauseActionsEnabled
                    onClicked: page.resumeNow()
                }
                Row {
                    visible: page.pauseRow === "running"
                    Layout.leftMargin: 12
                    spacing: 6
                    Repeater {
                        model: page.pausePresets
                        MirvoButton {
                            required property var modelData
                            objectName: "pausePreset_" + modelData.id
                            variant: MirvoButtonStyle.Ghost
                            size: MirvoButtonStyle.Sm
                            text: modelData.title
                            enabled: page.pauseActionsEnabled
                            onClicked: page.applyPausePreset(modelData.id)
                        }
                    }
                }
            }
        }
    }

    // ---- When is Mirvo allowed to run?
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10

        SectionHeader {
            title: "When is Mirvo allowed to run?"
            hint: "Allowed hours are windows when Mirvo may work. Mirvo still pauses when your computer needs CPU or RAM."
        }
        Card {
            id: heatmapCard
            objectName: "heatmapCard"
            Layout.fillWidth: true
            topPadding: 22
            bottomPadding: 22
            leftPadding: 24
            rightPadding: 24

            ColumnLayout {
                spacing: 12

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    ColumnLayout {
                        Layout.alignment: Qt.AlignTop
                        Layout.fillWidth: true
                        spacing: 2
                        CardSub {
                            Layout.fillWidth: true
                            text: "Times are local to your computer. Click or drag cells to choose allowed hours."
                        }
                        Text {
                            objectName: "hoursLine"
                            text: page.grid.hoursLine
                            textFormat: Text.PlainText
                            font: MirvoFont.mono(11, Font.Medium)
                            color: Theme.fg3
                        }
                    }
                    Row {
                        Layout.alignment: Qt.AlignTop
                        spacing: 6
                        Repeater {
                            model: page.grid.presetTitles
                            MirvoButton {
                                required property string modelData
                                required property int index
                                objectName: "schedulePreset_" + index
                                variant: MirvoButtonStyle.Ghost
                                size: MirvoButtonStyle.Sm
                                font: MirvoFont.sans(11, Font.Medium)
                                text: modelData
                                onClicked: page.grid.applyPreset(index)
                            }
                        }
                    }
                }

                LowAllowedHoursWarning {
                    Layout.fillWidth: true
                    visible: page.grid.warningText.length > 0
                    text: page.grid.warningText
                }

                Rectangle {
                    id: gridBlock
                    Layout.fillWidth: true
                    implicitHeight: gridColumn.implicitHeight + 32
                    color: Theme.bg1
                    radius: 4
                    border.width: 1
                    border.color: Theme.rule1
                    clip: true

                    readonly property real dayWidth: page.heatmapDayLabelWidth(heatmapCard.width)
                    readonly property real innerWidth: width - 32

                    Column {
                        id: gridColumn
                        x: 16
                        y: 16
                        spacing: 12

                        ScheduleGridView {
                            objectName: "heatmapGrid"
                            painter: page.grid
                            dayColumnWidth: gridBlock.dayWidth
                            dayLabelGap: 2
                            cellWidth: Math.max(4, (gridBlock.innerWidth - gridBlock.dayWidth - 2 - 48) / 24)
                            cellHeight: cellWidth / 1.2
                            axisOnTop: false
                            axisLabelShift: 0
                            axisLabelsCentred: true
                            upperCaseDays: true
                            dayLabelsTrailing: false
                            dayFont: MirvoFont.mono(10, Font.Medium)
                            cellRadius: 3
                            quietColor: Theme.bg3
                            cellBorderWidth: 0
                            hoverOutline: true
                            cellActions: true
                            allowedValue: "May run"
                            quietValue: "Quiet. Mirvo never runs"
                        }

                        Row {
                            spacing: 16
                            Repeater {
                                model: [{ swatch: Theme.accentFill, label: "May run" },
                                        { swatch: Theme.bg3, label: "Quiet — Mirvo never runs" }]
                                Row {
                                    required property var modelData
                                    spacing: 6
                                    Rectangle {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 14
                                        height: 10
                                        radius: 2
                                        color: parent.modelData.swatch
                                    }
                                    Text {
                                        text: parent.modelData.label
                                        textFormat: Text.PlainText
                                        font: MirvoFont.sans(11)
                                        color: Theme.fg3
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // ---- What limits apply during allowed hours?
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10

        SectionHeader {
            title: "What limits apply during allowed hours?"
            hint: "Away and in-use are separate CPU/RAM ceilings. Mirvo picks one within the schedule, based on whether you're using the computer."
        }
        Card {
            objectName: "limitsCard"
            Layout.fillWidth: true
            topPadding: 22
            bottomPadding: 22
            leftPadding: 24
            rightPadding: 24

            ColumnLayout {
                spacing: 0

                CardSub {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 14
                    text: "Caps are ceilings, not targets. Mirvo prioritizes other apps and uses less when your computer needs the room."
                }

                Rectangle {
                    Layout.bottomMargin: 20
                    implicitWidth: tabRow.implicitWidth + 3
                    implicitHeight: tabRow.implicitHeight + 3
                    color: Theme.bg1
                    radius: 2
                    border.width: 1.5
                    border.color: Theme.rule2
                    clip: true

                    Row {
                        id: tabRow
                        x: 1.5
                        y: 1.5
                        Repeater {
                            model: [{ tab: "away", icon: "moon", label: "When I'm away" },
                                    { tab: "using", icon: "cursor", label: "When I'm using my computer" }]
                            Row {
                                required property var modelData
                                required property int index
                                Rectangle {
                                    visible: index > 0
                                    width: 1
                                    height: tabButton.height
                                    color: Theme.rule2
                                }
                                AbstractButton {
                                    id: tabButton
                                    readonly property bool selected: page.tab === modelData.tab
                                    objectName: "tab_" + modelData.tab
                                    leftPadding: 18
                                    rightPadding: 18
                                    topPadding: 10
                                    bottomPadding: 10
                                    Accessible.name: modelData.label
                                    background: Rectangle { color: tabButton.selected ? Theme.bgInv : "transparent" }
                                    contentItem: Row {
                                        spacing: 8
                                        IconSlot {
                                            anchors.verticalCenter: parent.verticalCenter
                                            name: modelData.icon
                                            size: 14
                                            color: tabButton.selected ? Theme.fgInv : Theme.fg3
                                        }
                                        Text {
                                            text: modelData.label
                                            textFormat: Text.PlainText
                                            font: MirvoFont.mono(13, Font.Medium)
                                            color: tabButton.selected ? Theme.fgInv : Theme.fg3
                                        }
                                    }
                                    onClicked: page.selectTab(modelData.tab)
                                }
                            }
                        }
                    }
                }

                // Away
                ColumnLayout {
                    objectName: "awayContent"
                    Layout.fillWidth: true
                    visible: page.tab !== "using"
                    spacing: 0

                    ScheduleSliderBlock { Layout.fillWidth: true; field: page.idleSlider }
                    SettingRow {
                        label: "Pause when in a meeting"
                        hint: "Zoom, Meet, Teams, Discord, or any app using the mic + camera."
                        MirvoToggle {
                            isOn: page.pauseOnMeeting
                            accessibilityLabel: "Pause when in a meeting"
                            onIsOnEdited: on => page.setPauseOnMeeting(on)
                        }
                    }
                    SettingRow {
                        objectName: "heavyAppRow"
                        // The hairline below divides it from the limits: one rule, not two.
                        showsRule: false
                        label: "Pause for demanding apps"
                        hint: "Pause Mirvo during sustained heavy CPU or RAM use, like a Kdenlive export, a compiler build, a Blender render, or an Ardour session."
                        MirvoToggle {
                            isOn: page.pauseOnHeavyApp
                            accessibilityLabel: "Pause for demanding apps"
                            onIsOnEdited: on => page.setPauseOnHeavyApp(on)
                        }
                    }
                    Hairline {
                        Layout.topMargin: 18
                        Layout.bottomMargin: 18
                    }
                    ScheduleSubHead {
                        objectName: "awayLimitsHead"
                        Layout.fillWidth: true
                        title: "Away limits"
                        hint: "Caps are ceilings, not targets. Mirvo prioritizes other apps and uses less when your computer needs the room."
                    }
                    ScheduleSliderBlock { Layout.fillWidth: true; field: page.awayCpuSlider }
                    ScheduleSliderBlock { Layout.fillWidth: true; field: page.awayRamSlider }
                }

                // In use
                ColumnLayout {
                    objectName: "usingContent"
                    Layout.fillWidth: true
                    visible: page.tab === "using"
                    spacing: 0

                    SettingRow {
                        label: "Run Mirvo when I'm using my computer"
                        hint: "Default off (away-only). On lets Mirvo work while you use this computer, under the in-use limits below."
                        MirvoToggle {
                            objectName: "runWhileUsingToggle"
                            isOn: page.runWhileUsing
                            accessibilityLabel: "Run Mirvo when I'm using my computer"
                            onIsOnEdited: on => page.setRunWhileUsing(on)
                        }
                    }
                    ScheduleSubHead {
                        Layout.fillWidth: true
                        Layout.topMargin: 18
                        visible: page.runWhileUsing
                        title: "In-use limits"
                        hint: "Caps are ceilings, not targets. Mirvo prioritizes other apps and uses less when your computer needs the room."
                    }
                    ScheduleSliderBlock { Layout.fillWidth: true; visible: page.runWhileUsing; field: page.inUseCpuSlider }
                    ScheduleSliderBlock { Layout.fillWidth: true; visible: page.runWhileUsing; field: page.inUseRamSlider }
                }
            }
        }
    }

    EstNote {}
}
