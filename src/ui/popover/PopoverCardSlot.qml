import QtQuick
import QtQuick.Layouts

// Where a setup card stands in the popover: at least 220 high.
Item {
    Layout.fillWidth: true
    Layout.preferredHeight: Math.max(220, childrenRect.height)
    Layout.minimumHeight: 220
}
