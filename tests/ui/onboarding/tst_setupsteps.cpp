// The storage, startup and done steps' rules and texts, and the two cards that lead into setup or ask
// for new terms, the legal one against the test coordinator.

#include "AccountProtocol.h"
#include "CoordinatorFixture.h"
#include "KeyringDaemon.h"
#include "OnboardingTestSupport.h"
#include "TestMain.h"

#include "account/LegalModel.h"
#include "config/OnboardingConfiguration.h"
#include "onboarding/OnboardingPageCopy.h"
#include "onboarding/OnboardingViewModel.h"
#include "platform/BatterySettingsDestination.h"
#include "platform/LoginItemManager.h"
#include "sensing/PauseControlModel.h"
#include "ui/onboarding/OnboardingHost.h"
#include "ui/onboarding/OnboardingHostRules.h"
#include "ui/onboarding/SetupCards.h"
#include "ui/onboarding/SetupPageFacts.h"
#include "ui/popover/PopoverPresenter.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// Stand for figures that could not be read. The rows use them to check that texts show a dash and
// that the rules still give an answer.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A replay setup model (no network, no files) on a machine with these figures.
struct PageModel {
    // The clock and the store come before the model, which is given plain pointers to both and
    // therefore has to be destroyed first.
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<OnboardingViewModel> model;

    // The defaults describe a roomy machine without a battery, with no budget of its own and a
    // fake login entry, so a test names just the figures it is about.
    explicit PageModel(double freeGB = 100, std::optional<BatteryCharge> battery = std::nullopt,
                       std::optional<double> budgetGB = std::nullopt,
                       std::shared_ptr<LoginItemControlling> loginItems = std::make_shared<FakeLoginItems>())
    {
        OnboardingDependencies deps;
        // As a replay the model saves without writing credentials, and jumping to the done step
        // fills the summary. Its completion text differs too, which the done tests take into
        // account.
        deps.isDemoReplay = true;
        deps.isReEnrollment = false;
        deps.coordinatorURL = u"https://api.mirvo.computer"_s;
        deps.keychain = std::make_shared<FakeKeychain>();
        deps.loginItemController = std::move(loginItems);
        // The same store in both roles, owned by this struct and not by the model.
        deps.defaults = defaults.get();
        deps.userDefaults = defaults.get();
        deps.clock = &clock;
        deps.nameSeed = 7;
        // The battery is set on the copy after testMachine returns, so an empty argument really
        // means no battery, whatever the test machine comes with.
        auto machine = testMachine(freeGB);
        machine.batteryCharge = battery;
        deps.machine = machine;
        // The same figure as in the machine above, so the two cannot disagree.
        deps.diskFreeGB = freeGB;
        // An empty budget leaves the choice to the model. A given one may still be lowered to what
        // the disk offers, as storagePageFollowsTheModel shows.
        deps.diskBudgetGB = budgetGB;
        // A coroutine that finishes without an estimate, so asking for earnings needs no network.
        deps.earningsEstimateLoader = []() -> QCoro::Task<std::optional<account::EarningsEstimate>> {
            co_return std::nullopt;
        };
        deps.postAppearanceSurfacesChanged = [] {};
        // Last, since deps is moved from here.
        model = std::make_unique<OnboardingViewModel>(std::move(deps));
    }
};

QString cell(const QVariantList& cells, int index)
{
    // An index past the end gives an empty value and so an empty string. The comparison in the
    // test then fails with a readable message instead of an out-of-range access.
    return cells.value(index).toMap().value(u"value"_s).toString();
}

// Checks the setup pages' rules and sentences without drawing them, through SetupPageFacts,
// OnboardingHost and the two cards. The keyring lasts for the whole run, while the environment is
// renewed around each test. Most tests use a PageModel; the legal ones use Live, whose coordinator
// answers real requests and whose clock has to be moved by hand.
class TestSetupPages : public QObject {
    Q_OBJECT

