import QtQuick
import Mirvo

// The models table: the serving line and filter, the benchmark line, and the transcription group in
// its full or compact variant. Both variants stay built; the width picks the one shown.
Column {
    id: root

    required property ModelsPageModel page
    readonly property var group: page.group
    readonly property bool full: page.isFullTable(width)

    spacing: 0

    Item {
        width: root.width
        implicitHeight: Math.max(subheading.implicitHeight, filter.implicitHeight) + 6
        CardSub {
            id: subheading
            anchors.verticalCenter: filter.verticalCenter
            width: parent.width - filter.width - 12
            text: root.group.subheading
        }
        Segmented {
            id: filter
            objectName: "modelsFilter"
            anchors.right: parent.right
            color: Theme.bg3
            options: ["All", "Installed", "Available", "Updates"]
            selection: ({ all: "All", installed: "Installed", available: "Available", update: "Updates" })[root.page.filter]
            onSelectionEdited: title => root.page.setFilter(({ All: "all", Installed: "installed", Available: "available", Updates: "update" })[title])
        }
    }

    Text {
        objectName: "benchmarkLine"
        visible: root.page.benchmarkDate.length > 0
        topPadding: 3
        bottomPadding: 14
        textFormat: Text.RichText
        text: "Benchmark uploaded at <font face=\"" + MirvoFont.mono(11).family + "\">" + root.page.benchmarkDate + "</font>"
        font: MirvoFont.sans(11)
        color: Theme.fg3
    }

    Column {
        width: root.width
        spacing: 10
        bottomPadding: 18

        Item {
            width: parent.width
            implicitHeight: groupTitle.implicitHeight
            Row {
                id: titleRow
                spacing: 12
                Text {
                    id: groupTitle
                    text: root.group.title
                    font: MirvoFont.serif(15, Font.Medium)
                    color: Theme.fg1
                }
                Text {
                    objectName: "groupCount"
                    anchors.baseline: groupTitle.baseline
                    text: root.group.countText
                    font: MirvoFont.mono(11, Font.Medium)
                    color: Theme.fg4
                }
            }
            Text {
                anchors.right: parent.right
                y: titleRow.y + groupTitle.baselineOffset - baselineOffset
                textFormat: Text.RichText
                readonly property string mono: "<font face=\"" + MirvoFont.mono(11).family + "\">"
                text: root.group.servingOn
                      ? "Serving — " + mono + root.group.eligible + "</font> of " + mono + root.group.total + "</font> catalog models eligible"
                      : "Paused — no models in this category will serve"
                font: MirvoFont.sans(11)
                color: root.group.servingEarns ? Theme.earningText : root.group.servingOn ? Theme.fg3 : Theme.fg4
            }
        }

        // Both variants exist; only the one for this width is shown.
        Repeater {
            model: [true, false]
            Column {
                id: variant
                required property bool modelData
                objectName: modelData ? "fullTable" : "compactTable"
                visible: modelData === root.full
                width: root.width

                ModelsTableHeader { width: parent.width; full: variant.modelData }
                Repeater {
                    model: root.page.shownRows
                    ModelsTableRow {
                        required property var modelData
                        width: variant.width
                        row: modelData
                        full: variant.modelData
                        page: root.page
                    }
                }
            }
        }

        Text {
            visible: root.page.shownRows.length === 0
            topPadding: 14
            bottomPadding: 14
            text: "No models match this filter."
            font: MirvoFont.sans(12)
            color: Theme.fg4
        }
    }
}
