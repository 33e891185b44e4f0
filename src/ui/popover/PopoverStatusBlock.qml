import QtQuick
import QtQuick.Layouts
import Mirvo

// The worker's status: its dot, the headline, and while a shard runs its line and bar.
ColumnLayout {
    id: root

    required property PopoverPresenter presenter

    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.topMargin: 14
    Layout.bottomMargin: 14
    spacing: 8

    Text {
        text: "STATUS"
        textFormat: Text.PlainText
        font: MirvoFont.sans(11, Font.DemiBold, 0.88)
        color: Theme.fg4
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        StatusDot {
            Layout.alignment: Qt.AlignTop
            style: root.presenter.statusPillStyle
            size: 8
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 4

            PillPalette {
                id: pill
                style: root.presenter.statusPillStyle
            }

            Text {
                objectName: "headline"
                Layout.fillWidth: true
                text: DesignText.keepLastWordsTogether(root.presenter.headline)
                textFormat: Text.PlainText
                font: MirvoFont.sans(14, Font.Medium)
                color: pill.fg
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
            Text {
                objectName: "liveSubtitle"
                Layout.fillWidth: true
                visible: text.length > 0
                text: root.presenter.liveSubtitle
                textFormat: Text.PlainText
                font: MirvoFont.mono(11, Font.Medium)
                color: Theme.fg3
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            PopoverProgressBar {
                objectName: "liveProgress"
                Layout.fillWidth: true
                Layout.topMargin: 2
                visible: root.presenter.showsLiveProgress
                value: root.presenter.liveProgress
                Accessible.role: Accessible.ProgressBar
                Accessible.name: "Live job progress"
                Accessible.description: root.presenter.liveProgressAccessibleValue
            }
        }
    }
}
