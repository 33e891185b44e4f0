import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The electricity price in US dollars per kWh, kept within 0 to 2. It shows the sanitised
// `ratePerKWh` and asks for a new value with ratePerKWhEdited: typed text when editing ends (text
// that is not a number is undone, text left as shown asks nothing), a ±0.01 step, or a repair when the bound price changes to a value
// outside the range (not the first value it is given).
Rectangle {
    id: root

    property real ratePerKWh
    signal ratePerKWhEdited(real value)

    property bool _shown: false

    function _showRate() {
        field.text = DesignText.formatRate(root.ratePerKWh);
    }

    // Only a change is asked for: leaving the field as it was stores nothing.
    function _commitText() {
        const typed = DesignText.editedRate(field.text, root.ratePerKWh);
        if (typed !== undefined)
            root.ratePerKWhEdited(typed);
        _showRate();
    }

    // After the change has settled, so the owner's store is not written while it notifies.
    function _repair() {
        if (DesignText.rateNeedsRepair(root.ratePerKWh))
            root.ratePerKWhEdited(DesignText.sanitizedRate(root.ratePerKWh));
    }

    onRatePerKWhChanged: {
        if (_shown && DesignText.rateNeedsRepair(ratePerKWh))
            Qt.callLater(_repair);
        if (!field.activeFocus)
            _showRate();
    }
    Component.onCompleted: {
        _showRate();
        _shown = true;
    }

    implicitWidth: row.implicitWidth + 10 + 10
    implicitHeight: row.implicitHeight + 7 + 7
    color: Theme.bg1
    radius: 4
    border.width: 1
    border.color: Theme.rule2

    RowLayout {
        id: row
        x: 10
        y: 7
        spacing: 6

        Text {
            text: qsTr("$")
            font: MirvoFont.mono(12, Font.Medium)
            color: Theme.fg3
        }
        TextField {
            id: field
            objectName: "rateText"
            Layout.preferredWidth: 64
            padding: 0
            background: null
            font: MirvoFont.mono(12, Font.Medium)
            color: Theme.fg1
            selectionColor: Theme.accentFill
            selectedTextColor: Theme.fgInv
            placeholderText: qsTr("0.150")
            placeholderTextColor: Theme.fg4
            horizontalAlignment: TextInput.AlignRight
            onEditingFinished: root._commitText()
        }
        Text {
            Layout.rightMargin: 6
            text: qsTr("/kWh")
            font: MirvoFont.sans(12)
            color: Theme.fg3
        }
        Row {
            spacing: 2

            Repeater {
                model: [-1, 1]

                AbstractButton {
                    id: step
                    required property int modelData
                    objectName: modelData < 0 ? "rateDecrement" : "rateIncrement"
                    implicitWidth: 16
                    implicitHeight: 16
                    enabled: DesignText.canStepRate(root.ratePerKWh, modelData)
                    onClicked: root.ratePerKWhEdited(DesignText.steppedRate(root.ratePerKWh, modelData))
                    Accessible.name: modelData < 0 ? qsTr("Decrease") : qsTr("Increase")

                    background: Rectangle {
                        radius: 2
                        color: step.down ? Theme.bg3 : "transparent"
                        border.width: 1
                        border.color: Theme.rule2
                    }
                    contentItem: Text {
                        text: step.modelData < 0 ? "\u2212" : "+"
                        font: MirvoFont.mono(12, Font.Medium)
                        color: step.enabled ? Theme.fg2 : Theme.fg4
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
}