    std::unique_ptr<KeyringHome> m_home;
    // Declared after the keyring, so it is gone before the keyring is.
    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    // A failure here makes QTest skip the tests that follow, so a keyring that did not start is
    // reported once and not by every test.
    void initTestCase()
    {
        // Started once; init() empties it again between tests.
        m_home = std::make_unique<KeyringHome>();
        QVERIFY2(m_home->keyring.isRunning(), qPrintable(m_home->keyring.error()));
    }
    void cleanupTestCase() { m_home.reset(); }
    // QTest calls this before every row of a data-driven test as well, so rows do not share state
    // either.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        // A credential left behind by an earlier test would make the next one start as a computer
        // that is already enrolled.
        QVERIFY(KeychainStore::deleteAll());
    }
    void cleanup() { m_env.reset(); }

    // ---- Storage ---------------------------------------------------------------------------------

    void requiredFreeSpaceFollowsTheBudgetsReserve_data()
    {
        // The requirement is a reserve plus the model's size. The reserve is a quarter of the
        // budget and at least 5 GB: 15 would give 3.75 and is raised to 5, 20 gives exactly 5, and
        // 40 gives 10.
        QTest::addColumn<double>("budget");
        QTest::addColumn<double>("required");
        // Bytes divided by 2 to the power of 30, the same unit the budgets are counted in.
        const double model = double(OnboardingStorageCopy::builtInModelSizeBytes) / 1073741824.0;
        QTest::newRow("minimum") << 5.0 << 5 + model;
        QTest::newRow("below the minimum") << 0.0 << 5 + model;
        QTest::newRow("15 keeps 5 back") << 15.0 << 5 + model;
        QTest::newRow("20 keeps a quarter") << 20.0 << 5 + model;
        QTest::newRow("40") << 40.0 << 10 + model;
        QTest::newRow("100") << 100.0 << 25 + model;
        QTest::newRow("largest accepted") << 4096.0 << 1024 + model;
        // Above 4096 the budget is not accepted, and the answer is a plain 5 without the model's
        // size. That is why a larger budget here asks for less than a smaller one.
        QTest::newRow("refused by the policy") << 5000.0 << 5.0;
        // Figures that are no real number are treated as a budget of 20, so the result stays
        // finite and can be compared.
        QTest::newRow("not a number: as 20") << nan << 5 + model;
        QTest::newRow("infinite: as 20") << inf << 5 + model;
    }
    void requiredFreeSpaceFollowsTheBudgetsReserve()
    {
        QFETCH(double, budget);
        QFETCH(double, required);
        // The model's size is not a whole number of GB, so a small tolerance absorbs the rounding
        // of the division and the sum.
        QVERIFY2(std::abs(OnboardingStorageCopy::requiredFreeGB(budget) - required) < 1e-9,
                 qPrintable(QString::number(OnboardingStorageCopy::requiredFreeGB(budget))));
    }

    void requiredFreeSpaceTakesTheCataloguesSizeAndSaturates()
    {
        // A model of exactly 1 GB makes the sum easy to read: 10 in reserve for a budget of 40,
        // plus 1.
        QCOMPARE(OnboardingStorageCopy::requiredFreeGB(40, 1ULL << 30), 11.0);
        // Reserve and size are added in bytes. With the largest possible size the sum would wrap
        // around to a small number, and a full disk would look roomy, so it stops at the maximum.
        QCOMPARE(OnboardingStorageCopy::requiredFreeGB(40, std::numeric_limits<quint64>::max()),
                 double(std::numeric_limits<quint64>::max()) / 1073741824.0);
        // Ties the built-in size to the default one. The other expectations here are worked out
        // from the built-in figure and would drift if the two differed.
        QCOMPARE(OnboardingStorageCopy::defaultModelSizeBytes(), OnboardingStorageCopy::builtInModelSizeBytes);
    }

    void lowDiskWarnsWithWholeNumbers_data()
    {
        // The free figure is rounded down and the needed one to the nearest whole number. With a
        // model of a little over half a GB, a budget of 15 needs about 5.53 and reads 6.
        QTest::addColumn<double>("free");
        QTest::addColumn<double>("budget");
        QTest::addColumn<QString>("warning"); // empty: not low
        // Free space is passed as text because it can be a dash; the needed amount is always a
        // number.
        const auto text = [](const QString& free, int needed) {
            return u"Only %1 GB free on this computer — Mirvo needs about %2 GB free before it can download a "
                   "model. Free up space in the file manager (Empty Trash, move large files off this computer), "
                   "then return here before model download."_s.arg(free).arg(needed);
        };
        // The border lies between this row and the next: 5.6 covers the 5.53 needed and 5.5 does
        // not.
        QTest::newRow("5.6 free is enough for 15") << 5.6 << 15.0 << QString();
        QTest::newRow("5.5 free is not") << 5.5 << 15.0 << text(u"5"_s, 6);
        // A quarter of 40 is 10, and the model brings it to about 10.53, so 10 GB free falls
        // short. The next row lowers the budget to 15 and the same disk is enough.
        QTest::newRow("40 needs about 11") << 10.0 << 40.0 << text(u"10"_s, 11);
        QTest::newRow("down to 15 is enough") << 10.0 << 15.0 << QString();
        // A refused budget asks for a flat 5, so 5.2 is enough here although it would not be for a
        // budget of 15.
        QTest::newRow("beyond the policy asks 5") << 5.2 << 5000.0 << QString();
        QTest::newRow("negative free reads 0") << -3.0 << 15.0 << text(u"0"_s, 6);
        // Unknown free space counts as low. The user is warned instead of starting a download that
        // may not fit.
        QTest::newRow("free unknown") << nan << 15.0 << text(u"—"_s, 6);
    }
    void lowDiskWarnsWithWholeNumbers()
    {
        QFETCH(double, free);
        QFETCH(double, budget);
        QFETCH(QString, warning);
        // The rule and the text are separate functions. The text is compared only where the rule
        // says low, as it has no meaning otherwise.
        QCOMPARE(OnboardingStorageCopy::isLowDisk(free, budget), !warning.isEmpty());
        if (!warning.isEmpty())
            QCOMPARE(OnboardingStorageCopy::lowDiskWarning(free, budget), warning);
    }

    void storageFiguresRoundAndReadDashWhenUnknown_data()
    {
        // The same number reads differently in the two places: 5.5 is 6 GB on the slider but about
        // 5 GB free. Rounding down keeps the page from promising space that is not there.
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("slider");
        QTest::addColumn<QString>("free");
        QTest::newRow("whole") << 20.0 << u"20 GB"_s << u"About 20 GB free on this computer"_s;
        QTest::newRow("half away from zero, free rounds down") << 5.5 << u"6 GB"_s
                                                                << u"About 5 GB free on this computer"_s;
        QTest::newRow("5.99") << 5.99 << u"6 GB"_s << u"About 5 GB free on this computer"_s;
        // Both kinds of unreadable number give a dash, while the words around it stay the same.
        QTest::newRow("not a number") << nan << u"— GB"_s << u"About — GB free on this computer"_s;
        QTest::newRow("infinite") << inf << u"— GB"_s << u"About — GB free on this computer"_s;
    }
    void storageFiguresRoundAndReadDashWhenUnknown()
    {
        QFETCH(double, value);
        QFETCH(QString, slider);
        QFETCH(QString, free);
        QCOMPARE(OnboardingStorageCopy::sliderValue(value), slider);
        QCOMPARE(OnboardingStorageCopy::freeSpaceLine(value), free);
    }

    void storagePageFollowsTheModel()
    {
        // Below 5.53 GB free even the smallest budget cannot fetch the first model.
        PageModel p(5.5, std::nullopt, 40);
        // The facts object reads from the model it is given and passes its changes on, so the page
        // does not have to watch the model itself.
        SetupPageFacts facts;
        facts.setModelObject(p.model.get());
        QCOMPARE(p.model->diskBudgetGB(), 15.0); // clamped to what this disk offers
        QVERIFY(facts.isLowDisk());
        // The warning is worked out with the clamped 15 and not with the 40 that was asked for, so
        // it says about 6 GB and not 11.
        QCOMPARE(facts.lowDiskWarning(), OnboardingStorageCopy::lowDiskWarning(5.5, 15));
        // Created after the model is attached, so the signal of attaching is not counted and what
        // follows comes from the budget's change.
        QSignalSpy changed(&facts, &SetupPageFacts::changed);
        p.model->updateDiskBudget(5);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(facts.budgetText(), u"5 GB"_s);
        // The budget moved and the free space did not: 5.5 still reads as 5.
        QCOMPARE(facts.freeSpaceText(), u"About 5 GB free on this computer"_s);

        PageModel roomy(5.6, std::nullopt, 15);
        // The same facts object is pointed at a second model and has to answer from that one, with
        // nothing kept from the first.
        facts.setModelObject(roomy.model.get());
        QVERIFY(!facts.isLowDisk());
        // An empty text is what a page with enough room gets, so the two answers cannot contradict
        // each other.
        QCOMPARE(facts.lowDiskWarning(), QString());
    }

    // ---- Startup ---------------------------------------------------------------------------------

    void highChargeNeedsMainsAboveEighty_data()
    {
        // The column holds an optional, and the rows wrap their value in one, because QTest
        // requires the exact type that the column was declared with.
        QTest::addColumn<std::optional<BatteryCharge>>("battery");
        QTest::addColumn<bool>("high");
        // The limit itself does not count as high; the charge has to be above 80.
        QTest::newRow("80 on mains") << std::optional(BatteryCharge{80, true, true}) << false;
        // Being on mains is what matters, not charging: a battery kept at its limit is plugged in
        // without charging.
        QTest::newRow("80.5 on mains, not charging") << std::optional(BatteryCharge{80.5, true, false}) << true;
        // A computer running from its battery is not advised, however full it is.
        QTest::newRow("95 on battery") << std::optional(BatteryCharge{95, false, false}) << false;
        QTest::newRow("no battery") << std::optional<BatteryCharge>() << false;
    }
    // Asks the free function first and then the facts, so a failure shows whether the rule or the
    // way to the page is wrong.
    void highChargeNeedsMainsAboveEighty()
    {
        QFETCH(std::optional<BatteryCharge>, battery);
        QFETCH(bool, high);
        QCOMPARE(isHighCharge(battery), high);
        PageModel p(100, battery);
        SetupPageFacts facts;
        facts.setModelObject(p.model.get());
        QCOMPARE(facts.hasBattery(), battery.has_value());
        QCOMPARE(facts.isHighCharge(), high);
    }

    void batteryButtonStartsTheDesktopsPowerSettings()
    {
        // An empty folder as the search path hides the programs installed on the machine that runs
        // the test.
        QTemporaryDir bin;
        SetupPageFacts facts;
        facts.setBatterySettingsSearchPath(bin.path());
        QVERIFY(!facts.canOpenBatterySettings());
        // Opening without a program reports failure, so the page can tell that nothing was
        // started.
        QVERIFY(!facts.openBatterySettings());

        // An empty script under the name being looked for is enough, since it is found but not
        // run.
        QFile program(bin.filePath(u"gnome-control-center"_s));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n");
        // Closed before its permissions change, so the content has been written by then.
        program.close();
        // Without the right to execute, the file would not count as a program.
        QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        QList<BatterySettingsDestination> started;
        // The launcher is one function shared by the whole process. It is replaced by a recorder,
        // so no settings window opens during the test.
        auto& launcher = BatterySettingsDestination::launcher();
        const auto real = launcher;
        launcher = [&started](const BatterySettingsDestination& d) {
            started << d;
            return true;
        };
        // The search path has not been set again, so the answer is looked up anew and a program
        // that appears later is noticed.
        QVERIFY(facts.canOpenBatterySettings());
        QVERIFY(facts.openBatterySettings());
        // Put back before the test ends, because the recorder refers to the local list and must
        // not be called after it is gone.
        launcher = real;
        QCOMPARE(started.size(), 1);
        // The full path inside the search folder is started and not the bare name, which the
        // system could resolve to another program.
        QCOMPARE(started[0].program, program.fileName());
        QCOMPARE(started[0].arguments, QStringList{u"power"_s});
    }

    // Without a tray host no startup sentence promises a tray worker, and the taskbar switch shows the
    // entry that is listed anyway, and cannot be turned off.
    void startupFollowsTheTrayHost_data()
    {
        // The switch is on when the taskbar was chosen or when there is no tray host. The third
        // row shows the difference: not chosen, and still shown as on.
        QTest::addColumn<bool>("trayHost");
        QTest::addColumn<bool>("taskbarChosen");
        QTest::addColumn<bool>("switchOn");
        QTest::newRow("tray host, taskbar off") << true << false << false;
        QTest::newRow("tray host, taskbar on") << true << true << true;
        QTest::newRow("no tray host, taskbar off") << false << false << true;
    }
    void startupFollowsTheTrayHost()
    {
        QFETCH(bool, trayHost);
        QFETCH(bool, taskbarChosen);
        PageModel p;
        // Set on the model, as it is the user's choice. Whether a tray exists is a fact about the
        // desktop and goes to the facts object instead.
        p.model->setShowInDock(taskbarChosen);
        SetupPageFacts facts;
        facts.setModelObject(p.model.get());
        facts.setTrayAvailable(trayHost);
        QTEST(facts.taskbarSwitchOn(), "switchOn");
        // Read by its property name, the way the QML page reads it.
        QCOMPARE(facts.property("taskbarSwitchEnabled").toBool(), trayHost);
        // The lead belongs to the host's rules and not to the facts, so it is fetched separately
        // and checked together with them.
        const QString lead = OnboardingHostRules::pageHeading(OnboardingStep::permissions, trayHost).lead;
        for (const QString& text : {lead, facts.openAtLoginHint(), facts.surfacesIntro(), facts.taskbarRowHint()}) {
            // An empty sentence would pass every check for words that must not occur, so it is
            // ruled out first.
            QVERIFY2(!text.isEmpty(), "a startup sentence is missing");
            if (!trayHost)
                QVERIFY2(!text.contains(u"tray worker"_s) && !text.contains(u"at least one on"_s)
                             && !text.contains(u"Off by default"_s),
                         qPrintable(text));
        }
        // The pre-setup card's welcome names the tray only where one shows Mirvo.
        PreOnboardingCard card;
        // The card assumes a tray until it is told otherwise. Setting true changes nothing and
        // sends no signal; setting false sends one.
        QSignalSpy leadChanged(&card, &PreOnboardingCard::trayAvailableChanged);
        card.setTrayAvailable(trayHost);
        QCOMPARE(leadChanged.count(), trayHost ? 0 : 1);
        QCOMPARE(card.welcomeLead().contains(u"the tray app keeps running"_s), trayHost);
        // Without a tray the card has to say how Mirvo comes back, not merely leave the tray out.
        if (!trayHost)
            QVERIFY2(!card.welcomeLead().contains(u"tray"_s) && card.welcomeLead().contains(u"start Mirvo again"_s),
                     qPrintable(card.welcomeLead()));
        // Whether a taskbar lists the window is not known (a desktop may have none): no sentence of the
        // step's own says it does.
        if (!trayHost) {
            // The lead is left out of this loop; it covers the three sentences that come from the
            // facts object.
            for (const QString& text : {facts.openAtLoginHint(), facts.surfacesIntro(), facts.taskbarRowHint()})
                QVERIFY2(!text.contains(u"taskbar"_s), qPrintable(text));
        }
    }

    // In a local run the autostart entry would sit in a profile no login reads: Open at Login stays off,
    // cannot be turned on, and its hint says why instead of promising a start after a restart.
    void openAtLoginStaysOffInALocalRun()
    {
        // An entry is switched on before the local run begins. The switch reading off below is
        // then due to the local run and not to an entry that was missing anyway.
        QVERIFY(LoginItemManager::setEnabled(true).has_value());
        qputenv("MIRVO_LOCAL_RUN", "/tmp/profile");
        // Removes the variable on every way out, so later tests do not run as local.
        const auto restore = qScopeGuard([] { qunsetenv("MIRVO_LOCAL_RUN"); });
        // The real controller is needed, since a fake one would not look at the local run. The two
        // empty values just fill the places before it.
        PageModel p(100, std::nullopt, std::nullopt, std::make_shared<SystemLoginItemController>());
        SetupPageFacts facts;
        facts.setModelObject(p.model.get());
        QVERIFY(!p.model->openAtLoginAvailable());
        QVERIFY(!p.model->permissionOpenAtLogin());
        // Asking to turn it on has to leave it off, with the model refusing and not only the
        // page's switch being disabled.
        p.model->togglePermission();
        QVERIFY(!p.model->permissionOpenAtLogin());
        // Every sentence of the step agrees with the switch: the lead and the footer promise no start at
        // login, and the footer sends no one to Settings for it.
        p.model->jumpToStep(OnboardingStep::permissions);
        // The host supplies the headline, the lead and the footer hint of the current step, which
        // is why the model had to be on the startup step first.
        OnboardingHost host;
        host.setModelObject(p.model.get());
        // The local run overrides the tray's wording: the hint is the same with and without a
        // tray.
        for (bool tray : {true, false}) {
            facts.setTrayAvailable(tray);
            host.setTrayAvailable(tray);
            QCOMPARE(facts.openAtLoginHint(), loginItemUnavailableHint());
            for (const QString& text : {facts.openAtLoginHint(), host.pageHeadline(), host.pageLead(), host.hint()}) {
                // As above, an empty text would satisfy the checks that follow without saying
                // anything.
                QVERIFY2(!text.isEmpty(), "a startup sentence is missing");
                QVERIFY2(!text.contains(u"after restart"_s) && !text.contains(u"after your computer restarts"_s)
                             && !text.contains(u"Open at Login"_s),
                         qPrintable(text));
            }
        }
    }

    // ---- Done ------------------------------------------------------------------------------------

    void doneCopyFollowsWhereMirvoLives_data()
    {
        // Mirvo lives in the tray when the tray was chosen and a tray host exists. With both
        // places chosen the tray wins, and without a host neither choice is named.
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("taskbar");
        QTest::addColumn<bool>("trayHost");
        QTest::addColumn<bool>("livesInTray");
        QTest::addColumn<QString>("tourTitle");
        QTest::addColumn<QString>("names");
        // The expected titles are written out here and not taken from the copy, so a change of
        // wording has to be made on purpose.
        const QString inTray = u"Look up — Mirvo is in your tray"_s;
        const QString inTaskbar = u"Look down: Mirvo is in your taskbar"_s;
        const QString dashboard = u"Next: the Mirvo dashboard"_s;
        QTest::newRow("tray") << true << false << true << true << inTray << u"tray"_s;
        QTest::newRow("tray and taskbar") << true << true << true << true << inTray << u"tray"_s;
        QTest::newRow("taskbar only") << false << true << true << false << inTaskbar << u"taskbar"_s;
        // No tray host: the dashboard setup opens, and the applications menu that brings it back.
        QTest::newRow("tray chosen, no tray host") << true << false << false << false << dashboard
                                                   << u"applications menu"_s;
        QTest::newRow("taskbar, no tray host") << false << true << false << false << dashboard
                                               << u"applications menu"_s;
    }
    void doneCopyFollowsWhereMirvoLives()
    {
        QFETCH(bool, tray);
        QFETCH(bool, taskbar);
        QFETCH(bool, trayHost);
        QFETCH(bool, livesInTray);
        QFETCH(QString, names);
        PageModel p;
        // The taskbar goes first, so the taskbar-only row does not switch the tray off while the
        // taskbar is still off as well.
        p.model->setShowInDock(taskbar);
        p.model->setShowInMenuBar(tray);
        SetupPageFacts facts;
        facts.setModelObject(p.model.get());
        facts.setTrayAvailable(trayHost);
        QCOMPARE(facts.livesInTray(), livesInTray);
        // Built from the same two answers as the facts should use. The comparisons below then show
        // that the facts pass the right variant on to the page.
        const auto copy = DoneStepSurfaceCopy::make(livesInTray, trayHost);
        QTEST(facts.tourTitle(), "tourTitle");
        QCOMPARE(facts.tourBody(), copy.tourBody);
        QCOMPARE(facts.statusDotsBody(), copy.statusDotsBody);
        QCOMPARE(facts.earningsTourBody(), copy.earningsTourBody);
        QCOMPARE(facts.dashboardTourBody(), copy.dashboardTourBody);
        // The popover is named only where a tray icon opens it, and Overview is not said to hold the
        // pause controls: the popover and the Schedule & limits page do.
        QCOMPARE(copy.earningsTourBody.contains(u"popover"_s), livesInTray);
        QCOMPARE(copy.dashboardTourBody.contains(u"popover"_s), livesInTray);
        QVERIFY(copy.earningsTourBody.contains(u"Overview"_s));
        QVERIFY(!copy.dashboardTourBody.contains(u"and pause controls"_s));
        QVERIFY(copy.dashboardTourBody.contains(u"Schedule & limits"_s));
        // A replay says so instead of where Mirvo lives.
        QCOMPARE(facts.completionBody(),
                 u"Demo replay complete. No credentials were written — this is a preview\u00A0only."_s);
        // The footer has to name the place where Mirvo is found again: tray, taskbar or
        // applications menu.
        QVERIFY(copy.footerHint.contains(names));
        if (!trayHost)
            QVERIFY(copy.tourBody.contains(u"dashboard"_s) && copy.tourBody.contains(names));
        // Without a tray host no text points at a tray or taskbar icon that is not there.
        if (!trayHost) {
            // The fragment of the word after your catches your tray and your taskbar with a single
            // check.
            for (const QString& text : {copy.completionBody, copy.tourTitle, copy.tourBody, copy.footerHint})
                QVERIFY2(!text.contains(u"icon in"_s) && !text.contains(u"your t"_s), qPrintable(text));
        }
    }

    // The completion text never wraps its last word onto a line of its own.
    void completionBodyKeepsItsLastWordsTogether_data()
    {
        // The last ordinary space is replaced by one that does not break, so the last two words
        // move to the next line together.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("held");
        QTest::newRow("sentence") << u"open the dashboard any time from there."_s
                                  << u"open the dashboard any time from\u00A0there."_s;
        // A blank at the end is removed first. Otherwise it would be the last space, and the word
        // before it could still end up alone.
        QTest::newRow("trailing blank") << u"from there. "_s << u"from\u00A0there."_s;
        // Without a space there is nothing to join, and the text comes back as it was.
        QTest::newRow("one word") << u"Done."_s << u"Done."_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void completionBodyKeepsItsLastWordsTogether()
    {
        QFETCH(QString, text);
        QTEST(SetupPageFacts::withoutLoneLastWord(text), "held");
        // After the function by itself, the text that the page really shows is checked, so the
        // function must also be in use there.
        PageModel p;
        SetupPageFacts facts;
        facts.setModelObject(p.model.get());
        facts.setTrayAvailable(true);
        p.model->setShowInMenuBar(true);
        const QString body = facts.completionBody();
        // The last unbreakable space has to come after the last ordinary one, which means that no
        // break is possible before the last word.
        QVERIFY2(body.lastIndexOf(QChar(0x00A0)) > body.lastIndexOf(u' '), qPrintable(body));
    }

    void summaryCellsTruncateAndCount_data()
    {
        // RAM is cut to whole GB, so 12.9 reads 12 and 6.7 reads 6, and a limit is not shown
        // higher than it is. A week has 7 times 24, that is 168, hours.
        QTest::addColumn<bool>("pauseOnActivity");
        QTest::addColumn<double>("awayRam");
        QTest::addColumn<double>("inUseRam");
        QTest::addColumn<bool>("allHours");
        QTest::addColumn<QStringList>("values");
        // With pausing on activity the in-use cell says off, although an in-use ceiling of 8 is
        // set; the limits behind it do not matter then.
        QTest::newRow("away only, all hours") << true << 12.9 << 8.0 << true
                                              << QStringList{u"75% CPU · 12 GB RAM"_s, u"Off · away only"_s,
                                                             u"168 / 168 per week"_s};
        QTest::newRow("in use, no hours") << false << 4.0 << 6.7 << false
                                          << QStringList{u"75% CPU · 4 GB RAM"_s, u"30% CPU · 6 GB RAM"_s,
                                                         u"0 / 168 per week"_s};
        // The ceilings can be unknown one by one. A dash replaces the number, and the CPU share
        // beside it is still shown.
        QTest::newRow("unknown ceiling") << false << nan << inf << true
                                         << QStringList{u"75% CPU · — GB RAM"_s, u"30% CPU · — GB RAM"_s,
                                                        u"168 / 168 per week"_s};
    }
    void summaryCellsTruncateAndCount()
    {
        QFETCH(bool, pauseOnActivity);
        QFETCH(double, awayRam);
        QFETCH(double, inUseRam);
        QFETCH(bool, allHours);
        QFETCH(QStringList, values);
        OnboardingConfiguration c;
        c.pauseOnActivity = pauseOnActivity;
        // The two CPU shares differ, so a cell that took the wrong one would be noticed.
        c.idleCpuCapPercent = 75;
        c.activeCpuCapPercent = 30;
        c.awayRamCeilingGB = awayRam;
        c.inUseRamCeilingGB = inUseRam;
        c.schedule = allHours ? WeeklySchedule::allHours() : WeeklySchedule::clear();
        const auto cells = doneSummaryCells(c, u"quiet-amber-fox"_s);
        QCOMPARE(cells.size(), 4);
        // The extra parentheses are needed: without them the macro would take the comma inside the
        // braces as the start of another argument.
        QCOMPARE(cells[0], (DoneSummaryCell{u"Worker"_s, u"quiet-amber-fox"_s}));
        QCOMPARE(cells[1].label, u"Away limits"_s);
        QCOMPARE(cells[2].label, u"Using my computer"_s);
        QCOMPARE(cells[3].label, u"Active hours"_s);
        // Compared as one list, so a failing row names the cell that differs.
        QCOMPARE((QStringList{cells[1].value, cells[2].value, cells[3].value}), values);
    }

    void summaryShowsTheCurrentWorkerUntilSaved()
    {
        PageModel p;
        SetupPageFacts facts;
        facts.setModelObject(p.model.get());
        // Before anything is saved there is no summary, and the first cell takes the worker ID
        // from the model as it stands.
        QCOMPARE(cell(facts.summaryCells(), 0), p.model->workerID());
        p.model->jumpToStep(OnboardingStep::done); // a replay's save fills the summary
        QVERIFY(p.model->summary());
        // From here on the saved ID counts, which is the one the computer was registered under.
        QCOMPARE(cell(facts.summaryCells(), 0), p.model->summary()->workerID);
        const auto legend = facts.statusLegend();
        // The first and last entries fix the order along with the count, since the page lists them
        // as they come.
        QCOMPARE(legend.size(), 6);
        QCOMPARE(legend.first().toMap().value(u"title"_s), u"Earning"_s);
        QCOMPARE(legend.last().toMap().value(u"title"_s), u"Needs you"_s);
    }

    // ---- Pre-setup card --------------------------------------------------------------------------

    void getStartedOpensSetupElseThePage_data()
    {
        // A setup request wins over the page. Without one the page opens, and then only for an
        // https address.
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QUrl>("page");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QList<QUrl>>("opened");
        const QUrl https(u"https://mirvo.computer/download"_s);
        QTest::newRow("setup request installed") << true << https << 1 << QList<QUrl>{};
        QTest::newRow("none: the page") << false << https << 0 << QList<QUrl>{https};
        // A local file is the example of another scheme. The button does nothing then, instead of
        // handing the address to the desktop.
        QTest::newRow("none, not https: nothing") << false << QUrl(u"file:///etc/passwd"_s) << 0 << QList<QUrl>{};
    }
    void getStartedOpensSetupElseThePage()
    {
        QFETCH(bool, installed);
        QFETCH(QUrl, page);
        QFETCH(int, requests);
        QFETCH(QList<QUrl>, opened);
        // Declared before the model, which refers to parts of it.
        ModelSurroundings s;
        QList<QUrl> urls;
        auto options = s.options(DataMode::real);
        options.getStartedURL = page;
        // Records the address in place of opening a browser. It has to be set before the options
        // are moved into the model.
        options.openExternalURL = [&urls](const QUrl& url) { urls << url; };
        appstate::AppModel model(s.gate, s.sampler, std::move(options));
        int calls = 0;
        // Left unset in the other rows, as the absence of a handler is what leads to the page.
        if (installed)
            model.setRequestOnboarding([&calls] { ++calls; });
        PreOnboardingCard card;
        card.setAppModelObject(&model);
        card.getStarted();
        // Both are compared in every row, so doing the two things at once fails as well.
        QCOMPARE(calls, requests);
        QCOMPARE(urls, opened);
    }

    // Each page has a number of its own, in the rail's order, and the pre-setup card lists the rail's steps
    // with the same numbers.
    void stepsAreNumberedOnceEachAndTheCardListsTheRail()
    {
        PreOnboardingCard card;
        const QVariantList preview = card.previewSteps();
        // One row for a step, done included. This also keeps the loop below within the numbers
        // that have a step.
        QCOMPARE(preview.size(), int(OnboardingStep::done) + 1);
        QSet<QString> eyebrows;
        for (int raw = 0; raw < preview.size(); ++raw) {
            // Dereferenced directly, because the numbers run from 0 to done and each of them is a
            // step.
            const OnboardingStep step = *onboardingStep(raw);
            const QString eyebrow = OnboardingHostRules::pageHeading(step).eyebrow;
            // The first seven characters are the word and its two-digit number, such as Step 05.
            // Two pages with the same number would fall together in the set, and the count after
            // the loop would be too small.
            eyebrows.insert(eyebrow.left(7));
            const QVariantMap row = preview.at(int(step)).toMap();
            QCOMPARE(row.value(u"title"_s).toString(), OnboardingHostRules::railTitle(step));
            // Puts the heading together from the card's number and the rail's title, for example
            // 05 and Storage, so card, rail and page cannot drift apart.
            QCOMPARE(u"Step "_s + row.value(u"number"_s).toString() + u" \u00B7 "_s + OnboardingHostRules::railTitle(step),
                     eyebrow);
        }
        QCOMPARE(eyebrows.size(), preview.size());
        // Two numbers are written out, since the comparisons above would also hold if all three
        // sources shifted together.
        QCOMPARE(OnboardingHostRules::pageHeading(OnboardingStep::storage).eyebrow, u"Step 05 \u00B7 Storage"_s);
        QCOMPARE(OnboardingHostRules::pageHeading(OnboardingStep::permissions).eyebrow, u"Step 06 \u00B7 Startup"_s);
        // The lead spells the number of steps as a word, so that text has to be changed by hand
        // when a step is added.
        QVERIFY(card.welcomeLead().startsWith(u"Seven quick steps"_s));
    }

    // ---- Legal re-acceptance card ----------------------------------------------------------------

    // The owner paused before the new terms came: accepting them does not resume, and the card, the button
    // and the status say so; once the owner resumes, the words are the ordinary ones again.
    void acceptingWhileTheOwnerPausedSaysItStaysPaused()
    {
        // An enrolled model on a test coordinator. Its readiness is checked first, so a failed
        // start is not mistaken for a fault of the card.
        Live live;
        QVERIFY(live.ready);
        live.refresh();
        // The pause comes before the new terms, so it is the owner's own and not a result of the
        // missing acceptance.
        live.model->pauseIndefinitely();
        QVERIFY(live.model->pauseControl().isManuallyPaused());
        // Changing the versions at the coordinator has no effect on the model until the next
        // refresh brings them in.
        live.account.setLegalVersions(u"2026-05-01"_s, u"2026-05-01"_s);
        live.refresh();
        QVERIFY(live.model->legalModel().requiresAcceptance());
        LegalReacceptCard card;
        card.setAppModelObject(live.model.get());
        // Watched from here, though cleared again further down, where a signal is expected of the
        // resume alone.
        QSignalSpy changed(&card, &LegalReacceptCard::changed);
        QCOMPARE(card.acceptLabel(), u"Accept and stay paused"_s);
        QVERIFY2(card.message().endsWith(u"once you accept, it stays paused until you resume."_s), qPrintable(card.message()));
        // The status speaks from the model and not from the card, so the two texts have to agree
        // without sharing a source.
        QCOMPARE(live.model->statusSub(),
                 u"Review the updated Worker Agreement and Privacy Policy; Mirvo stays paused until you resume."_s);

        card.accept();
        // The request runs asynchronously on a clock that stands still, so the helper keeps moving
        // it. Both conditions are awaited, as the card may still be busy when the requirement has
        // already gone.
        advanceUntil([&] { return !live.model->legalModel().requiresAcceptance() && !card.isAccepting(); },
                     live.s.clock);
        // Brings the status up to date before it is read.
        live.model->refreshLocalState();
        // Accepting has lifted the requirement and left the pause in place, which is what the card
        // had announced.
        QCOMPARE(live.model->statusLabel(), u"Paused"_s);
        QCOMPARE(live.model->statusSub(), u"Work is stopped until you resume."_s);

        // Drops the signals from the acceptance, so the next check can be met by the resume only.
        changed.clear();
        // The model is paused at this point, so toggling resumes it.
        live.model->togglePause();
        QVERIFY(!changed.isEmpty());
        // The card goes on following the pause after the terms are accepted, and returns to its
        // ordinary words.
        QCOMPARE(card.acceptLabel(), u"Accept and resume"_s);
        QCOMPARE(card.message(), u"Mirvo needs your acceptance before this computer can resume paid work."_s);
    }

    void acceptanceFailsThenSucceeds()
    {
        using P = AccountProtocol;
        Live live;
        QVERIFY(live.ready);
        live.account.setLegalVersions(u"2026-05-01"_s, u"2026-05-01"_s);
        live.refresh();
        QVERIFY(live.model->legalModel().requiresAcceptance());
        LegalReacceptCard card;
        card.setAppModelObject(live.model.get());
        QCOMPARE(card.acceptLabel(), u"Accept and resume"_s);

        // Scripted ten deep, so that repeated tries within one attempt would meet the same
        // refusal.
        live.coordinator.script(P::legalAcceptancePath, Script::status(503), 10, "POST");
        card.accept();
        // True as soon as accept() returns, before the clock has moved, so the button is disabled
        // from the first moment.
        QVERIFY(card.isAccepting());
        QCOMPARE(card.acceptLabel(), u"Saving acceptance..."_s);
        card.accept(); // the button is disabled meanwhile: no second request
        advanceUntil([&] { return !card.isAccepting(); }, live.s.clock);
        QCOMPARE(card.errorMessage(), u"Mirvo could not record acceptance. Check your connection and try again."_s);
        // A failure must not count as acceptance: the terms are still required and the card stays.
        QVERIFY(live.model->legalModel().requiresAcceptance());

        // Removes the refusals that were not used up, which would otherwise answer the next
        // attempt as well.
        live.coordinator.clearScripts();
        // Counted after the failed attempt, so the comparison at the end covers the second attempt
        // alone.
        const int posts = live.coordinator.count(P::legalAcceptancePath, "POST");
        card.accept();
        QCOMPARE(card.errorMessage(), QString()); // cleared as the new attempt starts
        advanceUntil([&] { return !live.model->legalModel().requiresAcceptance() && !card.isAccepting(); },
                     live.s.clock);
        // Exactly one more request: the successful attempt is not sent twice.
        QCOMPARE(live.coordinator.count(P::legalAcceptancePath, "POST"), posts + 1);
        QCOMPARE(card.errorMessage(), QString());
    }

    // A refused credential cannot be cured by trying again, so the card gives another message than
    // for a failed connection and offers the way out through signing out.
    void refusedCredentialsAskForSignInAndSignOutLeadsToSetup()
    {
        using P = AccountProtocol;
        Live live;
        QVERIFY(live.ready);
        live.account.setLegalVersions(u"2026-05-01"_s, u"2026-05-01"_s);
        live.refresh();
        LegalReacceptCard card;
        card.setAppModelObject(live.model.get());
        // A second view on the same model. It shows that the card's actions reach the popover
        // through the model, as the two do not know each other.
        popover::PopoverPresenter popover(*live.model, {});
        QCOMPARE(popover.layout(), popover::PopoverPresenter::Layout::Reacceptance);

        // Scripted once, unlike the 503 in the test before.
        live.coordinator.script(P::legalAcceptancePath, Script::status(401), 1, "POST");
        card.accept();
        advanceUntil([&] { return !card.isAccepting(); }, live.s.clock);
        // The text depends on the kind of refusal: 401 asks for a new sign-in, where 503 speaks of
        // the connection.
        QCOMPARE(card.errorMessage(), u"Sign in again to reconnect this computer."_s);

        card.signOut();
        // Signing out also takes several steps on the clock, so the test waits for the phase that
        // follows it and not for a fixed time.
        advanceUntil([&] { return live.model->phase() == appstate::AppPhase::notEnrolled; }, live.s.clock);
        // The popover leaves the legal card for the pre-setup one without being told, because it
        // follows the model's phase.
        QCOMPARE(popover.layout(), popover::PopoverPresenter::Layout::PreSetup);
        // By the time the phase has changed, the saved configuration has to be gone as well, or
        // this computer would still look set up on disk.
        QVERIFY(!QFile::exists(QDir::homePath() + u"/.mirvo/config.yaml"_s));
    }
};

} // namespace

// The plain variant of the test main, as this file draws nothing. The moc file has to follow
// because the test class with its Q_OBJECT is declared in this source file.
MIRVO_TEST_MAIN(TestSetupPages)
#include "tst_setupsteps.moc"
