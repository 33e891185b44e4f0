import QtQuick
import QtTest
import Mirvo
import MirvoTest

Item {
    id: root
    width: 816
    height: 1200

    // What reaches the page around the drums: wheel turns they let through.
    WheelHandler {
        id: outerWheel
        property int turns: 0
        onWheel: turns += 1
    }

    Component {
        id: identityPage
        SetupIdentityPage {
            width: 816
        }
    }
    Component {
        id: performancePage
        SetupPerformancePage {
            width: 816
        }
    }

    // A stand-in for the setup host: the pages read only its model.
    QtObject {
        id: host
        property QtObject model: null
    }

    TestCase {
        name: "SetupPages"
        when: windowShown

        function make(component, step) {
            host.model = SetupPagesFixture.start(step);
            outerWheel.turns = 0;
            return createTemporaryObject(component, root, { host: host });
        }
        function child(item, name) {
            const found = findChild(item, name);
            verify(found !== null, name);
            return found;
        }
        function word(slot) {
            return host.model.workerIDWords[slot];
        }
        function following(slot, current, step) {
            const words = SetupPagesFixture.wordsForSlot(slot);
            const i = words.indexOf(current);
            return words[(i + step + words.length) % words.length];
        }

        function test_drumsShowTheWorkerIDsWords() {
            const page = make(identityPage, 1);
            const names = ["drumAdjective", "drumColor", "drumFeature"];
            for (let slot = 0; slot < 3; ++slot) {
                const drum = child(page, names[slot]);
                compare(child(drum, "centerWord").text, word(slot), names[slot]);
                compare(child(drum, "row1").word, following(slot, word(slot), 1), names[slot]);
            }
        }

        function test_wheelOverAnEnabledDrumOnlyTurnsIt() {
            const page = make(identityPage, 1);
            const wheel = child(child(page, "drumAdjective"), "wheel");
            const before = word(0);
            mouseWheel(wheel, wheel.width / 2, 70, 0, -120);
            compare(word(0), following(0, before, 1));
            compare(outerWheel.turns, 0);
            // Turned up: the earlier word again.
            mouseWheel(wheel, wheel.width / 2, 70, 0, 120);
            compare(word(0), before);
        }

        function test_wheelOutsideOrOnADisabledDrumPassesThrough() {
            const page = make(identityPage, 1);
            const wheel = child(child(page, "drumColor"), "wheel");
            const before = host.model.workerID;
            mouseWheel(page, 4, 4, 0, -120);
            compare(outerWheel.turns, 1);

            SetupPagesFixture.startWorking();
            verify(host.model.isWorking);
            mouseWheel(wheel, wheel.width / 2, 70, 0, -120);
            compare(outerWheel.turns, 2);
            compare(host.model.workerID, before);
        }

        // A wheel gesture that started on the page goes on scrolling the page when a drum comes under
        // the still pointer: the Worker ID stays as it was.
        function test_pageScrollPassingADrumLeavesIt() {
            const page = make(identityPage, 1);
            const wheel = child(child(page, "drumAdjective"), "wheel");
            const before = host.model.workerID;
            const over = wheel.mapToItem(root, wheel.width / 2, 70);
            // The pointer above the drum, on the page.
            page.y = 200;
            mouseWheel(root, over.x, over.y, 0, -120);
            compare(outerWheel.turns, 1);
            // The page moved up under the still pointer: now the drum is beneath it, mid-gesture.
            page.y = 0;
            mouseWheel(root, over.x, over.y, 0, -120);
            mouseWheel(root, over.x, over.y, 0, -120);
            compare(outerWheel.turns, 3);
            compare(host.model.workerID, before);
            // A new gesture there (the pointer moved onto the drum) turns it.
            mouseWheel(root, over.x, over.y + 10, 0, -120);
            compare(outerWheel.turns, 3);
            verify(host.model.workerID !== before);
        }

        function test_keysStepAndWrap() {
            const page = make(identityPage, 1);
            const drum = child(page, "drumFeature");
            const before = word(2);
            drum.forceActiveFocus();
            keyClick(Qt.Key_Down);
            compare(word(2), following(2, before, 1));
            keyClick(Qt.Key_Up);
            keyClick(Qt.Key_Up);
            compare(word(2), following(2, before, -1));
            verify(drum.activeFocus);
        }

        function test_rowClickSelectsAndLeavesNoFocus() {
            const page = make(identityPage, 1);
            const drum = child(page, "drumAdjective");
            const before = word(0);
            drum.forceActiveFocus();
            // The centre row takes no click.
            mouseClick(child(drum, "row0"));
            compare(word(0), before);
            mouseClick(child(drum, "row1"));
            compare(word(0), following(0, before, 1));
            tryVerify(() => !drum.activeFocus);
            // The row above, once the wheel has eased there.
            wait(300);
            mouseClick(child(drum, "row-1"));
            compare(word(0), before);
        }

        function test_identityControlsDisabledWhileWorking() {
            const page = make(identityPage, 1);
            SetupPagesFixture.offerRecovery();
            const recovery = child(page, "recoveryButton");
            verify(recovery.visible);
            compare(recovery.text, "Generate Fresh ID and Retry");
            const controls = ["displayNameField", "copyWorkerIDButton", "spinAgainButton", "drumAdjective",
                              "drumColor", "drumFeature", "recoveryButton"];
            for (const name of controls)
                verify(child(page, name).enabled, name);

            SetupPagesFixture.startWorking();
            for (const name of controls)
                verify(!child(page, name).enabled, name);
            verify(recovery.visible);
            const before = host.model.workerID;
            mouseClick(child(page, "spinAgainButton"));
            compare(host.model.workerID, before);
        }

        function test_copyPutsExactlyTheWorkerID() {
            const page = make(identityPage, 1);
            SetupPagesFixture.setClipboard("something else, longer than an ID");
            mouseClick(child(page, "copyWorkerIDButton"));
            compare(SetupPagesFixture.clipboard(), host.model.workerID);
            verify(host.model.workerID.length > 0);
        }

        function test_errorsShowAsPlainText() {
            const page = make(identityPage, 1);
            host.model.workerID = "<b>bold</b>";
            const message = child(page, "workerIDMessage");
            verify(message.visible);
            compare(message.textFormat, Text.PlainText);
            compare(child(page, "workerIDText").text, "<b>bold</b>");
            compare(child(page, "workerIDText").textFormat, Text.PlainText);
        }

        function test_performanceTabsAndInUseFields() {
            const page = make(performancePage, 2);
            verify(child(page, "awayContent").visible);
            verify(!child(page, "usingContent").visible);
            verify(child(page, "awayCpuRecommended").visible);
            mouseClick(child(page, "usingTab"));
            verify(child(page, "usingContent").visible);
            const field = child(page, "inUseCpuSlider");
            verify(!field.visible);
            mouseClick(child(page, "runWhileInUseToggle"));
            verify(field.visible);
            compare(child(page, "inUseRamValue").text, "6 GB");
        }
    }
}
