import QtQuick
import QtQuick.Controls.Basic
import Mirvo

// A row of segments chosen by title: the one equal to `selection` is filled. A click asks for its
// title with selectionEdited; the owner stores it.
Rectangle {
    id: root

    enum Size { Sm, Lg }
    property list<string> options
    property string selection
    property int size: Segmented.Sm
    property color selectedBackground: Theme.bgInv
    property color selectedForeground: Theme.fgInv
    property color unselectedForeground: Theme.fg3
    signal selectionEdited(string title)

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    color: Theme.bg2
    radius: 2
    clip: true

    Row {
        id: row

        Repeater {
            model: root.options

            Row {
                id: item
                required property string modelData
                required property int index
                readonly property bool selected: modelData === root.selection

                AbstractButton {
                    id: segment
                    objectName: "segment"
                    text: item.modelData
                    leftPadding: root.size === Segmented.Lg ? 18 : 12
                    rightPadding: leftPadding
                    topPadding: root.size === Segmented.Lg ? 10 : 5
                    bottomPadding: topPadding
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    onClicked: root.selectionEdited(item.modelData)

                    Accessible.role: Accessible.RadioButton
                    Accessible.name: item.modelData
                    Accessible.description: item.selected ? qsTr("Selected") : qsTr("Not selected")
                    Accessible.checked: item.selected

                    // The end segments take the row's rounded corners, so a selected one stays
                    // inside the border.
                    background: Rectangle {
                        color: item.selected ? root.selectedBackground : "transparent"
                        topLeftRadius: item.index === 0 ? root.radius : 0
                        bottomLeftRadius: topLeftRadius
                        topRightRadius: item.index === root.options.length - 1 ? root.radius : 0
                        bottomRightRadius: topRightRadius
                    }
                    contentItem: Text {
                        text: segment.text
                        textFormat: Text.PlainText
                        font: MirvoFont.mono(root.size === Segmented.Lg ? 13 : 11, Font.Medium)
                        color: item.selected ? root.selectedForeground : root.unselectedForeground
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }

                Rectangle {
                    objectName: "segmentDivider"
                    visible: item.index < root.options.length - 1
                    width: 1
                    height: segment.height
                    color: Theme.rule1
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: 2
        border.width: 1
        border.color: Theme.rule1
    }
}
