// Blocked models, observers and the payout-preference push, with a scripted coordinator whose answers
// arrive after a manual clock moves.

#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "domain/ModelIdentifier.h"

#include "ManualClock.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace mirvo;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

using Payload = WorkerConfigStore::PayoutPrefsSyncPayload;
using SyncError = WorkerConfigStore::PayoutPrefsSyncError;

// Asks for the home folder at each call, since init() sets up a new environment for each test.
QString configPath()
{
    return QDir::homePath() + u"/.mirvo/config.yaml"_s;
}

// Creates the folder, replaces the whole content and closes the file on return, so a store made or
// reloaded afterwards reads the complete text. A failed QVERIFY leaves this helper and not the
// test that called it.
void writeFile(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Has no payout_schedule line, so the pairs expected below take "weekly" from the store's default.
const QString enrolled = u"coordinator_url: https://c.example\nworker_id: w1\npayout_method: ach\n"_s;
// The coordinator URL and worker id of the text above, joined by a bar. This is the suffix of the
// per-account keys in the defaults and must change together with enrolled.
const QString ns = u"https://c.example|w1"_s;

} // namespace

namespace MIRVO_TEST_UNIT {

// A test edits the payout pair, the store calls the scripted coordinator, and that coroutine
// sleeps on the manual clock until answer() moves it. Between the edit and answer() a push is in
// flight, which is where tests queue another pair, change the file or look at the running state.
class TestPayoutPrefsSync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void blockedModelsArePerAccount();
    void observerRemovedDuringNotificationRunsOnce();
    void allowedPayoutValues_data();
    void allowedPayoutValues();
    void acceptedPushStoresTheRecord();
    void newerPairIsPushedAfterTheRunningOne();
    void equalToRecordPushesNothing();
    void setupRequiredRollsBackStoreAndFile();
    void cycleConflictWithoutBaselineFallsBackToDefaults();
    void unsafeBaselineIsRefused();
    void reloadWithChangedFileCancelsThePush();
    void activationEstablishesBaselineAndRetries();

private:
    void installCoordinator(WorkerConfigStore& store)
    {
        store.setPayoutPrefsSyncer([this](QString method, QString schedule)
                                       -> QCoro::Task<std::expected<void, SyncError>> {
            // Recorded before the sleep, so m_pushes counts pushes that were started, answered or
            // not. m_answer is read after the sleep, so the value at the time of answer() is the
            // one that counts.
            m_pushes.append({method, schedule});
            co_await m_clock.sleep(100ms);
            co_return m_answer;
        });
    }
    void installFetcher(WorkerConfigStore& store)
    {
        // Scripted like the syncer. Unless a test sets m_baseline, the fetch ends in the "offline"
        // error.
        store.setPayoutPrefsBaselineFetcher([this]() -> QCoro::Task<std::expected<Payload, SyncError>> {
            co_await m_clock.sleep(100ms);
            co_return m_baseline;
        });
    }
    // Lets the coordinator answer and the store take the answer in.
    void answer()
    {
        // Exactly one sleep of the scripted coordinator. A step that starts during this call, such
        // as a baseline fetch after a refused push, sleeps anew and needs a further answer().
        m_clock.advance(100ms);
        // Several rounds, because handling one event can post the next one.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    // The store works on this fixture's defaults and clock, so it must be gone before cleanup()
    // resets the defaults; tests ensure this by holding it in a local. Those that need an enrolled
    // worker write the config file first, or call reload() afterwards.
    std::unique_ptr<WorkerConfigStore> makeStore()
    {
        return std::make_unique<WorkerConfigStore>(*m_defaults, m_clock, WorkerConfigStore::Machine{ChipTier::t1, 16});
    }
    // flush() saves at once instead of leaving the edit pending. With a syncer installed and no
    // push in flight, the push is already running when this returns.
    void editPayout(WorkerConfigStore& store, const QString& method)
    {
        store.setPayoutMethod(method);
        store.flush();
    }

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<UserDefaults> m_defaults;
    test::ManualClock m_clock;
    QList<Payload> m_pushes;
    // A default-constructed expected<void> holds success, so a push is accepted unless a test says
    // otherwise.
    std::expected<void, SyncError> m_answer;
    std::expected<Payload, SyncError> m_baseline = std::unexpected(SyncError{SyncError::Kind::other, {}, u"offline"_s});
};

// Everything a test can change is set anew. The clock is not, which does no harm since tests move
// it in steps and do not read its absolute time.
void TestPayoutPrefsSync::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    m_defaults = UserDefaults::inMemory();
    m_pushes.clear();
    m_answer = {};
    m_baseline = std::unexpected(SyncError{SyncError::Kind::other, {}, u"offline"_s});
}

