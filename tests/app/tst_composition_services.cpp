// The composed application's services: a models folder that fills up, the sweep of what a killed update
// left, the diagnostics bundle, design fixtures, the export's save dialog, links with nothing to open
// them, the uninstall alert. Each case runs in a child process of its own (CompositionCase).

#include "AccountProtocol.h"
#include "CompositionCase.h"
#include "FakeNotificationServer.h"
#include "FakeStatusNotifierWatcher.h"
#include "KeyringDaemon.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "LocalRunTestOptions.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "WorkerProtocol.h"

#include "account/LegalModel.h"
#include "app/Application.h"
#include "appstate/AppModel.h"
#include "appstate/DashPage.h"
#include "config/AppSettings.h"
#include "config/AppSupportDirectories.h"
#include "config/KeychainStore.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "domain/OnboardingStep.h"
#include "onboarding/OnboardingPageCopy.h"
#include "onboarding/OnboardingViewModel.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/EligibilityGate.h"
#include "sensing/GateReasons.h"
#include "sensing/MeetingDetector.h"
#include "sensing/PauseControlModel.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenu.h"
#include "shell/HandlerBox.h"
#include "platform/Log.h"
#include "services/DiagnosticBundle.h"
#include "services/MachineInfo.h"
#include "services/NotificationBridge.h"
#include "services/SystemNotificationCenter.h"
#include "ui/dashboard/DashboardWindowController.h"
#include "ui/dashboard/ModelsPageModel.h"
#include "ui/dashboard/SchedulePageModel.h"
#include "ui/design/DesignText.h"
#include "ui/design/Theme.h"
#include "ui/onboarding/OnboardingWindowController.h"
#include "ui/popover/PopoverPresenter.h"
#include "ui/tray/PopoverWindow.h"
#include "ui/tooling/UIReviewMode.h"
#include "ui/tray/StatusItemController.h"
#include "ui/tray/TrayGlyph.h"
#include "updates/UpdateController.h"
#include "updates/UserInstallLayout.h"
#include "worker/WorkerControllerBridge.h"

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

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <sys/mount.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// Who holds a pause, and how the worker is stopped and built again under it.
enum class PauseKind { indefinite, oneHour, meeting, update };
enum class StopPath { newTerms, budgetRebuild, killSwitch, keyringOpened };

class CompositionServicesTest : public QObject, public CompositionCase {
    Q_OBJECT

    // What the views say while `kind` holds the worker: the status line, and the Schedule page's card for
    // the owner's own pauses.
    bool viewsSayPaused(PauseKind kind, dashboard::SchedulePageModel& page) const
    {
        const appstate::AppModel& model = *delegate().model;
        switch (kind) {
        case PauseKind::indefinite:
            return model.statusLabel() == u"Paused"_s && page.pauseRow() == u"indefinite"_s
                && page.pauseTitle() == u"Paused indefinitely"_s;
        case PauseKind::oneHour:
            return model.statusLabel() == u"Paused"_s && page.pauseRow() == u"timed"_s
                && page.pauseTitle().startsWith(u"Resumes "_s);
        case PauseKind::meeting:
            return model.statusStage() == appstate::PopoverStage::videoCallBlocked;
        case PauseKind::update:
            return model.statusStage() == appstate::PopoverStage::updateInstalling;
        }
        return false;
    }

    // The worker's line when it finds the gate held by `kind`, in the owner's words.
    static QString pauseLine(PauseKind kind)
    {
        switch (kind) {
        case PauseKind::indefinite: return u"info Work paused: you paused Mirvo"_s;
        case PauseKind::oneHour: return u"info Work paused: you paused Mirvo for a while"_s;
        case PauseKind::meeting: return u"info Work paused: a video call is active"_s;
        case PauseKind::update: return u"info Work paused: an update is being installed"_s;
        }
        return {};
    }

    // The keyring on this child's session bus, locked or opened as a login would.
    static bool lockKeyring(bool locked)
    {
        return KeyringDaemon::setLocked(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"keyring-lock"_s),
                                        locked);
    }

    // Mirvo launched with its dashboard shown, once the model is in and the worker has earned once.
    bool launchUntilEarned()
    {
        serveCoordinator(true);
        launch();
        delegate().showDashboard();
        if (!m_coordinator->waitForRequests(QString::fromLatin1(WorkerProtocol::resultPath), 1,
                                            Milliseconds(2 * launchWaitMs), "POST"))
            return false;
        return QTest::qWaitFor([this] { return dashboardWindow() && dashboardWindow()->isVisible(); }, launchWaitMs);
    }

    // The sidebar's status line (its last words kept together on one line).
    bool sidebarSays(const QString& text) const
    {
        const auto* item = dashboardWindow()->contentItem()->findChild<QQuickItem*>(u"statusText"_s);
        return item && item->isVisible() && item->property("text").toString() == DesignText::keepLastWordsTogether(text);
    }

