// The application delegate's worker life cycle against the test coordinator: the build's guards and
// their log lines, the build with the default model's warm-up (the generated Whisper model, served by
// the coordinator), the second build, teardown, the kill switch, the headless-upgrade preparation, the
// Parakeet install and removal, and the quit drain.

#include "DelegateFixture.h"
#include "LogCapture.h"

#include "account/LegalModel.h"
#include "config/AppSettings.h"
#include "engines/parakeet/ParakeetCache.h"
#include "engines/whisper/WhisperImpl.h"
#include "modelstore/ModelCatalog.h"
#include "sensing/MemoryAdmission.h"
#include "sensing/SystemAdmission.h"
#include "services/TelemetryManager.h"
#include "shell/AppDelegate.h"
#include "shell/HandlerBox.h"
#include "shell/IdlePerfSnapshot.h"
#include "shell/ShellSurfaces.h"
#include "worker/WorkerController.h"
#include "worker/WorkerControllerBridge.h"
#include "workerapi/ResourceBudgetMirror.h"
#include "workerapi/StrategySuggestion.h"

#include "TestMain.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace mirvo;
using namespace mirvo::shell;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// Waits that include a model download, an engine load or a controller's stop, on a loaded machine.
constexpr int slowMs = 60000;

class AppDelegateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshInstanceHoldsNoWorker()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        QCOMPARE(d.dataMode, DataMode::real);
        QVERIFY(!d.workerController && !d.workerBridge && !d.workerHTTPClient && !d.handlerBox);
        QVERIFY(d.modelDownloadQueue.pending().isEmpty() && !d.modelDownloadQueue.active());
        QVERIFY(!d.preferredWhisperEncoderProvider());
        QVERIFY(!d.whisperPoolSizePinProvider());
        QCOMPARE(d.admissionModeProvider(), workerapi::AdmissionMode::Enforce);
        QVERIFY(!d.workerSessionTelemetry.startedAt);
        QVERIFY(!d.modelCacheTask && !d.terminationDrainInProgress);
    }

    void guards_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("killSwitch");
        QTest::addColumn<bool>("legalPending");
        QTest::addColumn<QString>("coordinatorURL"); // "-": no configuration
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<QStringList>("lines");

        const QStringList real;
        const QString ok = u"*"_s; // the test coordinator
        QTest::newRow("demo data") << QStringList{u"--data-mode=dummy"_s} << u"yes"_s << false << ok << true
                                   << QStringList();
        QTest::newRow("kill switch") << real << u" Enabled "_s << true << ok << true
                                     << QStringList{u"error Feature flag mac-app-worker-kill-switch is enabled; stopping worker"_s};
        QTest::newRow("kill switch off, legal pending")
            << real << u"off"_s << true << ok << true
            << QStringList{u"debug buildAndStartWorkerIfPossible: blocked until legal acceptance is current"_s};
        QTest::newRow("no configuration")
            << real << QString() << false << u"-"_s << true
            << QStringList{u"debug buildAndStartWorkerIfPossible: config not yet available"_s};
        QTest::newRow("not a URL") << real << QString() << false << u"coordinator"_s << true
                                   << QStringList{u"error buildAndStartWorkerIfPossible: invalid coordinator URL coordinator"_s};
        QTest::newRow("plain http to another host")
            << real << QString() << false << u"http://coordinator.example"_s << true
            << QStringList{u"error buildAndStartWorkerIfPossible: invalid coordinator URL http://coordinator.example"_s};
        QTest::newRow("another scheme") << real << QString() << false << u"ftp://127.0.0.1/"_s << true
                                        << QStringList{u"error buildAndStartWorkerIfPossible: invalid coordinator URL ftp://127.0.0.1/"_s};
        QTest::newRow("no token")
            << real << QString() << false << ok << false
            << QStringList{u"debug buildAndStartWorkerIfPossible: worker token not yet available for worker_id=test-worker"_s};
    }
    void guards()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, killSwitch);
        QFETCH(bool, legalPending);
        QFETCH(QString, coordinatorURL);
        QFETCH(bool, hasToken);
        QFETCH(QStringList, lines);
        Shell shell;
        shell.arguments = arguments;
        if (!killSwitch.isNull())
            shell.environment->insert(u"FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH"_s, killSwitch);
        if (coordinatorURL == u"-"_s)
            shell.config.reset();
        else if (coordinatorURL != u"*"_s)
            shell.config->coordinatorURL = coordinatorURL;
        if (!hasToken)
            shell.token.reset();
        AppDelegate& d = shell.make();
        if (legalPending) {
            account::WorkerLegalAcceptanceStatus status;
            status.requiresAcceptance = true;
            d.model->legalModel().setAcceptanceStatus(status);
        }
        LogCapture log("AppDelegate");
        d.buildAndStartWorkerIfPossible();
        QCOMPARE(log.lines(), lines);
        // The upgrade preparation is installed first, on every call, also with demo data.
        QCOMPARE(shell.updater->preparationsInstalled, 1);
        QVERIFY(!d.workerController && !d.workerBridge && !d.workerHTTPClient);
        QVERIFY(!d.workerSessionTelemetry.startedAt);
        QVERIFY(shell.analyticsClient.events.isEmpty());
        QVERIFY(!d.model->modelDownloadProgress());
    }

    void buildWarmsUpThenStartsOnce()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        // The launch's rebuild observer, which the first build replaces.
        int launchRebuilds = 0;
        d.computeBudgetObserverToken = shell.s.config.addComputeBudgetObserver([&] { ++launchRebuilds; });
        const QUuid launchToken = *d.computeBudgetObserverToken;
        LogCapture log("AppDelegate");
        d.buildAndStartWorkerIfPossible();
        QVERIFY(d.workerController && d.workerBridge && d.workerHTTPClient && d.handlerBox);
        QVERIFY(d.computeBudgetObserverToken && *d.computeBudgetObserverToken != launchToken);
        QCOMPARE(d.model->workerBridge(), d.workerBridge.get());
        QCOMPARE(d.workerSessionTelemetry.startedAt, std::optional(shell.s.clock.now()));
        QCOMPARE(shell.analyticsClient.events, QStringList{u"mirvo_worker_started"_s});
        QCOMPARE(shell.updater->memoryBindings, 1);
        // The model is not in the store yet: its row shows 0 bytes at once.
        const auto row = d.model->modelDownloadProgress();
        QVERIFY(row);
        QCOMPARE(row->modelDisplayName, AppDelegate::displayName(AppDelegate::defaultWhisperIdentifier()));
        QCOMPARE(row->phase, appstate::ModelDownloadProgress::Phase::downloading(
                                 0, shell.catalog.all().first().expectedSizeBytes));

        QVERIFY(shell.waitFor([&] { return shell.coordinator.count(WorkerProtocol::pollPath) >= 1; }));
        QVERIFY(d.handlerBox->read(AppDelegate::defaultWhisperIdentifier()));
        const QJsonArray capabilities = shell.lastCapabilities().value(u"capabilities"_s).toArray();
        QCOMPARE(capabilities.size(), 1);
        QCOMPARE(capabilities.first().toObject().value(u"quantization"_s).toString(), u"q5_0"_s);
        QCOMPARE(capabilities.first().toObject().value(u"model"_s).toString(), u"whisper-large-v3-turbo-q4"_s);
        QTRY_VERIFY_WITH_TIMEOUT(log.count(u"debug restartModelCacheTask: worker bridge started"_s) == 1, slowMs);
        QCOMPARE(log.count(u"debug restartModelCacheTask: WhisperHandler initialised; cache_hit=false load_seconds="_s), 1);
        QCOMPARE(log.count(u"debug buildAndStartWorkerIfPossible: building worker controller for worker_id=test-worker"_s), 1);
        QTRY_VERIFY(d.workerBridge->isRunning());

        // A budget change now refreshes the worker's mirror in place: the next poll says so.
        shell.s.config.setAwayCpuCeiling(37);
        shell.s.config.setInUseCpuCeiling(37);
        QCOMPARE(launchRebuilds, 0);
        const int polls = shell.coordinator.count(WorkerProtocol::pollPath);
        QVERIFY(shell.waitFor([&] {
            shell.s.clock.advance(1s);
            return shell.coordinator.count(WorkerProtocol::pollPath) > polls;
        }));
        QCOMPARE(shell.lastCapabilities().value(u"compute_user_percent"_s).toInt(), 37);

        // A second build builds nothing.
        const auto controller = d.workerController;
        const auto bridge = d.workerBridge;
        d.buildAndStartWorkerIfPossible();
        QCOMPARE(d.workerController, controller);
        QCOMPARE(d.workerBridge, bridge);
        QCOMPARE(shell.analyticsClient.events.size(), 1);

        // The default model now in the store: a restarted warm-up is a cache hit with no download row.
        d.model->setModelDownloadProgress(std::nullopt);
        d.restartModelCacheTask();
        QVERIFY(!d.model->modelDownloadProgress());
        QTRY_COMPARE_WITH_TIMEOUT(log.count(u"debug restartModelCacheTask: WhisperHandler initialised; cache_hit=true"_s), 1, slowMs);
    }

    // A warm-up held back for want of disk space goes on once room appears; the load it records is the
    // attempt that made the model ready, not the wait for room.
    void aWaitForRoomIsNoPartOfTheLoad()
    {
        Shell shell;
        std::atomic<quint64> room{0};
        shell.freeSpace = [&room](const QString&) { return std::optional<quint64>(room.load()); };
        AppDelegate& d = shell.make();
        LogCapture log;
        d.buildAndStartWorkerIfPossible();
        using Kind = appstate::ModelDownloadProgress::Phase::Kind;
        QTRY_VERIFY_WITH_TIMEOUT(d.model->modelDownloadProgress()
                                     && d.model->modelDownloadProgress()->phase.kind == Kind::failed, slowMs);

        room = quint64(1) << 50;
        shell.s.clock.advance(AppDelegate::modelPreparationRecheckInterval);
        QTRY_VERIFY_WITH_TIMEOUT(!log.messages().filter(u"model_loaded "_s).isEmpty(), slowMs);
        const QString line = log.messages().filter(u"model_loaded "_s).constFirst();
        QVERIFY2(line.contains(u" hit=false "_s), qPrintable(line));
        bool ok = false;
        const double seconds = line.section(u"seconds="_s, 1).toDouble(&ok);
        QVERIFY2(ok && seconds < 1, qPrintable(line));
    }

    void quantizationFromTheConfiguration()
    {
        Shell shell;
        QDir().mkpath(shell.env.home() + u"/.mirvo"_s);
        // The store reads the configuration file; the build takes its transcription quantization.
        writeWorkerConfig(u"test-worker"_s, shell.coordinator.baseUrl().toString());
        QFile file(shell.env.home() + u"/.mirvo/config.yaml"_s);
        QVERIFY(file.open(QIODevice::Append));
        file.write("handlers:\n  transcribe:\n    quantization: q8_0\n");
        file.close();
        shell.s.config.reload();
        AppDelegate& d = shell.make();
        QVERIFY(shell.buildAndStart());
        const QJsonArray capabilities = shell.lastCapabilities().value(u"capabilities"_s).toArray();
        QCOMPARE(capabilities.first().toObject().value(u"quantization"_s).toString(), u"q8_0"_s);
        Q_UNUSED(d);
    }

    void warmUpFailures()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        // No bridge: nothing happens.
        LogCapture log("AppDelegate");
        d.restartModelCacheTask();
        QVERIFY(!d.modelCacheTask);
        QVERIFY(log.lines().isEmpty());

        // A model file the coordinator does not have: the worker is built but never started.
        shell.catalog = ModelCatalog({servedWhisperSpec(shell.coordinator.url(u"/models/missing.bin"_s))});
        d.buildAndStartWorkerIfPossible();
        QVERIFY(d.workerController);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(u"warning Whisper model cache/init failed: "_s), 1, slowMs);
        QVERIFY(!d.handlerBox->current());
        QCOMPARE(shell.coordinator.count(WorkerProtocol::pollPath), 0);

        // Two warm-ups in a row: the first is stopped quietly (no failure shown), the second starts the worker.
        shell.catalog = ModelCatalog({servedWhisperSpec(shell.coordinator.url(u"/models/whisper.bin"_s))});
        d.restartModelCacheTask();
        d.restartModelCacheTask();
        QVERIFY(shell.waitFor([&] { return shell.coordinator.count(WorkerProtocol::pollPath) >= 1; }));
        QTRY_COMPARE_WITH_TIMEOUT(log.count(u"debug restartModelCacheTask: worker bridge started"_s), 1, slowMs);
        QCOMPARE(log.count(u"warning Whisper model cache/init failed: "_s), 1);

        // A catalogue without the default model: an error line, and the running warm-up stays.
        const ShellTask running = d.modelCacheTask;
        shell.catalog = ModelCatalog();
        d.restartModelCacheTask();
        QCOMPARE(log.count(u"error no ModelSpec for whisper-large-v3-turbo-q4 — worker cannot start: the model catalog has no "
                            "entry for it"_s), 1);
        QCOMPARE(d.modelCacheTask, running);
        QVERIFY(!running.isCancelled());
    }

    void teardownResetsEverything()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        QVERIFY(shell.buildAndStart());
        const auto manualPause = d.eligibilityGate->pause(u"manual pause"_s);
        d.modelDownloadQueue.enqueue(AppDelegate::parakeetIdentifier());
        d.startParakeetInstallTask();
        const ShellTask install = d.parakeetInstallTask;
        const std::weak_ptr<worker::WorkerController> controller = d.workerController;
        shell.s.clock.advance(3s);

        drive(d.teardownWorker(worker::WorkerStopReason::manual), shell.s.clock);
        QVERIFY(!d.workerController && !d.workerBridge && !d.workerHTTPClient && !d.handlerBox);
        QVERIFY(!d.modelCacheTask && !d.parakeetInstallTask && install.isCancelled());
        QVERIFY(!d.modelDownloadQueue.active() && d.modelDownloadQueue.pending().isEmpty());
        QVERIFY(!d.model->workerBridge());
        QVERIFY(!d.model->modelDownloadProgress());
        // The worker's stop releases only what the worker holds: the owner's pause stays theirs.
        QCOMPARE(shell.pauseReasons(), QStringList{u"manual pause"_s});
        QVERIFY(!d.computeBudgetObserverToken);
        QCOMPARE(shell.analyticsClient.events, (QStringList{u"mirvo_worker_started"_s, u"mirvo_worker_stopped"_s,
                                                            u"mirvo_worker_session_ended"_s}));
        QVERIFY(!d.workerSessionTelemetry.startedAt);
        QTRY_VERIFY_WITH_TIMEOUT(controller.expired(), slowMs);

        // A second teardown is a reset that records nothing.
        drive(d.teardownWorker(worker::WorkerStopReason::manual), shell.s.clock);
        QCOMPARE(shell.analyticsClient.events.size(), 3);

        // And the next build makes everything anew.
        QVERIFY(shell.buildAndStart());
        QVERIFY(d.handlerBox && d.workerBridge);
    }

    void killSwitchTearsTheWorkerDown()
    {
        // The process's environment, read at every check.
        Shell shell;
        shell.environment.reset();
        AppDelegate& d = shell.make();
        QVERIFY(shell.buildAndStart());
        shell.env.setEnv("FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH", "1");
        {
            LogCapture log("AppDelegate");
            d.buildAndStartWorkerIfPossible();
            QCOMPARE(log.lines(),
                     QStringList{u"error Feature flag mac-app-worker-kill-switch is enabled; stopping worker"_s});
        }
        QTRY_VERIFY_WITH_TIMEOUT(!d.workerController && !d.workerBridge, slowMs);
        QVERIFY(shell.analyticsClient.events.contains(u"mirvo_worker_stopped"_s));

        // With demo data the switch is not even looked at.
        Shell demo;
        demo.arguments = QStringList{u"--data-mode=dummy"_s};
        demo.environment->insert(u"FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH"_s, u"1"_s);
        LogCapture demoLog("AppDelegate");
        demo.make().enforceWorkerKillSwitch();
        QVERIFY(demoLog.lines().isEmpty());
    }

    void headlessUpgradePreparation()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        auto prepare = d.makeHeadlessUpgradePreparation();

        // No worker: the pause goes to the updater, with the asking hand-off's generation.
        QVERIFY(drive(prepare(7), shell.s.clock));
        QVERIFY(shell.updater->pause);
        QCOMPARE(shell.updater->pauseGeneration, 7u);
        QCOMPARE(shell.pauseReasons(), QStringList{u"headless upgrade"_s});
        shell.updater->pause.reset();
        QTRY_VERIFY(shell.pauseReasons().isEmpty());

        // No state model: refused, no pause left.
        auto model = std::move(d.model);
        QVERIFY(!drive(prepare(0), shell.s.clock));
        QVERIFY(shell.pauseReasons().isEmpty());
        d.model = std::move(model);

        // An idle worker stops and hands the pause over.
        QVERIFY(shell.buildAndStart());
        QVERIFY(drive(prepare(0), shell.s.clock));
        QVERIFY(shell.updater->pause);
        QVERIFY(!d.workerBridge->isRunning());
        shell.updater->pause->release();

        // Without an updater the pause is released at once.
        d.updateController.reset();
        QVERIFY(drive(prepare(0), shell.s.clock));
        QVERIFY(shell.pauseReasons().isEmpty());
    }

    void parakeetInstall()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        const ModelIdentifier parakeet = AppDelegate::parakeetIdentifier();
        LogCapture log("AppDelegate");
        using Phase = appstate::ModelDownloadProgress::Phase;

        // Shown at 0 of the weights' size before any report, then at half.
        d.modelDownloadQueue.enqueue(parakeet);
        d.startParakeetInstallTask();
        QCOMPARE(d.model->modelDownloadProgress()->modelDisplayName, u"Parakeet TDT v2"_s);
        QCOMPARE(d.model->modelDownloadProgress()->phase, Phase::downloading(0, 427'494'308));
        QTRY_COMPARE(d.model->modelDownloadProgress()->phase, Phase::downloading(213'747'154, 427'494'308));

        // A second install cancels the first, which ends without a failed row.
        d.startParakeetInstallTask();
        QTRY_COMPARE(shell.package->downloads, 2);
        QCOMPARE(log.count(u"error startParakeetInstallTask failed"_s), 0);
        advanceUntil([&] { return !d.parakeetInstallTask.isRunning(); }, shell.s.clock);
        QVERIFY(d.model->installedModelIDs().contains(parakeet));
        QVERIFY(!d.model->modelDownloadProgress());
        QCOMPARE(log.count(u"info startParakeetInstallTask: Parakeet weights ready"_s), 1);

        // A cancelled download that fails with another error shows as a failure.
        shell.package->cancelledAsCancellation = false;
        d.startParakeetInstallTask();
        d.startParakeetInstallTask();
        QTRY_COMPARE(log.count(u"error startParakeetInstallTask failed: "_s), 1);
        advanceUntil([&] { return !d.parakeetInstallTask.isRunning(); }, shell.s.clock);

        // Weights missing after a download.
        shell.package->outcome = PacedParakeetPackage::Outcome::noWeights;
        QVERIFY(d.removeParakeetCache() > 0);
        d.startParakeetInstallTask();
        advanceUntil([&] { return !d.parakeetInstallTask.isRunning(); }, shell.s.clock);
        QCOMPARE(d.model->modelDownloadProgress()->phase, Phase::failed(u"Parakeet weights missing after download"_s));
        QCOMPARE(log.count(u"error startParakeetInstallTask failed: Parakeet weights missing after download"_s), 1);
    }

    void parakeetRemoval()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        LogCapture log("AppDelegate");
        QCOMPARE(d.removeParakeetCache(), quint64(0)); // nothing there
        const QString folder = d.parakeetCache().currentFolder();
        PacedParakeetPackage::placeWeights(folder);
        QFile hidden(folder + u"/.partial-state"_s);
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.write(QByteArray(100, 'x'));
        hidden.close();
        QCOMPARE(d.removeParakeetCache(), quint64(7)); // "weights", not the hidden file
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(log.count(u"info removeParakeetCache: removed 7 bytes at "_s), 1);
    }

    void quitWithoutWorkerIsImmediate()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        d.ensureHandlerBox(); // empty: nothing to unload
        QCOMPARE(d.applicationShouldTerminate(), AppDelegate::TerminateReply::now);
        d.requestQuit();
        QCOMPARE(shell.quits, 1);
        QVERIFY(shell.analyticsClient.events.isEmpty());
    }

    void quitUnloadsAHandlerWithoutWorker()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        const auto handler = std::make_shared<NamedHandler>(AppDelegate::defaultWhisperIdentifier());
        d.ensureHandlerBox()->write(handler);
        d.requestQuit();
        QTRY_COMPARE(shell.quits, 1);
        QCOMPARE(d.handlerBox->size(), 0);
        QVERIFY(shell.analyticsClient.events.isEmpty());
    }

    void twoQuitsDrainOnce()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        QVERIFY(shell.buildAndStart());
        shell.analyticsClient.events.clear();
        d.requestQuit();
        d.requestQuit();
        QCOMPARE(d.applicationShouldTerminate(), AppDelegate::TerminateReply::later);
        // An idle worker stops at once: no need for the clock to reach the cap.
        QTRY_COMPARE_WITH_TIMEOUT(shell.quits, 1, slowMs);
        QCOMPARE(shell.analyticsClient.events,
                 (QStringList{u"mirvo_worker_stopped"_s, u"mirvo_worker_session_ended"_s}));
        QCOMPARE(d.handlerBox->size(), 0);
        // The assembly stays until the process ends.
        QVERIFY(d.workerController && d.workerBridge);
        d.requestQuit();
        QCOMPARE(shell.quits, 1);
    }

    // A quit while the warm-up still fetches its model, or while an install runs, stops them and waits
    // for their end: none may resume once the delegate is gone.
    void quitWaitsForBackgroundModelWork_data()
    {
        QTest::addColumn<bool>("install");
        QTest::newRow("warm-up fetching the model") << false;
        QTest::newRow("Parakeet install") << true;
    }
    void quitWaitsForBackgroundModelWork()
    {
        QFETCH(bool, install);
        Shell shell;
        shell.coordinator.script(u"/models/whisper.bin"_s, Script::stallBody(10));
        AppDelegate& d = shell.make();
        const ShellTask& task = install ? d.parakeetInstallTask : d.modelCacheTask;
        if (install) {
            d.startParakeetInstallTask();
        } else {
            d.buildAndStartWorkerIfPossible();
            QVERIFY(shell.waitFor([&] { return shell.coordinator.count(u"/models/whisper.bin"_s) >= 1; }));
        }
        QVERIFY(task.isRunning());
        bool runningAtQuit = true;
        shell.atQuit = [&] { runningAtQuit = task.isRunning(); };
        QCOMPARE(d.applicationShouldTerminate(), AppDelegate::TerminateReply::later);
        QTRY_COMPARE_WITH_TIMEOUT(shell.quits, 1, slowMs);
        QVERIFY(!runningAtQuit);
    }

    // The one-time benchmark follows the warm-up; a delegate destroyed while the run loads its engines
    // leaves a run that ends on its own without touching anything the delegate owned.
    void benchmarkRunOutlivesItsDelegate()
    {
        Shell shell;
        shell.benchmarks = true;
        AppDelegate& d = shell.make();
        QVERIFY(shell.buildAndStart());
        QTRY_VERIFY_WITH_TIMEOUT(d.benchmarkUploadTask.isRunning(), slowMs);
        const ShellTask run = d.benchmarkUploadTask;
        drive(d.workerController->stop(worker::WorkerStopReason::appQuit), shell.s.clock);
        shell.delegate.reset();
        QVERIFY(run.isCancelled());
        QTRY_VERIFY_WITH_TIMEOUT(!run.isRunning(), slowMs);
    }

    // Until the first build, a burst of budget changes builds the worker once, half a second after the
    // last change; from then on the build's own observer only refreshes its budget.
    void budgetBurstBuildsOnceAfterTheLastChange()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        LogCapture log("AppDelegate");
        d.installConfigurationObservers();
        // The launch's legal check has answered.
        account::WorkerLegalAcceptanceStatus current;
        current.workerAgreementVersion = current.privacyPolicyVersion = u"1"_s;
        current.workerAgreementCurrent = current.privacyPolicyCurrent = true;
        d.model->legalModel().applyStatus(current);
        for (const double ceiling : {0.5, 0.6, 0.7}) {
            shell.s.config.setAwayCpuCeiling(ceiling);
            shell.s.clock.advance(400ms);
            QCoreApplication::processEvents();
        }
        QVERIFY(!d.workerController);
        shell.s.clock.advance(150ms);
        QTRY_VERIFY(d.workerController);
        shell.s.config.setAwayCpuCeiling(0.8);
        shell.s.clock.advance(2s);
        QCoreApplication::processEvents();
        QCOMPARE(log.count(u"debug buildAndStartWorkerIfPossible: building worker controller"_s), 1);
        QCOMPARE(d.resourceBudgetMirror->snapshot().awayCpuCeiling, 0.8);
    }

    // Before the launch's legal check has answered, a changed limit builds nothing: the answer builds.
    void budgetChangeBeforeTheLegalAnswerBuildsNothing()
    {
        Shell shell;
        AppDelegate& d = shell.make();
        d.installConfigurationObservers();
        shell.s.config.setAwayCpuCeiling(0.4);
        QVERIFY(d.computeBudgetObserverToken);
        shell.s.clock.advance(600ms);
        // The rebuild has run (its teardown gives the launch's observer back) and built nothing.
        QTRY_VERIFY(!d.computeBudgetObserverToken);
        QVERIFY(!d.workerController);
        QVERIFY(!d.model->legalModel().acceptanceStatus());
    }

    void drainGivesUpAtTheCap()
    {
        Shell shell;
        // The shard's audio never arrives, and the shutdown's fail report is answered late.
        shell.coordinator.serveFile(u"/audio/slow.wav"_s, fixture(u"speech-16k.wav"_s));
        shell.coordinator.script(u"/audio/slow.wav"_s, Script::stallBody(10));
        shell.coordinator.script(WorkerProtocol::failPath, Script::delayed(20000ms));
        AppDelegate& d = shell.make();
        shell.protocol.enqueue(WorkerProtocol::claim(u"job-1"_s, u"shard-1"_s,
                                                     shell.coordinator.url(u"/audio/slow.wav"_s).toString()));
        QVERIFY(shell.buildAndStart());
        QTRY_VERIFY_WITH_TIMEOUT(d.workerBridge->snapshot().inFlightShardCount == 1 || d.workerBridge->snapshot().currentJobID, slowMs);
        const auto started = shell.s.clock.monotonicNow();
        LogCapture log("AppDelegate");
        d.requestQuit();
        advanceUntil([&] { return shell.quits == 1; }, shell.s.clock);
        const double waited = std::chrono::duration<double>(shell.s.clock.monotonicNow() - started).count();
        QVERIFY2(waited >= 5.0 && waited < 5.5, qPrintable(QString::number(waited)));
        QCOMPARE(d.handlerBox->size(), 0);
        // The stop (or the aborted attempt's own report) still running cannot reach what the teardown
        // frees: the drain parks it, and the worker's thread ends (the quit waits a second for it; a loaded
        // machine may take longer).
        QCOMPARE(log.count(u"warning drainBeforeQuit: the worker's stop did not finish in time"_s), 1);
        QTRY_VERIFY_WITH_TIMEOUT(d.workerController->thread()->isFinished(), 20000);
    }
};

} // namespace

MIRVO_TEST_MAIN(AppDelegateTest)
#include "tst_appdelegate.moc"
