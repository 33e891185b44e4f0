import QtQuick
import Mirvo

// Plain text at the design's exact size, whole or not. The font engine loads whole pixel sizes only, so
// a size such as 11.5 is laid out and drawn at a whole multiple (23) and scaled back down; the item
// reports the scaled size, so layouts, wrapping, eliding and baselines see an 11.5 text.
Item {
    id: root

    property alias text: label.text
    property alias color: label.color
    property alias textFormat: label.textFormat
    property alias wrapMode: label.wrapMode
    property alias elide: label.elide
    property alias horizontalAlignment: label.horizontalAlignment
    property int family: MirvoFont.Sans
    property real size: 13
    property int weight: Font.Normal
    property real tracking: 0
    // A fixed distance between lines in pixels; 0 keeps the face's own.
    property real lineHeight: 0
    property real leftPadding: 0
    property real rightPadding: 0
    // The face's line height at this size.
    readonly property real fontHeight: metrics.height / scaleFactor
    readonly property alias truncated: label.truncated
    readonly property int scaleFactor: MirvoFont.drawnScale(size)

    implicitWidth: label.implicitWidth / scaleFactor
    implicitHeight: label.implicitHeight / scaleFactor
    baselineOffset: label.baselineOffset / scaleFactor

    Text {
        id: label
        width: root.width * root.scaleFactor
        scale: 1 / root.scaleFactor
        transformOrigin: Item.TopLeft
        textFormat: Text.PlainText
        font: MirvoFont.drawn(root.family, root.size, root.weight, root.tracking)
        lineHeightMode: root.lineHeight > 0 ? Text.FixedHeight : Text.ProportionalHeight
        lineHeight: root.lineHeight > 0 ? root.lineHeight * root.scaleFactor : 1
        leftPadding: root.leftPadding * root.scaleFactor
        rightPadding: root.rightPadding * root.scaleFactor
    }

    FontMetrics {
        id: metrics
        font: label.font
    }
}
