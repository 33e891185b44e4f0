// The keychain against a real gnome-keyring-daemon on a private session bus.

#include "config/KeychainStore.h"

#include "DBusSession.h"
#include "KeyringDaemon.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QTest>

#include <libsecret/secret.h>

#include <memory>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Must carry the same name and attributes as the items KeychainStore writes, or the direct checks
// below would not find them. With SECRET_SCHEMA_NONE libsecret also matches the schema name, which
// keeps these items apart from those of foreignSchema(). Static, so the returned pointer stays
// valid between calls.
const SecretSchema* ourSchema()
{
    static const SecretSchema s = {"computer.mirvo.Credential", SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Another application's item that happens to use the same attribute names.
const SecretSchema* foreignSchema()
{
    // Everything but the name equals ourSchema(), so the name alone decides whose item it is.
    static const SecretSchema s = {"org.example.Other", SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Puts an item into the default collection without going through KeychainStore, for items under
// older service names or of another application. No GError is collected, so false is the one sign
// of failure. The attribute pairs must end with a nullptr.
bool storeDirect(const SecretSchema* schema, const char* service, const char* account, const char* value)
{
    return secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, "test", value, nullptr, nullptr, "service",
                                      service, "account", account, nullptr);
}

// Reads past KeychainStore and its cache. A missing item and a failed lookup both give a null
// string, so compare the result with text that is not empty.
QString lookupDirect(const SecretSchema* schema, const char* service, const char* account)
{
    gchar* value = secret_password_lookup_sync(schema, nullptr, nullptr, "service", service, "account", account,
                                               nullptr);
    const QString text = value ? QString::fromUtf8(value) : QString();
    // libsecret hands over ownership of the value; it is freed once text holds its own copy.
    secret_password_free(value);
    return text;
}

// Counts the matching items in the keyring itself, which shows duplicates that a lookup would hide
// by returning one value. A search that fails gives a null list and counts as 0.
int countDirect(const SecretSchema* schema, const char* service, const char* account)
{
    // Without destroy functions the table merely borrows its strings, so the casts that drop const
    // are never followed by a free.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, (gpointer) "service", (gpointer) service);
    g_hash_table_insert(attrs, (gpointer) "account", (gpointer) account);
    // SECRET_SEARCH_ALL is needed for the count: without it the search stops at one match.
    GList* items = secret_service_search_sync(nullptr, schema, attrs, SECRET_SEARCH_ALL, nullptr, nullptr);
    g_hash_table_unref(attrs);
    const int n = int(g_list_length(items));
    // The list and a reference to each item belong to the caller.
    g_list_free_full(items, g_object_unref);
    return n;
}

// Filled by captureMessage() for as long as it is installed and emptied by init() before each
// test, so a test sees the lines logged during its own run.
QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;
// Records category and text, then passes the message on, so the test log still shows it.
// g_previousHandler has to be set by then, as it is called unchecked.
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    g_messages.append(QString::fromUtf8(context.category) + u' ' + message);
    g_previousHandler(type, context, message);
}

} // namespace

namespace MIRVO_TEST_UNIT {

// One private bus and one keyring daemon serve all tests, and init() brings them back to an
// unlocked keyring without our items before each test and each data row. What deleteAll() does not
// remove must be cleared by the test that stored it.
class TestKeychainStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void serviceNames_data();
    void serviceNames();
    void writeReadAndReplaceInPlace();
    void missingItemIsNoneNotError();
    void workerTokenFallsBackToOlderServiceAndCaches();
    void deleteWorkerTokenClearsCache();
    void deleteAllSweepsOnlyOurItems();
    void lockedKeyringIsUnavailableNotAbsent();
    void enrolmentRecord_data();
    void enrolmentRecord();

private:
    bool setLocked(bool locked);

    // Declared in the order they are built. Members are destroyed in reverse, so the daemon goes
    // before the bus it was given and the environment goes last.
    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<test::DBusSession> m_bus;
    std::unique_ptr<test::KeyringDaemon> m_keyring;
};

void TestKeychainStore::initTestCase()
{
    m_env = std::make_unique<test::TestEnvironment>();
    m_bus = std::make_unique<test::DBusSession>();
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
    // libsecret connects to this bus on first use.
    m_bus->exportAsSessionBus();

    m_keyring = std::make_unique<test::KeyringDaemon>(*m_bus);
    QVERIFY2(m_keyring->isRunning(), qPrintable(m_keyring->error()));

    // Installed last, so messages from starting the bus and the daemon are not recorded.
    g_previousHandler = qInstallMessageHandler(captureMessage);
}

void TestKeychainStore::cleanupTestCase()
{
    // Goes back to the old handler before the daemon stops, so that nothing logged during shutdown
    // reaches captureMessage().
    qInstallMessageHandler(g_previousHandler);
    m_keyring.reset();
}

void TestKeychainStore::init()
{
    // The order matters. A test that stopped halfway may have left the keyring locked, and
    // deleteAll() fails on a locked keyring; the messages are cleared last so that lines from this
    // clean-up do not count for the test.
    QVERIFY(setLocked(false));
    QVERIFY(KeychainStore::deleteAll());
    g_messages.clear();
}

// Acts on the daemon over the bus, so KeychainStore is not told and has to find out from its next
// call.
bool TestKeychainStore::setLocked(bool locked)
{
    return test::KeyringDaemon::setLocked(*m_bus, locked);
}

void TestKeychainStore::serviceNames_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // Path and query are dropped; the host alone goes between the parentheses.
    QTest::newRow("host") << "https://coord.example.com/api?x=1" << "Mirvo Worker (coord.example.com)";
    QTest::newRow("port") << "https://coord.example.com:8443/" << "Mirvo Worker (coord.example.com:8443)";
    // A port that is written out is kept, even 443 for https, so this name differs from the one
    // for the same URL without a port.
    QTest::newRow("default port named") << "https://coord.example.com:443" << "Mirvo Worker (coord.example.com:443)";
    // Text without a host is used whole.
    QTest::newRow("no host") << "not a url" << "Mirvo Worker (not a url)";
}