// Reverse of the order in init(): the defaults go before the environment they were created in.
void TestPayoutPrefsSync::cleanup()
{
    m_defaults.reset();
    m_env.reset();
}

void TestPayoutPrefsSync::blockedModelsArePerAccount()
{
    auto store = makeStore();
    int prefs = 0;
    store->addModelPrefsObserver([&] { ++prefs; });
    const ModelIdentifier model{u"whisper-cpp"_s, u"large"_s, u"3"_s};
    store->toggleModelBlock(model);
    // The key joins the three parts of the identifier with double bars.
    QCOMPARE(store->blockedModelIdentifiers(), QSet<QString>{u"whisper-cpp||large||3"_s});
    // No config file exists yet, so URL and worker id are replaced by the unknown-… placeholders
    // in the key.
    QCOMPARE(m_defaults->stringList(u"worker-config-store.blocked-models.unknown-url|unknown-worker"_s),
             QStringList{u"whisper-cpp||large||3"_s});
    store->toggleModelBlock(model);
    QCOMPARE(store->blockedModelIdentifiers(), QSet<QString>());
    // Blocking and unblocking each notify once. Block lists live in the defaults and not in the
    // config file, so no save is pending either.
    QCOMPARE(prefs, 2);
    QVERIFY(!store->hasPendingSave());

    // One list for a different worker and one for the worker that the file is about to name; the
    // reload has to pick the second.
    m_defaults->setStringList(u"worker-config-store.blocked-models.other|w9"_s, {u"x"_s});
    m_defaults->setStringList(u"worker-config-store.blocked-models."_s + ns, {u"b||m||1"_s});
    writeFile(configPath(), enrolled);
    store->reload();
    QCOMPARE(store->blockedModelIdentifiers(), QSet<QString>{u"b||m||1"_s});
    QCOMPARE(store->modelServingPreferences().blockedModelKeys, QSet<QString>{u"b||m||1"_s});
    QCOMPARE(prefs, 2);  // a reload notifies nobody
    // The reload also removed the lists of other accounts: the key for other|w9 is gone and the
    // one for this worker remains.
    const QStringList left = m_defaults->keys().filter(u"worker-config-store.blocked-models."_s);
    QCOMPARE(left, QStringList{u"worker-config-store.blocked-models."_s + ns});
}

void TestPayoutPrefsSync::observerRemovedDuringNotificationRunsOnce()
{
    auto store = makeStore();
    int calls = 0;
    QUuid id;
    // The lambda captures id by reference because it is assigned after the call returns. Removing
    // itself while the store is still notifying must neither upset that round nor leave the
    // observer in place for the change to 51.
    id = store->addComputeBudgetObserver([&] {
        ++calls;
        store->removeComputeBudgetObserver(id);
    });
    store->setAwayCpuCeiling(50);
    store->setAwayCpuCeiling(51);
    QCOMPARE(calls, 1);
}

void TestPayoutPrefsSync::allowedPayoutValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("ach") << "ach" << true;
    QTest::newRow("bi_weekly") << "bi_weekly" << true;
    QTest::newRow("empty") << "" << false;
    // The value ends up on a line of the YAML file, where a line break would start a second line
    // and so set worker_id.
    QTest::newRow("line break") << "ach\nworker_id: evil" << false;
    // In YAML a # after a space starts a comment, so the file would read back as plain "ach".
    QTest::newRow("comment") << "ach # x" << false;
    QTest::newRow("quote") << "'ach'" << false;
    QTest::newRow("colon") << "a: b" << false;
    // Each character is fine by itself; 40 of them are over the length limit.
    QTest::newRow("too long") << QString(40, u'a') << false;
}

void TestPayoutPrefsSync::allowedPayoutValues()
{
    QFETCH(QString, value);
    QFETCH(bool, allowed);
    QCOMPARE(WorkerConfigStore::isAllowedPayoutValue(value), allowed);
}

