// Links, the diagnostics summary, the update-check status and the review mode: which pages open, the
// feedback query, the summary as golden text, the race of two transient statuses, the bounds of the
// cached entitlement, and review scenarios stopping and restarting the refresh loop against the test
// coordinator.

#include "AccountProtocol.h"
#include "AppStateTestSupport.h"
#include "TestCoordinator.h"
#include "TestMain.h"
#include "WorkerCredentials.h"
#include "account/LegalModel.h"
#include "appstate/ScreenshotScenario.h"
#include "sensing/PauseControlModel.h"

#include <QFileInfo>
#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// cacheEntitlement() writes the three values under these keys, so a test can plant a state without
// any fetch.
const QString accountKey = u"mirvo.uiReview.entitlement.accountId"_s;
const QString entitledKey = u"mirvo.uiReview.entitlement.entitled"_s;
const QString fetchedAtKey = u"mirvo.uiReview.entitlement.fetchedAt"_s;

// A model that records what it opens, with the review-mode inputs under the test's control.
struct Linked {
    // Declared before the model, so it is destroyed after it: the model is built on this member's
    // gate and sampler.
    test::ModelSurroundings s;
    QList<QUrl> opened;
    // Read through a callback whenever the model asks, as is the client below. Environment,
    // arguments and scaffolding are copied when open() runs, so those must be set before it.
    std::optional<QString> accountID = u"acct-1"_s;
    Environment environment;
    QStringList arguments;
    bool scaffolding = false;
    std::function<std::optional<account::CoordinatorAPI>()> client = test::fixedClient;
    std::unique_ptr<AppModel> model;

    // Builds the model from the members as they stand now. The callbacks hold this object's
    // address, so a Linked must stay where it is and not be copied or moved while its model lives.
    AppModel& open()
    {
        auto o = s.options();
        o.coordinatorAPIFactory = [this] { return client(); };
        o.openExternalURL = [this](const QUrl& url) { opened << url; };
        o.accountID = [this] { return accountID; };
        o.environment = environment;
        o.arguments = arguments;
        o.allowsDemoScaffolding = scaffolding;
        model = std::make_unique<AppModel>(s.gate, s.sampler, std::move(o));
        return *model;
    }
    void cacheEntitlement(const QString& account, bool entitled, double fetchedAt)
    {
        s.defaults->setString(accountKey, account);
        s.defaults->setBool(entitledKey, entitled);
        // In seconds since the epoch, the same unit as now(), so a test can write an age as now()
        // minus seconds.
        s.defaults->setDouble(fetchedAtKey, fetchedAt);
    }
    double now() const { return double(s.clock.now().toMSecsSinceEpoch()) / 1000.0; }
};

// The scenario's function counts its calls through the pointer, which must stay valid as long as
// the scenario can be applied. It also sets a label of its own, so a test can see whether live
// status has overwritten it.
ScreenshotScenario scenario(const QString& id, ScreenshotScenario::Surface surface, int* applied = nullptr)
{
    return ScreenshotScenario{id, surface, u"A state."_s, [applied](AppModel& m) {
                                  if (applied)
                                      ++*applied;
                                  m.setStatusLabel(u"Scenario"_s);
                              }};
}

class ReviewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void feedbackQuery_data()
    {
        QTest::addColumn<QString>("base");  // empty: no client at all
        QTest::addColumn<QString>("workerID");
        QTest::addColumn<QString>("opened");
        QTest::newRow("no worker id") << u"https://coord.example"_s << QString()
                                      << u"https://coord.example/feedback?source=mac-app"_s;
        QTest::newRow("worker id") << u"https://coord.example"_s << u"quiet-falcon-42"_s
                                   << u"https://coord.example/feedback?source=mac-app&worker_id=quiet-falcon-42"_s;
        // Each delimiter has to be escaped: a bare & would begin another query item, a # would cut
        // the query off and a + may be read as a space.
        QTest::newRow("delimiters in the id")
            << u"https://coord.example"_s << u"a b&c=d+e#f/g"_s
            << u"https://coord.example/feedback?source=mac-app&worker_id=a%20b%26c%3Dd%2Be%23f%2Fg"_s;
        // Scheme, host and port are kept; the base's path and query are dropped before the
        // feedback path is set.
        QTest::newRow("base path and query replaced") << u"https://coord.example:8443/api/v1/?x=1"_s << QString()
                                                      << u"https://coord.example:8443/feedback?source=mac-app"_s;
        QTest::newRow("no client: the default coordinator") << QString() << QString()
                                                            << u"https://default.example/feedback?source=mac-app"_s;
    }
    void feedbackQuery()
    {
        QFETCH(QString, base);
        QFETCH(QString, workerID);
        QFETCH(QString, opened);
        Linked l;
        // The fixture's default coordinator names no host; the row without a client reads this one.
        account::CoordinatorAPI::setDefaultProductionURL(QUrl(u"https://default.example"_s));
        l.s.machine.workerID = workerID;
        // The base is captured by value because the function is stored in the fixture and called
        // later by the model.
        l.client = [base]() -> std::optional<account::CoordinatorAPI> {
            if (base.isEmpty())
                return std::nullopt;
            return account::CoordinatorAPI(QUrl(base), u"t"_s, u"w"_s);
        };
        AppModel& m = l.open();
        m.openFeedback();
        // Not enrolled: the factory's client gives the base.
        m.setApi(std::nullopt);
        // The second call finds no client in the model and has to get one from the factory, yet it
        // must open the same page as the first.
        m.openFeedback();
        QCOMPARE(l.opened.size(), 2);
        // Fully encoded, because the default text form of a QUrl shows some escapes decoded, such
        // as %20 as a space, and would not match the table.
        QCOMPARE(l.opened.at(0).toString(QUrl::FullyEncoded), opened);
        QCOMPARE(l.opened.at(1), l.opened.at(0));
    }

    void pages()
    {
        Linked l;
        l.client = [] { return account::CoordinatorAPI(QUrl(u"https://coord.example:8443/base/path/"_s), u"t"_s, u"w"_s); };
        AppModel& m = l.open();
        // No legal status has been applied yet, so the two legal pages open at the built-in
        // addresses, while uninstall uses the coordinator's host and port without its base path.
        m.openUninstall();
        m.openWorkerAgreement();
        m.openPrivacyPolicy();

        account::WorkerLegalAcceptanceStatus status;
        status.workerAgreementURL = QUrl(u"https://legal.example/agreement"_s);
        status.privacyPolicyURL = QUrl(u"http://legal.example/privacy"_s);  // not https: the maker's page
        m.legalModel().applyStatus(status);
        m.openWorkerAgreement();
        m.openPrivacyPolicy();
        // A scheme that is neither https nor local http is refused, and the built-in page opens in
        // its place. Plain http passes for the loopback address below, though it was refused for a
        // named host above.
        status.workerAgreementURL = QUrl(u"javascript:alert(1)"_s);
        status.privacyPolicyURL = QUrl(u"http://127.0.0.1:8080/privacy"_s);  // a local coordinator
        m.legalModel().applyStatus(status);
        m.openWorkerAgreement();
        m.openPrivacyPolicy();

        QStringList texts;
        for (const QUrl& url : l.opened)
            texts << url.toString();
        // Seven links in the order they were opened: three before any legal status, then two for
        // each of the two statuses applied.
        QCOMPARE(texts, QStringList({u"https://coord.example:8443/uninstall"_s, u"https://mirvo.computer/worker-agreement"_s,
                                     u"https://mirvo.computer/privacy"_s, u"https://legal.example/agreement"_s,
                                     u"https://mirvo.computer/privacy"_s, u"https://mirvo.computer/worker-agreement"_s,
                                     u"http://127.0.0.1:8080/privacy"_s}));
    }

    void diagnosticsSummary_data()
    {
        QTest::addColumn<double>("ram");
        QTest::addColumn<bool>("prefsSet");
        QTest::addColumn<QString>("machineLine");
        QTest::addColumn<QString>("prefsLine");
        // Absent settings count as on for all three notification kinds.
        QTest::newRow("16 GB, flags absent") << 16.0 << false << u"Machine: ThinkPad X1 \u00B7 16 GB \u00B7 8 cores"_s
                                             << u"Notification prefs: payout=on offline=on daily=on"_s;
        // The memory figure is cut to whole gigabytes and not rounded, so 15.9 shows as 15.
        QTest::newRow("15.9 GB, flags set") << 15.9 << true << u"Machine: ThinkPad X1 \u00B7 15 GB \u00B7 8 cores"_s
                                            << u"Notification prefs: payout=on offline=off daily=off"_s;
    }
    void diagnosticsSummary()
    {
        QFETCH(double, ram);
        QFETCH(bool, prefsSet);
        QFETCH(QString, machineLine);
        QFETCH(QString, prefsLine);
        Linked l;
        l.s.machine.totalRAM_GB = ram;
        l.s.machine.modelDisplay = u"ThinkPad X1"_s;
        l.s.machine.appVersion = u"1.4.0"_s;
        l.s.machine.buildNumber = u"142"_s;
        if (prefsSet) {
            l.s.defaults->setString(u"notify.payout"_s, u"no"_s);  // not a truth value: on
            l.s.defaults->setBool(u"notify.offline"_s, false);
            l.s.defaults->setBool(u"notify.daily"_s, false);
        }
        AppModel& m = l.open();
        test::FedBridge fed(&l.s.gate, &l.s.clock);
        fed.set(test::FedBridge::running());
        m.attachWorkerBridge(&fed.bridge);
        m.refreshStatus(true);
        // The whole text is compared, so the order of the lines, the wording and the missing
        // newline at the end are all fixed by this check.
        QCOMPARE(m.diagnosticsSummary(), QStringList({u"Mirvo 1.4.0 (build 142)"_s, machineLine,
                                                      u"Worker ID: wk_local"_s, u"Status: Looking for work"_s,
                                                      u"Data mode: real"_s, u"Worker running: yes"_s, prefsLine})
                                             .join(u'\n'));
        m.attachWorkerBridge(nullptr);
        // With the bridge detached the line turns to no. The newlines on both sides make the match
        // cover the whole line.
        QVERIFY(m.diagnosticsSummary().contains(u"\nWorker running: no\n"_s));
    }

    void diagnosticBundle()
    {
        Linked l;
        AppModel& m = l.open();
        // Runs the coroutine to its end in a local event loop, so the result can be read as a
        // plain value.
        auto result = QCoro::waitFor(m.prepareDiagnosticBundle(DiagnosticBundleMode::tail));
        QVERIFY2(result, result ? "" : qPrintable(result.error().errorDescription()));
        QVERIFY(QFileInfo(result->zipPath).size() > 0);
        QCOMPARE(result->mode, DiagnosticBundleMode::tail);
        // The zip file stays on disk after the call, so the test removes it itself.
        QFile::remove(result->zipPath);
    }

    // Two transient statuses 1 s apart: the first never clears the second, which returns to idle 4 s
    // after it was set; a status the updater writes directly is never cleared by an old timer.
    void transientUpdateCheckRace()
    {
        Linked l;
        AppModel& m = l.open();
        m.setTransientUpdateCheckStatus(UpdateCheckStatus::checking(), 4s);
        l.s.clock.advance(1s);
        m.setTransientUpdateCheckStatus(UpdateCheckStatus::upToDate(), 4s);
        // The first status was set at 0 s and would end at 4 s, which is now. The second was set
        // at 1 s and ends at 5 s, so it must still stand here and at 4.999 s, and go with the last
        // millisecond.
        l.s.clock.advance(3s);  // the first one's end
        // Gives an expired timer the chance to act before the check; without it a wrong clearing
        // could go unnoticed.
        QCoreApplication::processEvents();
        QCOMPARE(m.updateCheckStatus(), UpdateCheckStatus::upToDate());
        l.s.clock.advance(999ms);
        QCoreApplication::processEvents();
        QCOMPARE(m.updateCheckStatus(), UpdateCheckStatus::upToDate());
        l.s.clock.advance(1ms);
        QTRY_COMPARE(m.updateCheckStatus(), UpdateCheckStatus::idle());
        QVERIFY(!m.hasPendingUpdateCheckStatusClear());

        m.setTransientUpdateCheckStatus(UpdateCheckStatus::error(u"No network"_s), 4s);
        // The direct write comes while the error's 4 s are still running. The clock then moves 5
        // s, past that end, and the written status must stay.
        m.setUpdateCheckStatus(UpdateCheckStatus::updateAvailable());
        l.s.clock.advance(5s);
        QCoreApplication::processEvents();
        QCOMPARE(m.updateCheckStatus(), UpdateCheckStatus::updateAvailable());
    }

    void entitlementCacheBounds_data()
    {
        QTest::addColumn<std::optional<QString>>("keyringAccount");
        QTest::addColumn<QString>("cachedAccount");
        QTest::addColumn<bool>("entitled");
        QTest::addColumn<double>("age");  // seconds before now; NaN: no fetch time stored
        QTest::addColumn<bool>("available");
        const std::optional<QString> acct(u"acct-1"_s);
        QTest::newRow("fresh") << acct << u"acct-1"_s << true << 60.0 << true;
        QTest::newRow("fetched now") << acct << u"acct-1"_s << true << 0.0 << true;
        // The cache holds for 24 hours, 86400 s, with the last second included; 86401 s is too
        // old.
        QTest::newRow("exactly a day") << acct << u"acct-1"_s << true << 86400.0 << true;
        QTest::newRow("a second older") << acct << u"acct-1"_s << true << 86401.0 << false;
        // A fetch time one second after now is refused, so the age must lie between 0 and 86400 s.
        QTest::newRow("in the future") << acct << u"acct-1"_s << true << -1.0 << false;
        QTest::newRow("not entitled") << acct << u"acct-1"_s << false << 60.0 << false;
        QTest::newRow("another account") << acct << u"acct-2"_s << true << 60.0 << false;
        QTest::newRow("no keyring account") << std::optional<QString>() << u"acct-1"_s << true << 60.0 << false;
        // The two empty ids equal each other, but an empty account still does not count as a
        // match.
        QTest::newRow("empty keyring account") << std::optional<QString>(u""_s) << u""_s << true << 60.0 << false;
        QTest::newRow("no fetch time") << acct << u"acct-1"_s << true << qQNaN() << false;
    }
    void entitlementCacheBounds()
    {
        QFETCH(std::optional<QString>, keyringAccount);
        QFETCH(QString, cachedAccount);
        QFETCH(bool, entitled);
        QFETCH(double, age);
        QFETCH(bool, available);
        Linked l;
        l.accountID = keyringAccount;
        AppModel& m = l.open();
        QVERIFY(!m.isUIReviewModeAvailable());
        l.cacheEntitlement(cachedAccount, entitled, l.now() - age);
        // The row without a fetch time carries NaN, which first gets stored through the
        // subtraction; removing the key makes it truly absent. NaN does not compare equal to
        // itself, hence qIsNaN().
        if (qIsNaN(age))
            l.s.defaults->remove(fetchedAtKey);
        QSignalSpy changed(&m, &AppModel::isUIReviewModeAvailableChanged);
        // Planting the cache changes nothing by itself; availability is worked out in this call.
        // The signal is expected once where the answer turns from false to true, and not at all
        // where it stays false.
        m.recomputeUIReviewModeAvailability();
        QCOMPARE(m.isUIReviewModeAvailable(), available);
        QCOMPARE(changed.size(), available ? 1 : 0);
    }

    // The developer-machine switch and the feature flag count only where the build admits demo aids;
    // design fixtures count everywhere.
    void otherSources_data()
    {
        QTest::addColumn<bool>("scaffolding");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("available");
        QTest::newRow("flag, demo aids") << true << u"1"_s << QString() << true;
        QTest::newRow("flag, release") << false << u"1"_s << QString() << false;
        QTest::newRow("developer machine, demo aids") << true << QString() << u"--developer-machine"_s << true;
        QTest::newRow("developer machine, release") << false << QString() << u"--developer-machine"_s << false;
        QTest::newRow("nothing, demo aids") << true << QString() << QString() << false;
    }
    void otherSources()
    {
        QFETCH(bool, scaffolding);
        QFETCH(QString, flag);
        QFETCH(QString, argument);
        QFETCH(bool, available);
        Linked l;
        l.scaffolding = scaffolding;
        if (!flag.isEmpty())
            l.environment.insert(u"FEATURE_FLAG_MAC_APP_UI_REVIEW_MODE"_s, flag);
        // The program's own name takes the first place, as on a real command line, and the switch
        // follows it.
        if (!argument.isEmpty())
            l.arguments = {u"mirvo"_s, argument};
        AppModel& m = l.open();
        m.recomputeUIReviewModeAvailability();
        QCOMPARE(m.isUIReviewModeAvailable(), available);
        // With the argument true, standing for running design fixtures, every row becomes
        // available, including those refused just above.
        m.recomputeUIReviewModeAvailability(true);
        QVERIFY(m.isUIReviewModeAvailable());
    }

    // An entitlement that lapses ends the scenario on show, unless design fixtures run.
    void losingAvailabilityClearsTheScenario()
    {
        Linked l;
        AppModel& m = l.open();
        l.cacheEntitlement(u"acct-1"_s, true, l.now());
        m.recomputeUIReviewModeAvailability();
        QVERIFY(m.isUIReviewModeAvailable());
        m.applyUIReviewScenario(scenario(u"popover-earning"_s, ScreenshotScenario::Surface::popover()), true);
        QVERIFY(m.screenshotMode());
        QVERIFY(!m.isPauseActionEnabled());

        // One second past the day the cache holds for, so the entitlement alone no longer counts.
        l.s.clock.advance(86401s);
        // The fixtures keep the mode available although the entitlement has lapsed, so the
        // scenario stays. The same call without them, below, ends it, leaves screenshot mode and
        // enables the pause action again.
        m.recomputeUIReviewModeAvailability(true);
        QCOMPARE(m.activeUIReviewScenarioID(), std::optional(u"popover-earning"_s));
        m.recomputeUIReviewModeAvailability();
        QVERIFY(!m.isUIReviewModeAvailable());
        QVERIFY(!m.activeUIReviewScenarioID());
        QVERIFY(!m.screenshotMode());
        QVERIFY(m.isPauseActionEnabled());
    }

    // Scenarios stop the refresh loop, so live data no longer overwrites them, and leaving one starts
    // it again; the coordinator sees no request in between.
    void scenariosStopAndRestartTheLoop()
    {
        test::TestCoordinator coordinator;
        QVERIFY(coordinator.isListening());
        auto& account = test::AccountProtocol::install(coordinator);
        // The id and secret must be the pair the client presents below, and the worker must also
        // be known to the account side.
        test::WorkerCredentials::of(coordinator).add(u"quiet-falcon-42"_s, u"secret-42"_s);
        account.addWorker(u"quiet-falcon-42"_s);
        const QUrl url = coordinator.baseUrl();
        // A pass asks for the legal acceptance once, so the number of these GETs serves as the
        // number of passes started.
        const auto legalGets = [&] { return coordinator.count(test::AccountProtocol::legalAcceptancePath, "GET"); };

        test::ModelSurroundings s;
        auto options = s.options(DataMode::real, true);
        options.coordinatorAPIFactory = [url] {
            return account::CoordinatorAPI(url, u"secret-42"_s, u"quiet-falcon-42"_s);
        };
        AppModel m(s.gate, s.sampler, std::move(options));
        QVERIFY(m.isRefreshLoopRunning());
        // Moves the test clock on until the first pass has asked, so the loop is known to have
        // worked before a scenario stops it.
        test::advanceUntil([&] { return legalGets() == 1; }, s.clock);

        int applied = 0;
        QList<QString> surfaces;
        m.setRequestDesignFixtureSurface([&](const ScreenshotScenario& sc) { surfaces << sc.id; });
        const ScreenshotScenario payouts =
            scenario(u"earnings-payout"_s, ScreenshotScenario::Surface::dashboard(DashPage::earnings), &applied);
        const quint64 sequence = m.requestedPageSequence();
        // Applied twice on purpose: the page requested is the same both times, but the sequence
        // number rises by one for each, so a repeated request can still be told from no request.
        m.applyUIReviewScenario(payouts, false);
        m.applyUIReviewScenario(payouts, false);
        QVERIFY(!m.isRefreshLoopRunning());
        QCOMPARE(applied, 2);
        QCOMPARE(m.requestedPageSequence(), sequence + 2);
        QCOMPARE(m.requestedPage(), std::optional(DashPage::earnings));
        QVERIFY(surfaces.isEmpty());  // no fixtures run

        // Minutes pass: no refresh, and the tick leaves the scenario's status alone.
        s.clock.advance(200s);
        QCoreApplication::processEvents();
        QCOMPARE(legalGets(), 1);
        QCOMPARE(m.statusLabel(), u"Scenario"_s);

        // The paused scenario shows the state model's own paused look, without pausing anything.
        m.applyUIReviewScenario(scenario(u"overview-paused"_s, ScreenshotScenario::Surface::dashboard(DashPage::overview),
                                         &applied),
                                false);
        // The count stays at 2, so this scenario's own function is not called. The paused look
        // comes from the model, while the pause control and the gate's reasons stay untouched.
        QCOMPARE(applied, 2);
        QCOMPARE(m.statusStage(), PopoverStage::pausedByUser);
        QCOMPARE(m.statusLabel(), u"Paused"_s);
        QVERIFY(!m.pauseControl().isManuallyPaused());
        QVERIFY(s.gate.pauseReasons().isEmpty());

        m.clearUIReviewScenario();
        QVERIFY(!m.activeUIReviewScenarioID());
        QVERIFY(m.isRefreshLoopRunning());
        // The second GET comes after the scenario is cleared, so the loop does real work again and
        // is not merely marked as running.
        test::advanceUntil([&] { return legalGets() == 2; }, s.clock);
        QVERIFY(m.statusLabel() != u"Paused"_s);

        // With design fixtures the surface is asked for, and clearing changes nothing.
        m.setDesignFixturesActive(true);
        m.applyUIReviewScenario(payouts, false);
        QCOMPARE(surfaces, QList<QString>{u"earnings-payout"_s});
        // While fixtures run, clearing is ignored: the scenario stays active and the loop stays
        // stopped, unlike the same call above.
        m.clearUIReviewScenario();
        QCOMPARE(m.activeUIReviewScenarioID(), std::optional(u"earnings-payout"_s));
        QVERIFY(!m.isRefreshLoopRunning());
    }
};

} // namespace

MIRVO_TEST_MAIN(ReviewTest)
#include "tst_review.moc"
