// The composition main() runs, composed in this process against a local run's coordinator: the seams
// it fills, the poll's machine-health header, an outage of the coordinator, hung system services, a
// launch without a window offscreen. The other cases are in tst_composition_*.cpp; CompositionCase
// runs each in a child process of its own.

#include "CompositionCase.h"
#include "FakeNotificationServer.h"
#include "FakeStatusNotifierWatcher.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "LocalRunTestOptions.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "app/Application.h"
#include "appstate/AppModel.h"
#include "appstate/DashPage.h"
#include "config/AppSettings.h"
#include "config/AppSupportDirectories.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "domain/OnboardingStep.h"
#include "onboarding/OnboardingPageCopy.h"
#include "onboarding/OnboardingViewModel.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenu.h"
#include "platform/Log.h"
#include "services/DiagnosticBundle.h"
#include "services/MachineInfo.h"
#include "services/NotificationBridge.h"
#include "services/SystemNotificationCenter.h"
#include "ui/dashboard/DashboardWindowController.h"
#include "ui/dashboard/ModelsPageModel.h"
#include "ui/design/Theme.h"
#include "ui/onboarding/OnboardingWindowController.h"
#include "ui/popover/PopoverPresenter.h"
#include "ui/tray/PopoverWindow.h"
#include "ui/tooling/UIReviewMode.h"
#include "ui/tray/StatusItemController.h"
#include "updates/UserInstallLayout.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUuid>
#include <unistd.h>
#include <QMenu>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <sys/mount.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// How long this thread has been on a processor and waiting in the run queue for one, in ms, as the kernel
// counts them; none where it keeps no such count. What is left of a span is the time the thread slept:
// waited on something (a reply, a lock, the disk) rather than for a processor.
std::optional<std::pair<double, double>> threadRunTimes()
{
    QFile file(u"/proc/thread-self/schedstat"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    bool onCpu = false;
    bool queued = false;
    const double onCpuNs = fields.value(0).toDouble(&onCpu);
    const double queuedNs = fields.value(1).toDouble(&queued);
    if (!onCpu || !queued)
        return std::nullopt;
    return std::pair{onCpuNs / 1e6, queuedNs / 1e6};
}

// Of `elapsedMs` since `before` was read, the time this thread slept; the whole span where nothing is counted.
double sleptMs(double elapsedMs, const std::optional<std::pair<double, double>>& before)
{
    const auto after = threadRunTimes();
    if (!before || !after)
        return elapsedMs;
    return elapsedMs - (after->first - before->first) - (after->second - before->second);
}

class CompositionTest : public QObject, public CompositionCase {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { finish(); }

    // After the launch, every seam of the launch, the dashboard, its settings page and setup is filled;
    // the owner's settings a review run left overwritten are back.
    void everySeamIsFilled()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            // A review run that ended without putting the owner's settings back.
            UserDefaults& defaults = UserDefaults::standard();
            defaults.setBool(u"notify.daily"_s, true);
            tooling::UIReviewSettingsBackup::save(defaults);
            defaults.setBool(u"notify.daily"_s, false);

            serveCoordinator(false);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(delegate().launchTrace().contains(u"observers"_s), launchWaitMs);
            QVERIFY(!tooling::UIReviewSettingsBackup::isHeld(defaults));
            QCOMPARE(defaults.boolValue(u"notify.daily"_s), true);

            const QList<app::Seam> seams = m_app->seams();
            QStringList names;
            for (const app::Seam& seam : seams) {
                names << seam.group + u'.' + seam.name;
                QVERIFY2(seam.fill != app::Seam::Fill::empty, qPrintable(seam.group + u'.' + seam.name));
            }
            const QStringList expected{
                u"launch.makeDashboard"_s, u"launch.makeStatusItem"_s, u"launch.makeSetupWindow"_s,
                u"launch.makeUpdater"_s, u"launch.scenarioNamed"_s, u"launch.designFixtureScenarioIDs"_s,
                u"launch.applyDesignFixtureInitialState"_s, u"launch.screenshotCapture"_s, u"launch.verifyFonts"_s,
                u"launch.installMenu"_s, u"launch.copyText"_s, u"launch.telemetry"_s, u"launch.notificationCenter"_s,
                u"launch.makeSampler"_s, u"launch.makeIdleMonitor"_s, u"launch.makeMeetingDetector"_s,
                u"launch.makeModel"_s, u"launch.setShowsTaskbarEntry"_s, u"launch.machineHealth"_s, u"launch.openURL"_s,
                u"dashboard.saveLocation"_s, u"dashboard.quit"_s, u"dashboard.perfRecorder"_s,
                u"dashboard.weeklySummaryLoader"_s, u"dashboard.modelsVolume"_s, u"dashboard.modelsOnDisk"_s,
                u"dashboard.makeDemoTools"_s,
                u"settings.loginItems"_s, u"settings.notifications"_s, u"settings.analytics"_s,
                u"settings.trayAvailable"_s, u"settings.setShowsTaskbarEntry"_s, u"settings.diagnosticsSaveLocation"_s,
                u"settings.uninstall"_s, u"settings.copyText"_s, u"settings.openURL"_s,
                u"settings.accountSessionToken"_s, u"settings.coordinatorURL"_s, u"setup.analytics"_s,
                u"setup.trayAvailable"_s};
            QCOMPARE(names, expected);
            // Not enrolled: setup, the real window.
            QVERIFY(m_app->setupWindow());
            QTRY_VERIFY(m_app->setupWindow()->isVisible());
            QVERIFY(m_app->menu());
        }
    }

    // Every poll carries the machine-health record.
    void pollsCarryMachineHealth()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(true);
            launch();
            const QString poll = QString::fromLatin1(WorkerProtocol::pollPath);
            QVERIFY(m_coordinator->waitForRequests(poll, 1, Milliseconds(120000), "GET"));
            const auto first = m_coordinator->requests(poll, "GET").front();
            const QByteArray health = first.header("X-Worker-Machine-Health");
            QVERIFY2(!health.isEmpty(), "no machine-health header on the poll");
            // One compact JSON object whose members are the record's, in its order, none of them null.
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(health, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), health.constData());
            QVERIFY2(!health.contains('\n'), health.constData());
            const QStringList order{u"battery_cycle_count"_s, u"battery_max_capacity_percent"_s,
                                    u"battery_condition"_s, u"battery_charge_percent"_s, u"battery_on_ac"_s,
                                    u"battery_charge_hold_active"_s, u"thermal_pressure"_s,
                                    u"thermal_speed_limit_percent"_s, u"swap_used_mb"_s, u"memory_pressure_class"_s,
                                    u"uptime_seconds"_s, u"load_average_1m"_s, u"load_average_5m"_s,
                                    u"load_average_15m"_s, u"user_in_use"_s};
            const QJsonObject object = document.object();
            qsizetype last = -1;
            for (const QString& key : order) {
                const qsizetype at = health.indexOf(QByteArray('"' + key.toLatin1() + "\":"));
                if (at < 0)
                    continue;
                QVERIFY2(at > last, qPrintable(key + u" out of order in "_s + QString::fromUtf8(health)));
                last = at;
                QVERIFY2(!object.value(key).isNull(), qPrintable(key));
            }
            for (const QString& key : object.keys())
                QVERIFY2(order.contains(key), qPrintable(key));
            // What every Linux machine reports: uptime, load and memory pressure.
            QVERIFY(object.value(u"uptime_seconds"_s).toDouble() > 0);
            for (const char* load : {"load_average_1m", "load_average_5m", "load_average_15m"})
                QVERIFY2(object.value(QLatin1StringView(load)).isDouble(), load);
            QVERIFY2(QStringList({u"nominal"_s, u"warn"_s, u"critical"_s})
                         .contains(object.value(u"memory_pressure_class"_s).toString()),
                     health.constData());
            if (object.contains(u"battery_on_ac"_s))
                QVERIFY(object.value(u"battery_on_ac"_s).isBool());
        }
    }

    // The coordinator goes away while the worker transcribes. Once nothing has reached it for the
    // reachability window, the one status (sidebar, overview, popover) says offline rather than earning,
    // and the log says so once, with no error line for the failing polls, heartbeats, refreshes or
    // results; finished results are kept. When it answers again the status returns, the log says how
    // long it lasted, and every shard is handed out and credited once.
    void coordinatorOutage()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(true);
            launch();
            const QString results = QString::fromLatin1(WorkerProtocol::resultPath);
            QVERIFY(m_coordinator->waitForRequests(results, 1, Milliseconds(180000), "POST"));
            appstate::AppModel& model = *delegate().model;
            QTRY_COMPARE_WITH_TIMEOUT(model.statusStage(), appstate::PopoverStage::earning, 60000);

            LogCapture log;
            QVERIFY(m_coordinator->refuseConnections(true));
            QTRY_COMPARE_WITH_TIMEOUT(model.statusStage(), appstate::PopoverStage::offline, 150000);
            QCOMPARE(model.status(), appstate::WorkerStatus::offline);
            QVERIFY(m_coordinator->refuseConnections(false));
            QTRY_VERIFY_WITH_TIMEOUT(model.statusStage() != appstate::PopoverStage::offline, 150000);
            QTRY_VERIFY_WITH_TIMEOUT(log.count(u"info reached the coordinator's worker API at "_s) == 1, 60000);

            QCOMPARE(log.count(u"warning cannot reach the coordinator's worker API at "_s), 1);
            for (const QString& line : log.lines())
                QVERIFY2(!line.startsWith(u"error "_s), qPrintable(line));
            // No shard's result was accepted twice, and none was transcribed again after its result was.
            WorkerProtocol& worker = WorkerProtocol::install(*m_coordinator);
            QSet<QString> completed;
            for (const auto& claim : worker.claims()) {
                const QString shard = claim.jobID + u'/' + claim.shardID.value_or(QString());
                QVERIFY2(!completed.contains(shard), qPrintable(shard));
                if (claim.state == WorkerProtocol::ClaimState::completed)
                    completed.insert(shard);
            }
        }
    }

    // Offscreen no one sees a window: an enrolled launch with no tray host makes none, and works.
    void offscreenLaunchOpensNoWindow()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(true);
            launch();
            LogCapture log("AppSurfaces");
            QTRY_VERIFY_WITH_TIMEOUT(delegate().launchTrace().contains(u"observers"_s), launchWaitMs);
            QVERIFY(m_coordinator->waitForRequests(QString::fromLatin1(WorkerProtocol::pollPath), 1,
                                                   Milliseconds(120000), "GET"));
            QTest::qWait(500);
            QVERIFY(!dashboardWindow());
            QVERIFY(std::ranges::none_of(QGuiApplication::topLevelWindows(), &QWindow::isVisible));
            QCOMPARE(log.count(u"info no tray host: opening the dashboard"_s), 0);
        }
    }

    // hostnamed, UPower, the power profiles, logind and the idle sources take every call and never answer:
    // the window keeps its event loop turning through launch, warm-up, the benchmark's scheduling and
    // shards that start and end, and a configuration save returns at once.
    void hungSystemServicesNeverStallTheMainThread()
    {
        if (!inChild()) {
            Desktop desktop;
            desktop.hungServices = true;
            QVERIFY(runInChild(false, true, desktop));
            return;
        }
        // The longest the main thread may wait on anything: below the one-second time-out of every read of
        // those services, so a wait there cannot pass. It is judged by what the thread waited on, not by the
        // gap alone: on a loaded machine a gap is mostly time spent queued for a processor, which is no wait.
        constexpr double stallBoundMs = 900;
        serveCoordinator(true);
        QElapsedTimer sinceTick;
        qint64 longestGapMs = 0;
        double longestSleepMs = 0;
        std::optional<std::pair<double, double>> atTick;
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout, this, [&] {
            const qint64 gap = sinceTick.restart();
            longestGapMs = std::max(longestGapMs, gap);
            longestSleepMs = std::max(longestSleepMs, sleptMs(double(gap), atTick));
            atTick = threadRunTimes();
        });
        launch();
        delegate().showDashboard();
        QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(delegate().workerController != nullptr, launchWaitMs);
        atTick = threadRunTimes();
        sinceTick.start();
        ticker.start();
        // The benchmark's scheduling reads the machine's power and idle time; the machine card is built
        // again with the computer's name.
        delegate().scheduleBenchmarkUpload();
        QTest::qWait(3000);
        // Shards start (the idle-sleep hold) and the run loop passes (the low-power check).
        QVERIFY(m_coordinator->waitForRequests(QString::fromLatin1(WorkerProtocol::resultPath), 2,
                                               Milliseconds(180000), "POST"));

        WorkerConfigStore& store = WorkerConfigStore::shared();
        QElapsedTimer saving;
        const auto beforeSave = threadRunTimes();
        saving.start();
        store.setPayoutMethod(u"hung-bus-check"_s);
        store.saveNow();
        const qint64 saveMs = saving.elapsed();
        const double saveSleptMs = sleptMs(double(saveMs), beforeSave);
        QVERIFY2(saveSleptMs < stallBoundMs,
                 qPrintable(u"a configuration save took %1 ms, %2 ms of it waiting"_s.arg(saveMs).arg(qRound(saveSleptMs))));
        QTest::qWait(300);
        ticker.stop();
        QVERIFY2(longestSleepMs < stallBoundMs,
                 qPrintable(u"the main thread waited for %1 ms (its longest gap: %2 ms)"_s.arg(qRound(longestSleepMs))
                                .arg(longestGapMs)));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_GUI_MAIN(CompositionTest)
#include "tst_composition.moc"
