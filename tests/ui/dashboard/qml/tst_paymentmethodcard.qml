import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Mirvo
import MirvoTest

Item {
    id: root
    width: 800
    height: 700

    Component {
        id: view
        Column {
            property alias card: card
            property alias elsewhere: elsewhere
            width: root.width
            PaymentMethodCard {
                id: card
                width: parent.width
                payouts: PaymentFixture.payouts
            }
            TextField { id: elsewhere; objectName: "elsewhere" }
        }
    }

    TestCase {
        name: "PaymentMethodCard"
        when: windowShown

        function child(item, name) {
            const found = findChild(item, name);
            verify(found !== null, name);
            return found;
        }
        function type(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i]);
        }

        function test_typeLeaveAndTypeAgain() {
            PaymentFixture.start();
            const page = createTemporaryObject(view, root);
            const field = child(page.card, "recipientField");
            const message = child(page.card, "recipientError");
            const save = child(page.card, "saveMethod");

            field.forceActiveFocus();
            type("name@");
            compare(field.text, "name@");
            compare(PaymentFixture.payouts.recipient, "name@");
            verify(!message.visible);
            verify(!save.enabled);

            // Leaving the field shows the message ...
            page.elsewhere.forceActiveFocus();
            tryVerify(() => message.visible);
            compare(message.text, "Enter a valid PayPal email (name@example.com).");

            // ... which then follows every keystroke ...
            field.forceActiveFocus();
            field.cursorPosition = field.text.length;
            type("example.c");
            verify(message.visible);
            // ... and goes once the text is valid, until the field is left again.
            keyClick("o");
            verify(!message.visible);
            verify(save.enabled);
            keyClick(Qt.Key_Backspace);
            verify(!message.visible);
            verify(!save.enabled);
            page.elsewhere.forceActiveFocus();
            tryVerify(() => message.visible);
            compare(save.text, "Save method");
        }
    }
}
