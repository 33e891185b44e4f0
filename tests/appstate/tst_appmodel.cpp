// The state model on its own: construction, notification, page requests, callbacks, the bridge, the
// status table, escalation, the offline notice, the nudge and tip, live shards and machine facts.

#include "AppStateTestSupport.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "engines/audio/AudioDecodeError.h"
#include "presentation/EarningsModel.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/GateReasons.h"
#include "sensing/PauseControlModel.h"
#include "sensing/SilentWorkerNudge.h"

#include <QMetaProperty>
#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using test::fixedClient;
using Enrolled = test::EnrolledModel;

class AppModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void notifiesOnlyRealChanges()
    {
        test::ModelSurroundings s;
        AppModel model(s.gate, s.sampler, s.options());
        QCOMPARE(model.phase(), AppPhase::notEnrolled);
        QSignalSpy phase(&model, &AppModel::phaseChanged);
        QSignalSpy api(&model, &AppModel::apiChanged);
        QSignalSpy machine(&model, &AppModel::machineChanged);
        QSignalSpy callbacks(&model, &AppModel::requestCallbacksChanged);
        model.setPhase(AppPhase::notEnrolled);
        QCOMPARE(phase.count(), 0);
        model.setPhase(AppPhase::enrolled);
        model.setPhase(AppPhase::enrolled);
        QCOMPARE(phase.count(), 1);
        model.setApi(std::nullopt);
        model.setApi(std::nullopt);
        QCOMPARE(api.count(), 2);
        model.setMachine(model.machine());
        QCOMPARE(machine.count(), 0);
        model.setRequestWorkerStart({});
        model.setRequestWorkerStart({});
        QCOMPARE(callbacks.count(), 2);

        QSignalSpy label(&model, &AppModel::statusLabelChanged);
        QSignalSpy stage(&model, &AppModel::statusStageChanged);
        model.applyStatus(WorkerStatusPresentation::forStage(PopoverStage::offline));
        model.applyStatus(WorkerStatusPresentation::forStage(PopoverStage::offline));
        QCOMPARE(label.count(), 1);
        QCOMPARE(stage.count(), 1);
        // A presentation differing only in its action is still a new one, but no field moves.
        model.applyStatus(WorkerStatusPresentation::forStage(PopoverStage::needsAttention, u"Offline"_s));
        QCOMPARE(model.statusSub(), u"Offline"_s);
    }

    void construction_data()
    {
        QTest::addColumn<bool>("background");
        QTest::newRow("without background tasks") << false;
        QTest::newRow("with background tasks") << true;
    }

    void construction()
    {
        QFETCH(bool, background);
        test::ModelSurroundings s;
        int factoryCalls = 0;
        auto options = s.options(DataMode::real, background);
        options.coordinatorAPIFactory = [&] {
            ++factoryCalls;
            return fixedClient();
        };
        AppModel model(s.gate, s.sampler, std::move(options));
        // The enrolment sync and one status ran either way; the client of the last step is set.
        QCOMPARE(model.phase(), AppPhase::enrolled);
        QVERIFY(model.api());
        QCOMPARE(model.statusStage(), PopoverStage::startingUp);
        // The refresh loop's first pass syncs once more at once.
        QCOMPARE(factoryCalls, background ? 3 : 2);
        QCOMPARE(model.isRefreshLoopRunning(), background);
        QCOMPARE(model.heavyAppDetector() != nullptr, true);
        QCOMPARE(model.heavyAppDetector()->isRunning(), background);
        QCOMPARE(s.config.sessionDataMode(), DataMode::real);

        // Only the model with background tasks ticks on its own: it reads the battery's new charge.
        QSignalSpy machine(&model, &AppModel::machineChanged);
        s.battery = BatteryCharge{40, false, false};
        s.clock.advance(AppModel::tickInterval);
        if (background) {
            QTRY_COMPARE(machine.count(), 1);
            QCOMPARE(model.machine().batteryCharge, s.battery);
            // A tick that changes nothing tells no one: every view bound to the model would read it again.
            std::vector<std::unique_ptr<QSignalSpy>> notifications;
            const QMetaObject* meta = model.metaObject();
            for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
                if (meta->property(i).hasNotifySignal())
                    notifications.push_back(std::make_unique<QSignalSpy>(&model, meta->property(i).notifySignal()));
            for (int tick = 0; tick < 3; ++tick)
                model.refreshLocalState();
            QCoreApplication::processEvents();
            QCOMPARE(machine.count(), 1);
            for (const auto& spy : notifications)
                QVERIFY2(spy->isEmpty(), spy->signal().constData());
        } else {
            QCoreApplication::processEvents();
            QCOMPARE(machine.count(), 0);
        }
    }

    void initialStateAndDemoClock()
    {
        test::ModelSurroundings s;
        AppModel real(s.gate, s.sampler, s.options());
        QCOMPARE(real.currentDate(), s.clock.now());
        real.setCurrentDateOverride(QDateTime(QDate(2026, 2, 1), QTime(8, 0), QTimeZone::UTC));
        QCOMPARE(real.currentDate().date(), QDate(2026, 2, 1));

        AppModel demo(s.gate, s.sampler, s.options(DataMode::dummy));
        s.clock.advance(1h);
        QCOMPARE(demo.currentDate(), s.demo.reference);
        QCOMPARE(demo.phase(), AppPhase::enrolled);
        QVERIFY(!demo.api());
        QCOMPARE(s.config.sessionDataMode(), DataMode::dummy);

        test::ModelSurroundings fresh;
        AppModel unsynced(fresh.gate, fresh.sampler, fresh.options());
        QCOMPARE(unsynced.statusStage(), PopoverStage::notConfigured);
    }

    void pageRequests()
    {
        test::ModelSurroundings s;
        AppModel model(s.gate, s.sampler, s.options());
        QSignalSpy sequence(&model, &AppModel::requestedPageSequenceChanged);
        QSignalSpy page(&model, &AppModel::requestedPageChanged);
        model.requestPage(DashPage::earnings);
        model.requestPage(DashPage::earnings);
        QCOMPARE(model.requestedPageSequence(), 2u);
        QCOMPARE(sequence.count(), 2);
        QCOMPARE(page.count(), 1);
        QCOMPARE(model.property("requestedPage").toString(), u"earnings"_s);
        model.clearRequestedPage();
        QVERIFY(!model.requestedPage());
        QVERIFY(!model.property("requestedPage").isValid());
    }

    void absentCallbacksAreSkipped()
    {
        test::ModelSurroundings s;
        QList<QUrl> opened;
        auto options = s.options();
        options.openExternalURL = [&](const QUrl& url) { opened << url; };
        AppModel model(s.gate, s.sampler, std::move(options));
        model.getStarted();
        QCOMPARE(opened, QList<QUrl>{QUrl(u"https://mirvo.computer/download"_s)});
        int onboarding = 0;
        model.setRequestOnboarding([&] { ++onboarding; });
        model.getStarted();
        QCOMPARE(onboarding, 1);
        QCOMPARE(opened.size(), 1);
        // Without any callback, sign-out and the legal flow still complete.
        model.didCompleteOnboarding();
        QCOMPARE(model.requestedPage(), DashPage::overview);
    }

    // The popover and the sidebar name the worker as setup registered it, else the computer.
    void workerNameFromSetup()
    {
        test::ModelSurroundings s;
        Enrolled e(s);
        AppModel& m = *e.model;
        QCOMPARE(m.workerName(), m.machine().name);
        QSignalSpy changed(&m, &AppModel::machineChanged);
        m.userDefaults().setString(u"worker.displayName"_s, u"Desk PC"_s);
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(m.workerName(), u"Desk PC"_s);
        m.userDefaults().setString(u"worker.displayName"_s, u"  "_s);
        QCOMPARE(m.workerName(), m.machine().name);
    }

    void bridgeAttachAndDetach()
    {
        test::ModelSurroundings s;
        Enrolled e(s, false);
        test::FedBridge second(&s.gate, &s.clock);
        QStringList calls;
        e.model->setOnWorkerBecameIdle([&] { calls << u"idle"_s; });
        e.model->attachWorkerBridge(&e.fed.bridge);
        e.model->attachWorkerBridge(&second.bridge);
        QCOMPARE(e.model->workerBridge(), &second.bridge);

        // The first bridge's events reach nobody any more.
        e.fed.controller->channel->send(worker::WorkerControllerEvent(worker::WorkerControllerEvent::ShardCompleted{u"j"_s, {}, 2.0}));
        second.controller->channel->send(worker::WorkerControllerEvent(worker::WorkerControllerEvent::ShardCompleted{u"j"_s, {}, 2.0}));
        QTRY_COMPARE(calls.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls.size(), 1);

        e.model->attachWorkerBridge(nullptr);
        QCOMPARE(e.model->workerBridge(), nullptr);
        second.controller->channel->send(worker::WorkerControllerEvent(worker::WorkerControllerEvent::ShardCompleted{u"j"_s, {}, 2.0}));
        QCoreApplication::processEvents();
        QCOMPARE(calls.size(), 1);
    }

    void statusTable()
    {
        test::ModelSurroundings s;
        Enrolled e(s);
        AppModel& m = *e.model;
        auto now = [&] { return s.clock.now(); };

        // A worker built and not started yet: its model is being got ready (no red dot at every launch).
        e.run({});
        QCOMPARE(m.statusStage(), PopoverStage::modelReadying);
        QCOMPARE(m.status(), WorkerStatus::updating);
        // A job seen, then idle: between jobs for 15 s, then looking for work.
        e.run(test::FedBridge::running(u"job-1"_s));
        QCOMPARE(m.statusStage(), PopoverStage::earning);
        QCOMPARE(m.lastObservedBusyAt(), now());
        s.clock.advance(10s);
        e.run(test::FedBridge::running());
        QCOMPARE(m.statusStage(), PopoverStage::betweenJobs);
        s.clock.advance(6s);
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::lookingForWork);

        // Outside the schedule shows at once, within the grace too: no next job is coming.
        e.run(test::FedBridge::running(u"job-2"_s));
        s.clock.advance(5s);
        s.gate.setScheduledOn(false, QString(GateReason::scheduleOff));
        e.run(test::FedBridge::running());
        QCOMPARE(m.statusStage(), PopoverStage::outsideSchedule);
        // On battery shows at once, grace or not.
        e.run(test::FedBridge::running(u"job-3"_s));
        s.gate.setScheduledOn(false, QString(GateReason::onBattery));
        e.run(test::FedBridge::running());
        QCOMPARE(m.statusStage(), PopoverStage::waitingForACPower);
        s.gate.setScheduledOn(true);

        // The coordinator's word alone is no work here: its "busy" outlives the shards it saw.
        m.setCoordinatorWorkerStatus(u"  BUSY\n"_s);
        e.run(test::FedBridge::running());
        QVERIFY(m.statusStage() != PopoverStage::earning);
        m.setCoordinatorWorkerStatus(std::nullopt);

        // A failed download needs attention with its own text, even while the worker runs.
        ModelDownloadProgress failed{u"Whisper"_s, ModelDownloadProgress::Phase::failed(u"Disk full"_s), {}, {}};
        m.setModelDownloadProgress(failed);
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::needsAttention);
        QCOMPARE(m.statusSub(), u"Disk full"_s);
        m.setModelDownloadProgress(ModelDownloadProgress{u"Whisper"_s, ModelDownloadProgress::Phase::downloading(1, 2), {}, {}});
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::downloadingModel);
        m.setModelDownloadProgress(std::nullopt);

        // A gate entry pauses; once it goes, the paused status goes with it.
        auto meeting = s.gate.pause(QString(GateReason::meetingInProgress));
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::videoCallBlocked);
        QCOMPARE(m.statusSubtitle(), m.statusSub());
        meeting->release();
        s.clock.advance(20s);
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::lookingForWork);

        // An unknown reason as a pause entry needs attention and is shown through the paused subtitle.
        auto odd = s.gate.pause(u"lid closed"_s);
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::needsAttention);
        odd->release();

        // The owner's pause: its own explanation; after a reset of the flag, nothing holds it.
        m.pauseControl().setManuallyPaused(true);
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::pausedByUser);
        QCOMPARE(m.statusSub(), m.pauseControl().manualPauseSubcopy());
        QCOMPARE(m.statusPillStyle(), PillStyle::paused);
        m.pauseControl().setManuallyPaused(false);
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::lookingForWork);

        // A worker that ran and stopped is offline. No worker at all has not tried the coordinator (the launch
        // waits for its legal check, or a rebuild is under way): it is being started, never Offline, until
        // that has taken too long.
        e.run({});
        QCOMPARE(m.statusStage(), PopoverStage::offline);
        m.attachWorkerBridge(nullptr);
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::startingUp);
        s.clock.advance(46s);
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::offline);
    }

    // The network's operator has switched work off (the kill switch keeps the worker from being built): every
    // surface says so, not a red Offline, and resuming the owner's pause under it says so too. The owner's
    // pause shows over it; once the switch is off again the status follows the worker.
    void switchedOffSaysWhoHoldsTheWork()
    {
        test::ModelSurroundings s;
        Enrolled e(s);
        AppModel& m = *e.model;
        m.attachWorkerBridge(nullptr);
        m.setWorkerSwitchedOff(true);
        QCOMPARE(m.statusStage(), PopoverStage::switchedOff);
        QCOMPARE(m.statusLabel(), u"Switched off"_s);
        QCOMPARE(m.statusSub(), u"The network's operator has switched work off for now"_s);
        QCOMPARE(m.statusTooltip(), u"Mirvo \u00B7 Switched off"_s);
        QVERIFY(!stageInfo(m.statusStage()).actionLabel);
        QVERIFY(stageInfo(m.statusStage()).colorBucket != StatusColorBucket::needsYou);
        QCOMPARE(m.statusPillStyle(), PillStyle::paused);
        s.clock.advance(120s);
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::switchedOff);

        m.pauseIndefinitely();
        QCOMPARE(m.statusLabel(), u"Paused"_s);
        m.togglePause();
        QCOMPARE(m.statusStage(), PopoverStage::switchedOff);
        m.refreshStatus(true);
        QCOMPARE(m.statusStage(), PopoverStage::switchedOff);

        m.setWorkerSwitchedOff(false);
        QCOMPARE(m.statusStage(), PopoverStage::startingUp);
        m.attachWorkerBridge(&e.fed.bridge);
        e.run(test::FedBridge::running());
        QCOMPARE(m.statusStage(), PopoverStage::lookingForWork);
    }

    // The shards in the slots, each "kept" (its finished result not yet accepted), "running" (its audio
    // in, at the engine), "fetching" (its audio on the way) or "down" (its audio host confirmed down):
    // earning only while something runs; slots that hold only kept results are sending, not earning;
    // the worker API unreachable is Offline whatever the slots hold.
    void inFlightShards_data()
    {
        QTest::addColumn<QStringList>("slots");
        QTest::addColumn<bool>("workerSideDown");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("sub");
        QTest::newRow("one running") << QStringList{u"running"_s} << false << "earning" << "Processing paid work";
        QTest::newRow("every slot kept") << QStringList{u"kept"_s, u"kept"_s, u"kept"_s} << false << "between_jobs"
                                         << "Sending finished results";
        QTest::newRow("kept beside one running")
            << QStringList{u"kept"_s, u"running"_s} << false << "earning" << "Processing paid work";
        QTest::newRow("kept beside one fetching")
            << QStringList{u"kept"_s, u"fetching"_s} << false << "between_jobs" << "Downloading audio";
        QTest::newRow("kept beside one on a down host")
            << QStringList{u"kept"_s, u"down"_s} << false << "between_jobs"
            << "Waiting on the audio host at 127.0.0.1:9";
        QTest::newRow("kept, worker API unreachable")
            << QStringList{u"kept"_s, u"kept"_s} << true << "offline" << "Check the worker and network connection";
    }
    void inFlightShards()
    {
        QFETCH(QStringList, slots);
        QFETCH(bool, workerSideDown);
        QFETCH(QString, stage);
        QFETCH(QString, sub);
        test::ModelSurroundings s;
        Enrolled e(s);
        const QUrl audio(u"http://127.0.0.1:9/audio/a.wav"_s);
        worker::WorkerControllerSnapshot snapshot = test::FedBridge::running(u"job-1"_s);
        for (const QString& kind : slots) {
            worker::WorkerActiveShard shard;
            shard.id = u"job-1:shard-%1"_s.arg(snapshot.activeShards.size());
            shard.jobID = u"job-1"_s;
            shard.shardID = shard.id.section(u':', 1);
            shard.elapsedSeconds = 30;
            shard.audioHost = kind == u"down"_s ? u"127.0.0.1:9"_s : u"127.0.0.1:10"_s;
            shard.isAudioReady = kind == u"kept"_s || kind == u"running"_s;
            shard.isWaiting = !shard.isAudioReady;
            shard.isResultKept = kind == u"kept"_s;
            snapshot.activeShards.append(shard);
        }
        snapshot.inFlightShardCount = snapshot.activeShards.size();
        if (slots.contains(u"down"_s)) {
            s.audioHostReachability->noteUnreachable(audio, u"refused"_s);
            s.audioHostReachability->noteUnreachable(audio, u"refused"_s);
        }
        if (workerSideDown) {
            const QUrl workerSide(u"http://127.0.0.1:8/"_s);
            s.reachability->noteUnreachable(workerSide, u"refused"_s);
            s.clock.advance(std::chrono::seconds(qint64(workerapi::CoordinatorReachability::offlineAfterSeconds)));
            s.reachability->noteUnreachable(workerSide, u"refused"_s);
        }
        e.run(snapshot);
        QCOMPARE(rawString(e.model->statusStage()), stage);
        QCOMPARE(e.model->statusSub(), sub);
        if (stage != u"earning"_s) {
            QVERIFY(e.model->status() != WorkerStatus::earning);
            QCOMPARE(e.model->sidebarShardIndicator(), std::nullopt);
        }
    }

    // An audio decoder that is missing or broken stops the worker's claims: the status says what to do, and not
    // "Earning" while the shards it held go back; a decode that works again ends it.
    void brokenDecoderIsNotEarning_data()
    {
        QTest::addColumn<bool>("shardRunning");
        QTest::newRow("a shard in hand") << true;
        QTest::newRow("nothing in hand") << false;
    }
    void brokenDecoderIsNotEarning()
    {
        QFETCH(bool, shardRunning);
        test::ModelSurroundings s;
        Enrolled e(s);
        const worker::WorkerControllerSnapshot snapshot =
            shardRunning ? test::FedBridge::running(u"job-1"_s) : test::FedBridge::running();
        e.run(snapshot);
        const PopoverStage before = e.model->statusStage();
        QCOMPARE(before, shardRunning ? PopoverStage::earning : PopoverStage::lookingForWork);

        s.decoderHealth.noteDecodeFailed(engines::AudioDecodeError::initFailed(
            u"/staging/a.wav"_s, engines::ErrorInfo::own(engines::decoding::errorDomain,
                                                         engines::decoding::decoderUnavailableCode,
                                                         u"The audio decoder could not be started"_s)));
        e.run(snapshot);
        QCOMPARE(e.model->statusStage(), PopoverStage::needsAttention);
        QCOMPARE(e.model->status(), WorkerStatus::offline);
        QCOMPARE(e.model->statusLabel(), u"Needs attention"_s);
        QCOMPARE(e.model->statusSub(), u"The audio decoder is missing or broken; reinstall Mirvo"_s);
        QCOMPARE(e.model->statusTooltip(), u"Mirvo \u00B7 Needs attention"_s);
        QCOMPARE(inlineExplanation(e.model->status(), e.model->statusLabel(), e.model->statusSub()),
                 u"The audio decoder is missing or broken; reinstall Mirvo"_s);

        s.decoderHealth.noteDecodeWorked(s.decoderHealth.decodeStarting());
        e.run(snapshot);
        QCOMPARE(e.model->statusStage(), before);
    }

    void legalReviewLeavesNoPauseBehind()
    {
        test::ModelSurroundings s;
        Enrolled e(s);
        e.fed.set(test::FedBridge::running());
        account::WorkerLegalAcceptanceStatus status;
        status.workerAgreementVersion = u"2"_s;
        status.privacyPolicyVersion = u"2"_s;
        status.requiresAcceptance = true;
        e.model->legalModel().applyStatus(status);
        e.model->refreshLocalState();
        QCOMPARE(e.model->statusStage(), PopoverStage::pausedByUser);
        QCOMPARE(e.model->statusTooltip(), u"Mirvo \u00B7 Legal review required"_s);
        QCOMPARE(e.model->statusSub(), u"Review the updated Worker Agreement and Privacy Policy to resume work."_s);
        QVERIFY(!e.model->isPauseActionEnabled());
        // The worker torn down for the terms refreshes the status: the review stays on show.
        e.model->attachWorkerBridge(nullptr);
        e.model->refreshStatus(true);
        QCOMPARE(e.model->statusSub(), u"Review the updated Worker Agreement and Privacy Policy to resume work."_s);
        e.model->attachWorkerBridge(&e.fed.bridge);

        status.requiresAcceptance = false;
        e.model->legalModel().applyStatus(status);
        e.model->refreshLocalState();
        QCOMPARE(e.model->statusStage(), PopoverStage::lookingForWork);
    }

    void escalation()
    {
        test::ModelSurroundings s;
        Enrolled e(s);
        AppModel& m = *e.model;
        const auto starting = WorkerStatusPresentation::forStage(PopoverStage::startingUp);
        m.applyStatus(starting);
        s.clock.advance(45s);
        m.applyStatus(starting);
        QCOMPARE(m.statusStage(), PopoverStage::startingUp);
        s.clock.advance(1s);
        m.applyStatus(starting);
        QCOMPARE(m.statusStage(), PopoverStage::offline);
        QCOMPARE(m.statusSub(), u"Startup is taking longer than expected. Check the worker or restart Mirvo."_s);
        // Another stage in between starts the count again.
        m.applyStatus(WorkerStatusPresentation::forStage(PopoverStage::lookingForWork));
        m.applyStatus(starting);
        QCOMPARE(m.statusStage(), PopoverStage::startingUp);
        const auto readying = WorkerStatusPresentation::forStage(PopoverStage::modelReadying);
        m.applyStatus(readying);
        s.clock.advance(46s);
        m.applyStatus(readying);
        QCOMPARE(m.statusStage(), PopoverStage::needsAttention);
    }

    void offlineNotices()
    {
        test::ModelSurroundings s;
        Enrolled e(s);
        AppModel& m = *e.model;
        e.run({});
        auto at = [&](std::chrono::minutes offset) {
            m.evaluateWorkerOfflineNotification(s.clock.now().addSecs(offset.count() * 60));
            QCoreApplication::processEvents();
            return s.center->withPrefix(u"offline-"_s).size();
        };
        QCOMPARE(at(0min), 0);
        QCOMPARE(at(9min), 0);
        QCOMPARE(at(10min), 1);
        QCOMPARE(s.center->added.last().body,
                 u"This computer has been offline or unplugged for 10 minutes. Check power and network to resume "
                 "earning."_s);
        QCOMPARE(at(69min), 1);
        QCOMPARE(at(70min), 2);
        QVERIFY(s.center->added.last().body.contains(u"for 70 minutes"_s));

        // A paused moment ends the streak: ten more minutes before the next notice.
        m.applyStatus(WorkerStatusPresentation::forStage(PopoverStage::pausedByUser));
        QCOMPARE(at(71min), 2);
        QVERIFY(!m.offlineSinceAt());
        m.applyStatus(WorkerStatusPresentation::forStage(PopoverStage::offline));
        QCOMPARE(at(72min), 2);
        QCOMPARE(at(81min), 2);
        QCOMPARE(at(82min), 3);
        // A running worker ends it too.
        e.fed.set(test::FedBridge::running());
        QCOMPARE(at(200min), 3);
        QVERIFY(!m.offlineSinceAt());
    }

    void nudgeAndCoolingTip()
    {
        test::ModelSurroundings s;
        Enrolled e(s);
        AppModel& m = *e.model;
        const double now = double(s.clock.now().toSecsSinceEpoch());
        // Seen two days ago: hidden, whatever the other dates say.
        s.defaults->setDouble(SilentWorkerNudge::lastSeenAtKey, now - 2 * 86400);
        m.refreshSilentWorkerNudge(*s.defaults);
        QVERIFY(!m.shouldShowSilentWorkerNudge());
        s.defaults->setDouble(SilentWorkerNudge::lastSeenAtKey, now - 4 * 86400);
        m.refreshSilentWorkerNudge(*s.defaults);
        QVERIFY(m.shouldShowSilentWorkerNudge());
        QCOMPARE(s.defaults->number(SilentWorkerNudge::lastShownAtKey), now);
        m.dismissSilentWorkerNudge();
        QVERIFY(!m.shouldShowSilentWorkerNudge());
        QCOMPARE(s.defaults->number(SilentWorkerNudge::dismissedAtKey), now);

        m.dismissCoolingPerformanceTip();
        QCOMPARE(m.resourcePresentation().coolingPerformanceTipDismissedUntil(), s.clock.now().addSecs(604800));
        QCOMPARE(s.defaults->number(u"qel.overview.coolingTip.dismissedUntil"_s), now + 604800);
    }

    void resumeAndPauseReset()
    {
        test::ModelSurroundings s;
        Enrolled e(s);
        AppModel& m = *e.model;
        int starts = 0;
        m.setRequestWorkerStart([&] { ++starts; });
        e.fed.set(test::FedBridge::running());
        m.pauseControl().setManuallyPaused(true);
        m.pauseControl().replaceManualPauseHandle(s.gate.pause(QString(GateReason::manualPause)));
        m.togglePause();
        QVERIFY(!m.pauseControl().isManuallyPaused());
        QVERIFY(!s.gate.isTemporarilyPaused());
        QCOMPARE(starts, 1);
        QCOMPARE(m.statusStage(), PopoverStage::lookingForWork);
        // Another source still pausing keeps the status paused.
        auto meeting = s.gate.pause(QString(GateReason::meetingInProgress));
        m.pauseControl().setManuallyPaused(true);
        m.togglePause([&] { starts += 10; });
        QCOMPARE(starts, 11);
        QCOMPARE(m.status(), WorkerStatus::paused);

        m.setTemporaryPauseStatusSubtitle(u"Paused \u2014 Xcode busy"_s);
        m.resetPauseControlState(true);
        QCOMPARE(m.temporaryPauseStatusSubtitle(), u"Paused \u2014 Xcode busy"_s);
        m.resetPauseControlState(false);
        QVERIFY(!m.temporaryPauseStatusSubtitle());
        QVERIFY(s.center->removed.contains(u"paused-reminder"_s));
    }

    void liveShards()
    {
        test::ModelSurroundings s;
        Enrolled e(s);
        AppModel& m = *e.model;
        worker::WorkerControllerSnapshot snapshot = test::FedBridge::running(u"job-1"_s);
        worker::WorkerActiveShard a;
        a.id = u"k1"_s;
        a.jobID = u"job-1"_s;
        a.shardID = u"shard-1"_s;
        a.modelIdentifier = ModelIdentifier{QString(whisperBackendIdentifier), u"whisper-large-v3-turbo-q4"_s, u"1"_s};
        a.elapsedSeconds = 40;
        // The worker's own figure is the watchdog's bound; what is shown comes from finished shards:
        // a minute of audio at twice real time takes 30 s.
        a.expectedSeconds = 200;
        a.audioSeconds = 60;
        m.earningsModel().setRealtimeFactorSamples({2.0});
        a.isAudioReady = true;
        worker::WorkerActiveShard b = a;
        b.id = u"k2"_s;
        b.shardID.reset();
        b.modelIdentifier = ModelIdentifier{u"other"_s, u"tiny"_s, u"2"_s};
        b.audioSeconds.reset();
        snapshot.activeShards = {a, b};
        snapshot.inFlightShardCount = 2;

        // Not earning: nothing shown, whatever the snapshot lists.
        e.fed.set(snapshot);
        m.applyStatus(WorkerStatusPresentation::forStage(PopoverStage::offline));
        QVERIFY(m.activeShards().isEmpty());
        QCOMPARE(m.liveShardStatusSubtitle(), std::nullopt);
        QVERIFY(!m.isLiveShardTranscribing());

        m.refreshStatus(true);
        const auto rows = m.activeShards();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].modelName, u"Whisper large-v3-turbo"_s);
        QCOMPARE(rows[0].progressFraction, 0.97);
        QCOMPARE(rows[1].modelName, u"tiny"_s);
        QCOMPARE(rows[1].progressFraction, std::nullopt);
        // 40 s into a shard expected to take 30 s: no estimate it has outrun.
        QCOMPARE(m.liveShardStatusSubtitle(), u"Transcribing 40s"_s);
        QCOMPARE(m.sidebarShardIndicator(), u"2 shards in progress"_s);
        QVERIFY(m.isLiveShardTranscribing());

        // Attempts still waiting for their audio or for the engine: listed, with no time or progress of
        // their own; the subtitle follows the shard being transcribed.
        worker::WorkerActiveShard downloading = a;
        downloading.id = u"k3"_s;
        downloading.elapsedSeconds = 50;
        downloading.isWaiting = true;
        downloading.isAudioReady = false;
        worker::WorkerActiveShard queued = downloading;
        queued.id = u"k4"_s;
        queued.isAudioReady = true;
        snapshot.activeShards = {downloading, queued, a};
        snapshot.inFlightShardCount = 3;
        e.fed.set(snapshot);
        const auto listed = m.activeShards();
        QCOMPARE(listed.size(), 3);
        for (int i : {0, 1}) {
            QCOMPARE(listed[i].elapsedSeconds, std::nullopt);
            QCOMPARE(listed[i].progressFraction, std::nullopt);
        }
        QVERIFY(!listed[0].isAudioReady);
        QVERIFY(listed[1].isAudioReady);
        QCOMPARE(listed[2].elapsedSeconds, 40.0);
        QCOMPARE(m.liveShardStatusSubtitle(), u"Transcribing 40s"_s);
        QCOMPARE(m.liveShardSnapshot()->shardID, u"shard-1"_s);

        snapshot.activeShards = {b};
        snapshot.inFlightShardCount = 1;
        e.fed.set(snapshot);
        QCOMPARE(m.liveShardStatusSubtitle(), u"Transcribing 40s"_s);
        QCOMPARE(m.liveShardSnapshot()->shardID, u"job-1"_s);
        QCOMPARE(m.sidebarShardIndicator(), u"1 shard in progress"_s);

        // Shards here run at ten times real time (the median of the recent ones): a minute's shard 4 s in
        // is about 6 s long, not the worker's 200 s bound. Before any shard finished, no estimate.
        a.elapsedSeconds = 4;
        snapshot.activeShards = {a};
        e.fed.set(snapshot);
        m.earningsModel().setRealtimeFactorSamples({8.0, 30.0, 10.0, 12.0, 9.0});
        QCOMPARE(m.liveShardStatusSubtitle(), u"Transcribing 4s / about 6s"_s);
        m.earningsModel().setRealtimeFactorSamples({});
        QCOMPARE(m.liveShardStatusSubtitle(), u"Transcribing 4s"_s);
        QCOMPARE(m.activeShards().value(0).progressFraction, std::nullopt);

        // No rows, a current job: the snapshot's shard, else its job.
        snapshot.activeShards.clear();
        snapshot.currentShardID = u"cur-shard"_s;
        e.fed.set(snapshot);
        QCOMPARE(m.liveShardSnapshot()->shardID, u"cur-shard"_s);
        QCOMPARE(m.liveShardStatusSubtitle(), u"Transcribing"_s);
    }

    void compactDurations_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("under a minute") << 59.9 << "59s";
        QTest::newRow("minute") << 61.0 << "1m 1s";
        QTest::newRow("75 s") << 75.0 << "1m 15s";
        QTest::newRow("hours") << 3725.0 << "1h 2m";
        QTest::newRow("negative") << -4.0 << "0s";
        QTest::newRow("not finite") << qQNaN() << "0s";
    }

    void compactDurations()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(AppModel::formatDurationCompact(seconds), text);
    }

    void realtimeFactorWindow()
    {
        test::ModelSurroundings s;
        Enrolled e(s);
        AppModel& m = *e.model;
        const auto& earnings = m.earningsModel();
        for (double sample : {2.0, 4.0})
            m.recordRealtimeFactorSample(sample);
        QCOMPARE(earnings.rollingRealtimeFactor(), std::nullopt);
        QCOMPARE(earnings.rollingRealtimeFactorSampleCount(), 2);
        m.recordRealtimeFactorSample(6.0);
        QCOMPARE(earnings.rollingRealtimeFactor(), 4.0);
        for (double bad : {0.0, -1.0, qInf(), qQNaN()})
            m.recordRealtimeFactorSample(bad);
        m.recordRealtimeFactorSample(std::nullopt);
        QCOMPARE(earnings.rollingRealtimeFactorSampleCount(), 3);
        for (int i = 0; i < 9; ++i)
            m.recordRealtimeFactorSample(10.0);
        QCOMPARE(earnings.rollingRealtimeFactorSampleCount(), 10);
        QCOMPARE(earnings.rollingRealtimeFactor(), (6.0 + 90.0) / 10.0);
    }

    void machineAndElectricity()
    {
        test::ModelSurroundings s;
        s.battery = BatteryCharge{55, false, false};
        Enrolled e(s);
        AppModel& m = *e.model;
        m.refreshLocalState();
        QCOMPARE(m.machine().batteryCharge, s.battery);
        QCOMPARE(m.resourcePresentation().totalCores(), 8);

        m.resourcePresentation().setElectricityRatePerKWh(5);
        QCOMPARE(m.electricityCostSummaryCaption(), u"$2.000/kWh \u00B7 CPU/TDP estimate"_s);
        m.earningsModel().setTodayEarnings(3.0);
        m.earningsModel().setActiveMinutesToday(90);
        QCOMPARE(m.grossEarningsPerWorkHourUSD(), 2.0);
        m.earningsModel().setActiveMinutesToday(0);
        QCOMPARE(m.grossEarningsPerWorkHourUSD(), std::nullopt);
        QVERIFY(m.estimatedElectricityCostToday().has_value());
        m.earningsModel().setActiveMinutesToday(std::nullopt);
        QCOMPARE(m.estimatedElectricityCostToday(), std::nullopt);

        // Without a configuration file the real machine card names the local worker.
        QCOMPARE(AppModel::buildMachineInfo().workerID, u"wk_local"_s);
        QVERIFY(test::writeWorkerConfig(u"wk-card"_s, u"https://c.example"_s));
        const MachineInfo card = AppModel::buildMachineInfo();
        QCOMPARE(card.workerID, u"wk-card"_s);
        QCOMPARE(card.region, u"us-west \u00B7 Pacific"_s);
        QVERIFY(card.totalCores >= 1);
        QVERIFY(!card.name.isEmpty());
    }
};

} // namespace

MIRVO_TEST_MAIN(AppModelTest)
#include "tst_appmodel.moc"
