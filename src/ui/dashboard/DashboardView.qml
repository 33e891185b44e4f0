import QtQuick
import Mirvo

// The dashboard's root: the page named by "page" in its slot. Each page is a file <Name>Page.qml
// whose root takes the context; the column sets its width and follows its implicit height.
Rectangle {
    id: root

    required property DashboardContext context
    // "overview", "earnings", "models", "schedule" or "settings"
    property string page: "overview"

    implicitWidth: 1180
    implicitHeight: pageLoader.y + pageLoader.height + 36
    color: Theme.bg1

    Loader {
        id: pageLoader
        x: 28
        y: 24
        width: root.width - 56
        Component.onCompleted: root.loadPage()
    }
    onPageChanged: loadPage()

    function loadPage() {
        const name = page.charAt(0).toUpperCase() + page.slice(1);
        pageLoader.setSource(Qt.resolvedUrl(name + "Page.qml"), { context: root.context });
    }
}
