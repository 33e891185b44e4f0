import QtQuick
import QtQuick.Layouts
import Mirvo

// The loadable card in each of its states, with and without a retry.
Rectangle {
    id: page

    readonly property date staleDate: new Date(2026, 3, 20, 15, 24)

    component Payout: ColumnLayout {
        spacing: 6
        CardTitle { text: "Next payout" }
        Text {
            text: "$35.95"
            font: MirvoFont.serif(32, Font.Medium)
            color: Theme.earningText
        }
        CardSub { Layout.fillWidth: true; text: "Friday · weekly to bank" }
    }

    component Labelled: ColumnLayout {
        id: labelled
        property string caption
        default property alias card: slot.data
        spacing: 6
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.alignment: Qt.AlignTop

        Text {
            text: labelled.caption
            font: MirvoFont.mono(11)
            color: Theme.fg3
        }
        ColumnLayout {
            id: slot
            Layout.fillWidth: true
        }
    }

    Component {
        id: payout
        Payout {}
    }

    implicitWidth: 760
    implicitHeight: column.implicitHeight + 48
    color: Theme.bg1

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: page.width - 48
        spacing: 16

        Text {
            text: "Loadable card"
            font: MirvoFont.serif(28, Font.Medium)
            color: Theme.fg1
        }

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 16
            rowSpacing: 16

            Labelled {
                caption: "loaded"
                LoadableCard { Layout.fillWidth: true; loadState: LoadableState.Loaded; content: payout }
            }
            Labelled {
                caption: "stale, with retry"
                LoadableCard {
                    Layout.fillWidth: true
                    loadState: LoadableState.Stale
                    staleSince: page.staleDate
                    retryable: true
                    content: payout
                }
            }
            Labelled {
                caption: "loading (shimmer 80)"
                LoadableCard { Layout.fillWidth: true; loadState: LoadableState.Loading; shimmerHeight: 80 }
            }
            Labelled {
                caption: "stale, no retry"
                LoadableCard {
                    Layout.fillWidth: true
                    loadState: LoadableState.Stale
                    staleSince: page.staleDate
                    content: payout
                }
            }
            Labelled {
                caption: "empty, with message"
                LoadableCard {
                    Layout.fillWidth: true
                    loadState: LoadableState.Empty
                    shimmerHeight: 80
                    emptyIcon: "wallet"
                    emptyTitle: "No payouts yet"
                    emptyMessage: "Your first payout appears here after the first week of work."
                }
            }
            Labelled {
                caption: "empty, title only"
                LoadableCard {
                    Layout.fillWidth: true
                    loadState: LoadableState.Empty
                    shimmerHeight: 80
                    emptyTitle: "Nothing to show"
                }
            }
            Labelled {
                caption: "error, with retry"
                LoadableCard {
                    Layout.fillWidth: true
                    loadState: LoadableState.Error
                    shimmerHeight: 80
                    retryable: true
                }
            }
            Labelled {
                caption: "error, no retry"
                LoadableCard { Layout.fillWidth: true; loadState: LoadableState.Error; shimmerHeight: 80 }
            }
        }
    }
}
