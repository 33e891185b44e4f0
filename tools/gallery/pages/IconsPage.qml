import QtQuick
import QtQuick.Layouts
import Mirvo
import MirvoGallery

// The line icons by name at 24 px, the whole set at 11, 12 and 28 px, and the mark at 16 and 32 px.
Rectangle {
    id: page

    component Section: CardTitle {
        Layout.topMargin: 8
    }

    component IconRow: Flow {
        id: iconRow
        property real iconSize
        Layout.fillWidth: true
        spacing: 10
        Repeater {
            model: GalleryData.icons
            DovraneIcon {
                required property string modelData
                name: modelData
                size: iconRow.iconSize
                color: Theme.fg2
            }
        }
    }

    implicitWidth: 760
    implicitHeight: column.implicitHeight + 48
    color: Theme.bg1

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: page.width - 48
        spacing: 12

        Text {
            text: "Icons"
            font: MirvoFont.serif(28, Font.Medium)
            color: Theme.fg1
        }

        Section { text: "24 px, by name" }
        Card {
            Layout.fillWidth: true
            GridLayout {
                columns: 6
                columnSpacing: 0
                rowSpacing: 14
                Repeater {
                    model: GalleryData.icons
                    ColumnLayout {
                        id: cell
                        required property string modelData
                        Layout.preferredWidth: 112
                        spacing: 6
                        DovraneIcon {
                            Layout.alignment: Qt.AlignHCenter
                            name: cell.modelData
                            size: 24
                            color: Theme.fg1
                        }
                        Text {
                            Layout.alignment: Qt.AlignHCenter
                            text: cell.modelData
                            font: MirvoFont.mono(10)
                            color: Theme.fg3
                        }
                    }
                }
            }
        }

        Section { text: "28 px" }
        IconRow { iconSize: 28 }
        Section { text: "12 px" }
        IconRow { iconSize: 12 }
        Section { text: "11 px" }
        IconRow { iconSize: 11 }

        Section { text: "Mark: fill only, and outlined, at 32 and 16 px" }
        Row {
            spacing: 16
            LogoMark { size: 32; fill: Theme.fg1; stroke: Theme.fg1 }
            LogoMark { size: 32; fill: Theme.accentFill; stroke: Theme.accentStrong }
            LogoMark { anchors.verticalCenter: parent.verticalCenter; size: 16; fill: Theme.fg1; stroke: Theme.fg1 }
            LogoMark {
                anchors.verticalCenter: parent.verticalCenter
                size: 16
                fill: Theme.accentFill
                stroke: Theme.accentStrong
            }
        }
    }
}
