import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Mirvo

// The dashboard's root: the pre-setup card before enrolment, the re-acceptance card while new terms
// wait, else the sidebar beside the page column (header, update banner, the selected page). Each page
// is a file <Name>Page.qml whose root takes the context; the column sets its width and follows its
// implicit height. The shell decides everything; this only lays out.
Rectangle {
    id: root

    required property DashboardContext context
    // Capture mode's page; empty: the stored one.
    property string page: ""
    // Demo runs: the demo-data tools, opened from the chip at the top right; null elsewhere.
    property QtObject demoTools: null
    readonly property DashboardShell shell: shellState
    readonly property bool mainLayout: shellState.layout === DashboardShell.Main

    // Capture mode's section: the page column starts there, as if scrolled to it (20 above it, inside
    // the gap before it); 0 for the page's top or a page without that section.
    readonly property real sectionOffset: {
        const item = pageLoader.item;
        const name = shellState.screenshotSection;
        if (!mainLayout || name.length === 0 || !item || !item.sectionTops)
            return 0;
        const top = item.sectionTops[name];
        return top === undefined ? 0 : Math.max(0, pageLoader.y + top - 20);
    }

    implicitWidth: 1180
    // Capture mode lays the whole page out (from the section on): as tall as the longer of the two columns.
    implicitHeight: mainLayout ? Math.max(sidebar.implicitHeight, pageStack.implicitHeight - sectionOffset)
                  : shellState.layout === DashboardShell.PreSetup ? Math.max(640, preSetupCard.implicitHeight) : 640
    color: Theme.bg1

    DashboardShell {
        id: shellState
        context: root.context
        fixedPage: root.page
        onPageChanged: root.loadPage()
        onLayoutChanged: root.loadPage()
    }
    Component.onCompleted: loadPage()

    // A new page view on every selection, from its top; nothing is built while a card is shown.
    function loadPage() {
        if (!mainLayout) {
            pageLoader.source = "";
            return;
        }
        const name = shellState.page.charAt(0).toUpperCase() + shellState.page.slice(1);
        pageLoader.setSource(Qt.resolvedUrl(name + "Page.qml"), { context: root.context });
        pageColumn.contentY = 0;
    }

    // The window's title follows the page.
    Binding {
        target: root.Window.window
        property: "title"
        value: shellState.windowTitle
        when: root.Window.window !== null
    }

    // The setup cards: before enrolment, and while new terms wait (centred in the page area).
    PreOnboardingView {
        id: preSetupCard
        objectName: "preSetupCard"
        anchors.fill: parent
        visible: shellState.layout === DashboardShell.PreSetup
        appModel: root.context ? root.context.appModel : null
        layout: "dashboard"
        trayAvailable: root.context ? root.context.trayAvailable : true
    }
    Item {
        objectName: "reacceptanceCard"
        anchors.fill: parent
        visible: shellState.layout === DashboardShell.Reacceptance
        LegalReacceptView {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            appModel: root.context ? root.context.appModel : null
            layout: "dashboard"
        }
    }

    Item {
        objectName: "mainLayout"
        anchors.fill: parent
        visible: root.mainLayout

        DashboardSidebar {
            id: sidebar
            width: 220
            height: parent.height
            shell: shellState
        }

        Flickable {
            id: pageColumn
            objectName: "pageColumn"
            x: sidebar.width
            width: parent.width - sidebar.width
            height: parent.height
            contentWidth: width
            contentHeight: pageStack.implicitHeight
            // Capture mode shows the whole page at rest.
            interactive: !shellState.screenshotMode
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: shellState.screenshotMode ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
            }

            ColumnLayout {
                id: pageStack
                // Capture mode starts the column at its section (the flickable does not move there).
                y: -root.sectionOffset
                width: pageColumn.width
                spacing: 0

                PageHeader {
                    objectName: "pageHeader"
                    visible: shellState.showsHeader
                    shell: shellState
                    Layout.fillWidth: true
                    Layout.topMargin: shellState.headerTopPadding
                    Layout.bottomMargin: 24
                    Layout.leftMargin: 28
                    Layout.rightMargin: 28
                }
                UpdateBanner {
                    objectName: "updateBanner"
                    visible: shellState.updateAvailable
                    shell: shellState
                    Layout.fillWidth: true
                    Layout.topMargin: shellState.bannerTopPadding
                    Layout.bottomMargin: 24
                    Layout.leftMargin: 28
                    Layout.rightMargin: 28
                }
                Loader {
                    id: pageLoader
                    objectName: "page"
                    Layout.fillWidth: true
                    Layout.topMargin: shellState.pageTopPadding
                    Layout.leftMargin: 28
                    Layout.rightMargin: 28
                    Layout.bottomMargin: 36
                    onLoaded: shellState.pageAppeared()
                }
            }
        }
    }

    // Linux title bars take no accessory: the demo tools sit at the content's top right, above the
    // column's first item (24 px down).
    Loader {
        objectName: "demoDataButton"
        active: root.demoTools !== null
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 2
        anchors.rightMargin: 8
        sourceComponent: DemoDataMenuButton {
            tools: root.demoTools
        }
    }
}