void TestKeychainStore::serviceNames()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(KeychainStore::workerTokenServiceName(url), expected);
    // The second argument swaps the prefix and leaves the rest alone: "Mirvo Worker
    // (coord.example.com:8443)" becomes "MirvoCompute Worker (coord.example.com:8443)".
    QCOMPARE(KeychainStore::workerTokenServiceName(url, KeychainStore::legacyWorkerServicePrefix),
             QString(expected).replace(u"Mirvo Worker"_s, u"MirvoCompute Worker"_s));
}

void TestKeychainStore::writeReadAndReplaceInPlace()
{
    QVERIFY(KeychainStore::write(u"mirvo"_s, u"account_id"_s, u"acct-1"_s));
    QCOMPARE(KeychainStore::read(u"account_id"_s), u"acct-1"_s);
    // Same service and account, so this must overwrite; the direct count of 1 below proves that no
    // second item was added. The accented letters check the trip through UTF-8.
    QVERIFY(KeychainStore::write(u"mirvo"_s, u"account_id"_s, u"acct-2 ünïcode"_s));
    QCOMPARE(KeychainStore::read(u"account_id"_s), u"acct-2 ünïcode"_s);
    QCOMPARE(countDirect(ourSchema(), "mirvo", "account_id"), 1);

    QVERIFY(KeychainStore::remove(u"account_id"_s));
    QCOMPARE(KeychainStore::read(u"account_id"_s), std::nullopt);
    // Deleting what is already gone is not a failure.
    QVERIFY(KeychainStore::remove(u"account_id"_s));
}

// The result has two layers: the outer one says whether the keyring could be asked, the inner one
// whether the item exists. Here the first succeeds and the second is empty; the locked test covers
// the opposite case.
void TestKeychainStore::missingItemIsNoneNotError()
{
    auto result = KeychainStore::lookup(u"mirvo"_s, u"account_session_token"_s);
    QVERIFY(result.has_value());
    QCOMPARE(*result, std::nullopt);
    auto token = KeychainStore::workerTokenLookup(u"https://c.example"_s, u"w1"_s);
    QVERIFY(token.has_value());
    QCOMPARE(*token, std::nullopt);
}

void TestKeychainStore::workerTokenFallsBackToOlderServiceAndCaches()
{
    // The older service name, with the port, that workerTokenServiceName() builds from the legacy
    // prefix. Nothing is stored under the current name, so the lookup has to fall back.
    QVERIFY(storeDirect(ourSchema(), "MirvoCompute Worker (c.example:8080)", "w1", "legacy-secret-token"));
    const QString url = u"http://c.example:8080"_s;
    QCOMPARE(KeychainStore::workerToken(url, u"w1"_s), u"legacy-secret-token"_s);
    // Not copied to the current service.
    QCOMPARE(countDirect(ourSchema(), "Mirvo Worker (c.example:8080)", "w1"), 0);

    // The second lookup is served from the cache even once the item is gone behind our back.
    secret_password_clear_sync(ourSchema(), nullptr, nullptr, "service", "MirvoCompute Worker (c.example:8080)",
                               "account", "w1", nullptr);
    QCOMPARE(KeychainStore::workerToken(url, u"w1"_s), u"legacy-secret-token"_s);
    // With the cache empty the next lookup must ask the keyring, where the item is now gone under
    // both names.
    KeychainStore::clearWorkerTokenCache();
    QCOMPARE(KeychainStore::workerToken(url, u"w1"_s), std::nullopt);

    auto ref = KeychainStore::storeWorkerToken(u"fresh-secret-token"_s, url, u"w1"_s);
    QVERIFY(ref);
    // The inner parentheses keep the commas of the braced value from being taken as macro
    // arguments.
    QCOMPARE(*ref, (WorkerTokenKeychainRef{u"Mirvo Worker (c.example:8080)"_s, u"w1"_s}));
    QCOMPARE(lookupDirect(ourSchema(), "Mirvo Worker (c.example:8080)", "w1"), u"fresh-secret-token"_s);

    // Both tokens used here contain "secret-token", so one search covers the legacy and the fresh
    // one.
    for (const QString& line : std::as_const(g_messages)) {
        QVERIFY2(!line.contains(u"secret-token"_s), qPrintable(line));
    }
    QVERIFY(!g_messages.isEmpty());  // the misses were logged, by service and account only
}

