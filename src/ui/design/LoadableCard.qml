import QtQuick
import QtQuick.Layouts
import Mirvo

// A card of fetched data in one of its five states (LoadableState): the content; the content with a
// "Last updated" footer; a still or moving placeholder; an empty state; or "Refresh needed" (the
// error itself is never shown). Retry buttons appear when the owner can retry.
Card {
    id: root

    property int loadState: LoadableState.Loading
    property date staleSince
    property Component content
    property real shimmerHeight: 120
    property string emptyIcon: "box"
    property string emptyTitle
    property string emptyMessage
    property bool retryable: false
    signal retry()

    contentItem: Loader {
        sourceComponent: {
            switch (root.loadState) {
            case LoadableState.Loaded: return root.content;
            case LoadableState.Stale: return staleView;
            case LoadableState.Error: return errorView;
            case LoadableState.Empty: return emptyView;
            default: return loadingView;
            }
        }
    }

    Component {
        id: staleView
        ColumnLayout {
            spacing: 0
            Loader {
                Layout.fillWidth: true
                sourceComponent: root.content
            }
            StaleDataFooter {
                staleSince: root.staleSince
                retryable: root.retryable
                onRetry: root.retry()
            }
        }
    }

    Component {
        id: loadingView
        ColumnLayout {
            objectName: "loadingPlaceholder"
            spacing: 12
            Accessible.role: Accessible.Animation
            Accessible.name: qsTr("Loading")

            ShimmerShape {
                Layout.preferredWidth: 100
                Layout.preferredHeight: 11
                radius: 3
            }
            ShimmerShape {
                Layout.fillWidth: true
                Layout.preferredHeight: root.shimmerHeight
                radius: 4
            }
            ShimmerShape {
                Layout.preferredWidth: 160
                Layout.preferredHeight: 10
                radius: 3
            }
        }
    }

    Component {
        id: emptyView
        Item {
            objectName: "emptyView"
            implicitWidth: column.implicitWidth
            implicitHeight: Math.max(root.shimmerHeight, column.implicitHeight) + 24
            Accessible.role: Accessible.StaticText
            Accessible.name: root.emptyMessage.length > 0 ? root.emptyTitle + ". " + root.emptyMessage : root.emptyTitle

            ColumnLayout {
                id: column
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width)
                spacing: 16

                IconSlot {
                    Layout.alignment: Qt.AlignHCenter
                    name: root.emptyIcon
                    size: 28
                    color: Theme.fg4
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        Layout.fillWidth: true
                        text: root.emptyTitle
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(13, Font.Medium)
                        color: Theme.fg2
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: root.emptyMessage.length > 0
                        text: root.emptyMessage
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(12)
                        color: Theme.fg3
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    Component {
        id: errorView
        Item {
            objectName: "errorView"
            implicitWidth: column.implicitWidth
            implicitHeight: Math.max(root.shimmerHeight, column.implicitHeight) + 24
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Refresh needed")

            ColumnLayout {
                id: column
                anchors.centerIn: parent
                spacing: 12

                IconSlot {
                    Layout.alignment: Qt.AlignHCenter
                    name: "alertTriangle"
                    size: 24
                    color: Theme.errorColor
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Refresh needed")
                    font: MirvoFont.sans(13, Font.Medium)
                    color: Theme.fg2
                }
                MirvoButton {
                    objectName: "retryButton"
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.retryable
                    variant: MirvoButtonStyle.Ghost
                    size: MirvoButtonStyle.Sm
                    iconName: "refresh"
                    text: qsTr("Retry")
                    onClicked: root.retry()
                }
            }
        }
    }
}
