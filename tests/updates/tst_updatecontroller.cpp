// The update controller's install policy against a scripted engine and a manual clock: offers, the
// ready matrix, the owner's install over a silent stash, the deferral's force rule, hand-offs by
// generation, custody of the upgrade pause, the transient texts and the download fraction.
#include "../appstate/AppStateTestSupport.h"
#include "LogCapture.h"
#include "TestMain.h"
#include "config/AppSettings.h"
#include "updates/UpdateController.h"

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::updates;
using mirvo::test::LogCapture;
using namespace Qt::StringLiterals;
using appstate::UpdateCheckStatus;
using appstate::UpdatePhase;

namespace MIRVO_TEST_UNIT {

// The engine records what the controller does to it and never calls back. The tests play the
// engine's part by calling updateFound, readyToInstallAndRelaunch and the other driver methods on
// the controller themselves.
struct ScriptedEngine final : UpdateEngine {
    UpdateUserDriver* driver = nullptr;
    std::optional<QString> startError;
    bool checksAutomatically = false;
    bool downloadsAutomatically = false;
    bool canCheck = true;
    int ownerChecks = 0;
    int backgroundChecks = 0;

    void setUserDriver(UpdateUserDriver* d) override { driver = d; }
    std::expected<void, QString> start() override
    {
        // Must be set before the controller takes the engine over, which is why Harness takes it
        // as a constructor argument. With it set, the controller ends up with hasEngine() false,
        // and no test reads Harness::engine after that.
        if (startError)
            return std::unexpected(*startError);
        return {};
    }
    void setAutomaticallyChecksForUpdates(bool on) override { checksAutomatically = on; }
    void setAutomaticallyDownloadsUpdates(bool on) override { downloadsAutomatically = on; }
    bool automaticallyDownloadsUpdates() const override { return downloadsAutomatically; }
    bool canCheckForUpdates() const override { return canCheck; }
    // The two kinds of check are counted apart because the controller treats their results
    // differently: an owner's check shows its outcome, a background one may stay silent. Neither
    // returns a result, so a check stays open until the test reports one.
    void checkForUpdates() override { ++ownerChecks; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }
};

// Every answer given through replies made here, in order.
struct Answers {
    QList<UpdateChoice> choices;
    // The callable keeps a pointer to this object, so the Answers must stay in place while the
    // controller may still hold a reply. Calling a reply twice would show up as two entries.
    UpdateReply reply()
    {
        return [this](UpdateChoice c) { choices << c; };
    }
};

// The version string is built padded with blanks on purpose, so that the arm key has something to
// trim: "2.0" becomes " 12.0 " and, without the dot, " 120 ", whose arm key is "120".
UpdateItem item(const QString& version, bool informationOnly = false)
{
    return UpdateItem{version, u" 1%1 "_s.arg(version).remove(u'.'), informationOnly, {}};
}

// A controller over a real state model, its readiness tests driven by the fields below.
struct Harness {
    // The order of the members matters. The model is built on the gate and the sampler in here,
    // and the controller holds plain pointers to the model, the clock and the defaults, so these
    // are declared first and destroyed last.
    test::ModelSurroundings s;
    std::unique_ptr<appstate::AppModel> model;
    // Borrowed: the controller owns the engine.
    ScriptedEngine* engine = nullptr;
    std::unique_ptr<UpdateController> controller;
    Answers answers;
    // The controller's three tests read these fields at each call, so a test can change them
    // between two steps and the next decision sees the new value.
    bool idle = true;
    bool disk = true;
    bool memory = true;

