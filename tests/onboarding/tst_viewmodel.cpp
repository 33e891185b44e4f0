// The setup model's own rules: initial values, identity words, budget, surfaces, the login switch,
// navigation and demo replays. Registration and saving against a coordinator: tst_enrolment.

#include "OnboardingTestSupport.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "account/EarningsTypes.h"
#include "config/WorkerConfigWriter.h"
#include "onboarding/LoginItemPermissionHandler.h"

#include <QFile>
#include <QSignalSpy>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Fixes the generated worker name, so tests can compare with WorkerIDNameGenerator::name(seed)
// instead of a random result.
constexpr quint64 seed = 1234567;

// Holds the fakes behind one model and the counters its callbacks raise. The callbacks capture
// this object's address, so it must outlive the model and must not be copied or moved once deps()
// has been called; tests declare it before the model for that reason.
struct Setup {
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Shared with the model, so a test can look at what was stored, or refuse a request, while the
    // model is using it.
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
    QList<quint32> draws;  // what randomBelow answers, in turn; empty: 0
    int drawCalls = 0;
    // Counts notices, not changed settings: one call that changes both surfaces raises it once.
    int surfaceNotices = 0;
    int finishes = 0;

    OnboardingDependencies deps(bool reEnrollment = false, bool demoReplay = false, double freeGB = 100)
    {
        OnboardingDependencies d;
        d.isDemoReplay = demoReplay;
        d.isReEnrollment = reEnrollment;
        // A loopback address, so nothing sent to it leaves the machine. The replay summary is
        // expected to repeat it exactly.
        d.coordinatorURL = u"http://127.0.0.1:9/"_s;
        d.loginItemController = loginItems;
        d.keychain = keychain;
        // Both pointers lead to the same store, so a value written through one is seen through the
        // other and a test has a single place to check.
        d.defaults = defaults.get();
        d.userDefaults = defaults.get();
        d.clock = &clock;
        // Answers come from the front of the list, reduced to the bound like a real draw. Calls
        // are counted even when the list is empty, so a test can detect a draw that was repeated.
        d.randomBelow = [this](quint32 bound) {
            ++drawCalls;
            return draws.isEmpty() ? 0 : draws.takeFirst() % bound;
        };
        d.nameSeed = seed;
        d.persistedWorkerID = QString();  // not the suite's home
        d.machine = testMachine(freeGB);
        d.postAppearanceSurfacesChanged = [this] { ++surfaceNotices; };
        d.flushConfigurationStore = [] {};
        // An empty result stands for a failed fetch, so by default the model keeps its offline
        // estimate.
        d.earningsEstimateLoader = []() -> QCoro::Task<std::optional<account::EarningsEstimate>> {
            co_return std::nullopt;
        };
        d.onFinish = [this] { ++finishes; };
        return d;
    }
    // The dependencies are moved into the model, so a test has to make its changes to them before
    // this call.
    std::unique_ptr<OnboardingViewModel> model(OnboardingDependencies d) { return std::make_unique<OnboardingViewModel>(std::move(d)); }
    std::unique_ptr<OnboardingViewModel> model() { return model(deps()); }
};

// The stored keys are spelled out here, so renaming one in the model makes these tests fail.
// Settings saved under the old name would no longer be found.
const QString dockKey = u"app.showInDock"_s;
const QString trayKey = u"app.showInMenuBar"_s;
const QString budgetKey = u"qel.models.diskBudgetGB"_s;

