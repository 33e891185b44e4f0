import QtQuick
import QtQuick.Layouts
import Mirvo

// What the dashboard and the popover show before this computer is enrolled: a welcome, the steps
// ahead and "Get started". `layout` is "dashboard" (two columns) or "popover".
Rectangle {
    id: root

    required property QtObject appModel
    property string layout: "dashboard"
    // The dashboard's own reading; the popover has a tray by being shown.
    property bool trayAvailable: true

    implicitWidth: root.layout === "popover" ? 360 : 1000
    implicitHeight: root.layout === "popover" ? popover.implicitHeight + 48
                                              : Math.max(welcome.implicitHeight, firstStep.implicitHeight) + 96
    color: Theme.bg1

    PreOnboardingCard {
        id: card
        appModel: root.appModel
        trayAvailable: root.layout === "popover" || root.trayAvailable
    }

    // ---- Dashboard: the welcome beside the first step ----
    RowLayout {
        anchors.fill: parent
        visible: root.layout === "dashboard"
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            implicitHeight: welcome.implicitHeight

            ColumnLayout {
                id: welcome
                x: 56
                y: 48
                width: parent.width - 112
                spacing: 0

                LogoMark {
                    size: 22
                    stroke: Theme.fg1
                    fill: Theme.fg1
                    Accessible.ignored: true
                }
                Text {
                    Layout.topMargin: 48
                    text: "GETTING STARTED · 3 MIN"
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(11, Font.DemiBold, 0.88)
                    color: Theme.accentStrong
                }
                Text {
                    Layout.topMargin: 12
                    Layout.fillWidth: true
                    text: "Welcome to Mirvo."
                    textFormat: Text.PlainText
                    font: MirvoFont.serif(56)
                    color: Theme.fg1
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.topMargin: 12
                    Layout.fillWidth: true
                    Layout.maximumWidth: 460
                    text: card.welcomeLead
                    textFormat: Text.PlainText
                    font.family: MirvoFont.serif(18).family
                    font.pixelSize: 18
                    font.italic: true
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 26
                    color: Theme.fg2
                    wrapMode: Text.Wrap
                }
                ColumnLayout {
                    objectName: "previewSteps"
                    Layout.topMargin: 32
                    Layout.fillWidth: true
                    Layout.maximumWidth: 460
                    spacing: 0
                    Repeater {
                        model: card.previewSteps
                        delegate: Item {
                            id: stepRow
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            implicitHeight: stepLine.implicitHeight + 28
                            Rectangle { width: parent.width; height: 1; color: Theme.rule1 }
                            Rectangle {
                                visible: stepRow.index === card.previewSteps.length - 1
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 1
                                color: Theme.rule1
                            }
                            RowLayout {
                                id: stepLine
                                y: 14
                                width: parent.width
                                spacing: 16
                                Text {
                                    Layout.alignment: Qt.AlignTop
                                    Layout.preferredWidth: 36
                                    text: stepRow.modelData.number
                                    textFormat: Text.PlainText
                                    font: MirvoFont.mono(13, Font.Medium)
                                    color: Theme.fg4
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Text {
                                        Layout.fillWidth: true
                                        text: stepRow.modelData.title
                                        textFormat: Text.PlainText
                                        font: MirvoFont.sans(14, Font.Medium)
                                        color: Theme.fg1
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: stepRow.modelData.detail
                                        textFormat: Text.PlainText
                                        font: MirvoFont.sans(13)
                                        color: Theme.fg3
                                        wrapMode: Text.Wrap
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: Theme.rule1
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            implicitHeight: firstStep.implicitHeight
            color: Theme.bg2

            ColumnLayout {
                id: firstStep
                x: 56
                y: 48
                width: parent.width - 112
                spacing: 20

                Card {
                    Layout.fillWidth: true
                    paddingPreset: Card.Comfortable
                    ColumnLayout {
                        spacing: 16
                        Text {
                            text: "STEP 01 · INSTALL"
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(11, Font.DemiBold, 0.66)
                            color: Theme.accentStrong
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Connect this computer"
                            textFormat: Text.PlainText
                            font: MirvoFont.serif(28, Font.Medium)
                            color: Theme.fg1
                            wrapMode: Text.Wrap
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Mirvo turns your computer's spare compute into background earnings. Connect this computer and start picking up work whenever you're away."
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(13)
                            lineHeightMode: Text.FixedHeight
                            lineHeight: 19
                            color: Theme.fg2
                            wrapMode: Text.Wrap
                        }
                        MirvoButton {
                            objectName: "getStartedButton"
                            Layout.topMargin: 8
                            variant: MirvoButtonStyle.Primary
                            size: MirvoButtonStyle.Lg
                            text: "Get started"
                            iconName: "arrowRight"
                            iconSize: 13
                            iconTrailing: true
                            onClicked: card.getStarted()
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    spacing: 12
                    Rectangle {
                        Layout.fillHeight: true
                        implicitWidth: 2
                        color: Theme.accentFill
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Mirvo only runs when your computer is <i>idle</i> and <i>plugged in</i>. It pauses the moment you touch your touchpad."
                        textFormat: Text.StyledText
                        font.family: MirvoFont.serif(14).family
                        font.pixelSize: 14
                        font.italic: true
                        color: Theme.fg2
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    // ---- Popover: a centred invitation ----
    ColumnLayout {
        id: popover
        visible: root.layout === "popover"
        x: 24
        y: 24
        width: root.width - 48
        spacing: 16

        LogoMark {
            Layout.alignment: Qt.AlignHCenter
            size: 28
            stroke: Theme.fg1
            fill: Theme.fg1
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Set up to start earning"
                textFormat: Text.PlainText
                font: MirvoFont.serif(22, Font.Medium)
                color: Theme.fg1
                wrapMode: Text.Wrap
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 250
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Connect this computer to Mirvo to start earning from spare compute."
                textFormat: Text.PlainText
                font: MirvoFont.sans(13)
                color: Theme.fg3
                wrapMode: Text.Wrap
            }
        }
        MirvoButton {
            objectName: "popoverGetStartedButton"
            Layout.alignment: Qt.AlignHCenter
            variant: MirvoButtonStyle.Primary
            size: MirvoButtonStyle.Regular
            text: "Get started"
            onClicked: card.getStarted()
        }
    }
}