    explicit Harness(bool automatic = true, std::optional<QString> startError = std::nullopt)
    {
        // Written before the controller exists, because its constructor already acts on the
        // setting: with true it starts a background check at once.
        s.defaults->setBool(AppSettings::autoUpdatesKey, automatic);
        model = std::make_unique<appstate::AppModel>(s.gate, s.sampler, s.options());
        auto owned = std::make_unique<ScriptedEngine>();
        owned->startError = std::move(startError);
        // The plain pointer is taken before the move below, which leaves the local empty.
        engine = owned.get();
        controller = std::make_unique<UpdateController>(model.get(), std::move(owned),
                                                        UpdateController::Options{&s.clock, s.defaults.get(), {}, {}});
        // The three lambdas capture this, so a Harness has to stay where it was built.
        controller->workerIsIdle = [this] { return idle; };
        controller->diskSpaceOKForInstall = [this] { return disk; };
        controller->memoryAdmissionOKForInstall = [this] { return memory; };
    }
    UpdateController& c() { return *controller; }
    // Writes the stored setting and does nothing more. A test that wants the controller to react
    // to the change calls the model's preference callback itself afterwards.
    void setAutomatic(bool on) { s.defaults->setBool(AppSettings::autoUpdatesKey, on); }
    std::optional<UpdatePhase> phase() const { return model->updatePhase(); }
    UpdateCheckStatus status() const { return model->updateCheckStatus(); }
    // A background offer, downloaded, then ready.
    void offerAndReady(const QString& version = u"2.0"_s)
    {
        // This answers install, and so leads on to the ready step, when automatic updates are on
        // or an operator request is armed. Other harnesses get a dismiss here instead.
        c().updateFound(item(version), UpdateStage::notDownloaded, answers.reply());
        // Cleared before the ready step, so that installs() counts only answers that really
        // install and not the permission to download.
        answers.choices.clear(); // the download's go-ahead
        c().readyToInstallAndRelaunch(answers.reply());
    }
    // Lets queued hand-offs run.
    void settle()
    {
        // Several passes, because handling one event can queue the next, as when a coroutine
        // resumes. The manual clock doesn't move here, so timed waits stay pending.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    int installs() const { return int(answers.choices.count(UpdateChoice::install)); }
};

// Tests that need a controller build their own Harness, so no setting, stash or armed request
// passes from one to the next.
class UpdateControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void construction()
    {
        {
            Harness h(true);
            QCOMPARE(h.engine->backgroundChecks, 1);
            QVERIFY(h.engine->checksAutomatically && h.engine->downloadsAutomatically);
            // Daily while the setting holds.
            h.s.clock.advance(24h);
            // The clock's waits resume through the event loop, so the effect of an advance is
            // polled for instead of compared at once.
            QTRY_COMPARE(h.engine->backgroundChecks, 2);
            h.setAutomatic(false);
            h.s.clock.advance(24h);
            // An absence can't be polled for: QTRY_COMPARE would pass at once on the old count.
            // Queued events are run first, then the count is compared.
            h.settle();
            QCOMPARE(h.engine->backgroundChecks, 2);
        }
        {
            // With the setting off the controller starts no check of its own, so the single check
            // counted below comes from the model's callback alone.
            Harness h(false);
            QCOMPARE(h.engine->backgroundChecks, 0);
            QVERIFY(!h.engine->downloadsAutomatically);
            // The model's callbacks reach the controller.
            h.model->requestInstallUpdate()();
            QCOMPARE(h.engine->ownerChecks, 1);
            QCOMPARE(h.status(), UpdateCheckStatus::checking());
        }
        {
            // Made before the harness because the failure is logged while the controller is being
            // constructed.
            LogCapture log("UpdateController");
            Harness h(true, u"bad feed address"_s);
            QVERIFY(!h.c().hasEngine());
            QCOMPARE(log.count(u"error updater failed to start: bad feed address"_s), 1);
            h.c().installUpdateIfAvailable();
            QCOMPARE(h.status(), UpdateCheckStatus::error(u"Unable to check for updates right now."_s));
            // The error text is transient: it has given way to idle once 4 s have passed, with no
            // further call to the controller.
            h.s.clock.advance(4s);
            QTRY_COMPARE(h.status(), UpdateCheckStatus::idle());
        }
    }

    // The rows pin the order of the rules. Information-only offers are never answered with
    // install, whoever asked. Otherwise install needs either the setting or an owner's check, and
    // "shown" is false only for the silent download.
    void offers_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<bool>("ownerCheck");
        QTest::addColumn<bool>("informationOnly");
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<UpdateChoice>("answer");
        QTest::addColumn<bool>("shown");

