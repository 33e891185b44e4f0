import QtQuick
import QtQuick.Dialogs

// The save dialog of the dashboard's exports: it tells its answer what the owner chose.
FileDialog {
    id: root

    required property QtObject answer

    fileMode: FileDialog.SaveFile
    defaultSuffix: "csv"
    onAccepted: root.answer.choose(root.selectedFile)
    onRejected: root.answer.cancel()
}
