/*
 * Tests how JSON answers from the account service become typed records and how those records are
 * written back. The decoding table runs a fixture or inline JSON, changed by small path edits,
 * through a decoder picked by name, and compares the error kind and path with a short text. The
 * other slots look at what the table leaves out: decoded values, identifier conversion, identity
 * and the round trip through toJson. Edits are made on parsed JSON before decoding, so one good
 * fixture serves for many broken answers.
 */
#include "AccountTestSupport.h"
#include "TestMain.h"
#include "account/AccountTypes.h"
#include "account/DashboardTypes.h"
#include "account/EarningsTypes.h"
#include "account/LegalTypes.h"
#include "account/PayoutTypes.h"
#include "account/WireRecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <functional>
#include <map>

using namespace mirvo;
using namespace mirvo::account;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Ends the whole test program when the JSON does not decode, so callers can use the record without
// checking it. Cases that expect a failure, or want to report one as a test failure, call
// wire::readBody themselves.
template <class T>
T decoded(const QByteArray& json)
{
    auto value = wire::readBody<T>(json);
    if (!value)
        qFatal("fixture does not decode: %s", qPrintable(value.error().message()));
    return *value;
}

// Drops the decoded record and keeps just the error, with nullopt for success. The signature is
// therefore the same for each T, which lets the instantiations sit together in one map.
template <class T>
std::optional<JsonError> errorOf(const QByteArray& json)
{
    auto value = wire::readBody<T>(json);
    return value ? std::nullopt : std::optional(value.error());
}

// Keys are the names used in the "type" column of decoding_data, looked up with at(), which throws
// on a name that is not listed. The body need not be an object: the QList entries take an array at
// the root, and the std::optional entry also takes a bare null.
const std::map<QString, std::function<std::optional<JsonError>(const QByteArray&)>> decoders{
    {u"dashboard"_s, errorOf<WorkerDashboard>},
    {u"payout-requests"_s, errorOf<ManualPayoutRequestListResponse>},
    {u"legal-status"_s, errorOf<WorkerLegalAcceptanceStatus>},
    {u"earnings-summary"_s, errorOf<EarningsSummary>},
    {u"earnings-estimate"_s, errorOf<EarningsEstimate>},
    {u"services-summary"_s, errorOf<WorkerServicesSummary>},
    {u"top-jobs"_s, errorOf<QList<JobRecord>>},
    {u"daily"_s, errorOf<QList<DailyEarning>>},
    {u"account-me"_s, errorOf<AccountMeResponse>},
    {u"app-version"_s, errorOf<AppVersion>},
    {u"legal-versions"_s, errorOf<LegalVersions>},
    {u"payout-method"_s, errorOf<std::optional<WorkerManualPayoutMethod>>},
    {u"histogram"_s, errorOf<ActivityHistogramResponse>},
};

// Sets (or, with no value, removes) the member at a path such as "activity[1].payout_id".
QJsonValue edited(const QJsonValue& node, QStringView path, const std::optional<QJsonValue>& value)
{
    // Matches one step at the front of the path, either an index in brackets or a key, together
    // with a dot that follows it. "activity[1].payout_id" is consumed as "activity", then "[1].",
    // then "payout_id". A path has to begin with a key or an index, since the recursion ends by
    // using the path up.
    static const QRegularExpression step(uR"(^(?:\[(\d+)\]|([^.\[]+))\.?)"_s);
    const auto match = step.matchView(path);
    const QStringView rest = path.sliced(match.capturedLength());
    // Group 1 takes part in the match just for a bracketed step, so it decides whether this node
    // is treated as an array or as an object.
    if (match.hasCaptured(1)) {
        QJsonArray array = node.toArray();
        // The index must already exist in the array: an edit can replace or remove an element but
        // not append one.
        const qsizetype index = match.captured(1).toLongLong();
        if (rest.isEmpty() && !value)
            array.removeAt(index);
        else
            array[index] = rest.isEmpty() ? *value : edited(array.at(index), rest, value);
        // Qt's JSON containers are values, so the change is made on a copy. Each level returns its
        // changed copy and the caller stores it in its own, which carries the edit back up to the
        // root.
        return array;
    }
    // A member that is absent or not an object becomes an empty object here, so a path may create
    // the levels it passes through. Even a removal does this: "-a.b" on {} leaves {"a":{}}.
    QJsonObject object = node.toObject();
    const QString key = match.captured(2);
    // Removing a key that is not there changes nothing and raises no error, so a misspelt removal
    // leaves the fixture as it was and the row decodes the unedited JSON.
    if (rest.isEmpty() && !value)
        object.remove(key);
    else
        object[key] = rest.isEmpty() ? *value : edited(object.value(key), rest, value);
    return object;
}