        QTest::newRow("silent download") << true << false << false << false << UpdateChoice::install << false;
        QTest::newRow("automatic off: shown, declined") << false << false << false << false << UpdateChoice::dismiss
                                                        << true;
        QTest::newRow("owner's check downloads") << false << true << false << false << UpdateChoice::install << true;
        QTest::newRow("information only") << true << false << true << false << UpdateChoice::dismiss << true;
        // The stage decides how an information-only offer is turned down: skip once it is
        // prepared, dismiss when it is not downloaded.
        QTest::newRow("information only, prepared") << true << false << true << true << UpdateChoice::skip << true;
        QTest::newRow("owner's check, information only") << true << true << true << false << UpdateChoice::dismiss
                                                         << true;
    }
    void offers()
    {
        QFETCH(bool, automatic);
        QFETCH(bool, ownerCheck);
        QFETCH(bool, informationOnly);
        QFETCH(bool, prepared);
        QFETCH(UpdateChoice, answer);
        QFETCH(bool, shown);

        Harness h(automatic);
        if (ownerCheck)
            h.c().installUpdateIfAvailable();
        h.c().updateFound(item(u"2.0"_s, informationOnly),
                          prepared ? UpdateStage::prepared : UpdateStage::notDownloaded, h.answers.reply());
        // Comparing the whole list also proves that the offer was answered exactly once.
        QCOMPARE(h.answers.choices, QList{answer});
        QCOMPARE(h.model->updateAvailable(), shown);
        QCOMPARE(h.status(), shown ? UpdateCheckStatus::updateAvailable() : UpdateCheckStatus::idle());
        QVERIFY(!h.phase());
        // A silent download shows nothing; an owner's shows its progress.
        h.c().downloadInitiated();
        // Progress follows whether the offer was shown, not how it was answered: in the rows
        // answered with dismiss or skip, downloadInitiated still sets a phase.
        QCOMPARE(h.phase().has_value(), shown);
    }

    void dismissedVersion()
    {
        // Automatic updates are off at first, so the offer is answered with dismiss but still
        // shown, which gives the owner something to dismiss.
        Harness h(false);
        h.c().updateFound(item(u"2.0"_s), UpdateStage::notDownloaded, h.answers.reply());
        h.c().dismissUpdate();
        QVERIFY(!h.model->updateAvailable());

        // The same version offered in the background: declined at once, nothing shown.
        h.setAutomatic(true);
        h.answers.choices.clear();
        h.c().updateFound(item(u"2.0"_s), UpdateStage::notDownloaded, h.answers.reply());
        // With the setting now on, a version that was not dismissed would be answered with install
        // here, as in the first row of offers.
        QCOMPARE(h.answers.choices, QList{UpdateChoice::dismiss});
        QVERIFY(!h.model->updateAvailable());

        // The owner's own check offers it normally.
        h.c().installUpdateIfAvailable();
        h.c().updateFound(item(u"2.0"_s), UpdateStage::notDownloaded, h.answers.reply());
        // Only the last answer is compared, because the list still holds the dismiss from the
        // background offer.
        QCOMPARE(h.answers.choices.last(), UpdateChoice::install);
        h.c().dismissUpdate();

        // An operator request forgets the dismissal.
        h.answers.choices.clear();
        // The version was dismissed once more just above, so without this request the next offer
        // would be declined as before.
        h.c().handleOperatorAppUpdateRequested();
        h.c().updateFound(item(u"2.0"_s), UpdateStage::notDownloaded, h.answers.reply());
        QCOMPARE(h.answers.choices, QList{UpdateChoice::install});
    }

