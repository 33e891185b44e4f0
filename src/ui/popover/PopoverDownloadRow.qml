import QtQuick
import QtQuick.Layouts
import Mirvo

// A model download in place of the status: its progress, or its failure and "Retry".
ColumnLayout {
    id: root

    required property PopoverPresenter presenter

    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.topMargin: 4
    Layout.bottomMargin: 14
    spacing: 8

    Text {
        text: "SETTING UP"
        textFormat: Text.PlainText
        font: MirvoFont.sans(11, Font.DemiBold, 0.88)
        color: Theme.fg4
    }
    Text {
        objectName: "downloadTitle"
        Layout.fillWidth: true
        text: root.presenter.downloadTitle
        textFormat: Text.PlainText
        font: MirvoFont.sans(14, Font.Medium)
        color: Theme.fg1
        wrapMode: Text.Wrap
    }

    // Downloading.
    PopoverProgressBar {
        objectName: "downloadProgress"
        Layout.fillWidth: true
        visible: !root.presenter.downloadFailed
        indeterminate: root.presenter.downloadIndeterminate
        value: root.presenter.downloadFraction
    }
    Repeater {
        model: root.presenter.downloadFailed ? [] : [root.presenter.downloadAmounts, root.presenter.downloadResumed,
                                                    root.presenter.downloadConnection].filter(line => line.length > 0)
        Text {
            required property string modelData
            text: modelData
            textFormat: Text.PlainText
            font: MirvoFont.mono(11, Font.Medium)
            color: Theme.fg3
        }
    }

    // Failed.
    Text {
        objectName: "downloadFailure"
        Layout.fillWidth: true
        visible: root.presenter.downloadFailed
        text: root.presenter.downloadDescription
        textFormat: Text.PlainText
        font: MirvoFont.sans(12)
        color: Theme.fg3
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
    }
    PopoverPlainButton {
        objectName: "retryDownload"
        visible: root.presenter.downloadFailed
        text: "Retry"
        iconName: "refresh"
        verticalPadding: 8
        onClicked: root.presenter.retryDownload()
    }
}
