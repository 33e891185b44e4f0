import QtQuick
import QtQuick.Layouts
import Mirvo

// A 1 px rule as wide as it is given (the whole width inside a layout).
Rectangle {
    implicitHeight: 1
    height: 1
    color: Theme.rule1
    Layout.fillWidth: true
    Layout.preferredHeight: 1
    Layout.maximumHeight: 1
}