    void operatorArming()
    {
        LogCapture log("UpdateController");
        // The setting is off, so whatever happens silently below comes from the operator's
        // request.
        Harness h(false);
        h.c().handleOperatorAppUpdateRequested();
        QCOMPARE(h.engine->backgroundChecks, 1);
        QVERIFY(h.engine->downloadsAutomatically);
        // A second request while the first is still armed starts no second check and is only
        // logged.
        h.c().handleOperatorAppUpdateRequested();
        QCOMPARE(h.engine->backgroundChecks, 1);
        QCOMPARE(log.count(u"info operator app-update signal debounced"_s), 1);

        // Silent (automatic updates are off, but the operator asked), downloading.
        h.c().updateFound(item(u"2.0"_s), UpdateStage::notDownloaded, h.answers.reply());
        QCOMPARE(h.answers.choices, QList{UpdateChoice::install});
        QVERIFY(!h.model->updateAvailable());
        // Offered again while it is in flight (same arm key after trimming): declined.
        h.c().updateFound(UpdateItem{u"2.0 final"_s, u"120"_s, false, {}}, UpdateStage::notDownloaded,
                          h.answers.reply());
        // The first offer carried " 120 " and this one "120", so both have the key 120 although
        // their display versions differ. The second reply still gets an answer, so the engine
        // isn't left waiting.
        QCOMPARE(h.answers.choices.last(), UpdateChoice::dismiss);
        QCOMPARE(log.count(u"info operator/silent path re-offered same arm key 120; debouncing"_s), 1);

        // An information-only offer releases the arming.
        h.c().updaterError(u"gone"_s, {});
        // The error just before ended the first arming, so this request isn't debounced and makes
        // the second background check.
        h.c().handleOperatorAppUpdateRequested();
        h.c().updateFound(item(u"3.0"_s, true), UpdateStage::notDownloaded, h.answers.reply());
        QCOMPARE(h.answers.choices.last(), UpdateChoice::dismiss);
        // Arming had switched automatic downloads on. Its release puts them back to the owner's
        // setting, which is off.
        QVERIFY(!h.engine->downloadsAutomatically);
        h.c().handleOperatorAppUpdateRequested();
        // Three checks: the first request, the one after the error, and this one after the
        // information-only offer. The debounced request added none.
        QCOMPARE(h.engine->backgroundChecks, 3);
    }

    void armKey_data()
    {
        QTest::addColumn<QString>("versionString");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("key");
        QTest::newRow("trimmed") << u" 120\n"_s << u"2.0"_s << u"120"_s;
        // When trimming leaves nothing, the display version stands in as it is: " 2.0" keeps its
        // leading blank.
        QTest::newRow("blank") << u" \t"_s << u" 2.0"_s << u" 2.0"_s;
    }
    void armKey()
    {
        QFETCH(QString, versionString);
        QFETCH(QString, display);
        QFETCH(QString, key);
        QCOMPARE(UpdateController::armKey(versionString, display), key);
    }

    // What separates the rows is whose update it is. The owner's installs with the worker busy,
    // but a shortage of disk or memory leaves it waiting for the owner. A silent one needs an idle
    // worker as well, and whatever blocks it defers it. With neither an owner's check nor the
    // setting, it waits for the owner even when nothing is short.
    void readyMatrix_data()
    {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<bool>("idle");
        QTest::addColumn<bool>("disk");
        QTest::addColumn<bool>("memory");
        QTest::addColumn<QString>("outcome"); // install, handoff, deferred, owner

        QTest::newRow("owner, busy worker") << true << false << false << true << true << u"install"_s;
        QTest::newRow("owner, disk short") << true << true << true << false << true << u"owner"_s;
        QTest::newRow("owner, memory short") << true << false << true << true << false << u"owner"_s;
        QTest::newRow("silent, idle") << false << true << true << true << true << u"handoff"_s;
        QTest::newRow("silent, busy") << false << true << false << true << true << u"deferred"_s;
        QTest::newRow("silent, memory short") << false << true << true << true << false << u"deferred"_s;
        QTest::newRow("automatic off") << false << false << true << true << true << u"owner"_s;
    }
    void readyMatrix()
    {
        QFETCH(bool, owner);
        QFETCH(bool, automatic);
        QFETCH(bool, idle);
        QFETCH(bool, disk);
        QFETCH(bool, memory);
        QFETCH(QString, outcome);

        Harness h(automatic);
        if (owner)
            h.c().installUpdateIfAvailable();
        h.c().updateFound(item(u"2.0"_s), UpdateStage::notDownloaded, h.answers.reply());
        h.answers.choices.clear();
        // Set after the offer, so that they bear on the ready decision alone.
        h.idle = idle;
        h.disk = disk;
        h.memory = memory;
        h.c().readyToInstallAndRelaunch(h.answers.reply());
        // A silent hand-off runs from the event loop. Without this, the idle row would be compared
        // before its install was given.
        h.settle();

        if (outcome == "install"_L1 || outcome == "handoff"_L1) {
            QCOMPARE(h.answers.choices, QList{UpdateChoice::install});
            QCOMPARE(h.phase(), UpdatePhase::installing());
            QVERIFY(!h.c().hasPendingInstall());
        } else if (outcome == "deferred"_L1) {
            QVERIFY(h.answers.choices.isEmpty());
            QCOMPARE(h.phase(), UpdatePhase::deferredUntilIdle(false));
            // A deferral without a running recheck would never notice the worker becoming idle, so
            // the two are checked together.
            QVERIFY(h.c().isDeferredUntilIdle() && h.c().isIdleRecheckRunning());
        } else {
            QVERIFY(h.answers.choices.isEmpty());
            QCOMPARE(h.phase(), UpdatePhase::readyToInstall());
            QVERIFY(h.c().hasPendingInstall() && !h.c().isDeferredUntilIdle());
        }
    }

