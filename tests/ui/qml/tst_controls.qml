import QtQuick
import QtTest
import Mirvo
import MirvoTest

Item {
    id: root
    width: 600
    height: 400

    // The owner of each control: it stores what the control asks for and counts the requests.
    Component {
        id: toggleOwner
        Item {
            property bool on: false
            property int edits: 0
            property alias toggle: toggle
            width: 100
            height: 40
            MirvoToggle {
                id: toggle
                isOn: parent.on
                onIsOnEdited: value => { parent.on = value; parent.edits++; }
            }
        }
    }

    Component {
        id: segmentedOwner
        Item {
            property string selection: "Week"
            property list<string> options: ["Day", "Week", "Month"]
            property alias picker: picker
            width: 400
            height: 40
            Segmented {
                id: picker
                options: parent.options
                selection: parent.selection
                onSelectionEdited: title => parent.selection = title
            }
        }
    }

    Component {
        id: rateOwner
        Item {
            property real rate: 0.15
            property var writes: []
            property alias field: field
            width: 300
            height: 40
            ElectricityRateField {
                id: field
                ratePerKWh: parent.rate
                onRatePerKWhEdited: value => { parent.writes.push(value); parent.rate = value; }
            }
        }
    }

    Component {
        id: dot
        StatusDot {}
    }

    Component {
        id: fitText
        FitText {
            text: "$411.28"
            font: MirvoFont.mono(28, Font.Medium)
            minimumScale: 0.75
        }
    }

    function findAll(item, name) {
        let found = [];
        for (const child of item.children) {
            if (child.objectName === name)
                found.push(child);
            found = found.concat(findAll(child, name));
        }
        return found;
    }

    TestCase {
        name: "Toggle"
        when: windowShown

        function init() { failOnWarning(/./); }

        function test_flips() {
            const owner = createTemporaryObject(toggleOwner, root);
            mouseClick(owner.toggle);
            compare(owner.on, true);
            // The knob ends 2 px inside the trailing end.
            tryCompare(findChild(owner.toggle, "toggleKnob"), "x", 34 - 16 - 2);
            mouseClick(owner.toggle);
            compare(owner.on, false);
            tryCompare(findChild(owner.toggle, "toggleKnob"), "x", 2);
            compare(owner.edits, 2);
        }

        function test_disabledIsInert() {
            const owner = createTemporaryObject(toggleOwner, root);
            owner.toggle.enabled = false;
            mouseClick(owner.toggle);
            keyClick(Qt.Key_Space);
            compare(owner.edits, 0);
            compare(owner.on, false);
        }
    }

    TestCase {
        name: "FitText"
        when: windowShown

        function init() { failOnWarning(/./); }

        // Full size where it fits; smaller where it does not, down to its floor; past it, cut.
        function test_shrinksToItsFloorThenCuts_data() {
            return [
                { tag: "room enough", room: 1.0, smallest: 28, largest: 28, cut: false },
                { tag: "a little short", room: 0.85, smallest: 21, largest: 27, cut: false },
                { tag: "half", room: 0.5, smallest: 21, largest: 21, cut: true },
            ];
        }
        function test_shrinksToItsFloorThenCuts(row) {
            const text = createTemporaryObject(fitText, root);
            text.width = Math.floor(text.naturalWidth * row.room);
            waitForRendering(text);
            verify(text.fontInfo.pixelSize >= row.smallest, text.fontInfo.pixelSize);
            verify(text.fontInfo.pixelSize <= row.largest, text.fontInfo.pixelSize);
            compare(text.truncated, row.cut);
        }
    }

    TestCase {
        name: "Segmented"
        when: windowShown

        function init() { failOnWarning(/./); }

        function selectedTitles(picker) {
            return root.findAll(picker, "segment")
                .filter(s => s.background.color.a > 0)
                .map(s => s.text);
        }

        function test_selectsByTitle() {
            const owner = createTemporaryObject(segmentedOwner, root);
            compare(selectedTitles(owner.picker), ["Week"]);
            const month = root.findAll(owner.picker, "segment")[2];
            mouseClick(month);
            compare(owner.selection, "Month");
            compare(selectedTitles(owner.picker), ["Month"]);
            compare(month.background.color, owner.picker.selectedBackground);
            compare(month.contentItem.color, owner.picker.selectedForeground);
        }

        // A selected end segment keeps the row's rounded corner: its corner pixel is not its fill.
        function test_selectedEndsStayInsideTheCorners_data() {
            return [
                { tag: "first", selection: "Day", last: false },
                { tag: "last", selection: "Month", last: true },
            ];
        }
        function test_selectedEndsStayInsideTheCorners(row) {
            const owner = createTemporaryObject(segmentedOwner, root, { selection: row.selection });
            waitForRendering(owner.picker);
            const image = grabImage(owner.picker);
            const x = row.last ? image.width - 1 : 0;
            const fill = owner.picker.selectedBackground;
            const inside = image.pixel(row.last ? x - 4 : 4, Math.floor(image.height / 2));
            verify(Qt.colorEqual(inside, fill), inside);
            for (const y of [0, image.height - 1]) {
                const corner = image.pixel(x, y);
                verify(Math.abs(corner.hslLightness - fill.hslLightness) > 0.3, corner);
            }
        }

        function test_unknownSelectsNone() {
            const owner = createTemporaryObject(segmentedOwner, root, { selection: "Year" });
            compare(selectedTitles(owner.picker), []);
        }

        function test_dividers_data() {
            return [
                { tag: "one option", options: ["Alone"], dividers: 0 },
                { tag: "three options", options: ["Day", "Week", "Month"], dividers: 2 },
            ];
        }
        function test_dividers(row) {
            const owner = createTemporaryObject(segmentedOwner, root, { options: row.options });
            const visible = root.findAll(owner.picker, "segmentDivider").filter(d => d.visible);
            compare(visible.length, row.dividers);
        }
    }

    TestCase {
        name: "ElectricityRateField"
        when: windowShown

        function init() {
            failOnWarning(/./);
            TestLocale.setDefault("en_US");
        }
        function cleanup() { TestLocale.setDefault("en_US"); }

        function text(owner) { return findChild(owner.field, "rateText").text; }

        function type(owner, keys) {
            const input = findChild(owner.field, "rateText");
            input.forceActiveFocus();
            input.selectAll();
            for (const key of keys)
                keyClick(key);
            keyClick(Qt.Key_Return);
        }

        function test_repairsOutsideChanges_data() {
            return [
                { tag: "not a number", value: NaN, repaired: 0.162 },
                { tag: "plus infinity", value: Infinity, repaired: 0.162 },
                { tag: "minus infinity", value: -Infinity, repaired: 0.162 },
                { tag: "negative", value: -0.5, repaired: 0 },
                { tag: "above 2", value: 3, repaired: 2 },
                { tag: "zero", value: 0, repaired: undefined },
                { tag: "two", value: 2, repaired: undefined },
            ];
        }
        function test_repairsOutsideChanges(row) {
            const owner = createTemporaryObject(rateOwner, root);
            owner.rate = row.value;
            if (row.repaired === undefined) {
                wait(0);
                compare(owner.writes.length, 0);
            } else {
                tryCompare(owner, "rate", row.repaired);
                compare(owner.writes, [row.repaired]);
            }
            compare(text(owner), DesignText.formatRate(DesignText.sanitizedRate(row.value)));
        }

        function test_aFirstBadValueIsShownSanitisedButNotWritten() {
            const owner = createTemporaryObject(rateOwner, root, { rate: 5 });
            compare(text(owner), "2.00");
            compare(owner.writes.length, 0);
            compare(owner.rate, 5);
        }

        function test_typedText() {
            const owner = createTemporaryObject(rateOwner, root);
            type(owner, ["5"]);
            compare(owner.writes, [2]);
            compare(text(owner), "2.00");
            type(owner, ["0", ".", "1"]);
            compare(owner.rate, 0.1);
            compare(text(owner), "0.10");
            type(owner, ["a", "b"]);
            compare(owner.writes.length, 2);
            compare(text(owner), "0.10");
        }

        // Clicking into the field and away stores nothing: a preset stays a preset, and 0.1625 (shown
        // "0.163") is not rounded.
        function test_leavingUnchangedStoresNothing() {
            const owner = createTemporaryObject(rateOwner, root, { rate: 0.1625 });
            const input = findChild(owner.field, "rateText");
            input.forceActiveFocus();
            keyClick(Qt.Key_Return);
            input.focus = false;
            compare(owner.writes.length, 0);
            compare(owner.rate, 0.1625);
            compare(text(owner), "0.163");
            // The same value typed otherwise is no change either; another value is.
            type(owner, ["0", ".", "1", "6", "3", "0"]);
            compare(owner.writes.length, 0);
            type(owner, ["0", ".", "1", "6", "2", "5"]);
            compare(owner.writes, [0.1625]);
        }

        function test_typedTextInTheLocale() {
            TestLocale.setDefault("de_DE");
            const owner = createTemporaryObject(rateOwner, root);
            compare(text(owner), "0,15");
            type(owner, ["0", ",", "1"]);
            compare(owner.writes, [0.1]);
            compare(text(owner), "0,10");
        }

        function test_stepper() {
            const owner = createTemporaryObject(rateOwner, root, { rate: 1.99 });
            const up = findChild(owner.field, "rateIncrement");
            const down = findChild(owner.field, "rateDecrement");
            mouseClick(up);
            compare(owner.rate, 2);
            verify(!up.enabled);
            mouseClick(up);
            compare(owner.writes, [2]);
            owner.rate = 0.01;
            mouseClick(down);
            compare(owner.rate, 0);
            verify(!down.enabled);
            mouseClick(down);
            compare(owner.writes, [2, 0]);
        }
    }

    TestCase {
        name: "StatusDot"
        when: windowShown

        function init() { failOnWarning(/./); }

        function test_frameFollowsTheEarningPulse() {
            const item = createTemporaryObject(dot, root, { style: PillStyle.Earning, size: 8 });
            compare(item.implicitWidth, 20);
            tryVerify(() => item.haloSize > 15, 5000, "the halo pulses while earning");
            item.style = PillStyle.Paused;
            tryCompare(item, "implicitWidth", 14);
            tryCompare(item, "haloSize", 14);
            wait(300);
            compare(item.haloSize, 14);
            item.style = PillStyle.Earning;
            compare(item.implicitWidth, 20);
        }
    }
}
