import QtQuick
import QtQuick.Layouts
import Mirvo

// The tray popover's content: 360 wide and as tall as its layout. The presenter decides what shows;
// the host sizes its window to the implicit size.
Rectangle {
    id: root

    required property PopoverPresenter presenter

    readonly property bool mainLayout: presenter.layout === PopoverPresenter.Main

    implicitWidth: 360
    implicitHeight: content.implicitHeight
    color: Theme.bg1
    radius: 10
    clip: true

    ColumnLayout {
        id: content
        width: root.width
        spacing: 0

        PopoverHead {
            presenter: root.presenter
        }

        // The setup cards land in these slots.
        PopoverCardSlot {
            objectName: "preSetupCard"
            visible: root.presenter.layout === PopoverPresenter.PreSetup
            PreOnboardingView {
                width: parent.width
                appModel: root.presenter.appModel
                layout: "popover"
            }
        }
        PopoverCardSlot {
            objectName: "reacceptanceCard"
            visible: root.presenter.layout === PopoverPresenter.Reacceptance
            LegalReacceptView {
                width: parent.width
                appModel: root.presenter.appModel
                layout: "popover"
            }
        }

        UpdateRow {
            objectName: "popoverUpdateRow"
            visible: root.presenter.showsUpdateRow
            Layout.fillWidth: true
            Layout.leftMargin: 6
            Layout.rightMargin: 6
            Layout.topMargin: 6
            detail: root.presenter.updateRowDetail
        }
        PopoverStatusBlock {
            visible: root.mainLayout && !root.presenter.showsDownloadRow
            presenter: root.presenter
        }
        PopoverDownloadRow {
            visible: root.mainLayout && root.presenter.showsDownloadRow
            presenter: root.presenter
        }
        PopoverHairline {
            visible: root.mainLayout
        }
        PopoverEarnings {
            visible: root.mainLayout
            presenter: root.presenter
        }
        PopoverHairline {
            objectName: "coachHairline"
            visible: root.mainLayout && root.presenter.coachVisible
        }
        PopoverCoach {
            visible: root.mainLayout && root.presenter.coachVisible
            presenter: root.presenter
        }
        PopoverHairline {
            visible: root.mainLayout
        }
        PopoverPrimaryAction {
            visible: root.mainLayout
            presenter: root.presenter
        }

        PopoverFooter {
            presenter: root.presenter
        }
    }
}
