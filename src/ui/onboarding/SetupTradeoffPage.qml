import QtQuick
import QtQuick.Layouts
import Mirvo

// The first setup step, the deal: what the worker does with this computer, in four rows. It has no
// controls of its own; the footer moves on.
ColumnLayout {
    id: root

    required property QtObject host

    spacing: 16

    StepEyebrow { label: "Step 01 \u00b7 The deal" }
    StepHeadline { text: "What Mirvo does with your computer" }
    StepLead { text: "We'll pay you for using some of your computer when you're not using it." }

    Item {
        objectName: "tradeoffCard"
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight
        clip: true

        Rectangle {
            anchors.fill: parent
            radius: 4
            color: Theme.bg1
        }
        ColumnLayout {
            id: rows
            width: parent.width
            spacing: 0

            Repeater {
                model: [
                    { icon: "coin", title: "Paid idle compute",
                      body: "When you step away and the computer is plugged in, Mirvo can run transcription work in the background. You earn for that spare capacity." },
                    { icon: "wind", title: "The fan may spin up",
                      body: "Your fan will probably turn on while Mirvo works \u2014 that's normal. An unexplained fan looks like malware; a predicted fan is proof it's working." },
                    { icon: "lock", title: "Only its own load",
                      body: "Mirvo can see how much CPU and memory it's using \u2014 never your apps, files, or screen." },
                    { icon: "moon", title: "System sleep pauses earning",
                      body: "If your computer enters system sleep, Mirvo pauses until it wakes. Display sleep alone does not stop work \u2014 only system sleep does." }
                ]
                delegate: ColumnLayout {
                    id: entry
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0

                    SetupTradeoffRow {
                        icon: entry.modelData.icon
                        title: entry.modelData.title
                        body: entry.modelData.body
                    }
                    // Under the text column, not the icon tile; none under the last row.
                    Hairline {
                        objectName: "tradeoffHairline"
                        visible: entry.index < 3
                        Layout.leftMargin: 54
                    }
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 4
            color: "transparent"
            border.width: 1
            border.color: Theme.rule1
        }
    }
}
