import QtQuick
import QtQuick.Layouts
import Mirvo

// The one primary action: resume, run anyway, or pause.
PopoverPlainButton {
    id: root

    required property PopoverPresenter presenter

    objectName: "primaryAction"
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.bottomMargin: 14
    text: presenter.primaryTitle
    iconName: presenter.primaryIcon
    enabled: presenter.primaryEnabled
    fillColor: presenter.primaryFilled ? Theme.accentFill : Theme.bg3
    labelColor: presenter.primaryFilled ? Theme.fgInv : Theme.fg1
    borderColor: presenter.primaryFilled ? "transparent" : Theme.rule1
    onClicked: presenter.triggerPrimary()
}
