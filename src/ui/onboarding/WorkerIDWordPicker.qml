import QtQuick
import QtQuick.Layouts
import Mirvo

// One word drum of the Worker ID: five rows of an endless wheel with the middle one in the selection
// window. Drag, turn the wheel over it, click a neighbour row or use the arrow keys; every word it
// chooses comes out through wordSelected. The rules and timers are the drum state's; this eases towards
// each position it names. The drum itself is the focusable, wheel-taking item.
Rectangle {
    id: root

    property string title
    property var words: []
    property string selection
    property bool isDisabled
    property int spinTrigger
    property int slotIndex
    signal wordSelected(string word)

    readonly property alias drum: drumState
    // Where the wheel is drawn, easing towards the drum's position.
    property real displayPosition: 0

    Layout.fillWidth: true
    implicitWidth: 120
    implicitHeight: column.implicitHeight + 16
    color: Theme.bg2
    radius: 4
    border.width: root.activeFocus ? 1.5 : 1
    border.color: root.activeFocus ? Theme.accentFill : Theme.rule2
    clip: true
    enabled: !root.isDisabled
    activeFocusOnTab: !root.isDisabled

    Accessible.role: Accessible.Slider
    Accessible.name: root.title
    Accessible.description: root.selection + ". Swipe up or down to choose a word"
    Accessible.onIncreaseAction: drumState.moveSelection(1)
    Accessible.onDecreaseAction: drumState.moveSelection(-1)

    // Read through the list, so that a row follows a new list as well as a new position.
    function wordAt(position: real, row: int): string {
        return drumState.words.length > 0 ? drumState.wordAt(position, row) : "";
    }

    Keys.onUpPressed: drumState.moveSelection(-1)
    Keys.onDownPressed: drumState.moveSelection(1)

    WorkerIDDrumState {
        id: drumState
        words: root.words
        selection: root.selection
        isDisabled: root.isDisabled
        spinTrigger: root.spinTrigger
        slotIndex: root.slotIndex
        onWordChosen: word => root.wordSelected(word)
        onFocusReleased: root.focus = false
        onRollPositionChanged: {
            roll.stop();
            if (drumState.motionMs <= 0 || Theme.snapshotAnimationsDisabled) {
                root.displayPosition = drumState.rollPosition;
                return;
            }
            roll.from = root.displayPosition;
            roll.to = drumState.rollPosition;
            roll.duration = drumState.motionMs;
            roll.easing.type = drumState.motionCurve.length > 0 ? Easing.BezierSpline : Easing.Linear;
            if (drumState.motionCurve.length > 0)
                roll.easing.bezierCurve = drumState.motionCurve;
            roll.start();
        }
    }
    NumberAnimation {
        id: roll
        target: root
        property: "displayPosition"
    }
    Component.onCompleted: {
        drumState.appear();
        root.displayPosition = drumState.rollPosition;
    }

    ColumnLayout {
        id: column
        x: 8
        y: 8
        width: root.width - 16
        spacing: 8

        Text {
            text: root.title.toUpperCase()
            textFormat: Text.PlainText
            font: MirvoFont.sans(10, Font.DemiBold, 0.8)
            color: Theme.fg3
        }

        Item {
            id: wheel
            objectName: "wheel"
            Layout.fillWidth: true
            implicitHeight: 140
            clip: true

            Rectangle {
                y: 56
                width: wheel.width
                height: 28
                radius: 2
                color: Theme.accentBg
                border.width: 1
                border.color: Theme.accentBorder
            }

            Repeater {
                model: [-2, -1, 0, 1, 2]
                delegate: Item {
                    id: row
                    required property int modelData
                    readonly property string word: root.wordAt(root.displayPosition, row.modelData)
                    objectName: "row" + row.modelData
                    y: 56 + drumState.rowOffset(root.displayPosition, row.modelData)
                    width: wheel.width
                    height: 28

                    Text {
                        anchors.fill: parent
                        leftPadding: 8
                        rightPadding: 8
                        text: row.word
                        textFormat: Text.PlainText
                        font: MirvoFont.mono(12, row.modelData === 0 ? Font.DemiBold : Font.Normal)
                        fontSizeMode: Text.HorizontalFit
                        minimumPointSize: 9
                        minimumPixelSize: 9
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.fg3
                        opacity: row.modelData === 0 ? 0 : 1
                    }
                    TapHandler {
                        enabled: row.modelData !== 0 && !root.isDisabled
                        onTapped: drumState.select(row.word)
                    }
                }
            }

            // The centre word stays in the window and changes as soon as the rounded position does.
            Text {
                objectName: "centerWord"
                y: 56
                width: wheel.width
                height: 28
                leftPadding: 8
                rightPadding: 8
                text: root.wordAt(root.displayPosition, 0)
                textFormat: Text.PlainText
                font: MirvoFont.mono(12, Font.DemiBold)
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 9
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                color: Theme.fg1
            }

            // The outer rows fade into the drum's fill.
            Rectangle {
                width: wheel.width
                height: wheel.height * 0.22
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.bg2 }
                    GradientStop { position: 1; color: Qt.alpha(Theme.bg2, 0) }
                }
            }
            Rectangle {
                y: wheel.height * 0.78
                width: wheel.width
                height: wheel.height * 0.22
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.alpha(Theme.bg2, 0) }
                    GradientStop { position: 1; color: Theme.bg2 }
                }
            }

            DragHandler {
                target: null
                xAxis.enabled: false
                dragThreshold: 1
                enabled: !root.isDisabled
                onTranslationChanged: if (active) drumState.dragChanged(translation.y)
                onActiveChanged: if (!active) drumState.dragEnded()
            }
            // Only for a gesture that started over the drum, and only while it takes input; otherwise the
            // event goes on to the page.
            DrumWheelArea {
                anchors.fill: parent
                enabled: !root.isDisabled
                drum: drumState
            }
        }
    }
}
