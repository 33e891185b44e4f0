import QtQuick
import Mirvo

// The loading placeholder's moving gradient: the highlight sweeps from the leading to the trailing
// edge every 1.4 s, and rests at its start while snapshots still animations.
ShimmerGradient {
    id: root

    color: Theme.bg3
    still: Theme.snapshotAnimationsDisabled

    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 1400
        loops: Animation.Infinite
        running: !root.still && root.visible
    }
}