    // The force flag in the phase depends on how long ago the deferral first began, so the test
    // walks the manual clock up to the limit and then checks what does and doesn't reset that
    // start.
    void deferralAndForceRule()
    {
        Harness h(true);
        h.idle = false;
        h.offerAndReady();
        QCOMPARE(h.phase(), UpdatePhase::deferredUntilIdle(false));

        // The owner's install while busy, before the force rule: still deferred.
        h.c().installUpdateIfAvailable();
        h.settle();
        QCOMPARE(h.installs(), 0);

        // 899 s: no force yet; 900 s: the tick's refresh turns it on.
        h.s.clock.advance(885s);
        // 885 s is 59 × 15 s, so a 15 s recheck armed again here falls due at exactly 900 s.
        // Settling lets it be armed before the clock moves on.
        h.settle();
        h.s.clock.advance(14s);
        h.settle();
        QCOMPARE(h.phase(), UpdatePhase::deferredUntilIdle(false));
        h.s.clock.advance(1s);
        QTRY_COMPARE(h.phase(), UpdatePhase::deferredUntilIdle(true));

        // A failed hand-off re-defers and keeps the first start: force stays allowed.
        h.idle = true;
        // Returning false makes the hand-off fail before the stash is answered, so the reply is
        // still there for the forced install below.
        h.c().setPrepareHeadlessUpgrade([](quint64) -> QCoro::Task<bool> { co_return false; });
        h.c().installDeferredAutoUpdateIfNowIdle();
        h.settle();
        QCOMPARE(h.installs(), 0);
        // Had the second deferral started a new count, the flag would be false here.
        QCOMPARE(h.phase(), UpdatePhase::deferredUntilIdle(true));

        // Busy and forced: installed directly, logged.
        LogCapture log("UpdateController");
        h.idle = false;
        // The failing preparation is still set, so an install counted here can't have gone through
        // it. The answer also comes within the call, with no settle() in between.
        h.c().installUpdateIfAvailable();
        QCOMPARE(h.installs(), 1);
        QCOMPARE(h.phase(), UpdatePhase::installing());
        QCOMPARE(log.count(u"info operator force-install of deferred silent update"_s), 1);
        QVERIFY(!h.c().isIdleRecheckRunning());
    }

    // A silent update that was deferred can still be installed by the owner. Once the worker is
    // idle this goes through the same prepared hand-off as a silent install.
    void ownerInstallOverSilentStash()
    {
        Harness h(true);
        h.idle = false;
        h.offerAndReady();
        // The worker becomes idle: the owner's install hands off through the preparation.
        h.idle = true;
        int preparations = 0;
        h.c().setPrepareHeadlessUpgrade([&](quint64 generation) -> QCoro::Task<bool> {
            ++preparations;
            // The preparation gives its pause to the controller under its own generation before it
            // returns true, so the pause is already in custody when the install answer is given.
            h.c().retainHeadlessUpgradePause(h.s.gate.pause(u"headless upgrade"_s), generation);
            co_return true;
        });
        h.c().installUpdateIfAvailable();
        // Both calls come before the event loop runs, so the second finds the first hand-off still
        // pending and must not prepare again.
        h.c().installUpdateIfAvailable(); // the same stash: one hand-off
        h.settle();
        QCOMPARE(preparations, 1);
        QCOMPARE(h.installs(), 1);
        QCOMPARE(h.phase(), UpdatePhase::installing());
        // The update is already in hand, so the owner's request leaves no check showing.
        QCOMPARE(h.status(), UpdateCheckStatus::idle());
        // The pause stays held for the relaunch.
        QVERIFY(h.c().holdsHeadlessUpgradePause());
        QVERIFY(!h.c().isDeferredUntilIdle());
    }

