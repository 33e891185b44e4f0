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

    implicitWidth: 880
    implicitHeight: 660
    width: 880
    height: 660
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
            required property string modelData
            anchors.fill: parent
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            Item {
                width: scroller.availableWidth
                implicitHeight: page.implicitHeight + 40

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
