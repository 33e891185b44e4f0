import QtQuick
import QtQuick.Layouts
import Mirvo

// The three typefaces at the weights and sizes the views use.
Rectangle {
    id: page

    component Sample: RowLayout {
        id: sample
        property string face
        property font sampleFont
        property string sampleText
        spacing: 16
        Layout.fillWidth: true

        Text {
            Layout.preferredWidth: 190
            text: sample.face
            font: MirvoFont.mono(11)
            color: Theme.fg3
        }
        Text {
            Layout.fillWidth: true
            text: sample.sampleText
            font: sample.sampleFont
            color: Theme.fg1
            elide: Text.ElideRight
        }
    }

    readonly property string prose: "Earning while the computer rests"
    readonly property string figures: "$1,284.07 · 14:32 · 0.162/kWh"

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
            text: "Typefaces"
            font: MirvoFont.serif(28, Font.Medium)
            color: Theme.fg1
        }

        CardTitle { text: "Sans · Geist" }
        Sample { face: "Geist-Regular 13"; sampleFont: MirvoFont.sans(13); sampleText: page.prose }
        Sample { face: "Geist-Medium 13"; sampleFont: MirvoFont.sans(13, Font.Medium); sampleText: page.prose }
        Sample { face: "Geist-SemiBold 13"; sampleFont: MirvoFont.sans(13, Font.DemiBold); sampleText: page.prose }
        Sample { face: "Geist-Bold 13"; sampleFont: MirvoFont.sans(13, Font.Bold); sampleText: page.prose }
        Sample { face: "Geist-Medium 22"; sampleFont: MirvoFont.sans(22, Font.Medium); sampleText: page.prose }
        Sample { face: "Geist-SemiBold 11, 0.88"; sampleFont: MirvoFont.sans(11, Font.DemiBold, 0.88); sampleText: "CARD TITLE" }
        Hairline {}

        CardTitle { text: "Mono · JetBrains Mono" }
        Sample { face: "JetBrainsMono-Regular 12"; sampleFont: MirvoFont.mono(12); sampleText: page.figures }
        Sample { face: "JetBrainsMono-Medium 13"; sampleFont: MirvoFont.mono(13, Font.Medium); sampleText: page.figures }
        Sample { face: "JetBrainsMono-SemiBold 13"; sampleFont: MirvoFont.mono(13, Font.DemiBold); sampleText: page.figures }
        Sample { face: "bold → SemiBold 13"; sampleFont: MirvoFont.mono(13, Font.Bold); sampleText: page.figures }
        Hairline {}

        CardTitle { text: "Serif · Newsreader" }
        Sample { face: "Newsreader16pt-Regular 22"; sampleFont: MirvoFont.serif(22); sampleText: "Overview" }
        Sample { face: "Newsreader16pt-Medium 28"; sampleFont: MirvoFont.serif(28, Font.Medium); sampleText: "Earnings" }
        Sample { face: "Newsreader16pt-SemiBold 40"; sampleFont: MirvoFont.serif(40, Font.DemiBold); sampleText: "$3.55" }
    }
}
