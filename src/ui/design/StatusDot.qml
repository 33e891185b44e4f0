import QtQuick
import Mirvo

// A status dot with a ring around it; while earning the ring swells from size + 6 to size + 12 and
// back, 1.6 s each way, in a frame of size + 12 (size + 6 otherwise), so what stands beside it moves.
Item {
    id: root

    property int style: PillStyle.Idle
    property real size: 8
    property real haloSize: 14
    property real animatedFrameSize: 14

    implicitWidth: animatedFrameSize
    implicitHeight: animatedFrameSize
    clip: true

    function updateHalo() {
        pulse.stop();
        settle.stop();
        const still = Theme.snapshotAnimationsDisabled;
        if (style === PillStyle.Earning) {
            haloSize = size + 6;
            animatedFrameSize = size + 12;
            if (!still)
                pulse.start();
        } else if (still) {
            haloSize = size + 6;
            animatedFrameSize = size + 6;
        } else {
            settle.start();
        }
    }

    onStyleChanged: updateHalo()
    onSizeChanged: updateHalo()
    Component.onCompleted: updateHalo()

    Connections {
        target: Theme
        function onSnapshotAnimationsDisabledChanged() { root.updateHalo(); }
    }

    PillPalette {
        id: colors
        style: root.style
    }

    // The ring's 3 px line is centred on the circle of diameter haloSize.
    Rectangle {
        anchors.centerIn: parent
        width: root.haloSize + 3
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 3
        border.color: colors.bg
    }

    Rectangle {
        anchors.centerIn: parent
        width: root.size
        height: width
        radius: width / 2
        color: colors.dot
    }

    SequentialAnimation {
        id: pulse
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "haloSize"; to: root.size + 12; duration: 1600; easing.type: Easing.InOutQuad }
        NumberAnimation { target: root; property: "haloSize"; to: root.size + 6; duration: 1600; easing.type: Easing.InOutQuad }
    }

    NumberAnimation {
        id: settle
        target: root
        properties: "haloSize,animatedFrameSize"
        to: root.size + 6
        duration: 200
        easing.type: Easing.OutQuad
    }
}