// The fallback test shows that a cached token outlives its item. A delete that cleared just the
// keyring would therefore still answer "tok" here.
void TestKeychainStore::deleteWorkerTokenClearsCache()
{
    const QString url = u"https://c.example"_s;
    QVERIFY(KeychainStore::storeWorkerToken(u"tok"_s, url, u"w1"_s));
    QCOMPARE(KeychainStore::workerToken(url, u"w1"_s), u"tok"_s);
    QVERIFY(KeychainStore::deleteWorkerToken(url, u"w1"_s));
    QCOMPARE(KeychainStore::workerToken(url, u"w1"_s), std::nullopt);
}

// An item is swept when it has our schema and its service is "mirvo", "mirvo-compute" or either
// worker prefix followed by a name in parentheses. The stores below give each of these forms and
// then near misses that must stay.
void TestKeychainStore::deleteAllSweepsOnlyOurItems()
{
    QVERIFY(KeychainStore::write(u"mirvo"_s, u"account_session_token"_s, u"s"_s));
    QVERIFY(KeychainStore::storeWorkerToken(u"a"_s, u"https://one.example"_s, u"w1"_s));
    QVERIFY(KeychainStore::storeWorkerToken(u"b"_s, u"https://two.example:9"_s, u"w2"_s));
    QVERIFY(storeDirect(ourSchema(), "MirvoCompute Worker (old.example)", "w0", "c"));
    QVERIFY(storeDirect(ourSchema(), "mirvo-compute", "anything", "d"));
    // Our schema and the right first words, but no parentheses, so the prefix alone is not enough.
    QVERIFY(storeDirect(ourSchema(), "Mirvo Worker without parens", "w9", "kept"));
    // Same service and account as items of ours, under the other schema: a sweep that went by
    // attributes alone would take these two as well.
    QVERIFY(storeDirect(foreignSchema(), "mirvo", "account_session_token", "other-app"));
    QVERIFY(storeDirect(foreignSchema(), "Mirvo Worker (one.example)", "w1", "other-app"));

    QVERIFY(KeychainStore::deleteAll());

    QCOMPARE(countDirect(ourSchema(), "mirvo", "account_session_token"), 0);
    QCOMPARE(countDirect(ourSchema(), "Mirvo Worker (one.example)", "w1"), 0);
    QCOMPARE(countDirect(ourSchema(), "Mirvo Worker (two.example:9)", "w2"), 0);
    QCOMPARE(countDirect(ourSchema(), "MirvoCompute Worker (old.example)", "w0"), 0);
    QCOMPARE(countDirect(ourSchema(), "mirvo-compute", "anything"), 0);
    QCOMPARE(countDirect(ourSchema(), "Mirvo Worker without parens", "w9"), 1);
    QCOMPARE(lookupDirect(foreignSchema(), "mirvo", "account_session_token"), u"other-app"_s);
    QCOMPARE(lookupDirect(foreignSchema(), "Mirvo Worker (one.example)", "w1"), u"other-app"_s);
    // The cache went with them.
    QCOMPARE(KeychainStore::workerToken(u"https://one.example"_s, u"w1"_s), std::nullopt);

    // deleteAll() leaves these items by design, so init() would not remove them for the next test.
    // Without attributes the first call clears what is stored under the foreign schema.
    secret_password_clear_sync(foreignSchema(), nullptr, nullptr, nullptr);
    secret_password_clear_sync(ourSchema(), nullptr, nullptr, "service", "Mirvo Worker without parens", nullptr);
}

