/*
 * Checks how the worker's wire types are read from coordinator JSON and written back, how error
 * answers are classified and worded, and how job paths are encoded. Cases are literal JSON text
 * that small helpers parse with Qt and pass to the fromJson functions, whose empty result means
 * the message was refused. Much of the table data marks the line between lenient fields, where a
 * bad value falls back to a default or to absent, and strict ones, where it makes the whole
 * message unreadable. The same nested object can be lenient in one place and strict in another, so
 * the container matters as much as the type.
 */
#include "workerapi/AnyJSONValue.h"
#include "workerapi/HeartbeatTypes.h"
#include "workerapi/ShardClaim.h"
#include "workerapi/WorkerHTTPClient.h"
#include "workerapi/WorkerHTTPError.h"
#include "TestMain.h"

#include <QJsonDocument>
#include <QTest>

using namespace mirvo;
using namespace mirvo::workerapi;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Text that is not a JSON object gives an empty object instead of an error. A case that expects
// refusal therefore needs well-formed text, or it would pass for the wrong reason.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// The value is wrapped in an array because QJsonDocument takes just an object or array at the top
// level. The text must be valid, as neither first() nor the dereference is guarded.
AnyJSONValue any(const QByteArray& json)
{
    return *AnyJSONValue::fromJson(QJsonDocument::fromJson("[" + json + "]").array().first());
}

// Builds a claim from the three required members plus the given ones. The closing brace is added
// last, so extraMembers is a bare member list with no leading comma.
QJsonObject claimWith(const QByteArray& extraMembers)
{
    QByteArray json = R"({"job_id":"j1","job_type":"transcribe","audio_url":"https://a/x.wav")";
    if (!extraMembers.isEmpty())
        json += "," + extraMembers;
    return object(json + "}");
}

} // namespace

namespace MIRVO_TEST_UNIT {

class WireTypesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anyJsonValue()
    {
        QCOMPARE(any("true").kind(), AnyJSONValue::Kind::Bool);
        QVERIFY(any("1") == AnyJSONValue::number(1.0));
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it rounds to 2^53.
        // Identifiers sent as large numbers would lose digits in the same way.
        QCOMPARE(any("9007199254740993").numberValue(), 9007199254740992.0);
        // A null member stays in the object as a null value; it is not dropped.
        QVERIFY(any(R"({"a":null})").objectValue().at(u"a"_s).isNull());
        QVERIFY(any(R"([1,"x"])") == AnyJSONValue::array({AnyJSONValue::number(1), AnyJSONValue::string(u"x"_s)}));
        // Member order plays no part in equality.
        QVERIFY(any(R"({"a":1,"b":[true]})") == any(R"({"b":[true],"a":1})"));
        // A number and a boolean stay different kinds, with no conversion between 1 and true.
        QVERIFY(!(any("1") == any("true")));
        QCOMPARE(any(R"({"field": "transcript"})").compactDescription(), u"{\"field\":\"transcript\"}"_s);
        QCOMPARE(AnyJSONValue::string(u"a"_s).compactDescription(), u"\"a\""_s);
        // JSON has no notation for infinity, so the description falls back to the kind and the
        // value.
        QCOMPARE(AnyJSONValue::number(std::numeric_limits<double>::infinity()).compactDescription(), u"number(inf)"_s);
        // Undefined is what Qt returns for a missing member. It is refused, whereas null is a
        // value of its own.
        QVERIFY(!AnyJSONValue::fromJson(QJsonValue(QJsonValue::Undefined)));
    }

    void claimReading_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<qint64>("timeout");
        QTest::addColumn<std::optional<QString>>("language");