// "-a.b" removes, "a.b=<json>" sets; edits separated by ";".
QByteArray withEdits(const QByteArray& json, const QString& edits)
{
    // Edits apply from left to right, each to the result of the one before, so a later edit sees
    // what an earlier one set or removed.
    QJsonValue root = QJsonValue::fromJson(json);
    // The split takes no account of quotes, so a value cannot contain a semicolon.
    for (const QString& edit : edits.split(u';', Qt::SkipEmptyParts)) {
        if (edit.startsWith(u'-')) {
            root = edited(root, QStringView(edit).sliced(1), std::nullopt);
            continue;
        }
        // The first equals sign ends the path, and later ones belong to the value. The value is
        // parsed as JSON, so text needs its own quotes: method="bank" sets a string, while
        // payout_id=true sets a boolean.
        const qsizetype eq = edit.indexOf(u'=');
        root = edited(root, QStringView(edit).first(eq), QJsonValue::fromJson(edit.sliced(eq + 1).toUtf8()));
    }
    // QJsonDocument holds an array or an object at its root. Any other root would come out as an
    // empty object here, so rows whose body is null or empty carry no edits.
    return root.isArray() ? QJsonDocument(root.toArray()).toJson() : QJsonDocument(root.toObject()).toJson();
}

} // namespace

namespace MIRVO_TEST_UNIT {

// The slots share no members and each reads its fixtures afresh, so they can run alone or in any
// order.
class WireTypesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One row per answer: a fixture (file or inline JSON), edits, and how decoding ends: "ok", or
    // "<kind> at <path>" (kind: missing, type, value, malformed).
    void decoding_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("source");  // a fixture name, or JSON text
        QTest::addColumn<QString>("edits");
        QTest::addColumn<QString>("outcome");

        // The values must be streamed in the order in which the columns were added above. Source
        // and edits are read as UTF-8, while the type and the outcome are plain Latin-1 text.
        auto row = [](const char* name, const char* type, const char* source, const char* edits, const char* outcome) {
            QTest::newRow(name) << QString::fromLatin1(type) << QString::fromUtf8(source) << QString::fromUtf8(edits)
                                << QString::fromLatin1(outcome);
        };
        // Dashboard.
        row("dashboard", "dashboard", "dashboard.json", "", "ok");
        // For the dashboard's required lists, absent and empty differ: leaving a list out is an
        // error at its key, while an empty array decodes.
        row("dashboard without activity", "dashboard", "dashboard.json", "-activity", "missing at activity");
        row("dashboard without hold schedule", "dashboard", "dashboard.json", "-hold_schedule", "missing at hold_schedule");
        row("dashboard without payout history", "dashboard", "dashboard.json", "-payout_history",
            "missing at payout_history");
        row("dashboard with empty lists", "dashboard", "dashboard.json", "activity=[];hold_schedule=[];payout_history=[]",
            "ok");
        // Optional members accept both forms of "nothing", the key left out here and an explicit
        // null in the next row.
        row("dashboard without its optionals", "dashboard", "dashboard.json",
            "-release_schedule;-next_release;-worker_state;-upcoming_disbursements;-quality_score;-reputation_updated_at",
            "ok");
        row("dashboard with null optionals", "dashboard", "dashboard.json",
            "release_schedule=null;next_release=null;worker_state=null;upcoming_disbursements=null;quality_score=null;"
            "reputation_updated_at=null",
            "ok");
        row("empty worker state", "dashboard", "dashboard.json", "worker_state={}", "ok");
        // A count is a whole number, so 2.5 is reported as a wrong type and is not rounded.
        row("a fractional job count", "dashboard", "dashboard.json", "jobs_completed.today=2.5",
            "type at jobs_completed.today");
        // The block as a whole may be absent, but once it is sent its own required members must be
        // there.
        row("an upcoming block without next friday", "dashboard", "dashboard.json",
            "-upcoming_disbursements.next_friday", "missing at upcoming_disbursements.next_friday");
        row("payout id true", "dashboard", "dashboard.json", "activity[1].payout_id=true",
            "type at activity[1].payout_id");
        // Identifiers are read by a lenient path that wants text or a number. Null and a missing
        // key fail there just as true does, which is why the row after this one expects "type" and
        // not "missing".
        row("payout id null", "dashboard", "dashboard.json", "activity[1].payout_id=null",
            "type at activity[1].payout_id");
        row("payout id missing", "dashboard", "dashboard.json", "-activity[1].payout_id", "type at activity[1].payout_id");
        row("a payout amount as text", "dashboard", "dashboard.json", "activity[3].payout_usd=\"1\"",
            "type at activity[3].payout_usd");
        // JSON does not tell whole numbers from fractions by type, so a fractional field has to
        // accept 1 as well as 0.982.
        row("a whole quality score", "dashboard", "dashboard.json", "quality_score=1", "ok");
        row("unknown keys at any level", "dashboard", "dashboard.json",
            "activity[0].extra=5;payout_summary.extra={};upcoming_disbursements.this_friday.extra=[]", "ok");
        // The event id is optional, so an unusable value counts as no id and does not reject the
        // record, unlike payout_id above. lenientIdentifiers checks that it ends up empty.
        row("event id true", "dashboard", "dashboard.json", "payout_history[0].payout_event_id=true", "ok");
        row("fractional cents", "dashboard", "dashboard.json", "payout_history[0].amount_cents=1.5",
            "type at payout_history[0].amount_cents");
        // The two histogram rows have lengths 2 and 1 although days is 7: decoding does not
        // compare the row lengths with each other or with days.
        row("histogram rows of any length", "histogram",
            R"({"worker_id":"w","days":7,"sample_count":3,"active_minutes_total":6,"histogram":[[1,2],[3]]})", "", "ok");

