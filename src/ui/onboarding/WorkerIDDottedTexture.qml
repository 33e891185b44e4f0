import QtQuick
import Mirvo

// The Worker ID card's dot grid: a 1.4 dot every 22 points, bone at 6 %. Takes no clicks.
Canvas {
    id: root

    Accessible.ignored: true
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const context = getContext("2d");
        context.reset();
        context.fillStyle = Qt.alpha(Theme.bone900, 0.06);
        for (let y = 0; y < height; y += 22) {
            for (let x = 0; x < width; x += 22) {
                context.beginPath();
                context.ellipse(x, y, 1.4, 1.4);
                context.fill();
            }
        }
    }
}