        // In rows marked unreadable the timeout and language columns are fillers, because the test
        // returns before comparing them.
        const std::optional<QString> none;
        // 3600 is the timeout a claim gets when the member is missing.
        QTest::newRow("minimal") << QByteArray() << true << qint64(3600) << none;
        // In a raw string the \n stays a backslash and an n, so it is the JSON parser that turns
        // it into a line break, and trimming then removes it.
        QTest::newRow("language trimmed") << QByteArray(R"("language":"  de\n")") << true << qint64(3600) << std::optional<QString>(u"de"_s);
        QTest::newRow("blank language") << QByteArray(R"("language":" \t ")") << true << qint64(3600) << none;
        QTest::newRow("numeric language") << QByteArray(R"("language":5)") << true << qint64(3600) << none;
        // A timeout of the wrong type does not cost the claim: null, text, a boolean and a
        // fraction all give 3600.
        QTest::newRow("timeout null") << QByteArray(R"("timeout_seconds":null)") << true << qint64(3600) << none;
        QTest::newRow("timeout text") << QByteArray(R"("timeout_seconds":"60")") << true << qint64(3600) << none;
        QTest::newRow("timeout bool") << QByteArray(R"("timeout_seconds":true)") << true << qint64(3600) << none;
        // Not cut down to 1; a number that is not whole counts as unusable.
        QTest::newRow("timeout fraction") << QByteArray(R"("timeout_seconds":1.5)") << true << qint64(3600) << none;
        // Whole numbers are kept even when zero or negative, so code that uses timeoutSeconds
        // cannot assume it is positive.
        QTest::newRow("timeout zero kept") << QByteArray(R"("timeout_seconds":0)") << true << qint64(0) << none;
        QTest::newRow("timeout negative kept") << QByteArray(R"("timeout_seconds":-5)") << true << qint64(-5) << none;
        // From here the fields are strict: a value of the wrong type makes the whole claim
        // unreadable, while null means the same as absent.
        QTest::newRow("shard id number") << QByteArray(R"("shard_id":7)") << false << qint64(0) << none;
        QTest::newRow("attempt text") << QByteArray(R"("attempt":"2")") << false << qint64(0) << none;
        QTest::newRow("start text") << QByteArray(R"("start_seconds":"1")") << false << qint64(0) << none;
        QTest::newRow("api version number") << QByteArray(R"("api_version":1)") << false << qint64(0) << none;
        QTest::newRow("strict optionals null") << QByteArray(R"("shard_id":null,"attempt":null,"start_seconds":null,"api_version":null)")
                                               << true << qint64(3600) << none;
    }
    void claimReading()
    {
        QFETCH(QByteArray, members);
        QFETCH(bool, readable);
        QFETCH(qint64, timeout);
        QFETCH(std::optional<QString>, language);
        const auto claim = ShardClaim::fromJson(claimWith(members));
        QCOMPARE(bool(claim), readable);
        if (!claim)
            return;
        QCOMPARE(claim->timeoutSeconds, timeout);
        QCOMPARE(claim->language, language);
        // Holds for every readable row in the table, including the one with explicit nulls. A new
        // row that sets one of these four fields to a usable value needs its own test.
        QVERIFY(!claim->shardID && !claim->attempt && !claim->startSeconds && !claim->apiVersion);
    }

    void claimRequiredAndLenientFields()
    {
        for (const char* missing : {"job_id", "job_type", "audio_url"}) {
            // Rebuilt for each name, so exactly one required member is missing at a time.
            QJsonObject o = claimWith({});
            o.remove(QLatin1String(missing));
            QVERIFY2(!ShardClaim::fromJson(o), missing);
        }
        // Anything but an object counts as an empty configuration and leaves the claim readable.
        for (const QByteArray& config : {QByteArray("null"), QByteArray("[]"), QByteArray("\"x\"")})
            QVERIFY(ShardClaim::fromJson(claimWith("\"input_config\":" + config))->inputConfig.empty());

        // Mixes usable members with two incomplete nested objects, to show that the broken ones
        // are dropped without affecting the rest.
        const auto full = ShardClaim::fromJson(claimWith(
            R"("input_config":{"experiment_id":"e1","n":null,"list":[1,"a"],"flag":true,"arm":3},"shard_id":"s1","start_seconds":1.5,)"
            R"("end_seconds":4,"attempt":2,"model_identifier":{"backend":"b","model":"m"},)"
            R"("model_recommendation":{"valid_until":"t","action":"keep_current","reason":"r"})"));
        QVERIFY(full);
        QCOMPARE(full->inputConfigString(u"experiment_id"_s), std::optional<QString>(u"e1"_s));
        // "arm" is present but holds the number 3. The accessor returns text values and does not
        // convert, so the answer is nullopt and not "3".
        QCOMPARE(full->inputConfigString(u"arm"_s), std::nullopt);
        QVERIFY(full->inputConfig.at(u"n"_s).isNull());
        QVERIFY(full->inputConfig.at(u"flag"_s) == AnyJSONValue::boolean(true));
        QVERIFY(full->inputConfig.at(u"list"_s) == AnyJSONValue::array({AnyJSONValue::number(1), AnyJSONValue::string(u"a"_s)}));
        QVERIFY(!full->modelIdentifier);     // no "version": absent, claim still reads
        QVERIFY(!full->modelRecommendation); // no "etag": absent, claim still reads
        // With a shard id present, the key is that id and not the job id j1.
        QCOMPARE(full->key(), u"s1"_s);
        QCOMPARE(full->endSeconds, std::optional<double>(4.0));

        // Removing the null entry must make the claims differ, as a null setting is not the same
        // as a missing one.
        ShardClaim other = *full;
        other.inputConfig.erase(u"n"_s);
        QVERIFY(!(other == *full));
        // Built in code, the language is normalised the same way.
        QCOMPARE(ShardClaim(u"j"_s, u"t"_s, u"u"_s, {}, u" en "_s).language, std::optional<QString>(u"en"_s));
    }

    void recommendation()
    {
        const QByteArray good = R"({"etag":"e1","valid_until":"2026-01-06T00:00:00Z","action":"warm_cache",)"
                                R"("model_identifier":{"backend":"b","model":"m","version":"v"},"reason":"r"})";
        const auto r = ModelRecommendation::fromJson(object(good));
        QVERIFY(r);
        // An unknown action is readable and keeps its original text, so toJson() can write
        // warm_cache back unchanged.
        QCOMPARE(r->action.kind(), ModelRecommendationAction::Kind::other);
        QCOMPARE(r->toJson(), object(good)); // an unknown action survives a round trip
        // Action names are matched with regard to case, so the capitalised spelling is an unknown
        // action and not installParakeet.
        QCOMPARE(ModelRecommendationAction::fromRawValue(u"Install_Parakeet"_s).kind(), ModelRecommendationAction::Kind::other);
        QCOMPARE(ModelRecommendationAction::fromRawValue(u"install_parakeet"_s), ModelRecommendationAction::installParakeet());

        // An unknown word is tolerated, but an action that is not text refuses the recommendation.
        QVERIFY(!ModelRecommendation::fromJson(object(R"({"etag":"e","valid_until":"t","action":3,"reason":"r"})")));
        // The identifier lacks "version". Inside a recommendation that refuses the whole object,
        // whereas a claim with the same gap just leaves its own identifier empty.
        QVERIFY(!ModelRecommendation::fromJson(
            object(R"({"etag":"e","valid_until":"t","action":"keep_current","reason":"r","model_identifier":{"backend":"b","model":"m"}})")));
        // An absent identifier is written back as no member at all, not as null.
        const auto bare = ModelRecommendation::fromJson(object(R"({"etag":"e","valid_until":"t","action":"keep_current","reason":"r"})"));
        QVERIFY(bare && !bare->toJson().contains(u"model_identifier"_s));

        // At the top of a batch body a malformed recommendation fails the whole body.
        QVERIFY(!PollBatchBody::fromJson(object(R"({"items":[],"model_recommendation":{"valid_until":"t","action":"a","reason":"r"}})")));
        // One unreadable claim, here without job_type and audio_url, refuses the whole batch and
        // is not skipped.
        QVERIFY(!PollBatchBody::fromJson(object(R"({"items":[{"job_id":"j"}]})")));
        QVERIFY(PollBatchBody::fromJson(object(R"({"items":[],"api_version":"1"})")));
    }

    void heartbeatAnswers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        // The job id may be missing or null, so callers have to identify an answer by its shard
        // id, which is required along with the status.
        QTest::newRow("no job id") << QByteArray(R"({"results":[{"shard_id":"s1","status":"ok"}]})") << true;
        QTest::newRow("null job id, not owned") << QByteArray(R"({"results":[{"job_id":null,"shard_id":"s2","status":"not_owned"}]})") << true;
        QTest::newRow("empty") << QByteArray(R"({"results":[]})") << true;
        // One unknown status makes the whole response unreadable. Status words are matched with
        // regard to case, as the next row shows.
        QTest::newRow("unknown status") << QByteArray(R"({"results":[{"shard_id":"s1","status":"expired"}]})") << false;
        QTest::newRow("status in capitals") << QByteArray(R"({"results":[{"shard_id":"s1","status":"OK"}]})") << false;
        QTest::newRow("no shard") << QByteArray(R"({"results":[{"status":"ok"}]})") << false;
        QTest::newRow("no results") << QByteArray(R"({})") << false;
    }
    void heartbeatAnswers()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QCOMPARE(bool(HeartbeatBatchResponse::fromJson(object(json))), readable);
    }

    void heartbeatStatus()
    {
        const auto r = HeartbeatBatchResponse::fromJson(object(R"({"results":[{"shard_id":"s1","status":"ok"},{"shard_id":"s2","status":"not_owned"}]})"));
        // ok and accepted both count as accepted; not_owned does not.
        QVERIFY(isAccepted(r->results[0].status));
        QVERIFY(!r->results[0].jobID);
        QVERIFY(!isAccepted(r->results[1].status));
        QCOMPARE(rawValue(r->results[1].status), u"not_owned"_s);
        QVERIFY(isAccepted(HeartbeatBatchStatus::accepted));
    }

    void errorTexts_data()
    {
        QTest::addColumn<WorkerHTTPError>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("rate limited 30") << WorkerHTTPError::rateLimited(30) << u"Worker poll rate-limited; retrying in 30s"_s;
        QTest::newRow("rate limited") << WorkerHTTPError::rateLimited({}) << u"Worker poll rate-limited"_s;
        // Waits are capped at an hour: 86400 becomes 3600.
        QTest::newRow("rate limited clamped") << WorkerHTTPError::rateLimited(86400) << u"Worker poll rate-limited; retrying in 3600s"_s;
        // -5 is raised to 0 and still printed as a wait. A missing value, as in the next row,
        // leaves out the retry part altogether.
        QTest::newRow("negative wait is none") << WorkerHTTPError::maintenanceMode(-5) << u"Coordinator in maintenance mode; retrying in 0s"_s;
        QTest::newRow("maintenance") << WorkerHTTPError::maintenanceMode({}) << u"Coordinator in maintenance mode"_s;
        // The second argument, a link, does not appear in the text.
        QTest::newRow("too old") << WorkerHTTPError::versionTooOld(u"2.1"_s, u"https://x"_s)
                                 << u"Worker version too old; minimum required version is 2.1"_s;
        // An empty version is treated like a missing one, so the sentence does not end in a blank.
        // The empty HTTP detail below works the same way.
        QTest::newRow("too old, empty") << WorkerHTTPError::versionTooOld(u""_s, {}) << u"Worker version too old"_s;
        QTest::newRow("http with detail") << WorkerHTTPError::httpError(500, u"overloaded"_s) << u"HTTP 500: overloaded"_s;
        QTest::newRow("http empty detail") << WorkerHTTPError::httpError(502, u""_s) << u"HTTP 502"_s;
        QTest::newRow("invalid url") << WorkerHTTPError::invalidURL(u"/x"_s) << u"Invalid coordinator URL path: /x"_s;
        QTest::newRow("unauthorized") << WorkerHTTPError::unauthorized() << u"Worker token rejected by coordinator"_s;
        QTest::newRow("revoked") << WorkerHTTPError::workerCredentialRejected() << u"Worker credential was revoked or is no longer valid"_s;
        QTest::newRow("operator") << WorkerHTTPError::operatorAppUpdateRequested() << u"App update requested by operator"_s;
        QTest::newRow("cancelled") << WorkerHTTPError::jobCancelled() << u"Job was cancelled before result submission"_s;
        QTest::newRow("not owned") << WorkerHTTPError::notFoundOrNotOwned() << u"Job no longer belongs to this worker"_s;
    }
    void errorTexts()
    {
        QFETCH(WorkerHTTPError, error);
        QFETCH(QString, text);
        QCOMPARE(error.errorDescription(), text);
    }

    void rejectionReport_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retryable");
        // 408 and 429 are the client errors worth another try. 0, 399 and 503 lie outside the 4xx
        // range and are retryable too.
        for (int s : {408, 429, 0, 399, 503})
            QTest::addRow("%d retryable", s) << s << true;
        // Other 4xx answers are final, since sending the same request again would be rejected
        // again.
        for (int s : {400, 404, 409, 422})
            QTest::addRow("%d final", s) << s << false;
    }
    void rejectionReport()
    {
        QFETCH(int, status);
        QFETCH(bool, retryable);
        // Without a detail the reason's message is the coordinator's message alone, with no
        // "detail=" part.
        const CoordinatorRejectionError e{status, u"bad_shard"_s, u"too long"_s, {}};
        QCOMPARE(e.failureReason(), (FailReason{u"bad_shard"_s, u"too long"_s, retryable}));
        QCOMPARE(e.errorDescription(), u"Coordinator rejected request (HTTP %1, bad_shard): too long"_s.arg(status));
    }

    void rejectionDetailInReport()
    {
        const CoordinatorRejectionError e{422, u"c"_s, u"m"_s, any(R"({"field": "transcript"})")};
        // A detail is appended to the message as compact JSON, so the space after the colon in the
        // input is gone from the result.
        QCOMPARE(e.failureReason().message, u"m detail={\"field\":\"transcript\"}"_s);
        // The message goes last in the wire string, so its own spaces and punctuation cannot be
        // taken for another field. 422 is a final status, hence retryable=false.
        QCOMPARE(e.failureReason().wireString(), u"code=c; retryable=false; message=m detail={\"field\":\"transcript\"}"_s);
    }

    void decodesRejections_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("hasDetail");
        // The message is trimmed, and a null detail counts as no detail.
        QTest::newRow("trimmed, null detail") << QByteArray(R"({"error":{"code":"bad_shard","message":" too long \n","detail":null}})") << true << u"too long"_s << false;
        QTest::newRow("with detail") << QByteArray(R"({"error":{"code":"c","message":"m","detail":[1]}})") << true << u"m"_s << true;
        // A code that is blank after trimming is as good as none, so the body is not taken for a
        // rejection.
        QTest::newRow("blank code") << QByteArray(R"({"error":{"code":" ","message":"x"}})") << false << QString() << false;
        QTest::newRow("code not text") << QByteArray(R"({"error":{"code":1,"message":"x"}})") << false << QString() << false;
        QTest::newRow("not json") << QByteArray("<html>") << false << QString() << false;
        // A rejection needs the "error" object; a top-level "detail" alone does not count as one.
        QTest::newRow("detail only") << QByteArray(R"({"detail":"overloaded"})") << false << QString() << false;
    }
    void decodesRejections()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, found);
        QFETCH(QString, message);
        QFETCH(bool, hasDetail);
        const auto r = decodeCoordinatorRejection(422, body);
        QCOMPARE(r.has_value(), found);
        // Rows that expect no rejection carry fillers for message and detail, which are not
        // compared.
        if (r) {
            QCOMPARE(r->statusCode, 422);
            QCOMPARE(r->message, message);
            QCOMPARE(r->detail.has_value(), hasDetail);
        }
    }

    void credentialAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("revoked");
        // Codes are compared in a normalised form: case does not matter, and hyphens and spaces
        // stand for underscores. The next row adds surrounding blanks, which are trimmed.
        QTest::newRow("detail.code Worker-Revoked") << QByteArray(R"({"detail":{"code":"Worker-Revoked"}})") << true;
        QTest::newRow("reason Token Expired") << QByteArray(R"({"reason":" Token Expired "})") << true;
        // Here "detail" is itself text. The rows around it use an object with a code or reason,
        // and the same two members at the top level.
        QTest::newRow("detail text") << QByteArray(R"({"detail":"worker token revoked"})") << true;
        QTest::newRow("top-level code") << QByteArray(R"({"code":"invalid_worker_credentials"})") << true;
        QTest::newRow("detail.reason") << QByteArray(R"({"detail":{"reason":"worker_credentials_revoked"}})") << true;
        // The code inside "error" would match by its wording but is not looked at, so the answer
        // stays a plain unauthorized.
        QTest::newRow("envelope not consulted") << QByteArray(R"({"error":{"code":"worker_revoked"}})") << false;
        // The bare word is not enough, although "Token Expired" is accepted as a reason above.
        QTest::newRow("other code") << QByteArray(R"({"detail":{"code":"expired"}})") << false;
        QTest::newRow("array") << QByteArray("[]") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("invalid token") << QByteArray(R"({"detail":"Invalid token"})") << false;
    }
    void credentialAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, revoked);
        // Bodies that are empty, not an object or not recognised fall back to unauthorized, so a
        // credential is reported as revoked just on an explicit match.
        QCOMPARE(workerCredentialUnauthorizedError(body).kind(),
                 revoked ? WorkerHTTPError::Kind::workerCredentialRejected : WorkerHTTPError::Kind::unauthorized);
    }

    // Identifiers are one segment or one query value whatever they hold; dot segments are refused
    // (an empty path here), since URL resolution would walk them up a level.
    void jobPaths_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<std::optional<QString>>("shard");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << u"j1"_s << std::optional<QString>() << u"/api/v1/jobs/j1/result"_s;
        // A space becomes %20 and not a plus sign, in the query as well as in the path.
        QTest::newRow("space") << u"j1"_s << std::optional<QString>(u"s 1"_s) << u"/api/v1/jobs/j1/result?shard_id=s%201"_s;
        // Left as they are, the slash would start a new segment, ? and # would end the path, and &
        // would start another parameter. The plus becomes %2B, since form decoding reads a bare
        // one as a space.
        QTest::newRow("separators")
            << u"job 1/2?x#y"_s << std::optional<QString>(u"a/b&c=d+e#f?g"_s)
            << u"/api/v1/jobs/job%201%2F2%3Fx%23y/result?shard_id=a%2Fb%26c%3Dd%2Be%23f%3Fg"_s;
        QTest::newRow("job ..") << u".."_s << std::optional<QString>() << QString();
        QTest::newRow("job .") << u"."_s << std::optional<QString>(u"s"_s) << QString();
        // A dot segment is refused as a shard id too, although it would end up in the query.
        QTest::newRow("shard ..") << u"j"_s << std::optional<QString>(u".."_s) << QString();
        // Three dots or a leading dot have no special meaning in a path, so these pass through
        // unescaped.
        QTest::newRow("dots that are no segment") << u"..."_s << std::optional<QString>(u".a"_s)
                                                  << u"/api/v1/jobs/.../result?shard_id=.a"_s;
        // Escaping works on the UTF-8 bytes: é is C3 A9 and becomes %C3%A9.
        QTest::newRow("unicode") << u"é"_s << std::optional<QString>() << u"/api/v1/jobs/%C3%A9/result"_s;
    }
    void jobPaths()
    {
        QFETCH(QString, job);
        QFETCH(std::optional<QString>, shard);
        QFETCH(QString, path);
        const auto built = WorkerHTTPClient::jobPath(job, shard, u"/result");
        // value_or() turns a refusal into the empty path that the table uses for it; the error
        // kind is then checked separately.
        QCOMPARE(built.value_or(QString()), path);
        if (!built)
            QCOMPARE(built.error().kind(), WorkerHTTPError::Kind::invalidURL);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(WireTypesTest)
#include "tst_wiretypes.moc"
