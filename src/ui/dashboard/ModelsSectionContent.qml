import QtQuick
import Mirvo

// The expanded models section: serving mode, categories, storage cleanup, the models table, the
// throughput of installed models and the estimate note.
Column {
    id: root

    required property ModelsPageModel page

    topPadding: 18
    bottomPadding: 22
    spacing: 16

    component ModeOption: Rectangle {
        id: option
        property string icon
        property string title
        property string hint
        property bool isOn
        signal tapped()
        width: root.width
        implicitHeight: optionColumn.implicitHeight + 24
        radius: 4
        color: isOn ? Theme.accentBg : Theme.bg2
        border.width: isOn ? 1.5 : 1
        border.color: isOn ? Theme.accentMuted : Theme.rule1

        Column {
            id: optionColumn
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 4
            Item {
                width: parent.width
                implicitHeight: Math.max(optionTitle.implicitHeight, onPill.implicitHeight)
                IconSlot {
                    id: optionIcon
                    anchors.verticalCenter: parent.verticalCenter
                    name: option.icon
                    size: 12
                    color: Theme.fg2
                }
                Text {
                    id: optionTitle
                    x: optionIcon.width + 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: option.title
                    font: MirvoFont.sans(13, Font.Medium)
                    color: Theme.fg1
                }
                Pill {
                    id: onPill
                    visible: option.isOn
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    label: "On"
                    style: PillStyle.Updating
                }
            }
            Text {
                width: parent.width
                text: option.hint
                font: MirvoFont.sans(12)
                color: Theme.fg3
                wrapMode: Text.Wrap
            }
        }
        TapHandler { onTapped: option.tapped() }
    }

    // Who picks what to serve.
    Column {
        width: root.width
        spacing: 8
        CardTitle { text: "Who picks what to serve?" }
        ModeOption {
            objectName: "modeAutomatic"
            icon: "sparkle"
            title: "Mirvo manages models"
            hint: "We pick what to download and serve based on demand, your computer's specs, and your budget. Best for most people."
            isOn: !root.page.manual
            onTapped: root.page.chooseAutomatic()
        }
        ModeOption {
            objectName: "modeManual"
            icon: "sliders"
            title: "I'll choose manually"
            hint: "Only serve the models you've explicitly toggled on below. You may earn less depending on demand."
            isOn: root.page.manual
            onTapped: root.page.requestManualMode()
        }
    }

    // The categories: only transcription is offered.
    Grid {
        id: categories
        width: root.width
        columns: 4
        columnSpacing: 16
        rowSpacing: 16
        Repeater {
            model: root.page.categories
            Item {
                id: card
                required property var modelData
                width: (categories.width - 3 * 16) / 4
                implicitHeight: cardColumn.implicitHeight + 28
                opacity: modelData.offered ? 1 : 0.6

                Column {
                    id: cardColumn
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 10
                    Column {
                        width: parent.width
                        spacing: 4
                        Text {
                            width: parent.width
                            text: card.modelData.title
                            font: MirvoFont.sans(13, Font.Medium)
                            color: Theme.fg1
                            elide: Text.ElideRight
                        }
                        Text {
                            width: parent.width
                            textFormat: Text.RichText
                            text: ({
                                transcription: "Speech-to-text. Whisper handles <font face=\"" + MirvoFont.mono(11).family + "\">99</font> languages; Parakeet is faster for English.",
                                "image-gen": "Stable Diffusion, SDXL, FLUX. Higher $/job, runs less often.",
                                embeddings: "Vector embeddings for search &amp; RAG.",
                                "text-gen": "Small LLMs — Qwen, Llama, Phi."
                            })[card.modelData.key]
                            font: MirvoFont.sans(11)
                            color: Theme.fg3
                            wrapMode: Text.Wrap
                        }
                    }
                    Item {
                        width: parent.width
                        implicitHeight: Math.max(countText.implicitHeight, 20)
                        Text {
                            id: countText
                            anchors.verticalCenter: parent.verticalCenter
                            text: card.modelData.offered ? card.modelData.countText : "Coming soon"
                            font: MirvoFont.mono(11, Font.Medium)
                            color: Theme.fg3
                        }
                        MirvoToggle {
                            objectName: "transcriptionToggle"
                            visible: card.modelData.offered
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            isOn: card.modelData.isOn
                            accessibilityLabel: "Allow " + card.modelData.title + " models"
                            onIsOnEdited: root.page.toggleTranscription()
                        }
                        Pill {
                            visible: !card.modelData.offered
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            label: "Soon"
                            style: PillStyle.Idle
                        }
                    }
                }
            }
        }
    }

    // Storage cleanup.
    Column {
        width: root.width
        spacing: 14
        Column {
            spacing: 2
            CardTitle { text: "Storage cleanup" }
            CardSub { text: "Controls for model cache eviction and verification." }
        }
        Column {
            width: root.width
            SettingRow {
                width: parent.width
                label: "Evict after unused for"
                hint: "Free disk space by removing models that haven't served a job in a while. They'll re-download when needed."
                FlowRow {
                    width: Math.min(280, implicitWidth)
                    spacing: 6
                    Repeater {
                        model: root.page.evictionChips
                        Rectangle {
                            id: chip
                            required property var modelData
                            objectName: "evictionChip"
                            implicitWidth: chipText.implicitWidth + 20
                            implicitHeight: chipText.implicitHeight + 8
                            radius: height / 2
                            color: modelData.on ? Theme.bgInv : Theme.bg2
                            border.width: modelData.on ? 0 : 1
                            border.color: Theme.rule1
                            Text {
                                id: chipText
                                anchors.centerIn: parent
                                text: chip.modelData.label
                                font: MirvoFont.mono(11, Font.Medium)
                                color: chip.modelData.on ? Theme.fgInv : Theme.fg2
                            }
                            TapHandler { onTapped: root.page.setPurgeDays(chip.modelData.days) }
                        }
                    }
                }
            }
            SettingRow {
                width: parent.width
                label: "Integrity verification"
                hint: "Model hashes are always verified at launch. This ensures you serve accurate results."
                Text {
                    text: "Always on"
                    font: MirvoFont.sans(12)
                    color: Theme.fg3
                }
            }
        }
    }

    ModelsTable {
        width: root.width
        page: root.page
    }

    Hairline {
        visible: root.page.throughputRows.length > 0
        width: root.width
    }
    ModelsThroughput {
        visible: root.page.throughputRows.length > 0
        width: root.width
        page: root.page
    }

    // The estimate note.
    Rectangle {
        width: root.width
        implicitHeight: noteRow.implicitHeight + 20
        radius: 4
        color: Theme.bg2
        Row {
            id: noteRow
            x: 14
            y: 10
            width: parent.width - 28
            spacing: 8
            Text {
                id: tilde
                text: "~"
                font: MirvoFont.mono(12, Font.Medium)
                color: Theme.fg3
            }
            Text {
                width: parent.width - tilde.width - 8
                text: root.page.estimateNote
                font: MirvoFont.sans(11)
                color: Theme.fg4
                wrapMode: Text.Wrap
            }
        }
    }
}
