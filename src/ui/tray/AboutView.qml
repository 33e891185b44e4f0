import QtQuick
import QtQuick.Layouts
import Mirvo

// The About window's content: the mark, the name, the version and build, one line on what Mirvo does,
// and the copyright, centred on the window's background.
Rectangle {
    id: root

    property string version
    property string build

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 56
    color: Theme.bg1

    ColumnLayout {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        y: 32
        width: parent.width - 56
        spacing: 0

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 64
            implicitHeight: 64
            radius: 14
            color: Theme.bg2
            border.width: 1
            border.color: Theme.rule1
            Accessible.ignored: true
            LogoMark {
                anchors.centerIn: parent
                width: 40
                height: 40
                size: 40
                stroke: Theme.fg1
                fill: Theme.fg1
            }
        }
        Text {
            objectName: "aboutName"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            text: "Mirvo"
            textFormat: Text.PlainText
            font: MirvoFont.serif(28, Font.DemiBold)
            color: Theme.fg1
        }
        Text {
            objectName: "aboutVersion"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            text: "Version " + root.version + " (" + root.build + ")"
            textFormat: Text.PlainText
            font: MirvoFont.mono(11)
            color: Theme.fg3
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 16
            horizontalAlignment: Text.AlignHCenter
            text: "Transcribes speech for the network while this computer is idle, and pays you for it."
            textFormat: Text.PlainText
            font: MirvoFont.sans(12)
            color: Theme.fg2
            wrapMode: Text.Wrap
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            text: "© Mirvo"
            textFormat: Text.PlainText
            font: MirvoFont.sans(11)
            color: Theme.fg4
        }
    }
}
