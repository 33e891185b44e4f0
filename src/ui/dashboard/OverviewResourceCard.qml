import QtQuick
import QtQuick.Layouts
import Mirvo

// The last hour of one resource: Mirvo's share stacked under everything else, with its legend, the
// thermal badge (processor card only) and a time axis.
Card {
    id: root

    property string title
    property string otherLabel
    property list<real> mirvo
    property list<real> other
    property real cap: 100
    property int tickFormat: AxisTickFormat.Percent
    property string chartLabel
    property string chartValue
    // {label, accessibilityLabel, accessibilityValue, dot, text}; empty: no badge.
    property var thermalBadge: ({})
    readonly property bool showsBadge: (thermalBadge.label ?? "").length > 0
    readonly property color badgeTone: showsBadge ? Theme[thermalBadge.dot] : "transparent"
    readonly property color badgeText: showsBadge ? Theme[thermalBadge.text] : "transparent"

    ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            CardTitle {
                Layout.alignment: Qt.AlignTop
                text: root.title
            }
            Item {
                Layout.fillWidth: true
            }
            Rectangle {
                objectName: "thermalBadge"
                visible: root.showsBadge
                Layout.alignment: Qt.AlignTop
                implicitWidth: badgeRow.implicitWidth + 16
                implicitHeight: badgeRow.implicitHeight + 6
                radius: height / 2
                color: Qt.alpha(root.badgeTone, 0.10)
                border.width: 1
                border.color: Qt.alpha(root.badgeTone, 0.35)
                Accessible.role: Accessible.StaticText
                Accessible.name: root.thermalBadge.accessibilityLabel ?? ""
                Accessible.description: root.thermalBadge.accessibilityValue ?? ""

                Row {
                    id: badgeRow
                    x: 8
                    y: 3
                    spacing: 5
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 6
                        height: 6
                        radius: 3
                        color: root.badgeTone
                    }
                    Text {
                        text: root.thermalBadge.label ?? ""
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(11, Font.DemiBold)
                        color: root.badgeText
                    }
                }
            }
            Row {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                spacing: 16
                Accessible.ignored: true
                Repeater {
                    model: [{ label: "Mirvo", mirvo: true }, { label: root.otherLabel, mirvo: false }]
                    Row {
                        required property var modelData
                        spacing: 5
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 10
                            height: 10
                            radius: 2
                            color: modelData.mirvo ? Theme.accentFill : Theme.fg4
                        }
                        Text {
                            text: modelData.label
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(11)
                            color: Theme.fg3
                        }
                    }
                }
            }
        }
        StackedUsageChart {
            id: chart
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            mirvo: root.mirvo
            other: root.other
            cap: root.cap
            tickFormat: root.tickFormat
            accessibilityLabel: root.chartLabel
            accessibilityValue: root.chartValue
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: axis.implicitHeight + 10
            Accessible.ignored: true
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.rule1
            }
            // Under the plot: "-60m" starts where it starts, "now" ends where it ends.
            RowLayout {
                id: axis
                objectName: "timeAxis"
                x: chart.plotLeftInset
                y: 10
                width: parent.width - chart.plotLeftInset - chart.plotRightInset
                Repeater {
                    model: ["-60m", "-45m", "-30m", "-15m", "now"]
                    RowLayout {
                        required property string modelData
                        required property int index
                        Layout.fillWidth: index < 4
                        Text {
                            objectName: "axisLabel"
                            text: modelData
                            textFormat: Text.PlainText
                            font: MirvoFont.mono(10, Font.Medium)
                            color: Theme.fg4
                        }
                        Item {
                            visible: index < 4
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
    }
}
