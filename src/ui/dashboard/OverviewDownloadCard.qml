import QtQuick
import QtQuick.Layouts
import Mirvo

// The model the worker needs, while it downloads (progress, sizes, time left, speed) or after its
// download failed (the failure and "Retry download").
Rectangle {
    id: root

    required property OverviewPresenter presenter
    readonly property var download: presenter.download
    readonly property bool failed: download.failed ?? false

    implicitHeight: (failed ? failure.implicitHeight : progress.implicitHeight) + 40
    radius: 8
    color: failed ? Qt.alpha(Theme.errorColor, 0.05) : Theme.accentBg
    border.width: 1
    border.color: failed ? Qt.alpha(Theme.errorColor, 0.40) : Qt.alpha(Theme.accentBorder, 0.60)

    ColumnLayout {
        id: progress
        visible: !root.failed
        x: 20
        y: 20
        width: root.width - 40
        spacing: 10

        CardTitle {
            text: "Getting ready"
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: root.download.sentence ?? ""
                textFormat: Text.PlainText
                font: MirvoFont.sans(13)
                color: Theme.fg1
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "downloadPercent"
                Layout.alignment: Qt.AlignTop
                text: root.download.percent ?? ""
                textFormat: Text.PlainText
                font: MirvoFont.mono(14, Font.Medium)
                color: Theme.accentFill
            }
        }
        PopoverProgressBar {
            Layout.fillWidth: true
            indeterminate: root.download.indeterminate ?? true
            value: root.download.fraction ?? 0
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Text {
                Layout.fillWidth: true
                text: root.download.bytes ?? ""
                textFormat: Text.PlainText
                font: MirvoFont.mono(11, Font.Medium)
                color: Theme.fg3
            }
            Text {
                objectName: "downloadRemaining"
                visible: text.length > 0
                text: root.download.remaining ?? ""
                textFormat: Text.PlainText
                font: MirvoFont.mono(11, Font.Medium)
                color: Theme.fg3
            }
        }
        Text {
            visible: text.length > 0
            text: root.download.resumed ?? ""
            textFormat: Text.PlainText
            font: MirvoFont.mono(11, Font.Medium)
            color: Theme.fg3
        }
        Text {
            visible: text.length > 0
            text: root.download.connection ?? ""
            textFormat: Text.PlainText
            font: MirvoFont.mono(11, Font.Medium)
            color: Theme.fg3
        }
        Text {
            Layout.fillWidth: true
            text: "You can close this window; Mirvo will keep downloading in the background."
            textFormat: Text.PlainText
            font: MirvoFont.sans(11)
            color: Theme.fg3
            wrapMode: Text.Wrap
        }
    }

    ColumnLayout {
        id: failure
        visible: root.failed
        x: 20
        y: 20
        width: root.width - 40
        spacing: 12

        RowLayout {
            spacing: 10
            IconSlot {
                name: "alertTriangleFill"
                size: 18
                color: Theme.errorColor
            }
            CardTitle {
                text: "Model download failed"
            }
        }
        Text {
            objectName: "downloadFailure"
            Layout.fillWidth: true
            text: root.download.message ?? ""
            textFormat: Text.PlainText
            font: MirvoFont.sans(12)
            color: Theme.fg2
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: root.download.explanation ?? ""
            textFormat: Text.PlainText
            font: MirvoFont.sans(11)
            color: Theme.fg3
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Item {
                Layout.fillWidth: true
            }
            MirvoButton {
                objectName: "retryDownload"
                iconName: "refresh"
                text: "Retry download"
                onClicked: root.presenter.retryModelDownload()
            }
        }
    }
}
