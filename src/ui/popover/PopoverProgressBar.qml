import QtQuick
import Mirvo

// A thin linear bar tinted accentFill: `value` of 1, or a sweeping segment when indeterminate (still in
// pictures).
Item {
    id: root

    property real value: 0
    property bool indeterminate: false

    implicitHeight: 4
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.rule1
    }
    Rectangle {
        visible: !root.indeterminate
        width: root.width * Math.max(0, Math.min(1, root.value))
        height: parent.height
        radius: height / 2
        color: Theme.accentFill
    }
    Rectangle {
        id: sweep
        visible: root.indeterminate
        width: root.width * 0.3
        height: parent.height
        radius: height / 2
        color: Theme.accentFill
        x: root.width * 0.35
    }
    NumberAnimation {
        target: sweep
        property: "x"
        from: -sweep.width
        to: root.width
        duration: 1200
        loops: Animation.Infinite
        running: root.indeterminate && root.visible && !Theme.snapshotAnimationsDisabled
        onRunningChanged: if (!running) sweep.x = root.width * 0.35
    }
}
