// The payouts panel against the test coordinator: loads, polls, the method on file and the prompt
// flag, refreshes that overlap a save, demo figures, the payment method card's save and the export.

#include "AccountProtocol.h"
#include "AppStateTestSupport.h"
#include "LocalRun.h"
#include "LocalRunTestOptions.h"
#include "TestCoordinator.h"
#include "TestMain.h"
#include "WorkerCredentials.h"
#include "account/PayoutTypes.h"
#include "presentation/EarningsModel.h"
#include "presentation/UpcomingFridays.h"
#include "ui/dashboard/OverviewPresenter.h"
#include "ui/dashboard/PayoutRules.h"
#include "ui/dashboard/PayoutsPage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QPromise>
#include <QSignalSpy>

using namespace mirvo;
using namespace mirvo::dashboard;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using account::ManualPayoutMethodType;

namespace MIRVO_TEST_UNIT {

using P = AccountProtocol;

// The flag's name in the defaults, taken from the page itself so that test and page cannot drift
// apart. Cases set it to true first, so that clearing it can be seen.
const QString promptKey = QString(PayoutsPage::promptKey);

// Worker "wk-1" on the test coordinator, a state model whose client factory points there (while
// `hasClient`), and one panel over it.
struct Panel {
    // Member order matters: the coordinator stands before the protocol installed on it, and the
    // model before the page that refers to it. The lambdas in the constructor capture `this`, so a
    // Panel must stay where it was built.
    TestEnvironment env;
    TestCoordinator coordinator;
    P& account = P::install(coordinator);
    ModelSurroundings s;
    // Read each time the factory is called, not once at construction, so a case can take the
    // client away from a finished panel.
    bool hasClient = true;
    std::unique_ptr<appstate::AppModel> model;
    std::unique_ptr<PayoutsPage> page;
    QString savePath;
    QList<QString> proposedNames;

