/*
 * Tests the values that travel with a model job, namely identifiers, audio windows, language
 * hints, jobs and errors, and then the path of a job through a handler. A job goes in through the
 * public handle(), which checks its category before the handler's own coroutine runs and reports
 * its stages to an optional observer. The outcome is either a result or a type-erased error from
 * which the original can be recovered. A shared identifier and a job builder with fixed values
 * keep the cases comparable, and coroutines are run to their end with QCoro::waitFor.
 */
#include "domain/ModelError.h"
#include "domain/ModelHandler.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Used both by the jobs and by the fake handler's type, so a job built here differs from what the
// handler takes in its category at most.
const ModelIdentifier whisper{u"whisper"_s, u"whisper-large-v3-turbo-q4"_s, u"1"_s};

// All values are fixed, the claim time included, so two calls with the same arguments build equal
// jobs. Using the current time would break the equality tests.
ClaimedJob makeJob(ModelCategory category = ModelCategory::transcription,
                   std::optional<QDateTime> deadline = std::nullopt, std::optional<QString> language = u"en"_s)
{
    return ClaimedJob(u"job-1"_s, u"shard-1"_s, category, whisper, u"/tmp/a.wav"_s, language,
                      AudioWindow::make(1.0, 2.0), QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::UTC),
                      deadline);
}

// A handler that decodes (or fails to) and transcribes nothing, recording what ran.
class FakeHandler final : public ModelHandler {
public:
    // The local static is built on the first call, when the global identifier it copies already
    // exists, and later calls return the same object.
    static const ModelHandlerType& handlerType()
    {
        static const ModelHandlerType type{whisper, ModelCategory::transcription, {4, 2, {ChipTier::t1}}, 1000, {}};
        return type;
    }
    bool failDecode = false;
    // Raised on entry to handleJob, so it stays 0 when handle() turns a job away beforehand.
    int jobsRun = 0;

    const ModelHandlerType& type() const override { return handlerType(); }
    QString activeImplName() const override { return u"fake"_s; }
    std::optional<QString> installedVersion() const override { return std::nullopt; }

protected:
    // Runs behind handle(). The job and the observer are taken by value, so they live in the
    // coroutine's frame and stay valid across each co_await.
    QCoro::Task<std::expected<JobResult, AnyError>> handleJob(ClaimedJob job, StageObserver observer,
                                                              std::stop_token) override
    {
        ++jobsRun;
        co_await reportStage(observer, ModelHandlerStage::decode, 0.5);
        // Checked after the decode stage is reported, so a failing job still reports decode but
        // never reaches inference.
        if (failDecode)
            co_return std::unexpected(AnyError(ModelError::invalidInput(u"no samples"_s)));
        co_await reportStage(observer, ModelHandlerStage::inference, 1.5);
        co_return JobResult(job.id(), job.shardID(), ModelOutput::transcript({u"hi"_s, {}, {}, {}}), u"fake"_s, 2.0);
    }
};

// Offers a description and nothing else, to show what the type-erased error does with a type that
// has no failure report of its own.
struct OtherError {
    QString description() const { return u"disk on fire"_s; }
};

} // namespace

namespace MIRVO_TEST_UNIT {

class TestModelTypes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Case counts in both the comparison and the key: "whisper" and "Whisper" are two backends.
    void identifierEqualityAndKey()
    {
        const ModelIdentifier lower{u"whisper"_s, u"m"_s, u"1"_s};
        const ModelIdentifier upper{u"Whisper"_s, u"m"_s, u"1"_s};
        QVERIFY(lower != upper);
        QVERIFY(modelKey(lower) != modelKey(upper));
        QCOMPARE(modelKey(ModelIdentifier{u"a"_s, u"b"_s, u"1"_s}), u"a||b||1"_s);

        // The identifier given twice is kept once, which leaves two. QSet uses qHash and the
        // standard map uses std::hash, so both hashes have to agree with ==.
        QSet<ModelIdentifier> set{lower, upper, lower};
        QCOMPARE(set.size(), 2);
        std::unordered_map<ModelIdentifier, int> map{{lower, 1}};
        // Looks up a newly built identifier, which is found only if equal values hash alike.
        QCOMPARE(map.count(ModelIdentifier{u"whisper"_s, u"m"_s, u"1"_s}), 1u);
    }

