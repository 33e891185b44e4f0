import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The payouts panel: the next two Fridays with the balances, the payment method card, the payout
// history and how payouts are settled. Its loads and poll run while it is shown.
ColumnLayout {
    id: root

    required property PayoutsPage payouts

    spacing: 16

    // Loads and polls only while on screen.
    Component.onCompleted: if (root.payouts && root.visible) root.payouts.appear()
    Component.onDestruction: if (root.payouts) root.payouts.disappear()
    onVisibleChanged: {
        if (!root.payouts)
            return;
        if (visible)
            root.payouts.appear();
        else
            root.payouts.disappear();
    }

    component PaymentColumn: ColumnLayout {
        id: paymentColumn
        property string dateLabel
        property string amount
        property string caption
        property bool emphasized
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.alignment: Qt.AlignTop
        spacing: 6
        Text {
            Layout.fillWidth: true
            text: paymentColumn.dateLabel
            textFormat: Text.PlainText
            font: MirvoFont.sans(11, Font.DemiBold, 0.5)
            color: Theme.fg3
        }
        // "$" and the amount in one face, shrinking together down to 0.7 of their size to fit the column.
        FitText {
            objectName: paymentColumn.emphasized ? "firstAmount" : "secondAmount"
            // Its natural width at most; the column narrows it below that.
            Layout.fillWidth: true
            Layout.preferredWidth: naturalWidth
            Layout.maximumWidth: naturalWidth
            text: "$" + paymentColumn.amount
            font: MirvoFont.mono(paymentColumn.emphasized ? 44 : 34, Font.Medium)
            minimumScale: 0.7
            color: paymentColumn.emphasized ? Theme.fg1 : Theme.fg2
        }
        Text {
            text: paymentColumn.caption
            textFormat: Text.PlainText
            font: MirvoFont.sans(11)
            color: Theme.fg4
        }
    }
    component SkeletonColumn: ColumnLayout {
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        spacing: 8
        ShimmerShape { implicitWidth: 130; implicitHeight: 12 }
        ShimmerShape { implicitWidth: 160; implicitHeight: 44 }
    }

    Card {
        objectName: "heroCard"
        Layout.fillWidth: true
        paddingPreset: Card.Comfortable

        ColumnLayout {
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                CardTitle { text: "Upcoming payouts" }
                Item { Layout.fillWidth: true }
                Pill { label: "Operator-settled · Fridays"; style: PillStyle.Info }
            }
            RowLayout {
                objectName: "skeleton"
                visible: !root.payouts.initialLoadComplete
                Layout.fillWidth: true
                spacing: 24
                SkeletonColumn {}
                SkeletonColumn {}
            }
            RowLayout {
                objectName: "figures"
                visible: root.payouts.initialLoadComplete
                Layout.fillWidth: true
                spacing: 24
                PaymentColumn {
                    dateLabel: root.payouts.firstFridayLabel
                    amount: root.payouts.firstAmount
                    caption: root.payouts.firstCaption
                    emphasized: true
                }
                Rectangle { Layout.fillHeight: true; implicitWidth: 1; color: Theme.rule1 }
                PaymentColumn {
                    dateLabel: root.payouts.secondFridayLabel
                    amount: root.payouts.secondAmount
                    caption: root.payouts.secondCaption
                }
            }
            Rectangle {
                objectName: "notice"
                visible: root.payouts.refreshNotice.length > 0
                Layout.fillWidth: true
                implicitHeight: noticeRow.implicitHeight + 20
                color: Theme.bg1
                radius: 4
                border.width: 1
                border.color: Theme.rule1
                RowLayout {
                    id: noticeRow
                    x: 10
                    y: 10
                    width: parent.width - 20
                    spacing: 8
                    IconSlot { Layout.alignment: Qt.AlignTop; name: "refresh"; size: 12; color: Theme.infoColor }
                    Text {
                        Layout.fillWidth: true
                        text: root.payouts.refreshNotice
                        textFormat: Text.PlainText
                        font: MirvoFont.sans(12)
                        color: Theme.fg3
                        wrapMode: Text.Wrap
                    }
                }
            }
            RowLayout {
                objectName: "refreshingRow"
                visible: root.payouts.showsRefreshingRow
                spacing: 8
                BusyIndicator { running: parent.visible; implicitWidth: 14; implicitHeight: 14 }
                Text {
                    text: "Refreshing…"
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(12)
                    color: Theme.fg3
                }
            }
            StaleDataFooter {
                objectName: "staleFooter"
                visible: root.payouts.showsStaleFooter
                staleSince: root.payouts.lastSuccessfulRefreshAt
                retryable: true
                onRetry: root.payouts.retry()
            }
        }
    }

    PaymentMethodCard {
        Layout.fillWidth: true
        payouts: root.payouts
    }

    PayoutHistoryCard {
        Layout.fillWidth: true
        payouts: root.payouts
    }

    Rectangle {
        objectName: "footnote"
        Layout.fillWidth: true
        implicitHeight: footRow.implicitHeight + 20
        color: Theme.bg2
        radius: 4
        RowLayout {
            id: footRow
            x: 14
            y: 10
            width: parent.width - 28
            spacing: 8
            Text {
                Layout.alignment: Qt.AlignTop
                text: "~"
                textFormat: Text.PlainText
                font: MirvoFont.mono(12, Font.Medium)
                color: Theme.fg3
            }
            Text {
                Layout.fillWidth: true
                objectName: "footnoteText"
                text: root.payouts.footnote
                textFormat: Text.PlainText
                font: MirvoFont.sans(11)
                color: Theme.fg4
                wrapMode: Text.Wrap
            }
        }
    }
}