// Each test builds its own Setup with an empty store, so no test depends on what an earlier one
// wrote.
class ViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsTheBudgetWithinWhatTheDiskAllows_data()
    {
        QTest::addColumn<double>("freeGB");
        QTest::addColumn<QVariant>("stored");  // invalid: nothing stored
        QTest::addColumn<bool>("reEnrollment");
        QTest::addColumn<double>("sliderMax");
        QTest::addColumn<double>("budget");
        // The slider's bound: the largest multiple of 5 that fits beside its own reserve (80 + 20 on 100).
        QTest::newRow("default") << 100.0 << QVariant() << false << 80.0 << 20.0;
        // The usual 20 GB do not fit here, so the start value drops to the slider's bound of 15.
        QTest::newRow("small disk") << 20.0 << QVariant() << false << 15.0 << 15.0;
        // A stored 2 is under the minimum and is raised to 5, not replaced by the default of 20.
        QTest::newRow("below minimum") << 100.0 << QVariant(2.0) << false << 80.0 << 5.0;
        QTest::newRow("within the bound") << 100.0 << QVariant(60.0) << false << 80.0 << 60.0;
        QTest::newRow("larger than the disk") << 100.0 << QVariant(500.0) << false << 80.0 << 80.0;
        // The policy refuses budgets above 4096 GB; the slider stops at the last step of 5 below.
        QTest::newRow("huge disk") << 20000.0 << QVariant() << false << 4095.0 << 20.0;
        // Re-enrolment skips the storage page: a valid budget stays, even above today's maximum.
        QTest::newRow("re-enrolment keeps") << 100.0 << QVariant(500.0) << true << 80.0 << 500.0;
        // Re-enrolment keeps only valid budgets. The minimum still applies, so 2 becomes 5 here as
        // well.
        QTest::newRow("re-enrolment, invalid") << 100.0 << QVariant(2.0) << true << 80.0 << 5.0;
        QTest::newRow("re-enrolment, none") << 100.0 << QVariant() << true << 80.0 << 20.0;
    }
    void startsTheBudgetWithinWhatTheDiskAllows()
    {
        QFETCH(double, freeGB);
        QFETCH(QVariant, stored);
        QFETCH(bool, reEnrollment);
        QFETCH(double, sliderMax);
        QFETCH(double, budget);
        Setup s;
        // Writing only valid values keeps "nothing stored" apart from a stored 0, since the two
        // start from different budgets.
        if (stored.isValid())
            s.defaults->setDouble(budgetKey, stored.toDouble());
        const auto m = s.model(s.deps(reEnrollment, false, freeGB));
        QCOMPARE(m->diskFreeGB(), freeGB);
        QCOMPARE(m->diskBudgetSliderMax(), sliderMax);
        QCOMPARE(m->diskBudgetGB(), budget);
        // The slider's value and the configuration that will be saved must agree from the start,
        // even if the user never touches the slider.
        QCOMPARE(m->configuration().diskBudgetGB, budget);
        // Nothing is stored before saving.
        QCOMPARE(s.defaults->number(budgetKey), stored.isValid() ? std::optional(stored.toDouble()) : std::nullopt);
    }

    void startsFromTheMachineAndTheSettings()
    {
        Setup s;
        // Stored values and the fake login item are set before the model is built, because the
        // model reads them as its starting state.
        s.defaults->setBool(dockKey, true);
        s.defaults->setBool(trayKey, false);
        s.loginItems->enabled = true;
        const auto m = s.model();
        QCOMPARE(m->step(), OnboardingStep::tradeoff);
        QCOMPARE(m->workerID(), WorkerIDNameGenerator::name(seed));
        // Until a name is typed, the display name simply follows the worker ID.
        QCOMPARE(m->displayName(), m->workerID());
        QVERIFY(!m->hasCustomizedDisplayName());
        QVERIFY(!m->showInMenuBar());
        QVERIFY(m->showInDock());
        QVERIFY(m->permissionOpenAtLogin());
        QCOMPARE(m->permissionRows().size(), 1);
        QVERIFY(m->permissionRows().first().isGranted);
        QCOMPARE(m->physicalRAMGB(), 16.0);
        QCOMPARE(m->chipDescription(), u"AMD Ryzen 7 7840U"_s);
        // No estimate has been loaded yet, so this amount comes from the offline figures.
        QVERIFY(m->estimatedMonthlyEarnings().startsWith(u'$'));
        QVERIFY(m->canRegenerateWorkerID());
        QVERIFY(!m->identityConfirmed());
        QVERIFY(m->isSessionActive());
    }

    void takesAValidPersistedWorkerID_data()
    {
        QTest::addColumn<QString>("persisted");
        QTest::addColumn<bool>("demoReplay");
        QTest::addColumn<bool>("kept");
        QTest::newRow("valid") << u"desk-worker-1"_s << false << true;
        // Capitals and a space make the ID invalid, so a generated one is proposed instead.
        QTest::newRow("invalid") << u"Desk Worker"_s << false << false;
        // A replay passes over even a valid ID, so the demonstration does not show the machine's
        // real worker.
        QTest::newRow("demo replay") << u"desk-worker-1"_s << true << false;
    }
    void takesAValidPersistedWorkerID()
    {
        QFETCH(QString, persisted);
        QFETCH(bool, demoReplay);
        QFETCH(bool, kept);
        Setup s;
        auto d = s.deps(false, demoReplay);
        d.persistedWorkerID = persisted;
        const auto m = s.model(std::move(d));
        QCOMPARE(m->workerID(), kept ? persisted : WorkerIDNameGenerator::name(seed));
    }

    // Re-enrolment is a configuration naming a worker and a coordinator, with or without a setup time.
    void detectsReEnrollmentFromTheConfigurationFile_data()
    {
        QTest::addColumn<int>("file");  // 0 none, 1 without setup time, 2 complete
        QTest::addColumn<bool>("reEnrollment");
        QTest::newRow("no file") << 0 << false;
        QTest::newRow("never completed") << 1 << true;
        QTest::newRow("completed") << 2 << true;
    }
    void detectsReEnrollmentFromTheConfigurationFile()
    {
        QFETCH(int, file);
        QFETCH(bool, reEnrollment);
        // Declared first, so it is in place before the configuration file is written and read, and
        // is taken down last.
        TestEnvironment env;
        if (file > 0)
            QVERIFY(writeWorkerConfig(u"desk-worker"_s, u"https://coordinator.example"_s, file == 2));
        Setup s;
        auto d = s.deps();
        // deps() fixes both answers. Clearing them makes the model work them out from the
        // configuration file, which is what this test is about.
        d.isReEnrollment.reset();
        d.persistedWorkerID.reset();
        const auto m = s.model(std::move(d));
        QCOMPARE(m->isReEnrollment(), reEnrollment);
        // The configured worker is proposed again.
        QCOMPARE(m->workerID(), file > 0 ? u"desk-worker"_s : WorkerIDNameGenerator::name(seed));
    }

    void takesThePublishedEstimate()
    {
        Setup s;
        // Only the idle hours differ from the offline figures, so a changed amount later on can
        // come from nothing else.
        auto published = account::EarningsEstimate::conservativeOfflineFallback();
        published.projectionWindowHoursPerDay[u"idle_hours_per_day"_s] = 6;
        auto d = s.deps();
        // A coroutine lambda's captures live in the lambda object and not in the coroutine's own
        // frame, so the loader must be kept alive until its task has ended.
        d.earningsEstimateLoader = [published]() -> QCoro::Task<std::optional<account::EarningsEstimate>> {
            co_return published;
        };
        const auto m = s.model(std::move(d));
        const auto offline = m->estimatedMonthlyEarnings();
        QCOMPARE(m->estimatedIdleHoursPerDay(), 12.0);
        // Runs the event loop until the task is done, so the checks below see the finished result.
        QCoro::waitFor(m->loadEarningsEstimate());
        QCOMPARE(m->estimatedIdleHoursPerDay(), 6.0);
        QCOMPARE(m->estimatedMonthlyEarnings(), *published.monthlyEstimateString(m->chipDescription()));
        QVERIFY(m->estimatedMonthlyEarnings() != offline);
        // A failed fetch keeps what is shown.
        Setup failing;
        // This model uses the default loader, which returns nothing. The amount must stay as it
        // was and not become empty.
        const auto f = failing.model();
        QCoro::waitFor(f->loadEarningsEstimate());
        QCOMPARE(f->estimatedMonthlyEarnings(), offline);
    }

    void validatesTheContactEmail_data()
    {
        // A valid address has a name, exactly one @ and a domain with at least one dot and no
        // empty part between dots. Spaces and line ends around it are dropped before the check,
        // but a space inside is refused.
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"owner@example.com"_s << true;
        QTest::newRow("surrounded by spaces") << u"  owner@example.com \n"_s << true;
        QTest::newRow("subdomain") << u"a@mail.example.co"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("space inside") << u"own er@example.com"_s << false;
        QTest::newRow("no dot") << u"owner@example"_s << false;
        QTest::newRow("two dots") << u"owner@example..com"_s << false;
        QTest::newRow("dot after at") << u"owner@.example.com"_s << false;
        QTest::newRow("trailing dot") << u"owner@example.com."_s << false;
        QTest::newRow("no name") << u"@example.com"_s << false;
        QTest::newRow("two ats") << u"a@b@example.com"_s << false;
        QTest::newRow("no at") << u"owner.example.com"_s << false;
    }
    void validatesTheContactEmail()
    {
        QFETCH(QString, email);
        QFETCH(bool, valid);
        Setup s;
        const auto m = s.model();
        m->setContactEmail(email);
        QCOMPARE(m->contactEmailIsValid(), valid);
    }

    void aTypedDisplayNameSurvivesIDChanges()
    {
        Setup s;
        const auto m = s.model();
        m->applyWorkerID(u"first-id"_s);
        QCOMPARE(m->displayName(), u"first-id"_s);
        // From here on the typed name wins, and later ID changes must leave it alone.
        m->setDisplayName(u"Desk PC"_s);
        QVERIFY(m->hasCustomizedDisplayName());
        m->replaceWorkerIDWord(2, u"edge"_s);  // not three words: nothing
        QCOMPARE(m->workerID(), u"first-id"_s);
        m->applyWorkerID(u"swift-cedar-edge"_s);
        QCOMPARE(m->displayName(), u"Desk PC"_s);
        // Replacing a single word does not look it up in the word lists, so "whatever" is
        // accepted. chooseWorkerIDWords is the call that checks the lists.
        m->replaceWorkerIDWord(0, u"whatever"_s);
        QCOMPARE(m->workerID(), u"whatever-cedar-edge"_s);
        QCOMPARE(m->displayName(), u"Desk PC"_s);
        // Cleared: the name follows the ID again.
        m->setDisplayName(u"  "_s);
        // A name of spaces only counts as cleared, which hands the name back to the ID.
        QVERIFY(!m->hasCustomizedDisplayName());
        m->applyWorkerID(u"swift-cedar-edge"_s);
        QCOMPARE(m->displayName(), u"swift-cedar-edge"_s);
    }

    void identityNeedsConsentAndValidNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<bool>("canContinue");
        QTest::newRow("all good") << u"a-b-c"_s << u"Desk"_s << true << true;
        QTest::newRow("no consent") << u"a-b-c"_s << u"Desk"_s << false << false;
        QTest::newRow("bad id") << u"A B"_s << u"Desk"_s << true << false;
        // The tab at the end is refused and not trimmed away, unlike the spaces around an email
        // address.
        QTest::newRow("bad name") << u"a-b-c"_s << u"Desk\t"_s << true << false;
    }
    void identityNeedsConsentAndValidNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(bool, consent);
        QFETCH(bool, canContinue);
        Setup s;
        const auto m = s.model();
        // Moves from the first page to identity, because canGoForward answers for the page that is
        // showing.
        m->goNext();
        m->applyWorkerID(id);
        m->setDisplayName(name);
        m->setHasAcceptedLegalTerms(consent);
        QCOMPARE(m->canContinueFromIdentity(), canContinue);
        QCOMPARE(m->canGoForward(), canContinue);
    }

    void spinsDrawFreshWordsFromTheRandomSource()
    {
        Setup s;
        const auto m = s.model();
        const auto& lists = WorkerIDNameGenerator::wordLists();
        // Puts the first word of each list into the ID, so a draw of 0 repeats the current word in
        // any slot.
        m->applyWorkerID(lists.adjectives.at(0) + u'-' + lists.colors.at(0) + u'-' + lists.features.at(0));
        // The first draw of each slot repeats the current word and is drawn again.
        s.draws = {0, 3, 0, 5, 7};
        // The draws are used slot by slot: 0 repeats the adjective, so 3 is taken; 0 repeats the
        // colour, so 5 is taken; 7 differs from the feature at once. That makes five draws in all.
        // An emptied list would answer 0, again the current word, so the list must be long enough.
        const auto words = m->randomWorkerIDWordReplacements();
        QCOMPARE(words, (QStringList{lists.adjectives.at(3), lists.colors.at(5), lists.features.at(7)}));
        QCOMPARE(s.drawCalls, 5);
        QCOMPARE(m->suggestionOffset(), 1);
        // The spin proposes; the ID changes when the page applies the words.
        QVERIFY(m->workerID() != words.join(u'-'));
        QVERIFY(m->chooseWorkerIDWords(words));
        QCOMPARE(m->workerID(), words.join(u'-'));
    }

    void choosingAWordOutsideItsListChangesNothing()
    {
        Setup s;
        const auto m = s.model();
        const auto& lists = WorkerIDNameGenerator::wordLists();
        const auto before = m->workerID();
        // One unknown word refuses all three. Taking over the two good ones would leave an ID that
        // nobody chose.
        QVERIFY(!m->chooseWorkerIDWords(QStringList{lists.adjectives.at(1), u"notacolour"_s, lists.features.at(1)}));
        QCOMPARE(m->workerID(), before);
        // The first word is a real one but from the colour list. Each word is checked against the
        // list of its own slot.
        QVERIFY(!m->chooseWorkerIDWords(QStringList{lists.colors.at(0), lists.colors.at(0), lists.features.at(0)}));
        QCOMPARE(m->workerID(), before);
        // An ID without three words has no slots to replace, so a spin has nothing to propose.
        m->applyWorkerID(u"two-words"_s);
        QVERIFY(m->randomWorkerIDWordReplacements().isEmpty());
    }

    void roundsTheBudgetToStepsOfFive_data()
    {
        // 48 GB free: the slider's bound is 35, the largest multiple of 5 that fits beside its reserve.
        QTest::addColumn<double>("freeGB");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("budget");
        // 2 is nearest to step 0, which is below the smallest budget, so the result is 5.
        QTest::newRow("minimum") << 48.0 << 2.0 << 5.0;
        QTest::newRow("round down") << 48.0 << 12.4 << 10.0;
        // 7.5 / 5 is 1.5, and the half goes up to 2 steps, which is 10. In the same way 32.5 is
        // 6.5 steps and gives 7, or 35, while 32 is 6.4 steps and gives 30.
        QTest::newRow("half up") << 48.0 << 7.5 << 10.0;
        QTest::newRow("max reached") << 48.0 << 35.0 << 35.0;
        QTest::newRow("max from above") << 48.0 << 1000.0 << 35.0;
        QTest::newRow("half up to the max") << 48.0 << 32.5 << 35.0;
        QTest::newRow("below the max") << 48.0 << 32.0 << 30.0;
    }
    void roundsTheBudgetToStepsOfFive()
    {
        QFETCH(double, freeGB);
        QFETCH(double, value);
        QFETCH(double, budget);
        Setup s;
        const auto m = s.model(s.deps(false, false, freeGB));
        m->updateDiskBudget(value);
        QCOMPARE(m->diskBudgetGB(), budget);
        QCOMPARE(m->configuration().diskBudgetGB, budget);
        // Moving the slider changes only the configuration in memory; the store is written when
        // the setup is saved.
        QVERIFY(!s.defaults->contains(budgetKey));
    }

    void keepsOneSurfaceShown()
    {
        Setup s;
        s.defaults->setBool(dockKey, false);
        const auto m = s.model();
        // The Dock is already off, so hiding the menu bar item would leave the app with no way in.
        // The model turns the Dock on in the same step.
        m->setShowInMenuBar(false);
        QVERIFY(m->showInDock());
        QCOMPARE(s.defaults->boolValue(trayKey), false);
        QCOMPARE(s.defaults->boolValue(dockKey), true);
        // Two settings changed, but listeners hear of it once, when both are final.
        QCOMPARE(s.surfaceNotices, 1);
        m->setShowInMenuBar(true);
        m->setShowInDock(false);
        QVERIFY(m->showInMenuBar());
        QCOMPARE(s.defaults->boolValue(dockKey), false);
        // With the Dock off, this brings the Dock back; the next line turns the Dock off and so
        // brings the menu bar item back.
        m->setShowInMenuBar(false);
        m->setShowInDock(false);
        QVERIFY(m->showInMenuBar());
        QCOMPARE(s.defaults->boolValue(trayKey), true);
        // One notice for each of the five calls: the first, the two that restore a single surface,
        // and the last two.
        QCOMPARE(s.surfaceNotices, 5);
    }

    void flipsLaunchAtLogin_data()
    {
        QTest::addColumn<bool>("startsEnabled");
        QTest::addColumn<bool>("refuse");
        // What the fake system reports after it has refused, which need not be what was asked for.
        QTest::addColumn<bool>("enabledAfterRefusal");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("message");
        QTest::newRow("enable") << false << false << false << true << false;
        QTest::newRow("disable") << true << false << false << false << false;
        QTest::newRow("enable refused") << false << true << false << false << true;
        // Turning it off was refused, so the switch goes on showing "on" and the message explains
        // why.
        QTest::newRow("disable refused") << true << true << true << true << true;
    }
    void flipsLaunchAtLogin()
    {
        QFETCH(bool, startsEnabled);
        QFETCH(bool, refuse);
        QFETCH(bool, enabledAfterRefusal);
        QFETCH(bool, shown);
        QFETCH(bool, message);
        Setup s;
        s.loginItems->enabled = startsEnabled;
        s.loginItems->refuse = refuse;
        s.loginItems->enabledAfterRefusal = enabledAfterRefusal;
        const auto m = s.model();
        m->togglePermission();
        // Exactly one request, for the opposite of the state at the start.
        QCOMPARE(s.loginItems->requests, QList<bool>{!startsEnabled});
        // The switch shows the system's state after the request and not the wish; otherwise a
        // refused change would look as if it had worked.
        QCOMPARE(m->permissionOpenAtLogin(), shown);
        QCOMPARE(m->errorMessage(), message ? std::optional(LoginItemPermissionHandler::failureMessage()) : std::nullopt);
        // Recorded whatever the system said.
        QVERIFY(s.defaults->boolValue(QString(LoginItemPermissionHandler::userDecisionRecordedKey)));
    }

    void aReplayFlipsOnlyItsOwnSwitch()
    {
        Setup s;
        const auto m = s.model(s.deps(false, true));
        m->togglePermission();
        QVERIFY(m->permissionOpenAtLogin());
        m->togglePermission();
        QVERIFY(!m->permissionOpenAtLogin());
        // A replay must leave the machine as it was: no login item request, and not even the note
        // that the user has decided.
        QVERIFY(s.loginItems->requests.isEmpty());
        QVERIFY(s.defaults->keys().isEmpty());
    }

    void goesBack_data()
    {
        QTest::addColumn<bool>("reEnrollment");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("tradeoff stays") << false << 0 << 0;
        QTest::newRow("identity") << false << 1 << 0;
        QTest::newRow("done") << false << 6 << 5;
        QTest::newRow("permissions") << false << 5 << 4;
        // Re-enrolment passes over steps 2 to 4, so going back from 5 leads straight to 1. The
        // ordinary way from 5 leads to 4.
        QTest::newRow("re-enrolment permissions") << true << 5 << 1;
    }
    void goesBack()
    {
        QFETCH(bool, reEnrollment);
        QFETCH(int, from);
        QFETCH(int, to);
        Setup s;
        // Jumping to a step works only in a replay, so the replay flag is set here just to reach
        // the starting step.
        const auto m = s.model(s.deps(reEnrollment, true));
        m->jumpToStep(OnboardingStep(from));
        m->goBack();
        QCOMPARE(m->stepIndex(), to);
        QVERIFY(!m->errorMessage());
    }

    void forwardOnIdentityWaitsForConsent()
    {
        Setup s;
        const auto m = s.model();
        // The first page asks for nothing, so this moves on. On identity the same call stays put
        // until consent is given, and that is not an error.
        QCoro::waitFor(m->goForward());
        QCOMPARE(m->step(), OnboardingStep::identity);
        QCoro::waitFor(m->goForward());
        QCOMPARE(m->step(), OnboardingStep::identity);
        QVERIFY(!m->errorMessage());
        QVERIFY(!m->isWorking());
    }

    void railReachability_data()
    {
        QTest::addColumn<int>("state");  // 0 fresh, 1 registered, 2 saved
        QTest::addColumn<bool>("reEnrollment");
        QTest::addColumn<QString>("reachable");  // one character per step
        // The character at index n stands for step n, so "1100010" means that only steps 0, 1 and
        // 5 can be chosen.
        QTest::newRow("fresh") << 0 << false << u"1100000"_s;
        // Registration opens the steps up to permissions, including those not visited yet. The
        // last step opens only after saving.
        QTest::newRow("registered") << 1 << false << u"1111110"_s;
        QTest::newRow("saved") << 2 << false << u"1111111"_s;
        // The three steps that re-enrolment leaves out stay closed even after registration.
        QTest::newRow("re-enrolment registered") << 1 << true << u"1100010"_s;
        QTest::newRow("re-enrolment saved") << 2 << true << u"1100011"_s;
    }
    void railReachability()
    {
        QFETCH(int, state);
        QFETCH(bool, reEnrollment);
        QFETCH(QString, reachable);
        Setup s;
        const auto m = s.model(s.deps(reEnrollment, true));
        if (state == 1)
            m->jumpToStep(OnboardingStep::performance);
        // Arriving at the last step in a replay also fills in a registration and a saved
        // configuration, which is what opens step 6.
        if (state == 2)
            m->jumpToStep(OnboardingStep::done);
        QString got;
        for (int step = 0; step <= 6; ++step)
            got += m->canJumpToStepFromRail(step) ? u'1' : u'0';
        QCOMPARE(got, reachable);
        // Numbers just outside 0 to 6 must be answered with no and not be turned into a step.
        QVERIFY(!m->canJumpToStepFromRail(7));
        QVERIFY(!m->canJumpToStepFromRail(-1));

        // The rail moves only where it may.
        m->jumpToStep(OnboardingStep::identity);
        m->selectStepFromRail(6);
        // Going back to identity does not undo saving, so the rail can still go straight to the
        // end. In the other states the request is ignored.
        QCOMPARE(m->step(), state == 2 ? OnboardingStep::done : OnboardingStep::identity);
    }

    void aReplayAtDoneShowsASummary()
    {
        Setup s;
        const auto m = s.model(s.deps(false, true));
        m->jumpToStep(OnboardingStep::done);
        QCOMPARE(m->step(), OnboardingStep::done);
        QVERIFY(m->registrationResponse());
        // The token is made up from the worker ID, since a replay has no coordinator to issue one.
        QCOMPARE(m->registrationResponse()->workerToken, u"demo-token-"_s + m->workerID());
        QCOMPARE(m->summary(), (OnboardingSummary{m->workerID(), u"http://127.0.0.1:9/"_s, u"Balanced"_s}));
        QVERIFY(m->hasSavedConfiguration());
        QVERIFY(!m->shouldOfferEarningLoopDemo());
        // Without a replay it does nothing.
        Setup real;
        const auto r = real.model();
        r->jumpToStep(OnboardingStep::done);
        QCOMPARE(r->step(), OnboardingStep::tradeoff);
    }

    void aReplaySimulatesRegistration_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::newRow("success") << false;
        QTest::newRow("simulated failure") << true;
    }
    void aReplaySimulatesRegistration()
    {
        QFETCH(bool, fail);
        Setup s;
        const auto m = s.model(s.deps(false, true));
        m->jumpToStep(OnboardingStep::identity);
        m->setHasAcceptedLegalTerms(true);
        m->setDemoReplaySimulateFailure(fail);
        // The task runs up to its first wait and is kept, not awaited, so the state in between can
        // be checked.
        auto task = m->goForward();
        QVERIFY(m->isWorking());
        QCOMPARE(s.clock.nextWake(), Milliseconds(600));
        // The simulated delay hangs on the manual clock. Waiting for the task without moving that
        // clock would never end.
        drive(std::move(task), s.clock);
        QVERIFY(!m->isWorking());
        if (fail) {
            QCOMPARE(m->step(), OnboardingStep::identity);
            QCOMPARE(m->errorMessageText(),
                     u"Demo replay: simulated failure. Toggle \"Simulate failure\" off to test the success path."_s);
        } else {
            QCOMPARE(m->step(), OnboardingStep::performance);
            QCOMPARE(m->registrationResponse()->message, u"Demo replay: registration simulated"_s);
        }
        // Holds for both outcomes: the made-up token must not reach the keychain, where it could
        // take the place of a real one.
        QVERIFY(s.keychain->items.empty());
    }

    void aReplaySavesOnlyTheBudgetAndSurfaces()
    {
        TestEnvironment env;
        Setup s;
        const auto m = s.model(s.deps(false, true));
        m->jumpToStep(OnboardingStep::permissions);
        m->setContactEmail(u"owner@example.com"_s);
        m->updateDiskBudget(40);
        // Going forward from permissions is the step that saves, so the budget set above reaches
        // the store here.
        QCoro::waitFor(m->goForward());
        QCOMPARE(m->step(), OnboardingStep::done);
        QCOMPARE(m->summary()->workerID, m->workerID());
        QCOMPARE(s.defaults->number(budgetKey), std::optional(40.0));
        QVERIFY(s.defaults->contains(trayKey));
        QVERIFY(s.keychain->items.empty());
        QVERIFY(!QFile::exists(WorkerConfigWriter::configPath()));
        // Finishing a replay hands over too, once.
        QCoro::waitFor(m->goForward());
        QCOMPARE(s.finishes, 1);
        // A further press on the last page must not hand over a second time.
        QCoro::waitFor(m->goForward());
        QCOMPARE(s.finishes, 1);
    }

    void finishStoresTheHandOff()
    {
        Setup s;
        const auto m = s.model();
        QSignalSpy finished(m.get(), &OnboardingViewModel::setupFinished);
        // The first argument is the page to open next, and the flag asks for the payout prompt
        // there. Both are left in the store for the main window to find.
        m->finish(u"settings"_s, true);
        QCOMPARE(s.defaults->string(u"qel.page"_s), std::optional(u"settings"_s));
        QVERIFY(s.defaults->boolValue(u"qel.payoutSetupPromptVisible"_s));
        QCOMPARE(s.finishes, 1);
        QCOMPARE(finished.size(), 1);
        // The session is over: nothing more is written or called.
        m->finish(u"earnings"_s);
        m->setShowInDock(true);
        QCOMPARE(s.finishes, 1);
        QCOMPARE(s.defaults->string(u"qel.page"_s), std::optional(u"settings"_s));
        // Changing a surface is normally stored at once, so a missing key shows that the ended
        // session blocked the write.
        QVERIFY(!s.defaults->contains(dockKey));
    }

    void abandoningEndsTheSession()
    {
        Setup s;
        // A mark left for a hand-over that will not happen now; abandoning has to clear it.
        s.defaults->setBool(u"qel.onboarding.pendingPopoverHandoff"_s, true);
        const auto m = s.model(s.deps(false, true));
        // On the last step going forward would normally finish the setup, so the check for no
        // finishes below proves that the ended session stopped it.
        m->jumpToStep(OnboardingStep::done);
        QSignalSpy ended(m.get(), &OnboardingViewModel::sessionEnded);
        m->abandonSession();
        // Abandoning twice must be harmless: the signal goes out once.
        m->abandonSession();
        QCOMPARE(ended.size(), 1);
        QCOMPARE(m->sessionGeneration(), quint64(2));
        QVERIFY(!s.defaults->boolValue(u"qel.onboarding.pendingPopoverHandoff"_s));
        QCoro::waitFor(m->goForward());
        m->finish(u"settings"_s);
        // Each remaining way out is tried after the end, and none may call onFinish or store a
        // page.
        m->skipEarningLoopDemo();
        QCOMPARE(s.finishes, 0);
        QVERIFY(!s.defaults->contains(u"qel.page"_s));
    }
};

} // namespace

MIRVO_TEST_MAIN(ViewModelTest)
#include "tst_viewmodel.moc"