    // For a rejected object, errorPath is the key that the error must name. A missing key, a null
    // and a number are all refused alike.
    void identifierJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("errorPath");
        QTest::newRow("three keys") << R"({"backend":"a","model":"b","version":"1"})"_ba << true << QString();
        QTest::newRow("extra key ignored") << R"({"backend":"a","model":"b","version":"1","x":2})"_ba << true << QString();
        QTest::newRow("no version") << R"({"backend":"a","model":"b"})"_ba << false << u"version"_s;
        QTest::newRow("null model") << R"({"backend":"a","model":null,"version":"1"})"_ba << false << u"model"_s;
        QTest::newRow("number backend") << R"({"backend":3,"model":"b","version":"1"})"_ba << false << u"backend"_s;
        // Presence and type are checked, not content, so empty texts are accepted.
        QTest::newRow("empty texts") << R"({"backend":"","model":"","version":""})"_ba << true << QString();
    }
    void identifierJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(QString, errorPath);
        const auto decoded = ModelIdentifier::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(decoded.has_value(), ok);
        if (ok) {
            const QJsonObject encoded = decoded->toJson();
            // QJsonObject returns its keys sorted, so the list can be compared directly. For the
            // row with the extra "x" this also shows that unknown keys are not written back.
            QCOMPARE(encoded.keys(), (QStringList{u"backend"_s, u"model"_s, u"version"_s}));
            QCOMPARE(ModelIdentifier::fromJson(encoded), decoded);
        } else {
            QCOMPARE(decoded.error().path, errorPath);
        }
    }

    // Raw values must match in case, whether they are looked up directly or read from JSON.
    void rawValues()
    {
        QCOMPARE(fromRawValue<ModelCategory>(u"llm"), ModelCategory::llm);
        QCOMPARE(fromRawValue<ModelCategory>(u"LLM"), std::nullopt);
        QCOMPARE(fromRawValue<ModelCategory>(u"Transcription"), std::nullopt);
        QCOMPARE(rawValue(ModelCategory::imageGeneration), "imageGeneration"_L1);
        QCOMPARE(fromRawValue<ModelHandlerStage>(u"decode"), ModelHandlerStage::decode);
        QCOMPARE(fromRawValue<ModelHandlerStage>(u"Decode"), std::nullopt);

        const auto decoded = json::requiredEnum<ModelCategory>(QJsonObject{{u"c"_s, u"TRANSCRIPTION"_s}}, "c"_L1);
        QVERIFY(!decoded);
        // The key is there and holds a string, so the error has to speak of a bad value and not of
        // a missing key.
        QCOMPARE(decoded.error().kind, JsonError::Kind::invalidValue);
    }

    // A window exists only when both ends are given and finite, the start is not negative and the
    // end lies after the start. An empty window such as 0 to 0 is refused.
    void audioWindow_data()
    {
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::addColumn<std::optional<double>>("start");
        QTest::addColumn<std::optional<double>>("end");
        QTest::addColumn<bool>("exists");
        QTest::newRow("0 to 0.001") << std::optional(0.0) << std::optional(0.001) << true;
        QTest::newRow("0 to 0") << std::optional(0.0) << std::optional(0.0) << false;
        // Negative zero is not less than zero, so it passes as a start, while -0.5 does not.
        QTest::newRow("-0 to 1") << std::optional(-0.0) << std::optional(1.0) << true;
        QTest::newRow("-0.5 to 1") << std::optional(-0.5) << std::optional(1.0) << false;
        QTest::newRow("2 to 1") << std::optional(2.0) << std::optional(1.0) << false;
        QTest::newRow("1 to none") << std::optional(1.0) << std::optional<double>() << false;
        QTest::newRow("none to 1") << std::optional<double>() << std::optional(1.0) << false;
        QTest::newRow("0 to inf") << std::optional(0.0) << std::optional(inf) << false;
        // Comparisons with NaN such as start < 0 or end <= start are false, so a check that only
        // rejects on those would let it through.
        QTest::newRow("nan to 1") << std::optional(nan) << std::optional(1.0) << false;
    }
    void audioWindow()
    {
        QFETCH(std::optional<double>, start);
        QFETCH(std::optional<double>, end);
        QFETCH(bool, exists);
        const auto window = AudioWindow::make(start, end);
        QCOMPARE(window.has_value(), exists);
        if (exists) {
            QCOMPARE(window->startSeconds(), *start);
            QCOMPARE(window->endSeconds(), *end);
        }
    }

    // 0.0 and -0.0 compare equal but differ in their sign bit. A hash of the raw bytes would tell
    // them apart and break the rule that equal values have equal hashes.
    void audioWindowNegativeZeroHashesLikeZero()
    {
        const auto a = AudioWindow::make(-0.0, 1.0);
        const auto b = AudioWindow::make(0.0, 1.0);
        QCOMPARE(*a, *b);
        QCOMPARE(qHash(*a), qHash(*b));
    }

    void languageHint_data()
    {
        QTest::addColumn<std::optional<QString>>("hint");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("padded") << std::optional(u"  en \n"_s) << std::optional(u"en"_s);
        // A hint of nothing but white space becomes no hint, not an empty one.
        QTest::newRow("blank") << std::optional(u" \t\n"_s) << std::optional<QString>();
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("capitals kept") << std::optional(u"EN"_s) << std::optional(u"EN"_s);
        // The no-break space in front and the line separator at the end count as white space and
        // go; the space inside "pt BR" stays.
        QTest::newRow("inner space kept") << std::optional(u"\u00a0pt BR\u2028"_s) << std::optional(u"pt BR"_s);
    }
    void languageHint()
    {
        QFETCH(std::optional<QString>, hint);
        QFETCH(std::optional<QString>, stored);
        // The constructor and the static function must normalise alike, so both are held against
        // the same expected value.
        QCOMPARE(makeJob(ModelCategory::transcription, std::nullopt, hint).language(), stored);
        QCOMPARE(ClaimedJob::normalizedLanguageHint(hint), stored);
    }

    void claimedJobEquality()
    {
        const QDateTime deadline = QDateTime::fromSecsSinceEpoch(1'700'000'600, QTimeZone::UTC);
        QCOMPARE(makeJob(), makeJob());
        QCOMPARE(qHash(makeJob()), qHash(makeJob()));
        // The deadline is part of a job's identity: the same job with and without one is not
        // equal.
        QVERIFY(makeJob() != makeJob(ModelCategory::transcription, deadline));
        QVERIFY(makeJob(ModelCategory::transcription, deadline) == makeJob(ModelCategory::transcription, deadline));
        // Equal after normalisation.
        QCOMPARE(makeJob(ModelCategory::transcription, std::nullopt, u" en "_s), makeJob());
    }

    // The number in "which" selects the error in the test's switch and is also compared with
    // ModelError::Case, so the enum must keep this order from 0 to 4.
    void modelError_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retryable");
        QTest::newRow("hardwareIncapable") << 0 << u"hardware incapable: needs 16 GB"_s << false;
        // The text after the colon is the wrapped error's own description. Among these errors, a
        // crash and a timeout may be tried again; the other three may not.
        QTest::newRow("backendCrashed") << 1 << u"model backend crashed: disk on fire"_s << true;
        // An empty reason still leaves the prefix with its trailing space.
        QTest::newRow("invalidInput empty") << 2 << u"invalid model input: "_s << false;
        QTest::newRow("modelNotInstalled") << 3 << u"model is not installed"_s << false;
        QTest::newRow("timeout") << 4 << u"model timed out"_s << true;
    }
    void modelError()
    {
        QFETCH(int, which);
        QFETCH(QString, message);
        QFETCH(bool, retryable);
        // The lambda is called on the spot so that the error can be const although a switch picks
        // it. The default branch serves row 4.
        const ModelError error = [&] {
            switch (which) {
            case 0: return ModelError::hardwareIncapable(u"needs 16 GB"_s);
            case 1: return ModelError::backendCrashed(OtherError{});
            case 2: return ModelError::invalidInput(QString());
            case 3: return ModelError::modelNotInstalled();
            default: return ModelError::timeout();
            }
        }();
        QCOMPARE(error.description(), message);
        QCOMPARE(error.errorDescription(), message);
        // All kinds share the code "handler_error"; the message and the retryable flag tell them
        // apart.
        QCOMPARE(error.failureReason(), (FailReason{u"handler_error"_s, message, retryable}));

        // Through the type-erased error the same report arrives unchanged.
        const AnyError any(error);
        QCOMPARE(any.failureReason(), std::optional(error.failureReason()));
        QVERIFY(any.as<ModelError>());
        // Recovers the original type from the erased error. This line breaks if the enum's cases
        // are reordered.
        QCOMPARE(any.as<ModelError>()->kind(), ModelError::Case(which));
    }

    // A wrapped type without a failure report gives no report instead of an invented one, and
    // asking for a type it does not hold yields nothing.
    void anyErrorWithoutReport()
    {
        const AnyError plain(OtherError{});
        QCOMPARE(plain.description(), u"disk on fire"_s);
        QCOMPARE(plain.failureReason(), std::nullopt);
        QVERIFY(!plain.as<ModelError>());
        QCOMPARE(AnyError::fromMessage(u"x"_s).description(), u"x"_s);
    }

    void failReasonWire_data()
    {
        QTest::addColumn<FailReason>("reason");
        QTest::addColumn<QString>("wire");
        QTest::newRow("plain") << FailReason{u"handler_error"_s, u"model timed out"_s, true}
                               << u"code=handler_error; retryable=true; message=model timed out"_s;
        // Nothing is escaped or trimmed: the "; " inside the code and the spaces, "retryable=true"
        // and newline inside the message come out as they went in.
        QTest::newRow("separators pass through")
            << FailReason{u"a; b"_s, u" x=1; retryable=true \n"_s, false}
            << u"code=a; b; retryable=false; message= x=1; retryable=true \n"_s;
        // A default reason is not retryable, and all three labels are written even when their
        // values are empty.
        QTest::newRow("empty") << FailReason{} << u"code=; retryable=false; message="_s;
    }
    void failReasonWire()
    {
        QFETCH(FailReason, reason);
        QFETCH(QString, wire);
        QCOMPARE(reason.wireString(), wire);
    }

    void handlerRefusesOtherCategoryBeforeAnyStage()
    {
        FakeHandler handler;
        int observed = 0;
        // The observer is itself a coroutine that captures locals by reference. They outlive it
        // because waitFor returns only when the handler has finished.
        StageObserver observer = [&](ModelHandlerStage, double) -> QCoro::Task<void> {
            ++observed;
            co_return;
        };
        // The job asks for llm while the handler's type says transcription, so handle() must
        // refuse it.
        const auto result = QCoro::waitFor(handler.handle(makeJob(ModelCategory::llm), observer));
        QVERIFY(!result);
        const ModelError* error = result.error().as<ModelError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), ModelError::Case::invalidInput);
        // The refusal names both the category asked for and the model that turned it down.
        QVERIFY(error->reason().contains(u"llm"_s));
        QVERIFY(error->reason().contains(u"whisper-large-v3-turbo-q4"_s));
        // Both counters at 0 show that the check comes before any stage report and before
        // handleJob.
        QCOMPARE(observed, 0);
        QCOMPARE(handler.jobsRun, 0);
    }

    void handlerReportsStages()
    {
        FakeHandler handler;
        QList<std::pair<ModelHandlerStage, double>> calls;
        StageObserver observer = [&](ModelHandlerStage stage, double seconds) -> QCoro::Task<void> {
            calls.append({stage, seconds});
            co_return;
        };
        const auto ok = QCoro::waitFor(handler.handle(makeJob(), observer));
        QVERIFY(ok);
        // The result carries the job's own IDs, so a caller can match it to its job.
        QCOMPARE(ok->jobID(), u"job-1"_s);
        QCOMPARE(ok->shardID(), std::optional(u"shard-1"_s));
        QVERIFY(ok->output().asTranscript());
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].first, ModelHandlerStage::decode);
        QCOMPARE(calls[1].first, ModelHandlerStage::inference);

        // Emptied so that the count below belongs to the failing run alone: decode is reported,
        // then the error ends the job before inference.
        calls.clear();
        handler.failDecode = true;
        QVERIFY(!QCoro::waitFor(handler.handle(makeJob(), observer)));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].first, ModelHandlerStage::decode);

        // Without an observer the same outcome, nothing reported.
        QVERIFY(!QCoro::waitFor(handler.handle(makeJob())));
        handler.failDecode = false;
        const auto quiet = QCoro::waitFor(handler.handle(makeJob()));
        QVERIFY(quiet);
        QCOMPARE(quiet->output().asTranscript()->text, u"hi"_s);
        // Still the one entry from the failing run, as neither call without an observer added to
        // the list.
        QCOMPARE(calls.size(), 1);
    }

    // The fake defines none of these getters; the base class answers them from the type it
    // returns.
    void handlerTypeFacts()
    {
        FakeHandler handler;
        QCOMPARE(handler.identifier(), whisper);
        QCOMPARE(handler.requirements(), (HardwareRequirements{4, 2, {ChipTier::t1}}));
        // The list of tiers takes part in the comparison, so one extra tier makes the requirements
        // differ.
        QVERIFY(handler.requirements() != (HardwareRequirements{4, 2, {ChipTier::t1, ChipTier::t2}}));
        QCOMPARE(handler.downloadSizeBytes(), 1000u);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(TestModelTypes)
#include "tst_modeltypes.moc"
