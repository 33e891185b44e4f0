import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// A panel of the pages: its one content item padded by a preset (or by the four paddings set
// directly), filled with bg2, a 1 px rule1 border over the content, clipped to its rectangle.
Control {
    id: root

    enum Padding { Dense, Comfortable }
    property int paddingPreset: Card.Dense
    default property alias content: root.contentItem

    topPadding: paddingPreset === Card.Comfortable ? 24 : 18
    bottomPadding: paddingPreset === Card.Comfortable ? 24 : 18
    leftPadding: paddingPreset === Card.Comfortable ? 24 : 20
    rightPadding: paddingPreset === Card.Comfortable ? 24 : 20
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    clip: true

    background: Rectangle {
        color: Theme.bg2
        radius: 4
    }

    Rectangle {
        anchors.fill: parent
        z: 1
        color: "transparent"
        radius: 4
        border.width: 1
        border.color: Theme.rule1
    }
}
