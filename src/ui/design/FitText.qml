import QtQuick

// One line of plain text that shrinks to fit its width, down to `minimumScale` of its size, and past
// that is cut with "…". The application's faces are sized in pixels, so the floor is a pixel size.
Text {
    id: root

    property real minimumScale: 1
    // The width at the full size, for a caller that gives the text no more room than it needs.
    readonly property real naturalWidth: Math.ceil(metrics.advanceWidth) + 1

    textFormat: Text.PlainText
    maximumLineCount: 1
    wrapMode: Text.NoWrap
    elide: Text.ElideRight
    fontSizeMode: minimumScale < 1 ? Text.HorizontalFit : Text.FixedSize
    minimumPixelSize: Math.max(1, Math.ceil(font.pixelSize * minimumScale))

    TextMetrics {
        id: metrics
        font: root.font
        text: root.text
    }
}
