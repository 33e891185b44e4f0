import QtQuick
import QtQuick.Layouts
import Mirvo

// Today's earnings in large figures; the recent pace and the change against yesterday beside them.
RowLayout {
    id: root

    required property PopoverPresenter presenter

    readonly property color amountColor: presenter.amountsEarning ? Theme.earningText : Theme.fg1

    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.topMargin: 14
    Layout.bottomMargin: 14
    spacing: 16

    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        spacing: 5

        Text {
            text: "TODAY"
            textFormat: Text.PlainText
            font: MirvoFont.sans(10, Font.DemiBold, 0.8)
            color: Theme.fg4
        }
        Text {
            objectName: "todayAmount"
            Layout.fillWidth: true
            text: root.presenter.todayText
            textFormat: Text.PlainText
            font: MirvoFont.mono(29, Font.Medium)
            color: root.amountColor
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.floor(29 * 0.72)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    // Keeps its width when both figures are absent, so the left column does not widen.
    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: 118
        Layout.minimumWidth: 118
        Layout.maximumWidth: 118
        spacing: 10

        PopoverMetric {
            objectName: "pace"
            Layout.alignment: Qt.AlignRight
            label: "RECENT PACE"
            value: root.presenter.paceText
            valueColor: Theme.fg2
        }
        PopoverMetric {
            objectName: "delta"
            Layout.alignment: Qt.AlignRight
            label: "VS YESTERDAY"
            value: root.presenter.deltaText
            valueColor: root.amountColor
        }
    }
}
