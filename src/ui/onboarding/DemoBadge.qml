import QtQuick
import Mirvo

// The "DEMO" capsule that marks the demonstration's sample data.
Rectangle {
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: Qt.alpha(Theme.warnColor, 0.12)
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Demonstration badge")

    Text {
        id: label
        anchors.centerIn: parent
        text: "DEMO"
        textFormat: Text.PlainText
        font: MirvoFont.sans(10, Font.DemiBold, 0.7)
        color: Theme.warnColor
    }
}
