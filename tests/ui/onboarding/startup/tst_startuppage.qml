import QtQuick
import QtTest
import Mirvo
import MirvoTest

Item {
    id: root
    width: 816
    height: 1200

    Component {
        id: startupPage
        Item {
            id: holder
            property alias page: page
            width: 816
            height: 1200
            OnboardingHost {
                id: host
                model: StartupFixture.model
            }
            SetupPermissionsPage {
                id: page
                width: holder.width
                host: host
                batterySettingsSearchPath: "/nonexistent"
            }
        }
    }

    TestCase {
        name: "StartupPage"
        when: windowShown

        function make(refuse) {
            StartupFixture.start(refuse);
            return createTemporaryObject(startupPage, root).page;
        }
        function child(item, name) {
            const found = findChild(item, name);
            verify(found !== null, name);
            return found;
        }

        function test_enableAcceptedShowsGranted() {
            const page = make(false);
            const enable = child(page, "enableButton");
            verify(enable.visible);
            verify(!child(page, "grantedMark").visible);
            mouseClick(enable);
            tryCompare(enable, "visible", false);
            verify(child(page, "grantedMark").visible);
            verify(StartupFixture.model.permissionOpenAtLogin);
            verify(!child(page, "errorText").visible);
        }

        function test_enableRefusedKeepsTheButtonAndSaysWhy() {
            const page = make(true);
            const enable = child(page, "enableButton");
            mouseClick(enable);
            const error = child(page, "errorText");
            tryCompare(error, "visible", true);
            verify(error.text.length > 0);
            compare(error.text, StartupFixture.model.errorMessage);
            verify(enable.visible);
            verify(!StartupFixture.model.permissionOpenAtLogin);
        }

        // The row's text starts 16 after its icon tile, and "Enable" ends where the switches below do.
        function test_permissionRowLinesUpWithTheSwitches() {
            const page = make(false);
            waitForRendering(page);
            const tile = child(page, "loginTile");
            const text = child(page, "loginText");
            compare(text.mapToItem(page, 0, 0).x - tile.mapToItem(page, tile.width, 0).x, 16);
            const enable = child(page, "enableButton");
            const toggle = child(page, "trayToggle");
            compare(enable.mapToItem(page, enable.width, 0).x, toggle.mapToItem(page, toggle.width, 0).x);
        }

        function test_batteryAdviceWithoutPowerSettingsHasNoButton() {
            const page = make(false);
            verify(child(page, "batteryRow").visible);
            compare(child(page, "batteryBadge").color, Theme.warnColor); // 90 % on mains
            verify(!child(page, "batteryButton").visible);
        }

        function test_emailFieldWritesTheModel() {
            const page = make(false);
            const field = child(page, "contactEmailField");
            verify(child(page, "contactCard").visible);
            field.forceActiveFocus();
            keyClick(Qt.Key_A);
            keyClick(Qt.Key_At);
            keyClick(Qt.Key_B);
            compare(StartupFixture.model.contactEmail, "a@b");
        }
    }
}