    explicit Panel(DataMode mode = DataMode::real)
    {
        // The worker is registered twice, once with the credentials and once with the account
        // protocol. Id and secret must match those the factory gives its client below.
        WorkerCredentials::of(coordinator).add(u"wk-1"_s, u"secret-1"_s);
        account.addWorker(u"wk-1"_s);
        auto options = s.options(mode);
        const QUrl base = coordinator.baseUrl();
        options.coordinatorAPIFactory = [this, base]() -> std::optional<account::CoordinatorAPI> {
            if (!hasClient)
                return std::nullopt;
            account::CoordinatorAPI::Options o;
            // The client runs on the same test clock as the model, so a case moves time for both
            // with one call.
            o.clock = &s.clock;
            return account::CoordinatorAPI(base, u"secret-1"_s, u"wk-1"_s, o);
        };
        model = std::make_unique<appstate::AppModel>(s.gate, s.sampler, std::move(options));
        DashboardServices services;
        services.saveLocation = [this](const QString& name, const QString&) {
            proposedNames.append(name);
            // The future is already finished, so an export does not wait here. `savePath` is read
            // when the dialog is asked, so a case may set it after construction.
            return QtFuture::makeReadyValueFuture(savePath);
        };
        page = std::make_unique<PayoutsPage>(*model, services, ManualPayoutMethodType::paypal);
    }
    void setMethod(const QString& method, const QString& recipient)
    {
        // Writes the coordinator's record only; the page learns of it at its next refresh.
        account.worker(u"wk-1"_s)->payoutMethod = QJsonObject{
            {u"id"_s, u"pm-1"_s}, {u"worker_id"_s, u"wk-1"_s}, {u"method"_s, method}, {u"recipient"_s, recipient}};
    }
    void refresh(bool busy = false) { drive(page->refreshData(busy), s.clock); }
    void save() { drive(page->saveMethod(), s.clock); }
    // The page reads the method once in each refresh that reaches the coordinator, so the cases
    // below use this number to count refreshes.
    int methodReads() const { return coordinator.count(QString::fromLatin1(P::payoutMethodPath), "GET"); }
    // Converted to int because QCOMPARE wants both sides of one type, and the cases compare with a
    // plain 0.
    int anyRequests() const { return int(coordinator.requests().size()); }
};

// A result of the local run's ledger file, accepted at `at` (local time) and worth `micros`.
QJsonObject ledgerEntry(const QString& job, const QDateTime& at, qint64 micros)
{
    // Rows give local times, since paydays are set in local time, but the ledger gets UTC. Claim
    // and acceptance share one moment, and each job has a single shard, so each entry stands for
    // one complete job.
    const QString when = at.toUTC().toString(Qt::ISODateWithMs);
    return {{u"job_id"_s, job}, {u"shard_id"_s, QString(job + u"-0"_s)}, {u"job_shards"_s, 1}, {u"claimed_at"_s, when},
            {u"accepted_at"_s, when}, {u"audio_seconds"_s, 60.0}, {u"micro_usd"_s, micros},
            {u"backend"_s, u"whisper-cpp"_s}, {u"model"_s, u"whisper-large-v3-turbo-q4"_s},
            {u"display_name"_s, u"Whisper large-v3-turbo"_s}};
}

// Except for the ledger case, which builds its own surroundings, the cases make a new Panel each,
// so no balance, flag or scripted answer passes from one to the next.
class PayoutsPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The overview's card and the payouts panel, each reading its own answer of the local run's ledger at
    // one moment with paid, released and held money (holds of two minutes, paid Fridays at 09:00): both
    // name the same coming Friday and place each amount on the Friday that pays it, once. The panel's
    // schedule lists releases of held money only, each with what is available after it.
    void bothCardsTellTheLedgersStory_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<double>("held");
        QTest::addColumn<QString>("friday");  // the coming one
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("payouts");     // made so far
        QTest::addColumn<double>("earned");   // paid, plus what the two Fridays pay
        // Only the day varies: 11, 18 and 25 December 2026 are Fridays, and the 16th is the
        // Wednesday between.
        const auto local = [](int day, QTime time) { return QDateTime(QDate(2026, 12, day), time); };
        // Friday 18 December, a minute before the payout: today pays what was released and what is held
        // but released before 09:00; next Friday only what is released after it.
        QTest::newRow("Friday before the payout hour")
            << local(18, QTime(8, 59))
            << QJsonArray{ledgerEntry(u"paid"_s, local(11, QTime(8, 0)), 1'000'000),         // paid last Friday
                          ledgerEntry(u"released"_s, local(16, QTime(12, 0)), 2'000'000),    // released, paid today
                          ledgerEntry(u"held-today"_s, local(18, QTime(8, 57, 30)), 500'000), // released before 09:00
                          ledgerEntry(u"held-later"_s, local(18, QTime(8, 58, 30)), 250'000)} // after it: next week
            << 0.75 << u"Friday Dec 18"_s << u"2.50"_s << u"0.25"_s << 1 << 3.75;
        // Half an hour after it: today's payout is made, so the coming Friday is next week's, which pays
        // what was released since and what is still held.
        QTest::newRow("Friday after the payout hour")
            << local(18, QTime(9, 30))
            << QJsonArray{ledgerEntry(u"paid"_s, local(11, QTime(8, 0)), 1'000'000),         // paid last Friday
                          ledgerEntry(u"paid-today"_s, local(16, QTime(12, 0)), 2'000'000),  // paid at 09:00
                          ledgerEntry(u"released"_s, local(18, QTime(9, 0)), 750'000),       // released at 09:02
                          ledgerEntry(u"held"_s, local(18, QTime(9, 29)), 500'000)}          // released at 09:31
            << 0.5 << u"Friday Dec 25"_s << u"1.25"_s << u"0.00"_s << 2 << 4.25;
    }
    void bothCardsTellTheLedgersStory()
    {
        QFETCH(QDateTime, now);
        QFETCH(QJsonArray, entries);
        QFETCH(double, held);
        QFETCH(QString, friday);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, payouts);
        QFETCH(double, earned);
        TestEnvironment env;
        QTemporaryDir dir;
        const QString ledgerFile = dir.filePath(u"ledger.json"_s);
        QFile file(ledgerFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{u"version"_s, 1}, {u"jobs_issued"_s, entries.size()}, {u"entries"_s, entries}})
                       .toJson());
        // Closing writes out what is still buffered. The run reads the file during install, so it
        // has to be complete by then.
        file.close();

        ModelSurroundings s;
        // The row's moment is set before anything reads the clock. What is paid, released or held
        // depends on the time, so the run, its worker, the client and the model must all share
        // this one.
        s.clock.setNow(now);
        TestCoordinator coordinator;
        LocalRun::Options options = localRunTestOptions();
        options.clock = &s.clock;
        options.worker.clock = &s.clock;
        options.ledgerFile = ledgerFile;
        // Only the ledger matters here: any speech serves as the run's work.
        if (options.sampleSpeech.isEmpty())
            options.sampleSpeech = options.speechClip;
        auto run = LocalRun::install(coordinator, options);
        // The condition in the message keeps error() from being asked of a run that succeeded.
        QVERIFY2(run.has_value(), run ? "" : qPrintable(run.error()));
        // Checks that every entry was taken in. A ledger read only in part would otherwise show up
        // below as puzzling amounts.
        QCOMPARE((*run)->ledger().entries().size(), entries.size());

        auto appOptions = s.options();
        const QUrl base = coordinator.baseUrl();
        // The client takes its clock from `s` by reference, so `s` has to outlive the model, as
        // its earlier declaration ensures.
        appOptions.coordinatorAPIFactory = [&s, base] {
            account::CoordinatorAPI::Options o;
            o.clock = &s.clock;
            return std::optional(account::CoordinatorAPI(base, u"test-worker-token"_s, u"test-worker"_s, o));
        };
        appstate::AppModel model(s.gate, s.sampler, std::move(appOptions));
        drive(model.refreshFromAPI(), s.clock);
        // The schedule decides which texts the cards carry. Without it the panel falls back to
        // available and pending balances, and the captions below could not match.
        QVERIFY(model.upcomingDisbursements().has_value());
        // What the ledger holds back: the results younger than the hold.
        QCOMPARE(model.earningsModel().heldBalance(), std::optional(held));

        DashboardContext context(model, DashboardServices{});
        OverviewPresenter overview;
        overview.setContext(&context);
        // A copy of the card's values, taken before the panel's own refresh, so that refresh
        // cannot change what is compared.
        const QVariantList card = overview.paymentColumns();
        QCOMPARE(card.size(), 2);
        PayoutsPage panel(model, DashboardServices{}, ManualPayoutMethodType::paypal);
        drive(panel.refreshData(false), s.clock);

        QCOMPARE(card.at(0).toMap().value(u"label"_s).toString(), friday);
        QCOMPARE(panel.firstFridayLabel(), friday);
        QCOMPARE(card.at(1).toMap().value(u"label"_s).toString(), panel.secondFridayLabel());
        // The card's amount carries the dollar sign and the panel's does not, so the sign is added
        // to one side only.
        QCOMPARE(card.at(0).toMap().value(u"amount"_s).toString(), u'$' + first);
        QCOMPARE(panel.firstAmount(), first);
        QCOMPARE(card.at(0).toMap().value(u"caption"_s).toString(), u"Payable by this date"_s);
        QCOMPARE(panel.firstCaption(), u"Payable by this date"_s);
        QCOMPARE(card.at(1).toMap().value(u"amount"_s).toString(), u'$' + second);
        QCOMPARE(panel.secondAmount(), second);
        QCOMPARE(card.at(1).toMap().value(u"caption"_s).toString(), u"Estimated payment"_s);
        QCOMPARE(panel.secondCaption(), u"Estimated payment"_s);
        // With what was paid, the two Fridays account for every cent earned.
        const QList<account::PayoutDisbursement>& history = model.earningsModel().payoutHistory();
        QCOMPARE(history.size(), payouts);
        double paid = 0;
        for (const account::PayoutDisbursement& payout : history)
            paid += payout.amountUSD.value_or(0);
        // For the first row 1.00 + 2.50 + 0.25 = 3.75. An amount put on both Fridays, or on a
        // Friday as well as in the history, would make the sum too large; a forgotten one would
        // make it too small.
        QCOMPARE(paid + panel.firstAmount().toDouble() + panel.secondAmount().toDouble(), earned);
    }

    void loadsBalancesAndTheMethodOnFile()
    {
        Panel p;
        // Balances are set in cents, so 1437 and 268 are expected as 14.37 and 2.68.
        p.account.setPayoutBalances(1437, 268, 1000, 7);
        p.setMethod(u"venmo"_s, u"@payee-1"_s);
        p.s.defaults->setBool(promptKey, true);
        QVERIFY(!p.page->initialLoadComplete());
        p.refresh(true);
        QVERIFY(p.page->initialLoadComplete());
        QVERIFY(!p.page->isLoading());
        // No release schedule in the answer: the available balance, then what waits in pending requests.
        QCOMPARE(p.page->firstAmount(), u"14.37"_s);
        QCOMPARE(p.page->firstCaption(), u"Available balance"_s);
        QCOMPARE(p.page->secondAmount(), u"2.68"_s);
        QCOMPARE(p.page->secondCaption(), u"Pending balance"_s);
        QVERIFY(p.page->methodOnFile());
        QCOMPARE(p.page->selectedMethod(), ManualPayoutMethodType::venmo);
        QCOMPARE(p.page->recipient(), u"@payee-1"_s);
        QCOMPARE(p.page->refreshNotice(), QString());
        QCOMPARE(p.page->lastSuccessfulRefreshAt(), p.model->currentDate());
        // Finding a method on file is enough to clear the flag; no save is needed.
        QVERIFY(!p.s.defaults->boolValue(promptKey));
        QCOMPARE(p.page->saveButtonText(), u"Update method"_s);
    }

    // The first load counts as complete although nothing was sent. Otherwise a panel without a
    // client would never leave its loading state.
    void noClient()
    {
        Panel p;
        p.hasClient = false;
        p.refresh(true);
        QVERIFY(p.page->initialLoadComplete());
        QVERIFY(!p.page->isLoading());
        QCOMPARE(p.page->refreshNotice(), QString(PayoutsPage::unavailableNotice));
        QCOMPARE(p.anyRequests(), 0);
    }

    // A failed read of the method leaves it and the flag as they were; the balances still show.
    void methodReadFailing()
    {
        Panel p;
        p.account.setPayoutBalances(500, 0, 1000, 7);
        p.s.defaults->setBool(promptKey, true);
        // The failure is scripted for one GET only, so the second refresh below gets the
        // coordinator's ordinary answer.
        p.coordinator.script(QString::fromLatin1(P::payoutMethodPath), Script::status(404), 1, "GET");
        p.refresh();
        QCOMPARE(p.page->refreshNotice(), QString(PayoutsPage::syncingNotice));
        QCOMPARE(p.page->firstAmount(), u"5.00"_s);
        QCOMPARE(p.page->secondAmount(), u"0.00"_s);
        QVERIFY(p.s.defaults->boolValue(promptKey));
        // No method on file (JSON null) leaves the flag too.
        p.refresh();
        // The null answer is a successful read, so the notice goes away. The flag still stays,
        // because only a method found on file clears it.
        QVERIFY(!p.page->methodOnFile());
        QVERIFY(p.s.defaults->boolValue(promptKey));
        QCOMPARE(p.page->refreshNotice(), QString());
    }

    void balanceReadFailingFirstAndAfterASuccess()
    {
        Panel p;
        const QString balances = QString::fromLatin1(P::payoutRequestsPath);
        p.coordinator.script(balances, Script::status(404), 1, "GET");
        p.refresh(true);
        // The first refresh still ends the skeleton, at zero, without a stale footer.
        QVERIFY(p.page->initialLoadComplete());
        QCOMPARE(p.page->firstAmount(), u"0.00"_s);
        QCOMPARE(p.page->refreshNotice(), QString(PayoutsPage::syncingNotice));
        QVERIFY(!p.page->showsStaleFooter());

        p.account.setPayoutBalances(1437, 268, 1000, 7);
        p.refresh();
        // Taken before the clock moves on, so that a failed refresh which wrongly recorded its own
        // time would be five minutes off and be noticed.
        const QDateTime success = p.model->currentDate();
        p.s.clock.advance(std::chrono::minutes(5));
        p.coordinator.script(balances, Script::status(404), 1, "GET");
        p.refresh();
        // A failed read keeps the last good balance instead of falling back to zero, and the
        // footer marks it as old. The next good refresh removes the footer.
        QCOMPARE(p.page->firstAmount(), u"14.37"_s);
        QVERIFY(p.page->showsStaleFooter());
        QCOMPARE(p.page->lastSuccessfulRefreshAt(), success);
        p.refresh();
        QVERIFY(!p.page->showsStaleFooter());
    }

    void zeroBalancesNeverShowTheStaleFooter()
    {
        Panel p;
        // Here a good refresh comes first, as in the case above, but with zero balances. The
        // failure after it brings the notice alone, so an earlier success is not enough for the
        // footer.
        p.account.setPayoutBalances(0, 0, 1000, 7);
        p.refresh();
        p.coordinator.script(QString::fromLatin1(P::payoutRequestsPath), Script::status(404), 1, "GET");
        p.refresh();
        QVERIFY(!p.page->showsStaleFooter());
        QCOMPARE(p.page->refreshNotice(), QString(PayoutsPage::syncingNotice));
    }

    // The picker follows the method on file; a typed recipient stays.
    void typedTextKeptWhileThePickerFollows()
    {
        Panel p;
        p.setMethod(u"venmo"_s, u"@payee-1"_s);
        p.page->editRecipient(u"typed@example.com"_s);
        p.refresh();
        QCOMPARE(p.page->selectedMethod(), ManualPayoutMethodType::venmo);
        QCOMPARE(p.page->recipient(), u"typed@example.com"_s);
        // A field of blanks counts as empty, so the next refresh may fill it with the recipient on
        // file.
        p.page->editRecipient(u"  "_s);
        p.refresh();
        QCOMPARE(p.page->recipient(), u"@payee-1"_s);
    }

    void firstPollAfterSixtySeconds()
    {
        Panel p;
        p.page->appear();
        QTRY_VERIFY(p.page->initialLoadComplete());
        QCOMPARE(p.methodReads(), 1);
        QVERIFY(p.page->isPolling());
        // One second short of the interval. The events are processed before counting so that a
        // poll started too early would have its chance to show.
        p.s.clock.advance(std::chrono::seconds(59));
        QCoreApplication::processEvents();
        QCOMPARE(p.methodReads(), 1);
        p.s.clock.advance(std::chrono::seconds(1));
        QTRY_COMPARE(p.methodReads(), 2);
        // The next sleep shows that the loop has gone round again. Only after that does the fall
        // to 0 below prove that leaving ended it.
        QTRY_COMPARE(p.s.clock.pendingSleeps(), 1);
        // A quiet refresh: no busy row.
        QVERIFY(!p.page->showsRefreshingRow());

        // Leaving ends the poll without another refresh.
        p.page->disappear();
        QTRY_COMPARE(p.s.clock.pendingSleeps(), 0);
        // Five minutes would be enough for several polls, so an unchanged count means that none is
        // left running.
        p.s.clock.advance(std::chrono::minutes(5));
        QCoreApplication::processEvents();
        QCOMPARE(p.methodReads(), 2);
    }

    void anotherWorkerReloadsWithTheBusyRow()
    {
        Panel p;
        p.page->appear();
        QTRY_VERIFY(p.page->initialLoadComplete());
        // The first poll must be asleep before the worker changes, so that the change meets a
        // running loop. The client still names wk-1, so wk-2 needs no account on the coordinator.
        QTRY_COMPARE(p.s.clock.pendingSleeps(), 1);
        MachineInfo machine = p.model->machine();
        machine.workerID = u"wk-2"_s;
        p.model->setMachine(machine);
        // Checked without letting events run: the busy row appears within setMachine itself,
        // unlike in a quiet poll.
        QVERIFY(p.page->showsRefreshingRow());
        QTRY_VERIFY(!p.page->isLoading());
        QCOMPARE(p.methodReads(), 2);
        // The poll started again: 60 s from now, not from the first start.
        QTRY_COMPARE(p.s.clock.pendingSleeps(), 1);
        p.s.clock.advance(std::chrono::seconds(60));
        QTRY_COMPARE(p.methodReads(), 3);
        // The same worker again changes nothing.
        p.model->setMachine(p.model->machine());
        QVERIFY(!p.page->isLoading());
    }

    // A refresh that read "no method" before a save, but lands after it, must not undo the save.
    void aPollOverlappingASaveCannotUndoIt()
    {
        Panel p;
        p.s.defaults->setBool(promptKey, true);
        // The late "null" is scripted for one GET only. The refresh that belongs to the save
        // therefore gets the true answer, and the old one arrives after it.
        p.coordinator.script(QString::fromLatin1(P::payoutMethodPath),
                             Script::respond(Response::bytes("null", "application/json")).after(std::chrono::milliseconds(800)),
                             1, "GET");
        bool pollDone = false;
        // The lambda captures nothing and takes references as parameters. It is a temporary, gone
        // after the call, so captures would dangle once the coroutine resumes; the parameters live
        // in the coroutine's frame and refer to locals of the case.
        [](Panel& panel, bool& done) -> QCoro::Task<> {
            co_await panel.page->refreshData(false);
            done = true;
        }(p, pollDone);
        // Waits until the poll's read has reached the coordinator. If the save started sooner, its
        // own refresh could receive the scripted null.
        QTRY_COMPARE(p.coordinator.count(QString::fromLatin1(P::payoutMethodPath), "GET"), 1);
        p.page->editRecipient(u"payee@example.com"_s);
        p.save();
        QVERIFY(p.page->methodOnFile());
        QTRY_VERIFY(pollDone);
        // Checked again now that the old answer has landed: the method found after the save must
        // still be there, and the flag still cleared.
        QVERIFY(p.page->methodOnFile());
        QVERIFY(!p.s.defaults->boolValue(promptKey));
        QCOMPARE(p.page->refreshNotice(), QString());
    }

    void demoVariantsSendNothing_data()
    {
        QTest::addColumn<bool>("screenshot");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("available");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("onFile");
        // The default shows the demo balances the rest of the dashboard shows.
        QTest::newRow("default") << false << QString() << u"43.12"_s << u"24.17"_s << true;
        QTest::newRow("variant ignored outside screenshots") << false << u"no-method"_s << u"43.12"_s << u"24.17"_s
                                                              << true;
        // The only row whose balances differ from those set on the model: this variant shows zeros
        // and leaves the recipient empty.
        QTest::newRow("no-method") << true << u"no-method"_s << u"0.00"_s << u"0.00"_s << false;
        // A request in the history changes no balance: they stay the ledger's.
        QTest::newRow("pending") << true << u"pending"_s << u"43.12"_s << u"24.17"_s << true;
        QTest::newRow("approved") << true << u"approved"_s << u"43.12"_s << u"24.17"_s << true;
        QTest::newRow("sent is the default") << true << u"sent"_s << u"43.12"_s << u"24.17"_s << true;
    }
    void demoVariantsSendNothing()
    {
        QFETCH(bool, screenshot);
        QFETCH(QString, variant);
        Panel p(DataMode::dummy);
        p.model->setScreenshotMode(screenshot);
        p.model->earningsModel().setAvailableBalance(43.12);
        p.model->earningsModel().setHeldBalance(24.17);
        if (!variant.isEmpty())
            p.s.defaults->setString(u"qel.screenshot.payouts.variant"_s, variant);
        // Mode, balances and variant are all set beforehand, because appear() fills a demo page at
        // once: the load is complete on the next line without any waiting.
        p.page->appear();
        QVERIFY(p.page->initialLoadComplete());
        QVERIFY(!p.page->isPolling());
        QTEST(p.page->firstAmount(), "available");
        QTEST(p.page->secondAmount(), "second");
        QTEST(p.page->methodOnFile(), "onFile");
        QCOMPARE(p.page->recipient().isEmpty(), !p.page->methodOnFile());
        p.page->editRecipient(u"payee@example.com"_s);
        // A demo save reports success like a real one but stays local. Three minutes would cover
        // several polls, so the final count of 0 speaks for load, save and polling alike.
        p.save();
        QVERIFY(p.page->bannerSuccessText().startsWith(u"Payment method saved: PayPal to payee@example.com."_s));
        p.s.clock.advance(std::chrono::minutes(3));
        QCoreApplication::processEvents();
        QCOMPARE(p.anyRequests(), 0);
    }

    void saveSendsTheTrimmedRecipient()
    {
        Panel p;
        p.s.defaults->setBool(promptKey, true);
        p.page->pickMethod(u"venmo"_s);
        p.page->editRecipient(u"  @payee-1 \n"_s);
        QVERIFY(p.page->canSave());
        QSignalSpy changes(p.page.get(), &PayoutsPage::changed);
        bool flagClearedBeforeRefresh = false;
        bool submittingDuringRefresh = false;
        // Looks at the page when the read following the save arrives. The end state could not show
        // the order: the flag is cleared first, then the refresh runs, and only afterwards does
        // submitting end.
        QObject::connect(&p.coordinator, &TestCoordinator::requestReceived, p.page.get(), [&](const RecordedRequest& r) {
            if (r.method == "GET" && r.path == QString::fromLatin1(P::payoutMethodPath)) {
                flagClearedBeforeRefresh = !p.s.defaults->boolValue(promptKey);
                submittingDuringRefresh = p.page->isSubmitting();
            }
        });
        p.save();
        const auto posts = p.coordinator.requests(QString::fromLatin1(P::payoutMethodPath), "POST");
        QCOMPARE(posts.size(), std::size_t(1));
        QCOMPARE(posts[0].jsonObject(), (QJsonObject{{u"method"_s, u"venmo"_s}, {u"recipient"_s, u"@payee-1"_s}}));
        QVERIFY(flagClearedBeforeRefresh);
        QVERIFY(submittingDuringRefresh);
        QVERIFY(!p.page->isSubmitting());
        QVERIFY(p.page->methodOnFile());
        QCOMPARE(p.page->bannerSuccessText(), u"Payment method saved: Venmo to @payee-1. Friday payouts go here."_s);
        // Only what is sent and what the banner names is trimmed; the field keeps the blanks as
        // typed, even after the refresh.
        QCOMPARE(p.page->recipient(), u"  @payee-1 \n"_s);
        QCOMPARE(p.page->saveButtonText(), u"Update method"_s);
    }

    void saveFailures_data()
    {
        // Status 0 stands for a dropped connection, where no answer and so no HTTP status exists;
        // it gets a text of its own.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("banner");
        QTest::newRow("409 without detail") << 409 << QByteArray() << u"Couldn't save your payment method (HTTP 409)."_s;
        QTest::newRow("blank detail") << 422 << QByteArray(R"({"detail": "  "})")
                                      << u"Couldn't save your payment method (HTTP 422)."_s;
        // The detail reaches the banner unchanged, with its tags and the blank at the end.
        QTest::newRow("server's detail") << 422 << QByteArray(R"({"detail": "Handle <b>taken</b> "})")
                                         << u"Handle <b>taken</b> "_s;
        QTest::newRow("network failure") << 0 << QByteArray() << u"Couldn't save your payment method. Please retry."_s;
    }
    void saveFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Panel p;
        p.s.defaults->setBool(promptKey, true);
        const QString path = QString::fromLatin1(P::payoutMethodPath);
        p.coordinator.script(path, status ? Script::status(status, body) : Script::drop(), 1, "POST");
        p.page->editRecipient(u"payee@example.com"_s);
        p.save();
        QTEST(p.page->bannerErrorText(), "banner");
        QVERIFY(!p.page->isSubmitting());
        QVERIFY(!p.page->methodOnFile());
        QVERIFY(p.s.defaults->boolValue(promptKey));
        // A failed save starts no refresh, and it leaves method and flag as they were.
        QCOMPARE(p.methodReads(), 0);
    }

    void saveRefusedBeforeSending()
    {
        Panel p;
        // The checks run in a fixed order: something typed, a valid form, then a client. Each step
        // mends the last problem to reach the next refusal, which is why the client is removed
        // last.
        p.save();
        QCOMPARE(p.page->bannerErrorText(), u"Enter a PayPal email or Venmo handle first."_s);
        p.page->editRecipient(u"not-an-address"_s);
        p.save();
        QCOMPARE(p.page->bannerErrorText(), u"Enter a valid PayPal email (name@example.com)."_s);
        QCOMPARE(p.page->recipientErrorText(), p.page->bannerErrorText());
        p.page->pickMethod(u"venmo"_s);
        // Three characters after the @, where a handle needs at least five.
        p.page->editRecipient(u"@abc"_s);
        p.save();
        QCOMPARE(p.page->bannerErrorText(), QString(payouts::venmoMessage));
        p.hasClient = false;
        p.page->editRecipient(u"@abcde"_s);
        p.save();
        QCOMPARE(p.page->bannerErrorText(), u"No coordinator API client is available."_s);
        QCOMPARE(p.anyRequests(), 0);
    }

    // The inline message waits for the field to be left, then follows every keystroke.
    void inlineValidation()
    {
        Panel p;
        p.page->editRecipient(u"name@"_s);
        QCOMPARE(p.page->recipientErrorText(), QString());
        p.page->recipientFocusLost();
        QCOMPARE(p.page->recipientErrorText(), u"Enter a valid PayPal email (name@example.com)."_s);
        p.page->editRecipient(u"name@example.com"_s);
        QCOMPARE(p.page->recipientErrorText(), QString());
        p.page->pickMethod(u"venmo"_s);
        // Once the field has been left, changing the method checks the same text again at once: a
        // valid e-mail is no Venmo handle, and it becomes valid again on the way back.
        QCOMPARE(p.page->recipientErrorText(), QString(payouts::venmoMessage));
        p.page->pickMethod(u"paypal"_s);
        QCOMPARE(p.page->recipientErrorText(), QString());
        p.page->editRecipient(QString());
        p.page->recipientFocusLost();
        // An empty field shows no message even after it was left, but it still cannot be saved.
        QCOMPARE(p.page->recipientErrorText(), QString());
        QVERIFY(!p.page->canSave());
    }

    // The file holds the list of the moment the save dialog answered.
    void exportWritesTheCurrentList()
    {
        Panel p;
        QCOMPARE(p.page->exportHelp(), u"No data available yet"_s);
        QVERIFY(!p.page->exportEnabled());
        QList<account::PayoutDisbursement> history(3);
        history[0].payoutEventId = u"po_1"_s;
        QSignalSpy historyChanged(p.page.get(), &PayoutsPage::historyChanged);
        p.model->earningsModel().setPayoutHistory(history);
        QVERIFY(!historyChanged.isEmpty());
        QCOMPARE(p.page->exportHelp(), u"Export payout history (.csv)"_s);
        QVERIFY(p.page->exportEnabled());
        // Nothing to save it with (no save dialog): never enabled.
        PayoutsPage withoutDialog(*p.model, DashboardServices{}, ManualPayoutMethodType::paypal);
        QVERIFY(!withoutDialog.exportEnabled());
        p.savePath = p.env.root() + u"/payouts.csv"_s;

        // Stands for a dialog the user keeps open: its future is unfinished until the case
        // answers, which leaves room to change the history meanwhile.
        QPromise<QString> answer;
        DashboardServices services;
        services.saveLocation = [&](const QString& name, const QString&) {
            p.proposedNames.append(name);
            return answer.future();
        };
        PayoutsPage page(*p.model, services, ManualPayoutMethodType::paypal);
        answer.start();
        bool done = false;
        [](PayoutsPage& panel, bool& finished) -> QCoro::Task<> {
            co_await panel.exportPayoutsCSV();
            finished = true;
        }(page, done);
        // The export is now waiting for the dialog. The fourth payout is added before the answer,
        // so a list copied when the export started would lack it.
        history.append(account::PayoutDisbursement{});
        p.model->earningsModel().setPayoutHistory(history);
        answer.addResult(p.savePath);
        answer.finish();
        QTRY_VERIFY(done);
        // The id comes from the model's machine, not from the client's wk-1, and the day is the
        // local one. A single name also shows that the dialog was asked once.
        QCOMPARE(p.proposedNames, QStringList{u"mirvo-payouts-wk_local-"_s + p.model->currentDate().toLocalTime().toString(u"yyyyMMdd"_s) + u".csv"_s});
        QFile file(p.savePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Five pieces fit a header and four payouts with no line break at the end.
        QCOMPARE(file.readAll().split('\n').size(), 5);
        QCOMPARE(page.exportError(), QString());

        // A file that cannot be written says so.
        p.savePath = p.env.root() + u"/missing/folder/payouts.csv"_s;
        // Uses the Panel's own page, whose save service answers at once with the new path. Its
        // parent folder does not exist, so the file cannot be opened.
        drive(p.page->exportPayoutsCSV(), p.s.clock);
        QCOMPARE(p.page->exportError(), u"Couldn't save the CSV file."_s);
    }
};

} // namespace

MIRVO_TEST_MAIN(PayoutsPageTest)
#include "tst_payoutspage.moc"
