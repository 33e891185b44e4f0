import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// The application's flat button: a variant (primary, ghost, warn) and a size (sm, regular, lg); `down`
// shows it pressed. An icon name puts that icon (12 px, or `iconSize`) before the label, or after it with
// `iconTrailing`. The label sits in the middle of a button wider than it (at its leading edge with
// `labelLeading`); in a narrower one it shrinks down to `minimumLabelScale` of its size and is then cut
// with "…".
Button {
    id: root

    property int variant: MirvoButtonStyle.Primary
    property int size: MirvoButtonStyle.Regular
    property string iconName
    property bool iconTrailing: false
    property int iconSize: 12
    property real minimumLabelScale: 1
    property bool labelLeading: false
    property real labelSpacing: 6
    // A foreground of its own for the label and icon (a destructive ghost button's errorColor); none:
    // the variant's.
    property color tint: "transparent"
    readonly property color foreground: tint.a > 0 ? tint : colors.label

    ButtonPalette {
        id: colors
        variant: root.variant
        size: root.size
        enabled: root.enabled
        pressed: root.down
    }

    font: MirvoFont.sans(colors.fontSize, Font.Medium)
    topPadding: colors.verticalPadding
    bottomPadding: colors.verticalPadding
    leftPadding: colors.horizontalPadding
    rightPadding: colors.horizontalPadding
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            x: root.labelLeading ? 0 : Math.max(0, (parent.width - width) / 2)
            anchors.verticalCenter: parent.verticalCenter
            spacing: root.labelSpacing
            layoutDirection: root.iconTrailing ? Qt.RightToLeft : Qt.LeftToRight

            IconSlot {
                id: icon
                objectName: "buttonIcon"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.iconName.length > 0
                name: root.iconName
                size: root.iconSize
                color: root.foreground
            }
            FitText {
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: root.minimumLabelScale < 1
                       ? Math.max(0, Math.min(naturalWidth, root.availableWidth - (icon.visible ? icon.width + row.spacing : 0)))
                       : implicitWidth
                text: root.text
                font: root.font
                minimumScale: root.minimumLabelScale
                elide: root.minimumLabelScale < 1 ? Text.ElideRight : Text.ElideNone
                color: root.foreground
            }
        }
    }

    background: Rectangle {
        color: colors.fill
        radius: 2
        border.width: 1
        border.color: colors.border
    }
}
