import QtQuick
import Mirvo

// The weekly grid of allowed hours, drawn from a ScheduleGridPainter: seven day rows of 24 cells and an
// hour axis. Each cell reports its frame in this item's grid area, where the press, moves and release of
// the pointer are read, so the painter's hit test and the drawing share one coordinate space. Cell
// edges fall on whole pixels, so a fractional cell size keeps every gap `cellSpacing` wide.
Column {
    id: root

    required property ScheduleGridPainter painter
    property real cellWidth: 24
    property real cellHeight: 24
    property real cellSpacing: 2
    property real dayColumnWidth: 44
    property real dayLabelGap: 8            // between the day label and the first cell
    property bool axisOnTop: true
    // An hour label's box is its column moved by this much; the label is centred in it or starts at its
    // leading edge.
    property real axisLabelShift: -8
    property bool axisLabelsCentred: false
    property bool upperCaseDays: false
    property bool dayLabelsTrailing: true
    property font dayFont: MirvoFont.sans(11, Font.Medium)
    property real cellRadius: 2
    property color quietColor: Theme.bg2
    property color quietBorder: Theme.rule1
    property color allowedBorder: Theme.accentFill
    property real cellBorderWidth: 0.5
    property bool hoverOutline: false
    property bool cellActions: false        // accessibility press action toggles a cell
    property string allowedValue: "active"
    property string quietValue: "off"

    readonly property var dayLabels: ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
    readonly property real cellsLeft: dayColumnWidth + dayLabelGap
    readonly property real rowWidth: columnX(23) + columnWidth(23)
    property int hoveredIndex: -1

    // Column h spans [columnX(h), columnX(h) + columnWidth(h)), rounded from its exact place; rows alike.
    function columnX(hour) { return Math.round(cellsLeft + hour * (cellWidth + cellSpacing)); }
    function columnWidth(hour) {
        return Math.round(cellsLeft + hour * (cellWidth + cellSpacing) + cellWidth) - columnX(hour);
    }
    function rowY(day) { return Math.round(day * (cellHeight + cellSpacing)); }
    function rowHeight(day) { return Math.round(day * (cellHeight + cellSpacing) + cellHeight) - rowY(day); }

    spacing: cellSpacing

    component HourAxis: Item {
        width: root.rowWidth
        height: 12
        Repeater {
            model: root.painter.axisLabels
            // A label wider than its box shrinks to 70 % of its size, then is cut.
            FitText {
                required property string modelData
                required property int index
                objectName: "hourLabel_" + index
                x: root.columnX(index) + root.axisLabelShift
                width: root.columnWidth(index)
                height: 12
                text: modelData
                font: MirvoFont.mono(9, Font.Medium)
                minimumScale: 0.7
                color: Theme.fg4
                horizontalAlignment: root.axisLabelsCentred ? Text.AlignHCenter : Text.AlignLeft
            }
        }
    }

    Loader {
        active: root.axisOnTop
        visible: active
        sourceComponent: HourAxis {}
    }

    Item {
        id: gridArea
        objectName: "scheduleGridArea"
        width: root.rowWidth
        height: root.rowY(6) + root.rowHeight(6)

        Accessible.role: Accessible.Table
        Accessible.name: "Weekly run schedule heatmap"
        Accessible.description: root.painter.accessibilityDescription

        Repeater {
            model: root.dayLabels
            Text {
                required property string modelData
                required property int index
                x: 0
                y: root.rowY(index)
                width: root.dayColumnWidth
                height: root.rowHeight(index)
                text: root.upperCaseDays ? modelData.toUpperCase() : modelData
                textFormat: Text.PlainText
                font: root.dayFont
                color: Theme.fg3
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: root.dayLabelsTrailing ? Text.AlignRight : Text.AlignLeft
            }
        }

        Repeater {
            model: 168
            Rectangle {
                id: cell
                required property int index
                readonly property int day: Math.floor(index / 24)
                readonly property int hour: index % 24
                readonly property bool allowed: root.painter.cells[index] === true
                readonly property rect frame: Qt.rect(x, y, width, height)

                objectName: "cell_" + day + "_" + hour
                x: root.columnX(hour)
                y: root.rowY(day)
                width: root.columnWidth(hour)
                height: root.rowHeight(day)
                radius: root.cellRadius
                color: allowed ? Theme.accentFill : root.quietColor
                border.width: root.hoverOutline ? 1 : root.cellBorderWidth
                border.color: root.hoverOutline ? (root.hoveredIndex === index ? Theme.ruleFocus : "transparent")
                                                : (allowed ? root.allowedBorder : root.quietBorder)

                onFrameChanged: root.painter.reportCellFrame(day, hour, frame)
                Component.onCompleted: root.painter.reportCellFrame(day, hour, frame)

                Accessible.role: Accessible.Button
                Accessible.name: root.painter.labelsRevision >= 0 ? root.painter.cellName(day, hour) : ""
                // The cell's value ("May run" / "active"), then what pressing it does where it can.
                Accessible.description: accessibleValue + (root.cellActions
                                        ? (allowed ? ". Press to mark this hour quiet." : ". Press to allow Mirvo during this hour.")
                                        : "")
                Accessible.checkable: !root.cellActions
                Accessible.checked: allowed
                Accessible.onPressAction: if (root.cellActions) root.painter.toggleCell(day, hour)
                // The value read out with the name.
                property string accessibleValue: allowed ? root.allowedValue : root.quietValue
            }
        }

        MouseArea {
            objectName: "scheduleGridMouse"
            anchors.fill: parent
            hoverEnabled: root.hoverOutline
            preventStealing: true
            onPressed: mouse => root.painter.paintAt(Qt.point(mouse.x, mouse.y))
            onPositionChanged: mouse => {
                if (pressed)
                    root.painter.paintAt(Qt.point(mouse.x, mouse.y))
                if (root.hoverOutline)
                    root.hoveredIndex = root.painter.cellIndexAt(Qt.point(mouse.x, mouse.y))
            }
            onReleased: root.painter.finishStroke()
            onCanceled: root.painter.finishStroke()
            onExited: root.hoveredIndex = -1
        }
    }

    Loader {
        active: !root.axisOnTop
        visible: active
        sourceComponent: HourAxis {}
    }
}