        // Payouts.
        row("payout page", "payout-requests", "payout-requests.json", "", "ok");
        row("page without release schedule", "payout-requests", "payout-requests.json", "-release_schedule", "ok");
        row("page with null release schedule", "payout-requests", "payout-requests.json", "release_schedule=null", "ok");
        // Being optional covers an absent or null schedule. A value of the wrong type is still an
        // error and is not quietly taken as an empty list.
        row("page with a wrong release schedule", "payout-requests", "payout-requests.json", "release_schedule=5",
            "type at release_schedule");
        // The method is text, so its type is right, but it is not one of the known raw values,
        // hence "value". The match is case-sensitive, as the next row shows.
        row("a bank method", "payout-requests", "payout-requests.json", "items[1].method=\"bank\"",
            "value at items[1].method");
        row("a capitalised method", "payout-requests", "payout-requests.json", "items[0].method=\"PayPal\"",
            "value at items[0].method");
        // Here the event id is a strict integer, unlike the dashboard's payout_event_id, so digits
        // sent as text are refused.
        row("a request's event id as text", "payout-requests", "payout-requests.json", "items[0].payout_event_id=\"981\"",
            "type at items[0].payout_event_id");
        // A null body is a valid answer meaning that no method is stored. An empty body is not
        // JSON at all, so it fails as malformed. That error has an empty path, which leaves the
        // trailing space in the expected text.
        row("no method on file", "payout-method", "null", "", "ok");
        row("an empty method answer", "payout-method", "", "", "malformed at ");

        // Legal.
        row("legal status", "legal-status", "legal-status.json", "", "ok");
        row("legal status without verdict", "legal-status", "legal-status.json", "-requires_acceptance",
            "missing at requires_acceptance");
        // The legal addresses are checked while decoding: text that is no URL has the right type
        // but a bad value, and so has an empty string.
        row("a version URL that is no URL", "legal-status", "legal-status.json",
            "worker_agreement_url=\"not a url\"", "value at worker_agreement_url");
        row("an empty version URL", "legal-status", "legal-status.json", "privacy_policy_url=\"\"",
            "value at privacy_policy_url");
        row("nothing accepted yet", "legal-status", "legal-status.json",
            "-accepted_worker_agreement_version;-accepted_privacy_policy_version;-worker_agreement_accepted_at;"
            "-privacy_policy_accepted_at",
            "ok");
        row("legal versions without a URL", "legal-versions",
            "{\"worker_agreement_version\":\"a\",\"privacy_policy_version\":\"b\",\"worker_agreement_url\":\"https:\\/\\/x\\/a\"}", "",
            "missing at privacy_policy_url");