void TestKeychainStore::lockedKeyringIsUnavailableNotAbsent()
{
    const QString url = u"https://c.example"_s;
    QVERIFY(KeychainStore::storeWorkerToken(u"locked-secret-token"_s, url, u"w1"_s));
    QVERIFY(KeychainStore::write(u"mirvo"_s, u"account_id"_s, u"acct"_s));
    // Otherwise workerToken() could answer from memory and never notice the lock.
    KeychainStore::clearWorkerTokenCache();
    QVERIFY(setLocked(true));

    // This form keeps the reason, while workerToken() and read() below turn the same failure into
    // nullopt. Code that must tell locked from absent has to use the lookup form.
    auto token = KeychainStore::workerTokenLookup(url, u"w1"_s);
    QVERIFY(!token.has_value());
    QCOMPARE(token.error().kind, KeychainError::Kind::locked);
    // The owner reads what went wrong in the keyring's words, not a status number of another system.
    QVERIFY(token.error().message().startsWith(u"Keyring read failed: the keyring is locked"_s));
    QVERIFY(!token.error().message().contains(u"OSStatus"_s));
    QCOMPARE(KeychainStore::workerToken(url, u"w1"_s), std::nullopt);
    QCOMPARE(KeychainStore::read(u"account_id"_s), std::nullopt);

    // A delete that cannot happen is reported, and the item is still there afterwards.
    auto removed = KeychainStore::remove(u"account_id"_s);
    QVERIFY(!removed.has_value());
    QVERIFY(removed.error().message().startsWith(u"Keyring delete failed"_s));
    // A sweep that is refused reports an error too, instead of claiming that there was nothing to
    // delete.
    QVERIFY(!KeychainStore::deleteAll().has_value());

    // Unlocking shows that both items survived the refused remove() and deleteAll().
    QVERIFY(setLocked(false));
    QCOMPARE(KeychainStore::read(u"account_id"_s), u"acct"_s);
    QCOMPARE(KeychainStore::workerToken(url, u"w1"_s), u"locked-secret-token"_s);
    for (const QString& line : std::as_const(g_messages))
        QVERIFY2(!line.contains(u"locked-secret-token"_s), qPrintable(line));
}

void TestKeychainStore::enrolmentRecord_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("legacy");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("workerID");
    QTest::addColumn<QString>("completedAt");

    // Mixes three ways to write a value: double quotes, single quotes with a comment after them,
    // and plain. The id must come out as w-7, without quotes or comment.
    const QString full = u"coordinator_url: \"https://c.example\"\nworker_id: 'w-7' # mine\n"
                         "onboarding_completed_at: 2026-01-01T00:00:00Z\n"_s;
    QTest::newRow("current") << full << QString() << true << "w-7" << "2026-01-01T00:00:00Z";
    // Without a file in .mirvo the one in .mirvo-compute is read. It has no completion time, which
    // the test compares as an empty string.
    QTest::newRow("legacy only") << QString() << u"coordinator_url: x\nworker_id: old\n"_s << true << "old" << QString();
    // A current file that exists decides alone, even when it is incomplete: the complete legacy
    // file is not consulted and there is no record.
    QTest::newRow("current without url hides legacy")
        << u"worker_id: w\n"_s << u"coordinator_url: x\nworker_id: old\n"_s << false << QString() << QString();
    // Quotes around nothing count as a missing id, although the key is there.
    QTest::newRow("empty quoted id") << u"coordinator_url: x\nworker_id: ''\n"_s << QString() << false << QString()
                                     << QString();
    // Both keys are present but indented under another key, and just top-level keys are read.
    QTest::newRow("nested keys do not count") << u"a:\n  coordinator_url: x\n  worker_id: w\n"_s << QString() << false
                                              << QString() << QString();
    QTest::newRow("no files") << QString() << QString() << false << QString() << QString();
}

void TestKeychainStore::enrolmentRecord()
{
    QFETCH(QString, current);
    QFETCH(QString, legacy);
    QFETCH(bool, found);
    QFETCH(QString, workerID);
    QFETCH(QString, completedAt);

    const QString home = QDir::homePath();
    // Files of the previous row would otherwise stay, since put() writes nothing for an empty
    // text.
    QFile::remove(home + u"/.mirvo/config.yaml"_s);
    QFile::remove(home + u"/.mirvo-compute/config.yaml"_s);
    // Empty text means no file at all, not an empty one. The QVERIFY inside leaves just this
    // lambda, and the file is closed when f goes out of scope, before load() reads it.
    auto put = [&](const QString& folder, const QString& text) {
        if (text.isEmpty())
            return;
        QDir(home).mkpath(folder);
        QFile f(home + u'/' + folder + u"/config.yaml"_s);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    };
    put(u".mirvo"_s, current);
    put(u".mirvo-compute"_s, legacy);

    const auto record = WorkerConfig::load();
    QCOMPARE(record.has_value(), found);
    // A row without a record has nothing to dereference, so its other columns are not looked at.
    if (found) {
        QCOMPARE(record->workerID, workerID);
        QCOMPARE(record->onboardingCompletedAt.value_or(QString()), completedAt);
    }
}

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(TestKeychainStore)
#include "tst_keychainstore.moc"
