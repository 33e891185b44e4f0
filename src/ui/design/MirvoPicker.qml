import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// A pop-up picker over `model` (objects with "title" and "value" fields unless the roles say
// otherwise). It shows the option whose value is `value` and asks for another with valueEdited; the
// owner stores it. `small` is the compact control size. With `sectionRole` the open list shows a
// titled section for each run of options with the same value of that field.
ComboBox {
    id: root

    property var value
    property bool small: false
    property string sectionRole: ""
    signal valueEdited(var value)

    textRole: "title"
    valueRole: "value"
    // Read through `count`, so the choice shows once the options arrive.
    currentIndex: count > 0 ? indexOfValue(value) : -1
    onActivated: index => {
        root.valueEdited(root.valueAt(index));
        // A choice breaks the binding; the owner's value decides what shows.
        root.currentIndex = Qt.binding(() => root.count > 0 ? root.indexOfValue(root.value) : -1);
    }

    font: MirvoFont.sans(small ? 11 : 12)
    leftPadding: small ? 8 : 10
    rightPadding: (small ? 8 : 10) + 14
    topPadding: small ? 3 : 5
    bottomPadding: topPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    Accessible.name: displayText

    contentItem: Text {
        text: root.displayText
        textFormat: Text.PlainText
        font: root.font
        color: root.enabled ? Theme.fg1 : Theme.fg4
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    // A small chevron drawn from two strokes.
    indicator: Item {
        x: root.width - width - (root.small ? 8 : 10)
        y: (root.height - height) / 2
        width: 8
        height: 5
        Repeater {
            model: [45, -45]
            Rectangle {
                required property int modelData
                required property int index
                x: index === 0 ? 0 : 3
                y: 1.5
                width: 5.5
                height: 1.25
                radius: 0.6
                rotation: modelData
                antialiasing: true
                color: root.enabled ? Theme.fg2 : Theme.fg4
            }
        }
    }

    background: Rectangle {
        implicitWidth: 120
        color: root.down ? Theme.bg2 : Theme.bg1
        border.width: 1
        border.color: root.visualFocus ? Theme.ruleFocus : Theme.rule2
        radius: 2
    }

    delegate: ItemDelegate {
        id: option
        required property var model
        required property int index
        width: ListView.view.width
        leftPadding: 10
        rightPadding: 10
        topPadding: 5
        bottomPadding: 5
        highlighted: root.highlightedIndex === index
        contentItem: Text {
            text: option.model[root.textRole]
            textFormat: Text.PlainText
            font: root.font
            color: option.highlighted ? Theme.fgInv : Theme.fg1
            elide: Text.ElideRight
        }
        background: Rectangle {
            color: option.highlighted ? Theme.accentFill : "transparent"
            radius: 2
        }
    }

    popup: Popup {
        y: root.height + 2
        width: root.width
        padding: 3
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
            section.property: root.sectionRole
            section.criteria: ViewSection.FullString
            section.delegate: Text {
                required property string section
                width: root.width - 6
                leftPadding: 10
                rightPadding: 10
                topPadding: 7
                bottomPadding: 3
                text: section
                textFormat: Text.PlainText
                font: MirvoFont.sans(root.small ? 10 : 11, Font.DemiBold)
                color: Theme.fg3
                elide: Text.ElideRight
            }
        }
        background: Rectangle {
            color: Theme.bg1
            border.width: 1
            border.color: Theme.rule2
            radius: 4
        }
    }
}
