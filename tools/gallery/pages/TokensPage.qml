import QtQuick
import QtQuick.Layouts
import Mirvo
import MirvoGallery

// Every colour token in the current appearance, and the fixed colours.
Rectangle {
    id: page

    component Swatch: RowLayout {
        id: swatch
        required property string modelData
        property color swatchColor: Theme[modelData]
        spacing: 10
        Layout.preferredWidth: 220

        Rectangle {
            implicitWidth: 32
            implicitHeight: 32
            radius: 4
            color: swatch.swatchColor
            border.width: 1
            border.color: Theme.rule2
        }
        Column {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: swatch.modelData
                font: MirvoFont.mono(12, Font.Medium)
                color: Theme.fg1
            }
            Text {
                text: GalleryData.hex(swatch.swatchColor)
                font: MirvoFont.mono(11)
                color: Theme.fg3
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
        spacing: 14

        Text {
            text: "Colour tokens"
            font: MirvoFont.serif(28, Font.Medium)
            color: Theme.fg1
        }
        CardSub {
            Layout.fillWidth: true
            text: "29 tokens take their light or dark value from the appearance; the fixed colours never change."
        }
        CardTitle { text: "Tokens · " + (Theme.dark ? "dark" : "light") }
        GridLayout {
            columns: 3
            columnSpacing: 12
            rowSpacing: 12
            Repeater {
                model: GalleryData.tokens
                Swatch {}
            }
        }
        Hairline {}
        CardTitle { text: "Fixed" }
        GridLayout {
            columns: 3
            columnSpacing: 12
            rowSpacing: 12
            Repeater {
                model: GalleryData.fixedColors
                Swatch {}
            }
        }
    }
}
