import QtQuick
import QtQuick.Layouts
import Mirvo

// A hairline inset 16 on both sides.
Hairline {
    Layout.leftMargin: 16
    Layout.rightMargin: 16
}
