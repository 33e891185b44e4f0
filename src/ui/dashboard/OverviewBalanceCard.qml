import QtQuick
import QtQuick.Layouts
import Mirvo

// The next two payout Fridays: what is payable by the coming one, and the estimate for the one after.
LoadableCard {
    id: root

    required property OverviewPresenter presenter

    topPadding: 14
    bottomPadding: 14
    leftPadding: 20
    rightPadding: 20
    loadState: presenter.balanceState
    staleSince: presenter.balanceStaleSince
    shimmerHeight: 140
    retryable: true
    onRetry: presenter.refresh()

    content: Component {
        RowLayout {
            spacing: 28

            Repeater {
                model: root.presenter.paymentColumns
                RowLayout {
                    required property var modelData
                    required property int index
                    Layout.alignment: Qt.AlignTop
                    spacing: 28

                    Rectangle {
                        visible: index > 0
                        Layout.fillHeight: true
                        Layout.maximumHeight: 44
                        implicitWidth: 1
                        color: Theme.rule1
                    }
                    ColumnLayout {
                        objectName: "paymentColumn" + index
                        Layout.alignment: Qt.AlignTop
                        spacing: 4
                        Text {
                            text: modelData.label
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(11, Font.DemiBold, 0.5)
                            color: Theme.fg3
                        }
                        Text {
                            text: modelData.amount
                            textFormat: Text.PlainText
                            font: MirvoFont.mono(30, Font.Medium)
                            color: modelData.emphasized ? Theme.fg1 : Theme.fg2
                        }
                        Text {
                            text: modelData.caption
                            textFormat: Text.PlainText
                            font: MirvoFont.sans(11)
                            color: Theme.fg4
                        }
                    }
                }
            }
            Item {
                Layout.fillWidth: true
            }
        }
    }
}
