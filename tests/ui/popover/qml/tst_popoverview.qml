import QtQuick
import QtTest
import Mirvo
import MirvoTest

Item {
    id: root
    width: 360
    height: 900

    Component {
        id: view
        PopoverView {}
    }

    TestCase {
        name: "PopoverView"
        when: windowShown

        function make(pauseDisabled) {
            PopoverFixture.start(pauseDisabled);
            return createTemporaryObject(view, root, { presenter: PopoverFixture.presenter });
        }
        function child(item, name) {
            const found = findChild(item, name);
            verify(found !== null, name);
            return found;
        }

        function test_gotItRemovesTheCoachAndItsHairlineForGood() {
            const popover = make(false);
            const coach = child(popover, "coach");
            const hairline = child(popover, "coachHairline");
            verify(coach.visible);
            verify(hairline.visible);
            const tall = popover.implicitHeight;
            const removed = coach.height + hairline.height;

            mouseClick(child(popover, "coachGotIt"));
            verify(!coach.visible);
            verify(!hairline.visible);
            // Only the coach and its own hairline went: one hairline stays above the primary action.
            tryCompare(popover, "implicitHeight", tall - removed);
            verify(PopoverFixture.coachDismissalStored);

            PopoverFixture.relaunch();
            const again = createTemporaryObject(view, root, { presenter: PopoverFixture.presenter });
            verify(!child(again, "coach").visible);
        }

        function test_disabledPauseIgnoresPresses() {
            const popover = make(true);
            const pause = child(popover, "primaryAction");
            compare(pause.text, "Pause work");
            verify(!pause.enabled);
            compare(pause.opacity, 0.6);
            mouseClick(pause);
            compare(PopoverFixture.togglePauseCalls, 0);
        }

        function test_enabledPauseIsPressed() {
            const popover = make(false);
            const pause = child(popover, "primaryAction");
            verify(pause.enabled);
            compare(pause.opacity, 1);
            mouseClick(pause);
            compare(PopoverFixture.togglePauseCalls, 1);
        }
    }
}