        // Earnings.
        row("summary", "earnings-summary", "earnings-summary.json", "", "ok");
        row("summary without its optionals", "earnings-summary", "earnings-summary.json",
            "-today_work_minutes;-recent_hourly_usd;-recent_window_minutes;-recent_completed_shards", "ok");
        row("summary without jobs today", "earnings-summary", "earnings-summary.json", "-jobs_completed_today",
            "missing at jobs_completed_today");
        row("estimate", "earnings-estimate", "earnings-estimate.json", "", "ok");
        row("estimate without version and date", "earnings-estimate", "earnings-estimate.json",
            "-policyVersion;-publishedAt", "ok");
        row("estimate without isDefault", "earnings-estimate", "earnings-estimate.json", "-isDefault",
            "missing at isDefault");
        // The rates are keyed by chip name, and the key becomes part of the error path like any
        // other member.
        row("a chip rate as text", "earnings-estimate", "earnings-estimate.json", "chipHourlyRatesUsd.M1=\"x\"",
            "type at chipHourlyRatesUsd.M1");
        row("top jobs", "top-jobs", "top-jobs.json", "", "ok");
        // The root is an array, so both the edit and the reported path begin with an index.
        row("top job without an amount", "top-jobs", "top-jobs.json", "-[1].amount_usd", "missing at [1].amount_usd");
        // An error at the root itself has an empty path, hence an outcome that ends after "at ".
        row("daily earnings as an object", "daily", R"({"date":"2026-01-05","amount_usd":1})", "", "type at ");

        // Amounts no account reaches: refused as the record's bad value, never shown as "$inf" or 309 digits.
        row("a lifetime figure near the largest double", "dashboard", "dashboard.json",
            "payout_summary.total_earned_usd=1.7e308", "value at payout_summary.total_earned_usd");
        // The bound applies to the size of the amount, so large negative figures are refused as
        // well.
        row("a negative figure near the largest double", "dashboard", "dashboard.json",
            "payout_summary.pending_usd=-1e308", "value at payout_summary.pending_usd");
        row("a held amount past a billion", "dashboard", "dashboard.json", "earnings_usd.held=1e10",
            "value at earnings_usd.held");
        // The bound is inclusive: 1e9 dollars passes, while 1e10 above fails.
        row("a billion exactly", "dashboard", "dashboard.json", "payout_summary.total_earned_usd=1e9", "ok");
        row("today's figure at the largest double", "earnings-summary",
            R"({"today_usd":1.7976931348623157e308,"today_active_minutes":1,"today_hourly_usd":0,"jobs_completed_today":0,)"
            R"("delta_vs_yesterday_usd":0,"month_to_date_usd":0,"month_projection_usd":0})",
            "", "value at today_usd");
        row("a daily amount near the largest double", "daily", R"([{"date":"2026-01-05","amount_usd":1e308}])", "",
            "value at [0].amount_usd");
        row("a chip rate near the largest double", "earnings-estimate", "earnings-estimate.json",
            "chipHourlyRatesUsd.M1=1e308", "value at chipHourlyRatesUsd.M1");

        // Cent amounts past a billion dollars either way: refused where decoded, as the dollar figures are.
        row("a paid amount of 2^53 cents", "dashboard", "dashboard.json",
            "payout_history[0].amount_cents=9007199254740992", "value at payout_history[0].amount_cents");
        // The bound is 100000000000 cents, which is 1,000,000,000 dollars. This value is one cent
        // more and must fail, while the row "cents at the bound" must pass. The pair pins the
        // comparison exactly.
        row("a release one cent past the bound", "dashboard", "dashboard.json",
            "release_schedule[0].amount_cents=100000000001", "value at release_schedule[0].amount_cents");
        row("a Friday amount of minus 2^53 cents", "dashboard", "dashboard.json",
            "upcoming_disbursements.this_friday.amount_cents=-9007199254740992",
            "value at upcoming_disbursements.this_friday.amount_cents");
        row("cents at the bound", "dashboard", "dashboard.json", "payout_history[0].amount_cents=100000000000", "ok");
        row("a requested amount of 2^53 cents", "payout-requests", "payout-requests.json",
            "items[0].amount_cents=9007199254740992", "value at items[0].amount_cents");
        row("an available balance of 10^15 cents", "payout-requests", "payout-requests.json",
            "available_cents=1000000000000000", "value at available_cents");
        row("a running balance past the bound", "payout-requests", "payout-requests.json",
            "release_schedule[0].running_available_cents=100000000001",
            "value at release_schedule[0].running_available_cents");

