import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// The application's flat button: a variant (primary, ghost, warn) and a size (sm, regular, lg); `down`
// shows it pressed. An icon name puts that icon (12 px) before the label.
Button {
    id: root

    property int variant: MirvoButtonStyle.Primary
    property int size: MirvoButtonStyle.Regular
    property string iconName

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

    contentItem: Row {
        spacing: 6

        IconSlot {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.iconName.length > 0
            name: root.iconName
            size: 12
            color: colors.label
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            font: root.font
            color: colors.label
        }
    }

    background: Rectangle {
        color: colors.fill
        radius: 2
        border.width: 1
        border.color: colors.border
    }
}