void TestPayoutPrefsSync::acceptedPushStoresTheRecord()
{
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    // Before the shell installs the hooks the push waits.
    editPayout(*store, u"paypal"_s);
    QVERIFY(!store->isPayoutPrefsSyncRunning());
    // The edit is kept as a complete pair, with the schedule filled in although just the method
    // was changed.
    QCOMPARE(store->queuedPayoutPrefsSync(), (Payload{u"paypal"_s, u"weekly"_s}));

    installCoordinator(*store);
    // Installing the syncer does not start the waiting push; this call does.
    store->retryPendingPayoutPrefsSyncIfNeeded();
    QVERIFY(store->isPayoutPrefsSyncRunning());
    answer();
    QCOMPARE(m_pushes, (QList<Payload>{{u"paypal"_s, u"weekly"_s}}));
    // The accepted pair becomes the record for this account, which later edits are compared with
    // and refused ones return to.
    QCOMPARE(store->lastSyncedPayoutPrefs(ns), (Payload{u"paypal"_s, u"weekly"_s}));
    QCOMPARE(store->queuedPayoutPrefsSync(), std::nullopt);
    QVERIFY(!store->isPayoutPrefsSyncRunning());
    QVERIFY(readFile(configPath()).contains(u"payout_method: paypal\n"_s));
}

void TestPayoutPrefsSync::newerPairIsPushedAfterTheRunningOne()
{
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    installCoordinator(*store);
    editPayout(*store, u"paypal"_s);
    editPayout(*store, u"venmo"_s);
    // venmo waits behind paypal, so one push has started. The first answer() finishes paypal and
    // starts venmo; the second finishes venmo and makes it the record.
    QCOMPARE(m_pushes.size(), 1);
    answer();
    QCOMPARE(m_pushes.size(), 2);
    answer();
    QCOMPARE(m_pushes.last(), (Payload{u"venmo"_s, u"weekly"_s}));
    QCOMPARE(store->lastSyncedPayoutPrefs(ns), (Payload{u"venmo"_s, u"weekly"_s}));

    // Changing back to the pair being pushed: no second push.
    editPayout(*store, u"usdc"_s);
    editPayout(*store, u"venmo"_s);
    editPayout(*store, u"usdc"_s);
    answer();
    answer();
    // paypal, venmo and usdc. Going back to usdc dropped the queued venmo; had it stayed, the
    // first answer() would have started a fourth push.
    QCOMPARE(m_pushes.size(), 3);
}

void TestPayoutPrefsSync::equalToRecordPushesNothing()
{
    writeFile(configPath(), enrolled);
    // The record takes two keys, method and schedule, each ending in the account. Seeded here with
    // the pair that the edit below produces, so there is nothing to tell the coordinator.
    m_defaults->setString(u"worker-config-store.payout-prefs.method."_s + ns, u"ach"_s);
    m_defaults->setString(u"worker-config-store.payout-prefs.schedule."_s + ns, u"weekly"_s);
    auto store = makeStore();
    installCoordinator(*store);
    editPayout(*store, u"ach"_s);
    answer();
    QVERIFY(m_pushes.isEmpty());
    QCOMPARE(store->queuedPayoutPrefsSync(), std::nullopt);
}

void TestPayoutPrefsSync::setupRequiredRollsBackStoreAndFile()
{
    writeFile(configPath(), QString(enrolled + u"# mine\n"_s));
    // The record says usdc while the file says ach. That tells the two apart: a refused edit must
    // return to what the coordinator last accepted, not to what the file held before.
    m_defaults->setString(u"worker-config-store.payout-prefs.method."_s + ns, u"usdc"_s);
    m_defaults->setString(u"worker-config-store.payout-prefs.schedule."_s + ns, u"weekly"_s);
    auto store = makeStore();
    installCoordinator(*store);
    m_answer = std::unexpected(SyncError{SyncError::Kind::setupRequired, u"paypal_email"_s, {}});
    editPayout(*store, u"paypal"_s);
    answer();
    QCOMPARE(store->payoutMethod(), u"usdc"_s);
    // The coordinator's answer names what is missing, and the store keeps it for display.
    QCOMPARE(store->payoutPrefsRequiredSetup(), u"paypal_email"_s);
    QCOMPARE(store->queuedPayoutPrefsSync(), std::nullopt);
    const QString text = readFile(configPath());
    QVERIFY(text.contains(u"payout_method: usdc\n"_s));
    // The roll-back rewrites the value and leaves the user's own comment in the file.
    QVERIFY(text.contains(u"# mine\n"_s));
    // The roll-back was saved as well, so no field is left waiting for a later save.
    QCOMPARE(store->dirtyFields(), QSet<QString>());
}