        // Account, version, services.
        row("services", "services-summary", "services-summary.json", "", "ok");
        row("no services", "services-summary", "services-summary.json", "entries=[]", "ok");
        row("services without entries", "services-summary", "services-summary.json", "-entries", "missing at entries");
        row("an entry without partners", "services-summary", "services-summary.json", "-entries[0].top_partners",
            "missing at entries[0].top_partners");
        row("account", "account-me", R"({"accountId":"acct-1"})", "", "ok");
        row("account with null entitlement", "account-me", R"({"accountId":"acct-1","uiReviewEntitled":null})", "", "ok");
        // The flag accepts a JSON boolean, null or an absent key. Neither 1 nor "true" is
        // converted, so neither can switch the entitlement on.
        row("entitlement as a number", "account-me", R"({"accountId":"acct-1","uiReviewEntitled":1})", "",
            "type at uiReviewEntitled");
        row("entitlement as text", "account-me", R"({"accountId":"acct-1","uiReviewEntitled":"true"})", "",
            "type at uiReviewEntitled");
        // The key is spelt accountId. The snake-case one counts as unknown and is ignored, so the
        // failure is that of a missing lenient identifier: "type" at the key that was looked for.
        row("snake-case account", "account-me", R"({"account_id":"acct-1"})", "", "type at accountId");
        row("version", "app-version", "{\"version\":\"1.4.3\",\"download_url\":\"https:\\/\\/mirvo.computer\\/d\"}", "", "ok");
        row("version without download", "app-version", R"({"version":"1.4.3"})", "", "missing at download_url");
        // In contrast to the legal URLs, decoding does not check the download address, so
        // arbitrary text passes.
        row("a download that is no address", "app-version", R"({"version":"1.4.3","download_url":"not an address"})",
            "", "ok");
    }

    void decoding()
    {
        QFETCH(QString, type);
        QFETCH(QString, source);
        QFETCH(QString, edits);
        QFETCH(QString, outcome);

        // The suffix alone tells a fixture name from inline JSON, so inline text must not end in
        // ".json".
        QByteArray json = source.endsWith(".json"_L1) ? test::fixtureBytes(source) : source.toUtf8();
        if (!edits.isEmpty())
            json = withEdits(json, edits);
        const std::optional<JsonError> error = decoders.at(type)(json);
        QString got = u"ok"_s;
        if (error) {
            // Looked up with at(), so an error kind added to JsonError has to be added here too,
            // or the lookup throws.
            static const std::map<JsonError::Kind, QString> kinds{{JsonError::Kind::missingKey, u"missing"_s},
                                                                  {JsonError::Kind::wrongType, u"type"_s},
                                                                  {JsonError::Kind::invalidValue, u"value"_s},
                                                                  {JsonError::Kind::malformed, u"malformed"_s}};
            got = kinds.at(error->kind) + u" at "_s + error->path;
        }
        QCOMPARE(got, outcome);
    }

    // Identifiers sent as text or numbers read as text; a value of any other kind fails with its own words.
    void lenientIdentifiers()
    {
        const auto dashboard = decoded<WorkerDashboard>(test::fixtureBytes(u"dashboard.json"_s));
        QCOMPARE(dashboard.activity.at(0).payoutId, u"p-1"_s);
        QCOMPARE(dashboard.activity.at(1).payoutId, u"42"_s);
        QCOMPARE(dashboard.activity.at(2).payoutId, u"12.5"_s);
        QCOMPARE(dashboard.payoutHistory.at(0).payoutEventId, std::optional(u"981"_s));

        // 1e20 lies beyond the range of a signed 64-bit integer (about 9.2e18), so it cannot be
        // written as an integer of that size. The expected text is the exponent form of a double.
        const auto huge = wire::readBody<WorkerDashboard>(
            withEdits(test::fixtureBytes(u"dashboard.json"_s), u"activity[0].payout_id=1e20"_s));
        QVERIFY(huge);
        QCOMPARE(huge->activity.at(0).payoutId, u"1e+20"_s);

        const auto rejected = wire::readBody<WorkerDashboard>(
            withEdits(test::fixtureBytes(u"dashboard.json"_s), u"activity[1].payout_id=true"_s));
        QVERIFY(!rejected);
        // The detail names just the key, while the full place, activity[1].payout_id, is in the
        // error's path, which the table checks.
        QCOMPARE(rejected.error().detail, u"Expected string-like value for payout_id"_s);

        for (const char* event : {"true", "null"}) {
            const auto history = wire::readBody<WorkerDashboard>(withEdits(
                test::fixtureBytes(u"dashboard.json"_s), u"payout_history[0].payout_event_id="_s + QLatin1String(event)));
            QVERIFY(history);
            QCOMPARE(history->payoutHistory.at(0).payoutEventId, std::nullopt);
        }

        QCOMPARE(decoded<AccountMeResponse>(R"({"accountId":42})").accountId, u"42"_s);
        // An empty identifier decodes and is not treated as missing. QString compares empty and
        // null as equal, so this does not tell the two apart.
        QCOMPARE(decoded<AccountMeResponse>(R"({"accountId":""})").accountId, QString());
        QCOMPARE(decoded<AccountMeResponse>(R"({"accountId":"a","uiReviewEntitled":null})").uiReviewEntitled, false);
        QCOMPARE(decoded<AccountMeResponse>(R"({"accountId":"a","uiReviewEntitled":true})").uiReviewEntitled, true);
        const auto snake = wire::readBody<AccountMeResponse>(R"({"account_id":"a"})");
        QCOMPARE(snake.error().detail, u"Expected string-like value for accountId"_s);
    }

    void decodedValues()
    {
        const auto dashboard = decoded<WorkerDashboard>(test::fixtureBytes(u"dashboard.json"_s));
        // The surrounding spaces and the capital are kept: decoding passes the status on as sent,
        // so trimming or case folding is left to whoever reads it.
        QCOMPARE(dashboard.workerState->status, std::optional(u" Busy "_s));
        QCOMPARE(dashboard.qualityScore, std::optional(0.982));
        QCOMPARE(dashboard.upcomingDisbursements->nextFriday.dateLabel, u"Friday Jan 16"_s);
        QCOMPARE(dashboard.releaseSchedule->at(0).id(), u"2026-01-09-scheduled-1250-3"_s);

        // An empty object and null mean different things: {} gives a worker state that is present
        // and equal to a default one, while null gives none.
        const auto emptyState = decoded<WorkerDashboard>(
            withEdits(test::fixtureBytes(u"dashboard.json"_s), u"worker_state={};quality_score=1"_s));
        QVERIFY(emptyState.workerState);
        QCOMPARE(*emptyState.workerState, WorkerDashboard::WorkerState{});
        QCOMPARE(emptyState.qualityScore, std::optional(1.0));
        const auto nullState =
            decoded<WorkerDashboard>(withEdits(test::fixtureBytes(u"dashboard.json"_s), u"worker_state=null"_s));
        QVERIFY(!nullState.workerState);

        const auto page = decoded<ManualPayoutRequestListResponse>(
            withEdits(test::fixtureBytes(u"payout-requests.json"_s), u"-release_schedule"_s));
        // On the payout page an absent schedule becomes an empty list, so readers need no check
        // for presence. On the dashboard the same key gives an optional that has to be tested.
        QVERIFY(page.releaseSchedule.isEmpty());
        QCOMPARE(page.items.at(1).method, ManualPayoutMethodType::venmo);
        QCOMPARE(page.items.at(0).payoutEventID, std::optional<qint64>(981));

        const auto services = decoded<WorkerServicesSummary>(test::fixtureBytes(u"services-summary.json"_s));
        QCOMPARE(services.entries.at(0).id(), u"whisper.cpp/large-v3-turbo"_s);
        QCOMPARE(services.entries.at(1).lastServedAt, std::nullopt);

        const auto status = decoded<WorkerLegalAcceptanceStatus>(test::fixtureBytes(u"legal-status.json"_s));
        QCOMPARE(status.workerAgreementURL, QUrl(u"https://mirvo.computer/legal/worker-agreement"_s));
        QVERIFY(status.requiresAcceptance);

        QVERIFY(allCases<ManualPayoutMethodType>() ==
                (std::array{ManualPayoutMethodType::paypal, ManualPayoutMethodType::venmo}));
        QCOMPARE(fromRawValue<ManualPayoutMethodType>(u"PayPal"), std::nullopt);
    }

    // A disbursement without an event id keeps one identity for its life and its copies, and no two
    // such disbursements share one.
    void disbursementIdentity()
    {
        const auto dashboard = decoded<WorkerDashboard>(test::fixtureBytes(u"dashboard.json"_s));
        const PayoutDisbursement& anonymous = dashboard.payoutHistory.at(1);
        // An entry without an event id gets a generated one; 36 characters is the length of a UUID
        // written with hyphens and without braces.
        QCOMPARE(anonymous.id().size(), 36);
        // Fails if id() made a new value on each call. The copy below shows that the generated
        // value travels with the record.
        QCOMPARE(anonymous.id(), anonymous.id());
        const PayoutDisbursement copy = anonymous;
        QCOMPARE(copy.id(), anonymous.id());
        const auto again = decoded<WorkerDashboard>(test::fixtureBytes(u"dashboard.json"_s));
        // Decoding the same bytes again gives another generated id, yet the records compare equal
        // below, so equality has to leave the generated id out. Otherwise the dashboard check in
        // roundTrip could not pass.
        QVERIFY(again.payoutHistory.at(1).id() != anonymous.id());
        QCOMPARE(again.payoutHistory.at(1), anonymous);  // equal as sent
        QCOMPARE(dashboard.payoutHistory.at(0).id(), u"981"_s);
    }

    // Written back, a record reads as the same record; absent optionals are left out and lenient
    // identifiers are written as text.
    void roundTrip()
    {
        // Takes any record with a toJson. The probe sees the written JSON before it is read back,
        // because rereading cannot show differences that the decoder accepts, such as null in
        // place of an absent key. A failed check inside leaves just this lambda, so the later
        // records are still tried.
        auto check = [](auto value, auto probe) {
            using T = decltype(value);
            const QJsonObject written = value.toJson();
            probe(written);
            const auto read = wire::readBody<T>(QJsonDocument(written).toJson());
            QVERIFY(read);
            QCOMPARE(*read, value);
        };
        check(decoded<WorkerDashboard>(test::fixtureBytes(u"dashboard.json"_s)), [](const QJsonObject& o) {
            QVERIFY(!o.contains("coordinator_only"_L1));
            QCOMPARE(o["activity"_L1][1]["payout_id"_L1], QJsonValue(u"42"_s));
            // The second entry has no event id. Its generated id must stay out of the JSON, or the
            // record read back would hold an event id that was never sent.
            QVERIFY(!o["payout_history"_L1][1].toObject().contains("payout_event_id"_L1));
        });
        check(decoded<ManualPayoutRequestListResponse>(
                  withEdits(test::fixtureBytes(u"payout-requests.json"_s), u"-release_schedule"_s)),
              [](const QJsonObject& o) {
                  // The schedule was removed before decoding but is written as an empty array. The
                  // output thus differs from the input JSON, while the record read back is equal.
                  QCOMPARE(o["release_schedule"_L1], QJsonValue(QJsonArray{}));
                  QCOMPARE(o["items"_L1][1]["method"_L1], QJsonValue(u"venmo"_s));
              });
        check(decoded<WorkerServicesSummary>(test::fixtureBytes(u"services-summary.json"_s)), [](const QJsonObject& o) {
            QVERIFY(!o["entries"_L1][1].toObject().contains("last_served_at"_L1));
        });
        check(decoded<WorkerLegalAcceptanceStatus>(test::fixtureBytes(u"legal-status.json"_s)), [](const QJsonObject&) {});
        check(decoded<EarningsEstimate>(test::fixtureBytes(u"earnings-estimate.json"_s)), [](const QJsonObject&) {});
        check(decoded<EarningsSummary>(test::fixtureBytes(u"earnings-summary.json"_s)), [](const QJsonObject&) {});
        // The number 7 is written as the text "7", and the flag that was not sent is written as an
        // explicit false.
        check(decoded<AccountMeResponse>(R"({"accountId":7})"), [](const QJsonObject& o) {
            QCOMPARE(o["accountId"_L1], QJsonValue(u"7"_s));
            QCOMPARE(o["uiReviewEntitled"_L1], QJsonValue(false));
        });
    }
};

} // namespace

// The class is defined in a .cpp with Q_OBJECT, so the moc output has to be included in this same
// source file, as the line below does.
MIRVO_TEST_MAIN(WireTypesTest)
#include "tst_wiretypes.moc"