private Q_SLOTS:
    void cleanup() { finish(); }

    // A models folder on a small file system: the default model's download fails as a failed download the
    // owner reads (needs attention, the room it lacks), the Models page counts nothing installed and
    // reports that folder's volume; once the volume grows, the owner's retry installs it without a restart.
    void fullModelFolderFailsTheDownloadUntilRoomAppears()
    {
        if (!inChild()) {
            QProcess probe;
            probe.start(u"unshare"_s, {u"--map-current-user"_s, u"--keep-caps"_s, u"--mount"_s, u"true"_s});
            if (!probe.waitForFinished() || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
                QSKIP("no mount namespace of our own here (unshare --mount fails): no small file system to fill");
            Desktop desktop;
            desktop.privateMounts = true;
            QVERIFY(runInChild(false, true, desktop));
            return;
        }
        const QString models = AppSupportDirectories::modelsDirectory();
        QVERIFY(QDir().mkpath(models));
        if (::mount("tmpfs", QFile::encodeName(models).constData(), "tmpfs", 0, "size=3m") != 0)
            QSKIP(qPrintable(u"cannot mount a small file system on the models folder: "_s + QString::fromLocal8Bit(std::strerror(errno))));
        const auto unmount = qScopeGuard([&models] { ::umount2(QFile::encodeName(models).constData(), MNT_DETACH); });

        serveCoordinator(true);
        launch();
        delegate().showDashboard();
        appstate::AppModel* model = delegate().model.get();
        using Kind = appstate::ModelDownloadProgress::Phase::Kind;
        const auto failed = [model] {
            return model->modelDownloadProgress() && model->modelDownloadProgress()->phase.kind == Kind::failed;
        };
        QTRY_VERIFY_WITH_TIMEOUT(failed(), launchWaitMs);
        const QString description = model->modelDownloadProgress()->phase.description;
        const QString home = QDir::homePath();
        const QString shown = models.startsWith(home + u'/') ? u'~' + models.mid(home.size()) : models;
        QVERIFY2(description.startsWith(u"Not enough disk space in %1: Mirvo keeps 5 GB free and needs "_s.arg(shown)),
                 qPrintable(description));
        QVERIFY2(description.endsWith(u" more."_s), qPrintable(description));
        QCOMPARE(model->statusStage(), appstate::PopoverStage::needsAttention);
        // The status line (sidebar, popover) has the short sentence; the download's card keeps the path.
        QCOMPARE(model->statusSub(), u"Not enough disk space for models"_s);
        QVERIFY(model->installedModelIDs().isEmpty());

        // The Models page: nothing installed, nothing eligible, the folder's own small volume.
        QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
        model->requestPage(appstate::DashPage::models);
        dashboard::ModelsPageModel* page = nullptr;
        QTRY_VERIFY((page = dashboardWindow()->contentItem()->findChild<dashboard::ModelsPageModel*>()));
        QVERIFY2(page->sectionSummary().startsWith(u"0 models installed"_s), qPrintable(page->sectionSummary()));
        QCOMPARE(page->groupValue().value(u"eligible"_s).toString(), u"0"_s);
        QCOMPARE(page->storageValue().value(u"volumeTotalText"_s).toString(), u"0 GB"_s);

        // Room appears; the owner retries.
        QVERIFY(::mount(nullptr, QFile::encodeName(models).constData(), nullptr, MS_REMOUNT, "size=6g") == 0);
        model->retryModelDownload();
        QTRY_VERIFY_WITH_TIMEOUT(model->installedModelIDs().contains(shell::AppDelegate::defaultWhisperIdentifier()),
                                 launchWaitMs);
        QTRY_VERIFY(!model->modelDownloadProgress() || model->modelDownloadProgress()->phase.kind != Kind::failed);
        QTRY_VERIFY(model->statusStage() != appstate::PopoverStage::needsAttention);
        QTRY_VERIFY2(page->sectionSummary().startsWith(u"1 model installed"_s), qPrintable(page->sectionSummary()));
        QCOMPARE(page->storageValue().value(u"volumeTotalText"_s).toString(), u"6 GB"_s);
    }

    // Capture mode draws the demo machine, whatever computer runs it: its name, processor, memory, owner
    // and battery, so two machines render the same catalogue.
    void captureShowsTheDemoMachine()
    {
        if (!inChild()) {
            QVERIFY(runInChild());
            return;
        }
        serveCoordinator(true);
        launch({u"--data-mode=dummy"_s, u"--screenshot"_s, u"settings-default"_s});
        const MachineInfo& machine = delegate().model->machine();
        QCOMPARE(machine, appstate::AppModel::demoMachineInfo());
        QCOMPARE(machine.name, u"maple-laptop"_s);
        QCOMPARE(machine.totalRAM_GB, 16.0);
        QVERIFY(machine.batteryCharge && machine.batteryCharge->isOnACPower);
        QCOMPARE(delegate().model->resourcePresentation().totalRAM_GB(), 16.0);
    }

    // The launch removes what an update killed part-way left in the per-user install, as it is: the
    // archive, a half-unpacked folder, the swap's link; the version in use and what a link named stay.
    void launchSweepsWhatAKilledUpdateLeft()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            const auto writeText = [](const QString& path, const QByteArray& text) {
                QDir().mkpath(QFileInfo(path).absolutePath());
                QFile file(path);
                return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
            };
            const updates::UserInstallLayout layout;
            QVERIFY(layout.root().startsWith(QDir::homePath()));
            QVERIFY(QDir().mkpath(layout.versionFolder(u"1.0.0"_s) + u"/bin"_s));
            QVERIFY(writeText(updates::UserInstallLayout::executableIn(layout.versionFolder(u"1.0.0"_s)), "#!/bin/sh\n"));
            QVERIFY(layout.switchCurrent(u"1.0.0"_s).has_value());
            const QString outside = QDir::home().filePath(u"elsewhere"_s);
            QVERIFY(writeText(outside + u"/keep.txt"_s, "keep"));
            const QString versions = layout.versionsFolder() + u'/';
            QVERIFY(writeText(versions + u"2.0.0.download"_s, "an archive"));
            QVERIFY(writeText(versions + u"2.0.0.partial/bin/mirvo"_s, "half"));
            QCOMPARE(::symlink("2.0.0", QFile::encodeName(versions + u"current.new-999999999"_s).constData()), 0);
            QCOMPARE(::symlink(QFile::encodeName(outside).constData(),
                               QFile::encodeName(versions + u"3.0.0.download"_s).constData()), 0);
            QVERIFY(writeText(versions + u"notes.txt"_s, "mine"));

            serveCoordinator(false);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(delegate().launchTrace().contains(u"model-store"_s), launchWaitMs);
            QCOMPARE(QDir(layout.versionsFolder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                     QStringList({u"1.0.0"_s, u"current"_s, u"notes.txt"_s}));
            QCOMPARE(layout.currentVersion(), u"1.0.0"_s);
            QFile kept(outside + u"/keep.txt"_s);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("keep"));
        }
    }

    // The diagnostics bundle's "app.log" holds what the application logged.
    void bundleHoldsTheApplicationLog()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(false);
            launch();
            const QString marker = u"composition check %1"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
            {
                const QLoggingCategory category("computer.mirvo.CompositionTest");
                qCWarning(category, "%s", qUtf8Printable(marker));
            }
            DiagnosticBundleBuilder builder;
            QString appLog;
            builder.zip = [&](const QString& folder, const QString&) -> std::expected<void, QString> {
                QFile file(folder + u"/app.log"_s);
                if (file.open(QIODevice::ReadOnly))
                    appLog = QString::fromUtf8(file.readAll());
                return std::unexpected(u"kept unzipped"_s);
            };
            const auto bundle = builder.makeBundle(MachineInfo{}, QString(), DiagnosticBundleMode::tail);
            QVERIFY(!bundle.has_value());
            QVERIFY2(appLog.contains(marker), qPrintable(appLog.right(2000)));
            QCOMPARE(log::logFile(), builder.paths.appLogPath);
        }
    }

    // "--design-fixture=ID" opens on that scenario over demo data; the menu's next fixture moves on, and
    // the owner's settings that a review run left overwritten come back at launch.
    void designFixtureOpensItsScenario()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(false);
            launch({u"--design-fixture=overview-empty"_s});
            QVERIFY(delegate().model->isDemo());
            QTRY_COMPARE(delegate().model->activeUIReviewScenarioID(), std::optional(u"overview-empty"_s));
            QTRY_VERIFY(dashboardWindow() && dashboardWindow()->isVisible());
            m_app->menu()->trigger(shell::AppMenu::Command::nextDesignFixture);
            QTRY_VERIFY(delegate().model->activeUIReviewScenarioID() != std::optional(u"overview-empty"_s));
            QVERIFY(delegate().model->activeUIReviewScenarioID().has_value());
        }
    }

    // The export's save dialog opens on a folder that exists (home, where there is no documents folder),
    // proposes its file there, and saving with those defaults writes the file.
    void exportSavesWithTheDialogsDefaults()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            QVERIFY(!QFileInfo::exists(QDir::home().filePath(u"Documents"_s)));
            serveCoordinator(true);
            launch();
            delegate().showDashboard();
            QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
            dashboard::DashboardWindowController* controller = m_app->dashboardWindow();
            QFuture<QString> chosen =
                controller->context()->services().saveLocation(u"mirvo-earnings.csv"_s, u"CSV files (*.csv)"_s);
            QObject* dialog = nullptr;
            QTRY_VERIFY((dialog = [controller]() -> QObject* {
                for (QObject* object : controller->findChildren<QObject*>()) {
                    if (object->metaObject()->indexOfProperty("currentFolder") >= 0)
                        return object;
                }
                return nullptr;
            }()));
            const QString folder = dialog->property("currentFolder").toUrl().toLocalFile();
            QCOMPARE(QDir(folder).absolutePath(), QDir::homePath());
            const QUrl proposed = dialog->property("selectedFile").toUrl();
            QCOMPARE(QFileInfo(proposed.toLocalFile()).absolutePath(), QDir::homePath());

            // Save, as proposed.
            QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
            QTRY_VERIFY(chosen.isFinished());
            const QString path = chosen.result();
            QCOMPARE(QFileInfo(path).absolutePath(), QDir::homePath());
            QFile file(path);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        }
    }

    // Send Feedback opens the coordinator's feedback page; with no portal and no xdg-open (as in the build
    // root) the owner is shown the link to copy, and the log says why.
    void sendFeedbackShowsTheLinkWhereNothingOpensIt()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(true);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(delegate().model->isEnrolled(), launchWaitMs);
            LogCapture log("LinkOpener");
            m_app->menu()->trigger(shell::AppMenu::Command::sendFeedback);
            QQuickWindow* alert = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((alert = findVisibleWindow(u"Open in your browser"_s)), 15000);
            auto* view = qobject_cast<QQuickView*>(alert);
            QVERIFY(view && view->rootObject());
            const QUrl link(view->rootObject()->property("link").toString());
            QCOMPARE(link.host(), m_coordinator->baseUrl().host());
            QCOMPARE(link.path(), u"/feedback"_s);
            QVERIFY(link.query().startsWith(u"source=mac-app"_s));
            QCOMPARE(log.count(u"warning no way to open links here ("_s), 1);

            // Copy Link puts it on the clipboard.
            QVERIFY(QMetaObject::invokeMethod(view->rootObject(), "copyRequested"));
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), link.toString(QUrl::FullyEncoded));
        }
    }

    // The audio host hangs while the coordinator answers: a claim's download is held, and the shard
    // in hand earns nothing. The status (and the sidebar with it) says the audio is coming, never
    // "Earning" with its "Transcribing" line; once a download has timed out, the shards still fetching
    // from that host wait on it.
    void aHungAudioHostIsNoWork()
    {
        if (!inChild()) {
            QVERIFY(runInChild());
            return;
        }
        QVERIFY(launchUntilEarned());
        appstate::AppModel* model = delegate().model.get();

        m_coordinator->setOutage(TestCoordinator::Service::files, TestCoordinator::Outage::hang);
        const auto fetchingOnly = [this] {
            const worker::WorkerControllerSnapshot& s = delegate().workerBridge->snapshot();
            return s.currentJobID && !s.activeShards.isEmpty()
                && std::ranges::none_of(s.activeShards, &worker::WorkerActiveShard::isAudioReady);
        };
        QTRY_VERIFY_WITH_TIMEOUT(model->statusSub() == u"Downloading audio"_s && fetchingOnly(), launchWaitMs);
        QCOMPARE(model->statusLabel(), u"Between jobs"_s);
        QCOMPARE(model->liveShardStatusSubtitle(), std::nullopt);
        QTRY_VERIFY(sidebarSays(u"Between jobs \u00B7 Downloading audio"_s));

        // The first download times out (a minute): the host is known not to answer.
        const QString host = u"127.0.0.1:%1"_s.arg(m_coordinator->baseUrl().port());
        const QString waiting = u"Waiting on the audio host at "_s + host;
        QTRY_VERIFY_WITH_TIMEOUT(model->statusSub() == waiting && fetchingOnly(), 2 * launchWaitMs);
        QCOMPARE(model->status(), appstate::WorkerStatus::idle);
        QTRY_VERIFY(sidebarSays(u"Between jobs \u00B7 "_s + waiting));
        m_coordinator->setOutage(TestCoordinator::Service::files, TestCoordinator::Outage::none);
    }

    // The result route answers a bare 404 for good while the rest of the worker API answers: finished
    // results are kept in their slots and sent again. Once every slot holds one, nothing is transcribed:
    // the status says the results are being sent, never "Earning".
    void keptResultsInEverySlotAreNoWork()
    {
        if (!inChild()) {
            QVERIFY(runInChild());
            return;
        }
        QVERIFY(launchUntilEarned());
        appstate::AppModel* model = delegate().model.get();
        const QString results = QString::fromLatin1(WorkerProtocol::resultPath);

        m_coordinator->script(results, Script::status(404), 100000, "POST");
        const auto onlyKept = [this] {
            const worker::WorkerControllerSnapshot& s = delegate().workerBridge->snapshot();
            return s.currentJobID && !s.activeShards.isEmpty()
                && std::ranges::all_of(s.activeShards, &worker::WorkerActiveShard::isResultKept);
        };
        QTRY_VERIFY_WITH_TIMEOUT(model->statusSub() == u"Sending finished results"_s && onlyKept(), 2 * launchWaitMs);
        QCOMPARE(model->statusLabel(), u"Between jobs"_s);
        QCOMPARE(model->status(), appstate::WorkerStatus::idle);
        QCOMPARE(model->sidebarShardIndicator(), std::nullopt);
        QTRY_VERIFY(sidebarSays(u"Between jobs \u00B7 Sending finished results"_s));
        m_coordinator->clearScripts();
    }

    // A pause belongs to whoever set it: the owner (open-ended or for an hour), a meeting in progress, an
    // update's preparation. The worker stopped and built again under it (new terms accepted, the launch's
    // rebuild for a changed limit, the kill switch on and off), or built first once a keyring locked at
    // launch opens, neither polls nor claims while it holds, the views say so, and work starts again once
    // its holder lets go. A limit changed before the launch's legal check has answered builds no worker.
    void aPauseHoldsAcrossEveryRebuildOfTheWorker_data()
    {
        QTest::addColumn<PauseKind>("kind");
        QTest::addColumn<StopPath>("path");
        const std::pair<const char*, PauseKind> kinds[] = {{"indefinite", PauseKind::indefinite},
                                                           {"one hour", PauseKind::oneHour},
                                                           {"meeting", PauseKind::meeting},
                                                           {"update", PauseKind::update}};
        const std::pair<const char*, StopPath> paths[] = {{"new terms", StopPath::newTerms},
                                                          {"budget rebuild", StopPath::budgetRebuild},
                                                          {"kill switch", StopPath::killSwitch},
                                                          {"keyring locked at launch, opened later", StopPath::keyringOpened}};
        for (const auto& [pathName, path] : paths) {
            for (const auto& [kindName, kind] : kinds) {
                // The meeting detector pauses only a worker that runs, and the launch's rebuild and a
                // keyring that opens late come before the first build: no meeting can hold a pause there.
                // An upgrade pause taken then races the launch's own update check, whose end (no feed
                // here) gives it back.
                const bool beforeFirstBuild = path == StopPath::budgetRebuild || path == StopPath::keyringOpened;
                if ((kind == PauseKind::meeting || kind == PauseKind::update) && beforeFirstBuild)
                    continue;
                QTest::newRow(qPrintable(u"%1, %2"_s.arg(QLatin1StringView(kindName), QLatin1StringView(pathName))))
                    << kind << path;
            }
        }
    }
    void aPauseHoldsAcrossEveryRebuildOfTheWorker()
    {
        if (!inChild()) {
            QVERIFY(runInChild());
            return;
        }
        QFETCH(PauseKind, kind);
        QFETCH(StopPath, path);
        const QString polls = QString::fromLatin1(WorkerProtocol::pollPath);
        serveCoordinator(true);
        WorkerProtocol& worker = WorkerProtocol::install(*m_coordinator);
        AccountProtocol& account = AccountProtocol::install(*m_coordinator);
        // The launch's legal check answers late (each of its first asks): a limit changed meanwhile
        // rebuilds before it.
        constexpr Milliseconds lateLegalAnswer{12000};
        if (path == StopPath::budgetRebuild)
            m_coordinator->script(QString::fromLatin1(AccountProtocol::legalAcceptancePath),
                                  Script::delayed(lateLegalAnswer), 4, "GET");
        if (path == StopPath::keyringOpened) {
            // A timed pause of the last run, and a login that starts Mirvo before it opens the keyring.
            if (kind == PauseKind::oneHour)
                UserDefaults::standard().setDate(QString(PauseControlModel::pausedUntilKey),
                                                 QDateTime::currentDateTimeUtc().addSecs(3600));
            QVERIFY(lockKeyring(true));
            KeychainStore::clearWorkerTokenCache();
        }
        launch();
        LogCapture log("WorkerController");
        shell::AppDelegate& d = delegate();
        appstate::AppModel* model = d.model.get();
        d.showDashboard();
        QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
        dashboard::SchedulePageModel page;
        page.setContext(m_app->dashboardWindow()->context());

        // A meeting shows while its flag is up (a camera and a microphone in use), looked at often.
        auto meeting = std::make_shared<std::atomic<bool>>(false);
        if (kind == PauseKind::meeting) {
            d.meetingDetector->stop();
            d.meetingDetector = std::make_unique<MeetingDetector>(
                *d.eligibilityGate, [] { return true; },
                [&d] { return d.workerBridge && d.workerBridge->snapshot().isRunning; },
                [meeting] {
                    MeetingDetector::Snapshot signs;
                    signs.videoInUse = signs.audioInUse = meeting->load();
                    return signs;
                },
                d.clock(), 200ms, 1000ms);
            d.meetingDetector->start();
        }
        auto* updater = dynamic_cast<updates::UpdateController*>(d.updateController.get());
        QVERIFY(updater);
        const auto engage = [&] {
            switch (kind) {
            case PauseKind::indefinite: model->pauseIndefinitely(); break;
            case PauseKind::oneHour: model->pauseUntil(model->currentDate().addSecs(3600)); break;
            case PauseKind::meeting: meeting->store(true); break;
            case PauseKind::update:
                updater->retainHeadlessUpgradePause(d.eligibilityGate->pause(QString(GateReason::headlessUpgrade)), 0);
                break;
            }
        };
        const auto running = [&d] { return d.workerBridge && d.workerBridge->isRunning(); };
        // From the stop on (no worker then), every poll and claim and every "Earning" the status shows.
        int pollsBefore = 0;
        std::size_t claimsBefore = 0;
        int pauseLinesBefore = 0;
        bool earned = false;
        QMetaObject::Connection watch;
        const auto unwatch = qScopeGuard([&watch] { QObject::disconnect(watch); });
        const auto stopped = [&] {
            pollsBefore = m_coordinator->count(polls, "GET");
            claimsBefore = worker.claims().size();
            pauseLinesBefore = log.count(pauseLine(kind));
            watch = connect(model, &appstate::AppModel::statusLabelChanged, this, [&earned, model] {
                earned = earned || model->statusLabel() == u"Earning"_s;
            });
        };

        if (path == StopPath::budgetRebuild) {
            // Paused before the legal check answers, then a limit changes.
            QTRY_VERIFY_WITH_TIMEOUT(model->isPauseActionEnabled() && d.launchTrace().contains(u"observers"_s),
                                     launchWaitMs);
            QVERIFY(!model->legalModel().acceptanceStatus());
            engage();
            stopped();
            WorkerConfigStore& store = WorkerConfigStore::shared();
            QVERIFY(d.computeBudgetObserverToken);
            store.setAwayCpuCeiling(store.awayCpuCeiling() == 50 ? 60 : 50);
            // The rebuild has run once its teardown gave the launch's observer back.
            QTRY_VERIFY_WITH_TIMEOUT(!d.computeBudgetObserverToken, launchWaitMs);
            QVERIFY2(!d.workerController, "a worker was built before the legal check answered");
            QVERIFY(!model->legalModel().acceptanceStatus());
        } else if (path == StopPath::keyringOpened) {
            // The keyring cannot be read: no client, no worker; the owner's pause holds all the same.
            QTRY_VERIFY_WITH_TIMEOUT(d.launchTrace().contains(u"observers"_s), launchWaitMs);
            QCOMPARE(model->statusStage(), appstate::PopoverStage::authProblem);
            QVERIFY(!model->api() && !d.workerController);
            if (kind == PauseKind::indefinite)
                model->pauseIndefinitely();
            QVERIFY(model->pauseControl().isManuallyPaused());
            QCOMPARE(model->pauseControl().isPausedUntilDate(), kind == PauseKind::oneHour);
            stopped();
            QVERIFY(lockKeyring(false));
            QTRY_VERIFY_WITH_TIMEOUT(model->api().has_value(), launchWaitMs);
        } else {
            QVERIFY(m_coordinator->waitForRequests(polls, 1, Milliseconds(2 * launchWaitMs), "GET"));
            QTRY_VERIFY_WITH_TIMEOUT(running(), launchWaitMs);
            engage();
            if (kind == PauseKind::meeting)
                QTRY_VERIFY_WITH_TIMEOUT(d.meetingDetector->isPausing(), launchWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(viewsSayPaused(kind, page), launchWaitMs);

            if (path == StopPath::newTerms) {
                account.setLegalVersions(u"2099-01-01"_s, u"2099-01-01"_s);
                model->refreshFromAPI();
                QTRY_VERIFY_WITH_TIMEOUT(model->legalModel().requiresAcceptance() && !d.workerController, launchWaitMs);
                stopped();
                // While the terms wait the owner's pause still shows as it is.
                if (kind == PauseKind::indefinite || kind == PauseKind::oneHour)
                    QCOMPARE(page.pauseRow(), kind == PauseKind::indefinite ? u"indefinite"_s : u"timed"_s);
                model->acceptCurrentLegalVersions();
            } else {
                qputenv("FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH", "1");
                d.buildAndStartWorkerIfPossible();
                QTRY_VERIFY_WITH_TIMEOUT(!d.workerController && !d.workerBridge, launchWaitMs);
                stopped();
                qunsetenv("FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH");
                d.buildAndStartWorkerIfPossible();
            }
        }

        // The worker built again starts, and waits: it finds the gate held (and says why, in the owner's
        // words) before it would poll; no poll, no claim since the stop, while the views say why.
        QTRY_VERIFY_WITH_TIMEOUT(running(), 2 * launchWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(log.count(pauseLine(kind)) > pauseLinesBefore, launchWaitMs);
        QCOMPARE(m_coordinator->count(polls, "GET"), pollsBefore);
        QCOMPARE(worker.claims().size(), claimsBefore);
        QVERIFY(!earned);
        QTRY_VERIFY_WITH_TIMEOUT(viewsSayPaused(kind, page), launchWaitMs);

        // Its holder lets go: the worker polls and claims again.
        switch (kind) {
        case PauseKind::indefinite:
        case PauseKind::oneHour: model->togglePause(); break;
        case PauseKind::meeting: meeting->store(false); break;
        case PauseKind::update: updater->releaseAgentUpgradePause(); break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(worker.claims().size() > claimsBefore, 2 * launchWaitMs);
        QCOMPARE(page.pauseRow(), u"running"_s);
        QVERIFY(d.eligibilityGate->pauseEntries().isEmpty());
        QVERIFY(!model->pauseControl().pausedUntil());
    }

    // A launch says what it is doing until the worker has tried the coordinator: never a red Offline while
    // the legal check is on its way and the worker is built, whatever the time that takes.
    void aLaunchIsNeverOfflineBeforeTheWorkerTries()
    {
        if (!inChild()) {
            QVERIFY(runInChild());
            return;
        }
        serveCoordinator(true);
        m_coordinator->script(QString::fromLatin1(AccountProtocol::legalAcceptancePath), Script::delayed(Milliseconds(3000)),
                              1, "GET");
        launch();
        appstate::AppModel* model = delegate().model.get();
        QStringList labels{model->statusLabel()};
        QObject watching; // the watch ends with this case, before the quit after it changes the label again
        connect(model, &appstate::AppModel::statusLabelChanged, &watching, [&labels, model] { labels << model->statusLabel(); });
        QVERIFY(m_coordinator->waitForRequests(QString::fromLatin1(WorkerProtocol::resultPath), 1,
                                               Milliseconds(2 * launchWaitMs), "POST"));
        QVERIFY2(!labels.contains(u"Offline"_s), qPrintable(labels.join(u", "_s)));
        QCOMPARE(labels.first(), u"Preparing work"_s);
    }

    // With the network's kill switch engaged no worker is built, and every surface says the network's
    // operator switched work off: the dashboard's sidebar, and where a tray shows Mirvo its popover and its
    // dot (not the red of a problem), also after the owner pauses and resumes. Once it is off again the
    // worker works.
    void theKillSwitchSaysWorkIsSwitchedOff_data()
    {
        QTest::addColumn<bool>("trayHost");
        QTest::newRow("a desktop with a tray") << true;
        QTest::newRow("a desktop without one") << false;
    }
    void theKillSwitchSaysWorkIsSwitchedOff()
    {
        QFETCH(bool, trayHost);
        if (!inChild()) {
            QVERIFY(runInChild(true, trayHost));
            return;
        }
        qputenv("FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH", "1");
        serveCoordinator(true);
        launch();
        LogCapture log("AppDelegate");
        const QString refused = u"error Feature flag mac-app-worker-kill-switch is enabled; stopping worker"_s;
        shell::AppDelegate& d = delegate();
        appstate::AppModel* model = d.model.get();
        QStringList labels{model->statusLabel()};
        QObject watching; // the watch ends with this case, before the quit after it changes the label again
        connect(model, &appstate::AppModel::statusLabelChanged, &watching, [&labels, model] { labels << model->statusLabel(); });
        d.showDashboard();
        QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
        const QString said = u"Switched off \u00B7 The network's operator has switched work off for now"_s;
        QTRY_VERIFY_WITH_TIMEOUT(model->statusStage() == appstate::PopoverStage::switchedOff, launchWaitMs);
        QTRY_VERIFY(sidebarSays(said));
        if (trayHost) {
            tray::StatusItemController* item = m_app->statusItem();
            QTRY_VERIFY_WITH_TIMEOUT(item && item->hasTrayIcon(), launchWaitMs);
            QTRY_COMPARE(item->renderedGlyphState(), std::optional(tray::GlyphState::notNow));
            item->presentPopover();
            QTRY_VERIFY_WITH_TIMEOUT(item->popover() && item->popover()->isShown(), launchWaitMs);
            const std::function<bool(QQuickItem*)> shows = [&shows](QQuickItem* at) {
                if (!at || !at->isVisible())
                    return false;
                if (at->property("text").toString().contains(u"switched work off"_s))
                    return true;
                const QList<QQuickItem*> children = at->childItems();
                return std::ranges::any_of(children, shows);
            };
            QTRY_VERIFY(shows(item->popover()->window()->contentItem()));
        } else {
            QVERIFY(!m_app->statusItem() || !m_app->statusItem()->hasTrayIcon());
        }
        QCOMPARE(tray::TrayGlyph::glyphState(model->statusStage()), tray::GlyphState::notNow);

        // The owner pauses and resumes: the resume's build is refused again, and the status says why.
        QTRY_COMPARE(log.count(refused), 1);
        model->pauseIndefinitely();
        QTRY_COMPARE(model->statusLabel(), u"Paused"_s);
        model->togglePause();
        QTRY_COMPARE(log.count(refused), 2);
        QTRY_VERIFY(sidebarSays(said));
        QVERIFY2(!labels.contains(u"Offline"_s), qPrintable(labels.join(u", "_s)));
        QVERIFY(!d.workerController);
        QCOMPARE(m_coordinator->count(QString::fromLatin1(WorkerProtocol::pollPath), "GET"), 0);

        qunsetenv("FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH");
        d.buildAndStartWorkerIfPossible();
        QVERIFY(m_coordinator->waitForRequests(QString::fromLatin1(WorkerProtocol::resultPath), 1,
                                               Milliseconds(2 * launchWaitMs), "POST"));
        QVERIFY(model->statusStage() != appstate::PopoverStage::switchedOff);
    }

    // While the first model still downloads, another build request (a resume's, the owner's) starts no
    // worker that claims before the model has loaded, and a quit meanwhile ends the download and the
    // worker cleanly.
    void buildsAndQuitsWhileTheFirstModelDownloads_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("the worker starts once the model has loaded") << false;
        QTest::newRow("a quit while it downloads") << true;
    }
    void buildsAndQuitsWhileTheFirstModelDownloads()
    {
        QFETCH(bool, quit);
        if (!inChild()) {
            QVERIFY(runInChild());
            return;
        }
        serveCoordinator(true);
        const QString models = QString::fromLatin1(LocalRun::modelsPrefix) + u'*';
        m_coordinator->script(models, Script::delayed(Milliseconds(3000)), 1, "GET");
        launch();
        shell::AppDelegate& d = delegate();
        appstate::AppModel* model = d.model.get();
        QObject watching;
        int pollsWithoutModel = 0;
        connect(m_coordinator.get(), &TestCoordinator::requestReceived, &watching,
                [&d, &pollsWithoutModel](const RecordedRequest& request) {
                    if (request.path == QLatin1StringView(WorkerProtocol::pollPath)
                        && !(d.handlerBox && d.handlerBox->current()))
                        ++pollsWithoutModel;
                });
        QVERIFY(m_coordinator->waitForRequests(models, 1, Milliseconds(launchWaitMs), "GET"));
        QVERIFY(d.workerController);

        model->pauseIndefinitely();
        QTRY_COMPARE(model->statusLabel(), u"Paused"_s);
        model->togglePause();
        d.buildAndStartWorkerIfPossible();
        if (quit) {
            QVERIFY(m_coordinator->activeExchanges() > 0);
            d.requestQuit();
            QTRY_VERIFY_WITH_TIMEOUT(d.hasQuit(), 30000);
            QCOMPARE(m_coordinator->count(models, "GET"), 1);
            // The download the quit stopped did not fail.
            QCOMPARE_NE(model->statusLabel(), u"Needs attention"_s);
        } else {
            QVERIFY(m_coordinator->waitForRequests(QString::fromLatin1(WorkerProtocol::resultPath), 1,
                                                   Milliseconds(2 * launchWaitMs), "POST"));
            QCOMPARE(m_coordinator->count(QString::fromLatin1(WorkerProtocol::failPath), "POST"), 0);
        }
        QCOMPARE(pollsWithoutModel, 0);
    }

    // The menu's uninstall asks in the application's own alert; Cancel leaves everything as it was.
    void uninstallAsksInTheApplicationsAlert()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(true);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(delegate().model->isEnrolled(), launchWaitMs);
            m_app->menu()->trigger(shell::AppMenu::Command::uninstall);
            QQuickWindow* alert = nullptr;
            QTRY_VERIFY((alert = findVisibleWindow(u"Uninstall Mirvo"_s)));
            auto* view = qobject_cast<QQuickView*>(alert);
            QVERIFY(view && view->rootObject());
            QCOMPARE(view->rootObject()->property("title").toString(), u"Uninstall Mirvo?"_s);
            QCOMPARE(view->rootObject()->property("rejectText").toString(), u"Cancel"_s);
            QVERIFY(QMetaObject::invokeMethod(view->rootObject(), "rejected"));
            QTRY_VERIFY(!findVisibleWindow(u"Uninstall Mirvo"_s));
            QTest::qWait(300);
            QVERIFY(!delegate().hasQuit());
            QVERIFY(delegate().model->isEnrolled());
        }
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_GUI_MAIN(CompositionServicesTest)
#include "tst_composition_services.moc"