void TestPayoutPrefsSync::cycleConflictWithoutBaselineFallsBackToDefaults()
{
    // There is no record for this account, so the store has to ask the fetcher, which fails. The
    // schedule starts as monthly to show that the end result is the default pair ach and weekly,
    // not the file's earlier one.
    writeFile(configPath(), QString(enrolled + u"payout_schedule: monthly\n"_s));
    auto store = makeStore();
    installCoordinator(*store);
    installFetcher(*store);
    m_answer = std::unexpected(SyncError{SyncError::Kind::payoutCycleConflict, {}, {}});
    editPayout(*store, u"paypal"_s);
    answer();  // the push is refused
    answer();  // the baseline fetch fails
    QCOMPARE(store->payoutMethod(), u"ach"_s);
    QCOMPARE(store->payoutSchedule(), u"weekly"_s);
    QCOMPARE(store->payoutPrefsSyncBannerText(),
             u"Wait until the current payout cycle completes before changing payout settings."_s);
    // The coordinator never confirmed the default pair, so it must not be recorded as synced.
    QCOMPARE(store->lastSyncedPayoutPrefs(ns), std::nullopt);
    const QString text = readFile(configPath());
    QVERIFY(text.contains(u"payout_method: ach\n"_s));
    QVERIFY(text.contains(u"payout_schedule: weekly\n"_s));
}

void TestPayoutPrefsSync::unsafeBaselineIsRefused()
{
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    installCoordinator(*store);
    installFetcher(*store);
    // The fetch succeeds, but the method holds a line break, which isAllowedPayoutValue() rejects.
    // The pair is refused as a whole, though its schedule is fine.
    m_baseline = Payload{u"ach\nworker_id: stolen"_s, u"weekly"_s};
    m_answer = std::unexpected(SyncError{SyncError::Kind::setupRequired, u"bank"_s, {}});
    editPayout(*store, u"paypal"_s);
    // The first call delivers the refusal of the push, the second the baseline.
    answer();
    answer();
    QCOMPARE(store->payoutMethod(), u"ach"_s);
    QCOMPARE(store->lastSyncedPayoutPrefs(ns), std::nullopt);
    QCOMPARE(store->payoutPrefsSyncBannerText(),
             u"Couldn’t restore payout settings from the coordinator. Reverted to ACH weekly defaults."_s);
    QVERIFY(!readFile(configPath()).contains(u"stolen"_s));
}

void TestPayoutPrefsSync::reloadWithChangedFileCancelsThePush()
{
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    installCoordinator(*store);
    editPayout(*store, u"paypal"_s);
    QVERIFY(store->isPayoutPrefsSyncRunning());
    // Changes the text while the push is asleep, so that the reload finds a file different from
    // the one the store knows.
    writeFile(configPath(), QString(enrolled + u"# edited elsewhere\n"_s));
    store->reload();
    QVERIFY(!store->isPayoutPrefsSyncRunning());
    // Lets the time of the cancelled push pass. Its answer would be success, so a push that was
    // still alive would now record paypal.
    answer();
    QCOMPARE(store->lastSyncedPayoutPrefs(ns), std::nullopt);
    QCOMPARE(store->queuedPayoutPrefsSync(), std::nullopt);
    // The edit is dropped along with the push, and the method is again the one in the file.
    QCOMPARE(store->payoutMethod(), u"ach"_s);
}

void TestPayoutPrefsSync::activationEstablishesBaselineAndRetries()
{
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    // No syncer yet: with no record for the account, the retry call fetches the coordinator's pair
    // and stores it as the record.
    installFetcher(*store);
    m_baseline = Payload{u"paypal"_s, u"monthly"_s};
    store->retryPendingPayoutPrefsSyncIfNeeded();
    answer();
    QCOMPARE(store->lastSyncedPayoutPrefs(ns), (Payload{u"paypal"_s, u"monthly"_s}));
    QCOMPARE(store->payoutMethod(), u"ach"_s);  // the store keeps its own pair

    // A failed push stays queued and goes out at the next activation.
    installCoordinator(*store);
    m_answer = std::unexpected(SyncError{SyncError::Kind::other, {}, u"HTTP 502"_s});
    editPayout(*store, u"venmo"_s);
    answer();
    // An error of kind other keeps the edit and its place in the queue, unlike setupRequired and
    // payoutCycleConflict, which roll the store back.
    QCOMPARE(store->queuedPayoutPrefsSync(), (Payload{u"venmo"_s, u"weekly"_s}));
    m_answer = {};
    store->retryPendingPayoutPrefsSyncIfNeeded();
    answer();
    // The failed push and its repeat, both with venmo; the baseline fetch is not counted here.
    QCOMPARE(m_pushes.size(), 2);
    QCOMPARE(store->lastSyncedPayoutPrefs(ns), (Payload{u"venmo"_s, u"weekly"_s}));
}

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(TestPayoutPrefsSync)
#include "tst_payoutprefssync.moc"
