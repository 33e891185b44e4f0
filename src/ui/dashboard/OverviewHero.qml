import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The hero card: today's earnings with status and pace, and what Mirvo uses of this computer with the
// active jobs; side by side when the card is wide enough, else one above the other.
Rectangle {
    id: root

    required property OverviewPresenter presenter
    readonly property bool wide: width - 56 >= 820
    readonly property bool noEarnings: presenter.heroVariant === "noEarnings"
                                       || presenter.heroVariant === "noEarningsStale"
    readonly property color amountColor: presenter.earning ? Theme.earningText : Theme.fg1

    implicitHeight: layout.implicitHeight + 44
    radius: 8
    color: Theme.bg2
    border.width: 1
    border.color: Theme.rule1

    GridLayout {
        id: layout
        x: 28
        y: 22
        width: root.width - 56
        columns: root.wide ? 2 : 1
        columnSpacing: 24
        rowSpacing: 18

        // ---- The lead ----
        ColumnLayout {
            id: lead
            objectName: "heroLead"
            Layout.fillWidth: true
            Layout.maximumWidth: Number.POSITIVE_INFINITY
            Layout.minimumWidth: root.wide ? 360 : 0
            Layout.alignment: Qt.AlignTop
            spacing: root.noEarnings ? 10 : 6

            Pill {
                objectName: "heroPill"
                Layout.alignment: root.noEarnings ? Qt.AlignHCenter : Qt.AlignLeft
                label: root.presenter.pillLabel
                style: root.presenter.pillStyle
            }

            // The figure and the pace side by side when they fit, else stacked.
            GridLayout {
                visible: !root.noEarnings
                Layout.fillWidth: true
                readonly property bool fits: figure.implicitWidth + 20 + pace.implicitWidth <= lead.width
                columns: fits ? 2 : 1
                columnSpacing: 20
                rowSpacing: 6

                Row {
                    id: figure
                    objectName: "heroFigure"
                    Layout.alignment: Qt.AlignBottom
                    spacing: 8

                    // "$" and the amount (or the dash) in one face, shrinking together down to 0.75 of
                    // their size when the lead is narrower than the figure.
                    FitText {
                        objectName: "heroAmount"
                        visible: root.presenter.heroVariant !== "loading"
                        width: Math.max(0, Math.min(naturalWidth,
                                                    lead.width - (figureClock.visible ? figureClock.width + figure.spacing : 0)))
                        text: root.presenter.heroAmount.length > 0 ? "$" + root.presenter.heroAmount : "\u2014"
                        font: MirvoFont.mono(64, Font.Medium)
                        minimumScale: 0.75
                        color: root.amountColor
                    }
                    IconSlot {
                        id: figureClock
                        objectName: "heroStaleClock"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.presenter.heroVariant === "staleAmount"
                        name: "clock"
                        size: 16
                        color: Theme.signalWarn
                        ToolTip.text: "Earnings may be stale"
                        ToolTip.visible: figureClockHover.hovered
                        HoverHandler {
                            id: figureClockHover
                        }
                    }
                    ShimmerShape {
                        visible: root.presenter.heroVariant === "loading"
                        width: 210
                        height: 60
                        radius: 4
                        Accessible.name: "Loading earnings"
                    }
                }
                OverviewPace {
                    id: pace
                    Layout.alignment: Qt.AlignBottom
                    Layout.bottomMargin: 10
                    presenter: root.presenter
                }
            }

            // Nothing earned yet: a centred block.
            ColumnLayout {
                objectName: "heroNoEarnings"
                visible: root.noEarnings
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 380
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                spacing: 8

                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 44
                    implicitHeight: 44
                    radius: 22
                    color: Theme.accentBg
                    IconSlot {
                        anchors.centerIn: parent
                        name: "chart"
                        size: 24
                        color: Theme.accentStrong
                    }
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "No earnings yet"
                    textFormat: Text.PlainText
                    font: MirvoFont.serif(20, Font.Medium)
                    color: Theme.fg1
                }
                MirvoText {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 340
                    Layout.fillWidth: true
                    text: "Earnings will appear here after completed jobs clear. Timing depends on available work, demand, and pilot rates."
                    textFormat: Text.PlainText
                    size: 12.5
                    color: Theme.fg3
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                IconSlot {
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.presenter.heroVariant === "noEarningsStale"
                    name: "clock"
                    size: 16
                    color: Theme.signalWarn
                    ToolTip.text: "Earnings may be stale"
                    ToolTip.visible: blockClockHover.hovered
                    HoverHandler {
                        id: blockClockHover
                    }
                }
            }
            OverviewPace {
                visible: root.noEarnings && root.presenter.paceHourly.length > 0
                Layout.alignment: Qt.AlignHCenter
                presenter: root.presenter
            }

            // The caption.
            ShimmerShape {
                visible: !root.noEarnings && root.presenter.earningsLoading
                Layout.preferredWidth: 92
                Layout.preferredHeight: 13
                radius: 3
                Accessible.ignored: true
            }
            Text {
                objectName: "heroCaption"
                visible: !root.noEarnings && !root.presenter.earningsLoading
                text: "Today so far"
                textFormat: Text.PlainText
                font.family: MirvoFont.serif(13).family
                font.pixelSize: 13
                font.italic: true
                color: root.presenter.earning ? Theme.earningText : Theme.fg3
            }
        }

        // ---- What Mirvo uses ----
        Item {
            objectName: "heroLoad"
            Layout.fillWidth: !root.wide
            Layout.preferredWidth: root.wide ? 340 : -1
            Layout.alignment: Qt.AlignTop
            implicitHeight: load.implicitHeight

            Rectangle {
                width: 1
                height: parent.height
                color: Theme.rule1
            }
            ColumnLayout {
                id: load
                x: 20
                width: parent.width - 20
                spacing: 4

                CardTitle {
                    Layout.bottomMargin: 2
                    text: "Mirvo using"
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 240
                    spacing: 12

                    OverviewUsageRow {
                        Layout.fillWidth: true
                        label: "Computer CPU"
                        value: root.presenter.cpuText
                        fraction: root.presenter.cpuFraction
                    }
                    OverviewUsageRow {
                        Layout.fillWidth: true
                        label: "Memory"
                        value: root.presenter.memoryText
                        fraction: root.presenter.memoryFraction
                    }
                    OverviewJobsFeed {
                        objectName: "jobsFeed"
                        visible: root.presenter.activeJobs.length > 0
                        Layout.fillWidth: true
                        jobs: root.presenter.activeJobs
                        jobsToday: root.presenter.jobsToday
                        title: root.presenter.activeShardsTitle
                    }
                }
            }
        }
    }
}
