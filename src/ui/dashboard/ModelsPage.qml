import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// The models page: the storage hero, the serving note or the recommendation, and the models section
// (serving mode, categories, storage cleanup, the table, throughput). Rules live in ModelsPageModel.
Item {
    id: root

    required property DashboardContext context

    implicitHeight: column.implicitHeight

    ModelsPageModel {
        id: page
        context: root.context
    }

    Column {
        id: column
        width: root.width
        spacing: 16

        ModelsStorageHero {
            width: parent.width
            page: page
        }

        // The note shown while the application manages models.
        Rectangle {
            visible: !page.manual
            width: parent.width
            implicitHeight: framing.implicitHeight + 24
            color: Theme.bg2
            radius: 4
            border.width: 1
            border.color: Theme.rule1

            Row {
                id: framing
                x: 14
                y: 12
                width: parent.width - 28
                spacing: 10

                IconSlot { name: "sparkle"; size: 14; color: Theme.fgAccent }
                Column {
                    width: parent.width - 24
                    spacing: 2
                    Text {
                        text: "Mirvo manages models"
                        font: MirvoFont.sans(13, Font.Medium)
                        color: Theme.fg1
                    }
                    Text {
                        width: parent.width
                        text: "Mirvo picks what to download and serve based on demand, your computer's specs, and your storage budget."
                        font: MirvoFont.sans(12)
                        color: Theme.fg3
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        ModelsRecommendationBanner {
            visible: page.hasRecommendation
            width: parent.width
            page: page
        }

        Card {
            id: section
            width: parent.width
            topPadding: 0
            bottomPadding: 0
            leftPadding: 0
            rightPadding: 0

            Column {
                width: section.availableWidth

                // The section's toggle: the whole row takes the click.
                Item {
                    objectName: "modelsSectionToggle"
                    width: parent.width
                    implicitHeight: toggleRow.implicitHeight + 36

                    Row {
                        id: toggleRow
                        x: 24
                        y: 18
                        width: parent.width - 48
                        spacing: 12

                        IconSlot {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "arrowRight"
                            size: 13
                            color: Theme.fg3
                            rotation: page.showModelsSection ? 90 : 0
                            Behavior on rotation {
                                enabled: !Theme.snapshotAnimationsDisabled
                                NumberAnimation { duration: 180; easing.type: Easing.InOutQuad }
                            }
                        }
                        Column {
                            width: parent.width - 13 - 12 - 12 - hideText.implicitWidth
                            spacing: 2
                            CardTitle { text: "Models" }
                            CardSub {
                                width: parent.width
                                text: page.sectionSummary
                            }
                        }
                        Text {
                            id: hideText
                            anchors.verticalCenter: parent.verticalCenter
                            text: page.showModelsSection ? "Hide" : "Show"
                            font: MirvoFont.sans(12, Font.Medium)
                            color: Theme.fg3
                        }
                    }
                    TapHandler { onTapped: page.toggleModelsSection() }
                }

                // Opens and closes over 0.18 s.
                Item {
                    objectName: "modelsSectionBody"
                    width: parent.width
                    height: page.showModelsSection ? sectionBody.implicitHeight : 0
                    visible: height > 0
                    clip: true
                    Behavior on height {
                        enabled: !Theme.snapshotAnimationsDisabled
                        NumberAnimation { duration: 180; easing.type: Easing.InOutQuad }
                    }

                    Column {
                        id: sectionBody
                        width: parent.width

                        Hairline {
                            width: parent.width
                        }
                        ModelsSectionContent {
                            x: 24
                            width: parent.width - 48
                            page: page
                        }
                    }
                }
            }
        }
    }

    ToolAlert {
        objectName: "manualModeAlert"
        visible: page.showingManualModeConfirmation
        title: "Switch to manual model selection?"
        message: "Manual selection gives you less scheduling flexibility and may reduce earnings. Mirvo will only serve the models you explicitly leave enabled."
        acceptText: "Switch to Manual"
        rejectText: "Keep Mirvo Managing"
        destructive: true
        onAccepted: page.confirmManualMode()
        onRejected: page.cancelManualMode()
    }
}
