import QtQuick
import QtTest
import Mirvo
import MirvoTest

Item {
    id: root
    width: 600
    height: 600

    Component {
        id: payout
        Text {
            objectName: "content"
            text: "$35.95"
        }
    }

    Component {
        id: card
        LoadableCard {
            width: 400
            content: payout
            emptyTitle: "No payouts yet"
            staleSince: new Date(2026, 3, 20, 15, 24)
        }
    }

    SignalSpy {
        id: retries
        signalName: "retry"
    }

    function texts(item) {
        let found = [];
        for (const child of item.children) {
            if (child instanceof Text && child.visible && child.text.length > 0)
                found.push(child.text);
            found = found.concat(texts(child));
        }
        return found;
    }

    TestCase {
        name: "LoadableCard"
        when: windowShown

        function init() {
            failOnWarning(/./);
            TestLocale.setDefault("en_US");
            retries.clear();
        }
        function cleanup() { TestLocale.setDefault("en_US"); }

        function make(properties) {
            const item = createTemporaryObject(card, root, properties);
            retries.target = item;
            return item;
        }

        function test_loadedShowsOnlyTheContent() {
            const item = make({ loadState: LoadableState.Loaded });
            verify(findChild(item, "content"));
            compare(findChild(item, "lastUpdated"), null);
            compare(root.texts(item), ["$35.95"]);
            // Inside the card's dense padding.
            const content = findChild(item, "content");
            const at = content.mapToItem(item, 0, 0);
            compare(at.x, 20);
            compare(at.y, 18);
        }

        function test_staleAddsTheFooter_data() {
            return [{ tag: "with retry", retryable: true }, { tag: "without retry", retryable: false }];
        }
        function test_staleAddsTheFooter(row) {
            const item = make({ loadState: LoadableState.Stale, retryable: row.retryable });
            verify(findChild(item, "content"));
            const refresh = findChild(item, "refreshButton");
            compare(refresh.visible, row.retryable);
            if (row.retryable) {
                mouseClick(refresh);
                compare(retries.count, 1);
            }
        }

        function test_footerTimeFollowsTheLocale_data() {
            return [
                { tag: "en_US", locale: "en_US", time: /^Last updated 3:24\s?PM$/ },
                { tag: "de_DE", locale: "de_DE", time: /^Last updated 15:24$/ },
            ];
        }
        function test_footerTimeFollowsTheLocale(row) {
            TestLocale.setDefault(row.locale);
            const item = make({ loadState: LoadableState.Stale });
            const footer = findChild(item, "lastUpdated").text;
            verify(row.time.test(footer), footer);
        }

        function test_errorShowsOnlyItsOwnTexts_data() {
            return [{ tag: "with retry", retryable: true }, { tag: "without retry", retryable: false }];
        }
        function test_errorShowsOnlyItsOwnTexts(row) {
            const item = make({ loadState: LoadableState.Error, retryable: row.retryable, shimmerHeight: 60 });
            compare(root.texts(item), row.retryable ? ["Refresh needed", "Retry"] : ["Refresh needed"]);
            verify(findChild(item, "errorView").height >= 60 + 24);
            if (row.retryable) {
                mouseClick(findChild(item, "retryButton"));
                compare(retries.count, 1);
            }
        }

        function test_emptyState() {
            const item = make({ loadState: LoadableState.Empty, shimmerHeight: 60 });
            compare(root.texts(item), ["No payouts yet"]);
            verify(findChild(item, "emptyView").height >= 60 + 24);
            item.emptyMessage = "Your first payout appears after a week.";
            compare(root.texts(item), ["No payouts yet", "Your first payout appears after a week."]);
            // A tall message grows the view past the minimum.
            item.shimmerHeight = 0;
            verify(findChild(item, "emptyView").height >= 24);
        }

        function test_loadingPlaceholderHeight_data() {
            return [{ tag: "shimmer 0", h: 0 }, { tag: "shimmer 120", h: 120 }];
        }
        function test_loadingPlaceholderHeight(row) {
            const item = make({ loadState: LoadableState.Loading, shimmerHeight: row.h });
            const placeholder = findChild(item, "loadingPlaceholder");
            compare(placeholder.height, 11 + 12 + row.h + 12 + 10);
            compare(placeholder.Accessible.name, "Loading");
            compare(item.height, 45 + row.h + 18 + 18);
        }
    }
}