    void resourceTexts_data()
    {
        QTest::addColumn<bool>("disk");
        QTest::addColumn<bool>("memory");
        QTest::addColumn<QString>("text");
        // Both resources are short in this row and the disk text is expected, so the disk is
        // tested before memory.
        QTest::newRow("disk") << false << false << u"Not enough free disk space to install the update."_s;
        QTest::newRow("memory") << true << false << u"Memory pressure is too high to install the update right now."_s;
    }
    void resourceTexts()
    {
        QFETCH(bool, disk);
        QFETCH(bool, memory);
        QFETCH(QString, text);
        Harness h(true);
        h.idle = false;
        h.offerAndReady();
        h.disk = disk;
        h.memory = memory;
        h.c().installUpdateIfAvailable();
        QCOMPARE(h.status(), UpdateCheckStatus::error(text));
        // The refusal shows in the status alone. The phase keeps the deferral, which outlives the
        // text when that clears after 4 s.
        QCOMPARE(h.phase(), UpdatePhase::deferredUntilIdle(false));
        h.s.clock.advance(4s);
        QTRY_COMPARE(h.status(), UpdateCheckStatus::idle());
        QCOMPARE(h.phase(), UpdatePhase::deferredUntilIdle(false));
        QCOMPARE(h.installs(), 0);

        // A prepared update the owner asked for, blocked the same way, waits for the owner.
        Harness p(false);
        // Set before the offer, because a prepared update is decided within updateFound, with no
        // separate ready call.
        p.disk = disk;
        p.memory = memory;
        p.c().installUpdateIfAvailable();
        p.c().updateFound(item(u"2.0"_s), UpdateStage::prepared, p.answers.reply());
        // No answer is given at all: the reply is kept, so that the owner can try again once there
        // is room.
        QVERIFY(p.answers.choices.isEmpty());
        QCOMPARE(p.phase(), UpdatePhase::readyToInstall());
        QCOMPARE(p.status(), UpdateCheckStatus::error(text));
    }

    void automaticUpdatesOffMidDefer()
    {
        LogCapture log("UpdateController");
        Harness h(true);
        h.idle = false;
        h.offerAndReady();
        // Generation 0 marks a pause that belongs to no hand-off of the controller. It has to go
        // too when the deferral ends, or the gate would stay paused with no upgrade coming.
        h.c().retainHeadlessUpgradePause(h.s.gate.pause(u"headless upgrade"_s), 0);
        h.setAutomatic(false);
        h.model->onAutomaticUpdatesPreferenceChanged()();
        QCOMPARE(log.count(u"info auto-updates turned off mid-defer; surfacing manual update banner"_s), 1);
        QCOMPARE(h.phase(), UpdatePhase::readyToInstall());
        QVERIFY(!h.c().holdsHeadlessUpgradePause());
        QVERIFY(!h.c().isIdleRecheckRunning());
        // The stash is now the owner's: installed at once, worker busy or not.
        h.c().installUpdateIfAvailable();
        // The worker is still busy here and no 900 s have passed, so it is the change of ownership
        // that lets the install through.
        QCOMPARE(h.installs(), 1);

        // An armed operator request keeps the silent path.
        Harness o(false);
        o.idle = false;
        o.c().handleOperatorAppUpdateRequested();
        o.offerAndReady();
        // The setting is off in this harness, so this recheck would turn the stash over to the
        // owner if the request weren't armed.
        o.c().installDeferredAutoUpdateIfNowIdle();
        QCOMPARE(o.phase(), UpdatePhase::deferredUntilIdle(false));
        o.idle = true;
        // One recheck interval: the timer finds the worker idle and hands off, with no call from
        // the test.
        o.s.clock.advance(15s);
        QTRY_COMPARE(o.installs(), 1);
    }

