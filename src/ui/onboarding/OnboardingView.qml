import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Mirvo

// The whole setup window: the step rail, the current step's page in a scrolling area, and the footer,
// on a fixed 880 × 660 surface. It hosts the setup model it is given and decides only which page shows.
Rectangle {
    id: root

    required property QtObject model
    property bool trayAvailable: true
    readonly property OnboardingHost host: hostState
    // Capture mode: the surface grows by what the page holds below the fold, so a picture shows the
    // whole page; the window keeps 880 × 660 and scrolls.
    property bool fitPage: false
    // The current page's height with its padding, and the page area's at 880 × 660.
    property real pageContentHeight: 0
    readonly property real pageAreaHeight: 660 - stepRail.Layout.topMargin - stepRail.implicitHeight - 64

    implicitWidth: 880
    implicitHeight: 660 + (fitPage ? Math.max(0, Math.ceil(pageContentHeight - pageAreaHeight)) : 0)
    width: 880
    height: implicitHeight
    color: Theme.bg1

    OnboardingHost {
        id: hostState
        model: root.model
        trayAvailable: root.trayAvailable
    }

    Component.onCompleted: root.model.refreshEarningsEstimate()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        OnboardingStepRail {
            id: stepRail
            objectName: "stepRail"
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            host: hostState
        }

        // A change of page makes a new scroll area: every page starts at the top with fresh state.
        Item {
            objectName: "pageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            Repeater {
                model: [hostState.page]
                delegate: pageScroller
            }
        }

        OnboardingFooter {
            objectName: "footer"
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            host: hostState
        }
    }

    Component {
        id: pageScroller
        ScrollView {
            id: scroller
            objectName: "pageScroller"
            required property string modelData
            readonly property bool overflows: contentHeight > availableHeight
            anchors.fill: parent
            contentWidth: availableWidth
            // The indicator stays in sight while the page runs past the fold, in the page's right margin.
            ScrollBar.vertical: ScrollBar {
                objectName: "pageScrollBar"
                parent: scroller
                x: scroller.width - width
                y: scroller.topPadding
                height: scroller.availableHeight
                policy: scroller.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                rightPadding: 4
                contentItem: Rectangle {
                    implicitWidth: 6
                    radius: 3
                    color: Theme.fg4
                }
            }
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            Item {
                id: pageFrame
                width: scroller.availableWidth
                implicitHeight: page.implicitHeight + 40

                Binding {
                    target: root
                    property: "pageContentHeight"
                    value: pageFrame.implicitHeight
                }

                Loader {
                    id: page
                    x: 32
                    y: 20
                    width: parent.width - 64
                    // Each step's page is Setup<Step>Page.qml and takes the host.
                    Component.onCompleted: {
                        const name = scroller.modelData;
                        if (name === "demo")
                            sourceComponent = demoPage;
                        else if (name !== "")
                            setSource(Qt.resolvedUrl("Setup" + name.charAt(0).toUpperCase() + name.slice(1) + "Page.qml"),
                                      { host: hostState });
                    }
                }
            }
        }
    }

    Component {
        id: demoPage
        EarningLoopDemoView {
            controller: hostState.demo
        }
    }
}
