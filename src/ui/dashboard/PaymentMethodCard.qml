import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// Where the Friday payouts go: PayPal or Venmo, the recipient checked as the owner types once the
// field has been left, and the save.
Card {
    id: root

    required property PayoutsPage payouts

    component Banner: Rectangle {
        property alias text: label.text
        property color tone
        Layout.fillWidth: true
        implicitHeight: label.implicitHeight + 20
        color: Theme.bg1
        radius: 4
        border.width: 1
        border.color: Theme.rule2
        Text {
            id: label
            x: 10
            y: 10
            width: parent.width - 20
            textFormat: Text.PlainText
            font: MirvoFont.sans(12)
            color: parent.tone
            wrapMode: Text.Wrap
        }
    }

    ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            CardTitle { text: "Payment method" }
            Item { Layout.fillWidth: true }
            Pill {
                objectName: "methodPill"
                visible: root.payouts.initialLoadComplete
                label: root.payouts.methodOnFile ? "ON FILE" : "SETUP NEEDED"
                style: root.payouts.methodOnFile ? PillStyle.Earning : PillStyle.Warn
            }
        }
        CardSub {
            Layout.fillWidth: true
            text: "Where your Friday payouts go. Put a method on file any time — no minimum balance needed."
        }
        Rectangle {
            id: statusBanner
            objectName: "methodStatus"
            readonly property color tone: root.payouts.methodOnFile ? Theme.earningText : Theme.warnColor
            visible: root.payouts.initialLoadComplete
            Layout.fillWidth: true
            implicitHeight: statusRow.implicitHeight + 20
            radius: 4
            color: root.payouts.methodOnFile ? Theme.okBg : Qt.rgba(Theme.warnColor.r, Theme.warnColor.g, Theme.warnColor.b, 0.1)
            border.width: 1
            border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.35)
            RowLayout {
                id: statusRow
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 8
                IconSlot {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 1
                    name: root.payouts.methodOnFile ? "check" : "alertTriangle"
                    size: 12
                    color: statusBanner.tone
                }
                Text {
                    Layout.fillWidth: true
                    text: root.payouts.methodOnFile
                          ? "Payment method on file. Friday payouts have a destination."
                          : "No payment method on file. Add PayPal or Venmo so Friday payouts have a destination."
                    textFormat: Text.PlainText
                    font: MirvoFont.sans(12)
                    color: statusBanner.tone
                    wrapMode: Text.Wrap
                }
            }
        }
        Banner {
            objectName: "bannerError"
            visible: root.payouts.bannerError.length > 0
            text: root.payouts.bannerError
            tone: Theme.errorColor
        }
        Banner {
            objectName: "bannerSuccess"
            visible: root.payouts.bannerError.length === 0 && root.payouts.bannerSuccess.length > 0
            text: root.payouts.bannerSuccess
            tone: Theme.earningText
        }
        Segmented {
            objectName: "methodPicker"
            Accessible.name: "Method"
            options: ["PayPal", "Venmo"]
            selection: root.payouts.selectedMethod === "venmo" ? "Venmo" : "PayPal"
            selectedBackground: Theme.accentFill
            onSelectionEdited: title => root.payouts.selectedMethod = title === "Venmo" ? "venmo" : "paypal"
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            TextField {
                id: field
                objectName: "recipientField"
                Layout.fillWidth: true
                text: root.payouts.recipient
                placeholderText: root.payouts.recipientPlaceholder
                font: MirvoFont.sans(13)
                color: Theme.fg1
                placeholderTextColor: Theme.fg4
                onTextEdited: root.payouts.recipient = text
                onActiveFocusChanged: if (!activeFocus) root.payouts.recipientFocusLost()
                background: Rectangle {
                    color: Theme.bg1
                    radius: 4
                    border.width: 1
                    border.color: field.activeFocus ? Theme.ruleFocus : Theme.rule2
                }
            }
            Text {
                objectName: "recipientError"
                visible: root.payouts.recipientError.length > 0
                Layout.fillWidth: true
                text: root.payouts.recipientError
                textFormat: Text.PlainText
                font: MirvoFont.sans(11)
                color: Theme.errorColor
                wrapMode: Text.Wrap
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            BusyIndicator {
                visible: root.payouts.isSubmitting
                running: visible
                implicitWidth: 14
                implicitHeight: 14
            }
            MirvoButton {
                objectName: "saveMethod"
                variant: MirvoButtonStyle.Primary
                size: MirvoButtonStyle.Regular
                enabled: root.payouts.canSave
                text: root.payouts.saveButtonText
                onClicked: root.payouts.save()
            }
        }
    }
}