    void handoffOvertakenByDismissal()
    {
        LogCapture log("UpdateController");
        Harness h(true);
        h.idle = false;
        h.offerAndReady();
        // The preparation takes its pause, then waits for the worker to stop.
        h.c().setPrepareHeadlessUpgrade([&h](quint64 generation) -> QCoro::Task<bool> {
            // The coroutine reads its captured harness again after the wait, so the stored closure
            // has to outlive the suspended call.
            auto pause = h.s.gate.pause(u"headless upgrade"_s);
            co_await h.s.clock.sleep(2s);
            h.c().retainHeadlessUpgradePause(pause, generation);
            co_return true;
        });
        h.idle = true;
        h.c().installDeferredAutoUpdateIfNowIdle();
        // Runs the preparation as far as its 2 s wait, so that the dismissal lands with the pause
        // taken but not yet handed over.
        h.settle();
        h.c().dismissUpdate();
        QCOMPARE(h.answers.choices, QList{UpdateChoice::dismiss});
        h.s.clock.advance(2s);
        // The preparation still returns true. The hand-off is dropped because the dismissal moved
        // the generation on, and that is compared again after the wait.
        QTRY_COMPARE(log.count(u"info silent install handoff abandoned; generation invalidated during prepare"_s), 1);
        QCOMPARE(h.installs(), 0);
        QVERIFY(!h.c().holdsHeadlessUpgradePause());
        // The late pause is refused and released. Kept, it would hold the gate with no install to
        // follow.
        QTRY_VERIFY(h.s.gate.pauseEntries().isEmpty());
        QVERIFY(!h.phase());
    }

    void newerHandoffKeepsItsPause()
    {
        Harness h(true);
        h.idle = false;
        h.offerAndReady();
        // The first preparation outlasts a second hand-off, started by a newer ready update, that installs.
        std::chrono::seconds wait = 5s;
        // These copies keep the handles alive for the checks at the end, so a pause counts as
        // released only if someone released it, not because its last holder went away.
        QList<EligibilityGate::PauseHandlePtr> pauses;
        h.c().setPrepareHeadlessUpgrade([&](quint64 generation) -> QCoro::Task<bool> {
            auto pause = h.s.gate.pause(u"headless upgrade"_s);
            pauses << pause;
            // The first call takes 5 s and leaves 1 s for those after it, so the hand-off that
            // started first finishes last.
            co_await h.s.clock.sleep(std::exchange(wait, 1s));
            h.c().retainHeadlessUpgradePause(pause, generation);
            co_return true;
        });
        h.idle = true;
        h.c().installDeferredAutoUpdateIfNowIdle();
        h.settle();
        // A new ready update starts the second hand-off while the first is still in its wait.
        h.c().readyToInstallAndRelaunch(h.answers.reply());
        h.settle();
        QCOMPARE(pauses.size(), 2);
        h.s.clock.advance(1s);
        QTRY_COMPARE(h.installs(), 1);
        const quint64 newer = h.c().headlessUpgradePauseGeneration();
        // Generation 0 would mean an outside pause, so a hand-off's own must differ from it.
        QVERIFY(newer != 0);
        // The older one comes back late: its pause is refused, the newer one's stays held.
        LogCapture log("UpdateController");
        // 1 s and 4 s make up the first preparation's 5 s.
        h.s.clock.advance(4s);
        QTRY_COMPARE(log.count(u"info silent install handoff abandoned"_s), 1);
        QVERIFY(pauses[0]->isReleased());
        QVERIFY(!pauses[1]->isReleased());
        QCOMPARE(h.c().headlessUpgradePauseGeneration(), newer);
        QCOMPARE(h.installs(), 1);
    }

