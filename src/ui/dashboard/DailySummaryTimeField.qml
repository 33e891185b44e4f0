import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// The daily summary's time of day, typed freely in the locale's form. The text goes to the page model
// on Return or when the field loses focus; it shows the stored time again after that, and whenever the
// stored time changes while the owner is not typing.
TextField {
    id: root

    required property SettingsPageModel page

    objectName: "dailySummaryTimeField"
    implicitWidth: 112 + leftPadding + rightPadding
    implicitHeight: 30
    leftPadding: 10
    rightPadding: 10
    topPadding: 0
    bottomPadding: 0
    horizontalAlignment: TextInput.AlignHCenter
    verticalAlignment: TextInput.AlignVCenter
    font: MirvoFont.mono(13, Font.Medium)
    color: Theme.fg1
    selectionColor: Theme.accentFill
    selectedTextColor: Theme.fgInv
    Accessible.name: qsTr("Daily summary time")
    text: page.dailySummaryTimeText

    // Return commits; focus leaving commits too, but only once per edit.
    property bool _committed: false
    function _commit() {
        if (_committed)
            return;
        _committed = true;
        text = page.commitDailySummaryTime(text);
    }
    onTextEdited: _committed = false
    onAccepted: _commit()
    onActiveFocusChanged: {
        if (activeFocus) {
            _committed = false;
            text = page.dailySummaryTimeText;
        } else {
            _commit();
        }
    }
    Connections {
        target: root.page
        function onNotificationsChanged() {
            if (!root.activeFocus)
                root.text = root.page.dailySummaryTimeText;
        }
    }

    background: Rectangle {
        color: Theme.bg1
        radius: 2
        border.width: 1
        border.color: Theme.rule2
    }
}
