import QtQuick
import Mirvo

// Marks figures that are demo data.
Rectangle {
    implicitWidth: label.implicitWidth + 8 + 8
    implicitHeight: label.implicitHeight + 4 + 4
    radius: height / 2
    color: Qt.alpha(Theme.warnColor, 0.12)

    Text {
        id: label
        x: 8
        y: 4
        text: qsTr("DEMO DATA")
        font: MirvoFont.sans(10, Font.DemiBold, 0.7)
        color: Theme.warnColor
    }
}