    void custody()
    {
        Harness h(true);
        auto newer = h.s.gate.pause(u"headless upgrade"_s);
        auto older = h.s.gate.pause(u"headless upgrade"_s);
        // The higher generation comes first, so the one with 3 arrives late. It is refused and
        // released at once, and custody stays with 7.
        h.c().retainHeadlessUpgradePause(newer, 7);
        h.c().retainHeadlessUpgradePause(older, 3);
        QVERIFY(older->isReleased());
        QVERIFY(!newer->isReleased());
        QCOMPARE(h.c().headlessUpgradePauseGeneration(), 7u);

        // The outside agent's pause (generation 0) always takes over.
        auto agent = h.s.gate.pause(u"headless upgrade"_s);
        // By number alone, 0 would lose to 7 as 3 did, so generation 0 is an exception to the
        // comparison.
        h.c().retainHeadlessUpgradePause(agent, 0);
        QVERIFY(newer->isReleased());
        QCOMPARE(h.c().headlessUpgradePauseGeneration(), 0u);
        // ...and no hand-off's release drops it; a reset does.
        h.c().updateNotFound({}, {});
        QVERIFY(agent->isReleased());
    }

    void endsOfCycle()
    {
        Harness h(false);
        int acknowledged = 0;
        // Not the owner's check: nothing shown.
        h.c().updateNotFound(u"none"_s, [&] { ++acknowledged; });
        h.c().updaterError(u"feed signature does not verify"_s, [&] { ++acknowledged; });
        // Both acknowledgements run although nothing is shown. The engine is told to go on whether
        // or not the owner sees anything.
        QCOMPARE(acknowledged, 2);
        QCOMPARE(h.status(), UpdateCheckStatus::idle());

        h.c().installUpdateIfAvailable();
        h.c().updateNotFound(u"none"_s, [] {});
        QCOMPARE(h.status(), UpdateCheckStatus::upToDate());
        // The result above ended the owner's check. The error is shown only if the owner asks
        // again.
        h.c().installUpdateIfAvailable();
        h.c().updaterError(u"feed signature does not verify"_s, [] {});
        QCOMPARE(h.status(), UpdateCheckStatus::error(u"feed signature does not verify"_s));
        h.s.clock.advance(4s);
        QTRY_COMPARE(h.status(), UpdateCheckStatus::idle());

        // The owner's download failing: no progress left behind, and the owner hears why.
        Harness o(false);
        o.c().installUpdateIfAvailable();
        o.c().updateFound(item(u"2.0"_s), UpdateStage::notDownloaded, o.answers.reply());
        o.c().downloadInitiated();
        o.c().updaterError(u"The update could not be downloaded: HTTP 503."_s, {});
        // A phase left over here would show a download that is no longer running.
        QVERIFY(!o.phase());
        QCOMPARE(o.status(), UpdateCheckStatus::error(u"The update could not be downloaded: HTTP 503."_s));

        // An error drops a deferred stash without answering it and forgets the deferral's start.
        Harness d(true);
        d.idle = false;
        d.offerAndReady();
        // 900 s is the age at which force becomes allowed, so a start that survived the error
        // would give the next deferral a true flag.
        d.s.clock.advance(900s);
        d.c().updaterError(u"x"_s, {});
        QVERIFY(!d.c().hasPendingInstall() && !d.c().isIdleRecheckRunning());
        d.offerAndReady();
        QCOMPARE(d.phase(), UpdatePhase::deferredUntilIdle(false));
    }

    void downloadFraction()
    {
        Harness h(false);
        // The owner's check is what makes the download visible. A silent one would leave the phase
        // empty throughout.
        h.c().installUpdateIfAvailable();
        h.c().updateFound(item(u"2.0"_s), UpdateStage::notDownloaded, h.answers.reply());
        h.c().downloadInitiated();
        h.c().dataReceived(10);
        // With no length known yet there is nothing to divide by, and the fraction stays 0.
        QCOMPARE(h.phase(), UpdatePhase::downloading(0));
        h.c().expectedContentLength(100);
        h.c().dataReceived(25);
        // 25 of 100 is 0.25 and not 0.35: the 10 bytes reported before the length was known are
        // not added.
        QCOMPARE(h.phase(), UpdatePhase::downloading(0.25));
        h.c().dataReceived(500);
        // More data than announced is capped at 1.
        QCOMPARE(h.phase(), UpdatePhase::downloading(1));
        h.c().extractionStarted();
        QCOMPARE(h.phase(), UpdatePhase::extracting());
    }
};

} // namespace

#include "tst_updatecontroller.moc"
MIRVO_TEST_MAIN(UpdateControllerTest)
