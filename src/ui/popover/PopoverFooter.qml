import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// "Open dashboard" and "Quit" sharing the row, under a half-pixel rule with one between them.
Item {
    id: root

    required property PopoverPresenter presenter

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        width: root.width
        spacing: 0

        Repeater {
            model: root.presenter.footerEntries

            RowLayout {
                id: entry

                required property var modelData
                required property int index

                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: 0

                AbstractButton {
                    objectName: "footer-" + entry.modelData.title
                    Layout.fillWidth: true
                    leftPadding: 14
                    rightPadding: 14
                    topPadding: 11
                    bottomPadding: 11
                    text: entry.modelData.title
                    font: MirvoFont.sans(12)
                    Accessible.name: text
                    contentItem: RowLayout {
                        spacing: 6
                        IconSlot {
                            name: entry.modelData.icon
                            size: 13
                            color: Theme.fg2
                            Layout.preferredWidth: 13
                            Layout.preferredHeight: 13
                        }
                        Text {
                            text: entry.modelData.title
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(12)
                            color: Theme.fg2
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                    }
                    background: Item {}
                    onClicked: root.presenter.triggerFooter(entry.index)
                }
                Rectangle {
                    objectName: "footerDivider"
                    visible: entry.index < root.presenter.footerEntries.length - 1
                    Layout.fillHeight: true
                    Layout.preferredWidth: 0.5
                    color: Theme.rule1
                }
            }
        }
    }

    Rectangle {
        width: root.width
        height: 0.5
        color: Theme.rule1
    }
}
