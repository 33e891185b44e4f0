import QtQuick
import QtQuick.Layouts
import Mirvo

// The overview page: one column of cards, each shown only while it has something to say. Its rules
// live in OverviewPresenter; the weekly summary card loads on its own.
ColumnLayout {
    id: root

    required property DashboardContext context

    spacing: 16

    OverviewPresenter {
        id: presenter
        context: root.context
    }

    Component.onCompleted: presenter.pageAppeared()

    OverviewDownloadCard {
        objectName: "downloadCard"
        Layout.fillWidth: true
        visible: presenter.showsDownloadCard
        presenter: presenter
    }
    OverviewNotice {
        objectName: "coolingTip"
        Layout.fillWidth: true
        visible: presenter.showsCoolingTip
        notice: presenter.coolingTip
        onDismissed: presenter.dismissCoolingTip()
    }
    OverviewNotice {
        objectName: "silentWorkerNudge"
        Layout.fillWidth: true
        visible: presenter.showsSilentWorkerNudge
        notice: presenter.silentWorkerNudge
        onDismissed: presenter.dismissSilentWorkerNudge()
    }
    OverviewHero {
        objectName: "hero"
        Layout.fillWidth: true
        presenter: presenter
    }
    OverviewBalanceCard {
        objectName: "balanceCard"
        Layout.fillWidth: true
        // 8 below the hero, not 16.
        Layout.topMargin: -8
        presenter: presenter
    }
    WeeklySummaryCard {
        objectName: "weeklySummary"
        Layout.fillWidth: true
        context: root.context
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        OverviewResourceCard {
            objectName: "cpuCard"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            title: "CPU usage"
            otherLabel: "Other apps"
            mirvo: presenter.cpuMirvoHistory
            other: presenter.cpuOtherHistory
            cap: 100
            tickFormat: AxisTickFormat.Percent
            chartLabel: "CPU usage chart: Mirvo's share of total computer CPU capacity, last hour"
            chartValue: presenter.cpuChartValue
            thermalBadge: presenter.thermalBadge
        }
        OverviewResourceCard {
            objectName: "ramCard"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            title: "Memory usage"
            otherLabel: "Other"
            mirvo: presenter.ramMirvoHistory
            other: presenter.ramOtherHistory
            cap: presenter.ramCap
            tickFormat: AxisTickFormat.Gigabytes
            chartLabel: "Memory usage chart in GB, last hour"
            chartValue: presenter.ramChartValue
        }
    }
    OverviewFootnote {
        objectName: "footnote"
        Layout.fillWidth: true
        Layout.topMargin: 8
        text: presenter.footnote
    }
}
