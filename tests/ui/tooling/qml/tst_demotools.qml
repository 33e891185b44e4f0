import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Mirvo
import MirvoTest

Item {
    id: root
    width: 900
    height: 900

    Component {
        id: menuButton
        DemoDataMenuButton {
            x: 540
            y: 12
        }
    }

    TestCase {
        name: "DemoDataTools"
        when: windowShown

        function make(demo) {
            DemoToolsFixture.start(demo);
            return createTemporaryObject(menuButton, root, { tools: DemoToolsFixture.tools });
        }
        function child(item, name) {
            const found = findChild(item, name);
            verify(found !== null, name);
            return found;
        }
        function openPopover(button) {
            mouseClick(button);
            const popover = child(button, "demoToolsPopover");
            tryCompare(popover, "opened", true);
            return popover;
        }
        // Repeater rows are found only through the visual tree, from the popover's content.
        function click(button, name) {
            const popover = findChild(button, "demoToolsPopover");
            const target = (popover && findChild(popover.contentItem, name)) || child(button, name);
            verify(target.visible, name + " visible");
            verify(target.enabled, name + " enabled");
            mouseClick(target);
        }
        function fired() {
            return DemoToolsFixture.events.filter(e => e.indexOf("@") > 0);
        }

        // The four catalogue entries in order, one second apart; the wait follows the last one too.
        function test_fireAllOrderAndSpacing() {
            const button = make(true);
            openPopover(button);
            compare(DemoToolsFixture.tools.notifications.length, 4);
            click(button, "fireAll");
            compare(fired(), ["payout-issued@0"]);
            DemoToolsFixture.advance(999);
            compare(fired(), ["payout-issued@0"]);
            DemoToolsFixture.advance(1);
            tryCompare(DemoToolsFixture.events, "length", 2);
            DemoToolsFixture.advance(1000);
            tryCompare(DemoToolsFixture.events, "length", 3);
            DemoToolsFixture.advance(1000);
            tryCompare(DemoToolsFixture.events, "length", 4);
            compare(fired(), ["payout-issued@0", "worker-offline@1000", "paused-reminder@2000", "daily-summary@3000"]);
            compare(DemoToolsFixture.fireAllRuns, 1);
            DemoToolsFixture.advance(1000);
            tryCompare(DemoToolsFixture, "fireAllRuns", 0);
            compare(DemoToolsFixture.events.length, 4);

            // One row's own button fires that entry alone.
            click(button, "fire2");
            compare(fired()[4], "paused-reminder@4000");
        }

        // A second click while a run goes starts a second, overlapping run.
        function test_fireAllOverlaps() {
            const button = make(true);
            openPopover(button);
            click(button, "fireAll");
            DemoToolsFixture.advance(500);
            click(button, "fireAll");
            compare(DemoToolsFixture.fireAllRuns, 2);
            DemoToolsFixture.advance(500);
            tryCompare(DemoToolsFixture.events, "length", 3);
            compare(fired(), ["payout-issued@0", "payout-issued@500", "worker-offline@1000"]);
        }

        function confirmReset(button) {
            click(button, "resetButton");
            const confirm = child(button, "resetConfirmAlert");
            tryCompare(confirm, "opened", true);
            click(confirm, "alertAccept");
            tryCompare(confirm, "visible", false);
        }

        // In flight the button reads "Resetting…" and is disabled, and a further reset does nothing;
        // success closes the popover and raises the completion alert, whose "Not yet" only closes it.
        function test_resetInFlightThenComplete() {
            const button = make(true);
            const popover = openPopover(button);
            const resetButton = child(button, "resetButton");
            compare(resetButton.text, "Reset to first-launch");
            confirmReset(button);
            compare(DemoToolsFixture.resetCalls, 1);
            compare(resetButton.text, "Resetting…");
            verify(!resetButton.enabled);
            DemoToolsFixture.tools.reset();
            compare(DemoToolsFixture.resetCalls, 1);

            DemoToolsFixture.finishReset(true, "");
            const complete = child(button, "resetCompleteAlert");
            tryCompare(complete, "opened", true);
            tryCompare(popover, "visible", false);
            verify(resetButton.enabled);
            compare(complete.title, "First-launch state cleared");
            click(complete, "alertReject");
            tryCompare(complete, "visible", false);
            verify(DemoToolsFixture.events.indexOf("quit") < 0);
            verify(!DemoToolsFixture.tools.resetCompleteVisible);
        }

        function test_completionQuitNow() {
            const button = make(true);
            openPopover(button);
            confirmReset(button);
            DemoToolsFixture.finishReset(true, "");
            const complete = child(button, "resetCompleteAlert");
            tryCompare(complete, "opened", true);
            click(complete, "alertAccept");
            compare(DemoToolsFixture.events, ["quit"]);
        }

        function test_resetCancelled() {
            const button = make(true);
            openPopover(button);
            click(button, "resetButton");
            const confirm = child(button, "resetConfirmAlert");
            tryCompare(confirm, "opened", true);
            click(confirm, "alertReject");
            tryCompare(confirm, "visible", false);
            compare(DemoToolsFixture.resetCalls, 0);
            verify(!DemoToolsFixture.tools.resetConfirmVisible);
        }

        // With real data the confirmed reset does not run.
        function test_resetRefusedWithRealData() {
            const button = make(false);
            openPopover(button);
            confirmReset(button);
            compare(DemoToolsFixture.resetCalls, 0);
            verify(!DemoToolsFixture.tools.resetInFlight);
            verify(child(button, "resetButton").enabled);
        }

        // A failed reset shows its error and leaves the tools usable.
        function test_resetFailureText() {
            const button = make(true);
            const popover = openPopover(button);
            confirmReset(button);
            DemoToolsFixture.finishReset(false, "The keyring is locked.");
            const failure = child(button, "resetFailureAlert");
            tryCompare(failure, "opened", true);
            compare(failure.message, "The keyring is locked.");
            verify(!DemoToolsFixture.tools.resetInFlight);
            verify(!child(button, "resetCompleteAlert").visible);
            click(failure, "alertAccept");
            tryCompare(failure, "visible", false);
            compare(DemoToolsFixture.tools.resetFailure, "");
            verify(child(button, "resetButton").enabled);
        }

        // "Startup" starts the replay at the permissions step; a second replay closes the first window.
        function test_replayStartup() {
            const button = make(true);
            const popover = openPopover(button);
            const picker = child(button, "replayStartStep");
            compare(picker.displayText, "Identity");
            mouseClick(picker);
            tryCompare(picker.popup, "opened", true);
            for (let i = 0; i < 3; ++i)
                keyClick(Qt.Key_Down);
            keyClick(Qt.Key_Return);
            tryCompare(picker.popup, "visible", false);
            compare(picker.displayText, "Startup");
            compare(DemoToolsFixture.tools.replayStartStep, 5);

            click(button, "replayButton");
            compare(DemoToolsFixture.events, ["open:5"]);
            tryCompare(popover, "visible", false);

            openPopover(button);
            click(button, "replayButton");
            compare(DemoToolsFixture.events, ["open:5", "close:5", "open:5"]);
        }

        // The storage step is not offered, and cannot be asked for.
        function test_replaySteps() {
            make(true);
            const steps = DemoToolsFixture.tools.replaySteps;
            compare(steps.map(s => s.title), ["The deal", "Identity", "Performance", "Schedule", "Startup", "Done"]);
            DemoToolsFixture.tools.replayStartStep = 4;
            compare(DemoToolsFixture.tools.replayStartStep, 1);
        }
    }
}
