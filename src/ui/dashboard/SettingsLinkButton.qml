import QtQuick
import Mirvo

// A small ghost button whose icon follows its label ("View →", "Privacy ↗").
MirvoButton {
    variant: MirvoButtonStyle.Ghost
    size: MirvoButtonStyle.Sm
    iconTrailing: true
    iconSize: 10
}
