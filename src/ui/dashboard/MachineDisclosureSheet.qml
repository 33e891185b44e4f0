import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// What the coordinator keeps about this computer: loading, the failure with a retry, or the three
// sections the page model prepared. It keeps no state of its own.
// Its surface and frame are the sheet's (SettingsSheet).
Item {
    id: root

    // [{ title, body, footnote, rhythm, facts, items }] (SettingsPageModel.machineDisclosureSections)
    property var sections: []
    property string loadError
    property bool isLoading: false
    property bool canRetry: false
    signal closeRequested()
    signal retryRequested()

    readonly property string state_: isLoading ? "loading" : loadError.length > 0 ? "error"
                                   : sections.length > 0 ? "sections" : "empty"

    implicitWidth: 520
    implicitHeight: Math.min(640, Math.max(360, column.implicitHeight + 48))
    clip: true

    component Footnote: Text {
        Layout.fillWidth: true
        Layout.topMargin: 4
        textFormat: Text.PlainText
        font: MirvoFont.sans(11)
        color: Theme.fg4
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            IconSlot {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 2
                name: "info"
                size: 14
                color: Theme.infoColor
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                CardTitle {
                    Layout.fillWidth: true
                    text: qsTr("What Mirvo knows about this machine")
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Mirvo trials performance settings on a small share of machines and keeps only a coarse weekly availability rhythm — not an activity history.")
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(12)
                    color: Theme.fg3
                    wrapMode: Text.Wrap
                }
            }
            MirvoButton {
                Layout.alignment: Qt.AlignTop
                Layout.leftMargin: 8
                objectName: "disclosureDone"
                text: qsTr("Done")
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.closeRequested()
            }
        }

        RowLayout {
            objectName: "disclosureLoading"
            visible: root.state_ === "loading"
            Layout.topMargin: 24
            Layout.bottomMargin: 24
            spacing: 10

            BusyIndicator {
                implicitWidth: 16
                implicitHeight: 16
                running: root.state_ === "loading"
            }
            Text {
                text: qsTr("Loading disclosure…")
                textFormat: Text.PlainText
                font: MirvoFont.sans(13)
                color: Theme.fg3
            }
        }

        ColumnLayout {
            objectName: "disclosureError"
            Layout.fillWidth: true
            visible: root.state_ === "error"
            spacing: 16

            Text {
                objectName: "disclosureErrorText"
                Layout.fillWidth: true
                text: root.loadError
                textFormat: Text.PlainText
                font: MirvoFont.sans(13)
                color: Theme.warnColor
                wrapMode: Text.Wrap
            }
            MirvoButton {
                objectName: "disclosureRetry"
                visible: root.canRetry
                text: qsTr("Try again")
                variant: MirvoButtonStyle.Ghost
                size: MirvoButtonStyle.Sm
                onClicked: root.retryRequested()
            }
        }

        Repeater {
            model: root.state_ === "sections" ? root.sections : []

            ColumnLayout {
                id: section
                required property var modelData
                Layout.fillWidth: true
                spacing: 8

                CardTitle {
                    Layout.fillWidth: true
                    text: section.modelData.title
                }
                Text {
                    Layout.fillWidth: true
                    text: section.modelData.body
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(13)
                    color: Theme.fg2
                    wrapMode: Text.Wrap
                }
                Row {
                    visible: (section.modelData.rhythm ?? []).length > 0
                    topPadding: 4
                    spacing: 6

                    Repeater {
                        model: section.modelData.rhythm ?? []

                        Column {
                            id: day
                            required property var modelData
                            spacing: 4

                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: day.modelData.label
                                textFormat: Text.PlainText
                                font: MirvoFont.sans(10, Font.Medium)
                                color: Theme.fg3
                            }
                            Rectangle {
                                width: 28
                                height: 10
                                radius: 3
                                color: day.modelData.level === "high" ? Theme.accentStrong
                                     : day.modelData.level === "medium" ? Qt.alpha(Theme.accentFill, 0.55)
                                     : Qt.alpha(Theme.fg4, 0.45)
                            }
                        }
                    }
                }
                Repeater {
                    model: section.modelData.facts ?? []

                    ColumnLayout {
                        id: fact
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        spacing: 2

                        MirvoText {
                            Layout.fillWidth: true
                            text: fact.modelData.title
                            textFormat: Text.PlainText
                            size: 12.5
                            weight: Font.DemiBold
                            color: Theme.fg1
                            wrapMode: Text.Wrap
                        }
                        Text {
                            Layout.fillWidth: true
                            text: fact.modelData.detail
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(12)
                            color: Theme.fg3
                            wrapMode: Text.Wrap
                        }
                    }
                }
                Repeater {
                    model: section.modelData.items ?? []

                    ColumnLayout {
                        id: trial
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        spacing: 2

                        MirvoText {
                            text: trial.modelData.label
                            textFormat: Text.PlainText
                            size: 12.5
                            weight: Font.DemiBold
                            color: trial.modelData.active ? Theme.accentStrong : Theme.fg2
                        }
                        Text {
                            Layout.fillWidth: true
                            text: trial.modelData.purpose
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(12)
                            color: Theme.fg2
                            wrapMode: Text.Wrap
                        }
                        Text {
                            Layout.fillWidth: true
                            text: trial.modelData.timing
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(11)
                            color: Theme.fg3
                            wrapMode: Text.Wrap
                        }
                    }
                }
                Footnote {
                    visible: (section.modelData.footnote ?? "").length > 0
                    text: section.modelData.footnote ?? ""
                }
            }
        }
    }
}
