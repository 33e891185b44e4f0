/*
 * Checks that transcripts, generation parameters and model results survive a trip through JSON,
 * and that bad JSON is refused, for transcripts with an error that names the field. A fixed sample
 * transcript feeds both the round trip and the output test, while parse() turns raw text into the
 * object that fromJson() takes. Qt Test calls a slot ending in _data first and then its partner
 * once per row, so the column names and types in one must match the QFETCH lines in the other.
 */
#include "domain/ModelPayloads.h"
#include "TestMain.h"

#include <QJsonDocument>
#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Malformed text, or JSON whose top level is not an object, gives an empty object instead of an
// error. Row text must therefore be valid JSON, or a test about one field ends up testing a
// missing key.
QJsonObject parse(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

TranscriptResult sample()
{
    using Word = TranscriptResult::Segment::Word;
    // Holds the awkward values on purpose: one language set and one absent, word probabilities of
    // 0.0 and 1.5, and a second segment with neither text nor words.
    return TranscriptResult{u"hello world"_s,
                            u"en"_s,
                            std::nullopt,
                            {{0.0, 1.25, u"hello world"_s, {Word{u"hello"_s, 0.0, 0.5, 0.0}, Word{u"world"_s, 0.5, 1.25, 1.5}}},
                             {1.25, 2.0, u""_s, {}}}};
}

} // namespace

namespace MIRVO_TEST_UNIT {

class TestPayloads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void transcriptEncodesOnlyPresentLanguages()
    {
        TranscriptResult t{u"x"_s, std::nullopt, std::nullopt, {}};
        // QJsonObject returns its keys sorted, so the expected lists are alphabetical and say
        // nothing about the order of encoding.
        QCOMPARE(t.toJson().keys(), (QStringList{u"segments"_s, u"text"_s}));
        // An empty list is still written as an array, because the decoder refuses a transcript
        // without this key.
        QCOMPARE(t.toJson().value(u"segments"_s), QJsonValue(QJsonArray()));
        t.detectedLanguage = u"de"_s;
        QCOMPARE(t.toJson().keys(), (QStringList{u"detectedLanguage"_s, u"segments"_s, u"text"_s}));
    }

    void transcriptRoundTrip()
    {
        const TranscriptResult t = sample();
        const QJsonObject encoded = t.toJson();
        // Segment and word times travel under their short keys.
        const QJsonObject segment = encoded[u"segments"_s].toArray().at(0).toObject();
        QCOMPARE(segment.keys(), (QStringList{u"end"_s, u"start"_s, u"text"_s, u"words"_s}));
        QCOMPARE(segment[u"end"_s].toDouble(), 1.25);
        QCOMPARE(encoded[u"segments"_s].toArray().at(1).toObject()[u"words"_s], QJsonValue(QJsonArray()));

        // Through text and back, probabilities 0 and above 1 included, nothing changes.
        const auto decoded = TranscriptResult::fromJson(parse(QJsonDocument(encoded).toJson()));
        // A failed QVERIFY leaves the slot, so the dereference below is not reached without a
        // value.
        QVERIFY(decoded);
        QCOMPARE(*decoded, t);
        // Values that compare equal must hash equal, or lookups in a QHash or QSet would miss
        // them.
        QCOMPARE(qHash(*decoded), qHash(t));
    }

    void transcriptDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("errorPath");
        QTest::newRow("empty transcript") << R"({"text":"","segments":[]})"_ba << true << QString();
        QTest::newRow("null language") << R"({"text":"a","segments":[],"language":null})"_ba << true << QString();
        QTest::newRow("unknown key") << R"({"text":"a","segments":[],"confidence":1})"_ba << true << QString();
        // For a refused row the path names the exact spot, with array indexes counted from 0, as
        // in segments[0].words.
        QTest::newRow("no segments") << R"({"text":"a"})"_ba << false << u"segments"_s;
        QTest::newRow("language number") << R"({"text":"a","segments":[],"language":3})"_ba << false << u"language"_s;
        QTest::newRow("segment without words")
            << R"({"text":"a","segments":[{"start":0,"end":1,"text":"a"}]})"_ba << false << u"segments[0].words"_s;
        QTest::newRow("word probability as text")
            << R"({"text":"a","segments":[{"start":0,"end":1,"text":"a","words":[{"word":"a","start":0,"end":1,"probability":"1"}]}]})"_ba
            << false << u"segments[0].words[0].probability"_s;
        QTest::newRow("segment not an object") << R"({"text":"a","segments":[1]})"_ba << false << u"segments[0]"_s;
    }
    void transcriptDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(QString, errorPath);
        const auto decoded = TranscriptResult::fromJson(parse(json));
        QCOMPARE(decoded.has_value(), ok);
        if (ok) {
            // Looks for an opening quote after the key, so a null language is expected to decode
            // as absent, just like a missing one.
            QCOMPARE(decoded->language.has_value(), json.contains("\"language\":\""));
        } else {
            QCOMPARE(decoded.error().path, errorPath);
            QVERIFY(decoded.error().message().contains(errorPath));
        }
    }

    void unservedRecordsRoundTrip()
    {
        // The seed is 2^63, one more than a signed 64-bit integer can hold, so a conversion
        // through qint64 on the way would show up as a changed seed.
        const ImageGenParams image{512, 512, 20, 9223372036854775808ull, std::nullopt};
        // contains() is also true for a null value, so this demands that the key is left out
        // altogether.
        QCOMPARE(image.toJson().contains(u"guidance"_s), false);
        const auto imageBack = ImageGenParams::fromJson(parse(QJsonDocument(image.toJson()).toJson()));
        QVERIFY(imageBack);
        QCOMPARE(imageBack->seed, image.seed);

        const LLMParams params{256, 0.7, std::nullopt, {u"\n"_s}};
        // Comparing the decoded result with a plain value also fails when decoding failed, so no
        // separate check is needed.
        QCOMPARE(LLMParams::fromJson(params.toJson()), params);
        const LLMMessage message{LLMMessage::Role::assistant, u"hi"_s};
        QCOMPARE(message.toJson()[u"role"_s].toString(), u"assistant"_s);
        QCOMPARE(LLMMessage::fromJson(message.toJson()), message);
        const LLMResult result{u"ok"_s, 3, 4, u"stop"_s};
        QCOMPARE(LLMResult::fromJson(result.toJson()), result);
    }

    void unservedRecordsRejectBadInput_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Selects the record type in the switch of the test below; 3 is reached through its
        // default branch.
        QTest::addColumn<int>("record");
        QTest::newRow("fractional width") << R"({"width":1.5,"height":1,"steps":1})"_ba << 0;
        QTest::newRow("negative seed") << R"({"width":1,"height":1,"steps":1,"seed":-1})"_ba << 0;
        QTest::newRow("role in capitals") << R"({"role":"User","content":"x"})"_ba << 1;
        QTest::newRow("stop holds a number") << R"({"maxTokens":1,"temperature":0,"stop":[1]})"_ba << 2;
        QTest::newRow("null finish reason")
            << R"({"text":"","promptTokens":1,"completionTokens":1,"finishReason":null})"_ba << 3;
    }
    void unservedRecordsRejectBadInput()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, record);
        const QJsonObject o = parse(json);
        switch (record) {
        case 0: QVERIFY(!ImageGenParams::fromJson(o)); break;
        case 1: QVERIFY(!LLMMessage::fromJson(o)); break;
        case 2: QVERIFY(!LLMParams::fromJson(o)); break;
        default: QVERIFY(!LLMResult::fromJson(o)); break;
        }
    }

    void imageFormatRawValues()
    {
        QCOMPARE(fromRawValue<ImageFormat>(u"heic"), ImageFormat::heic);
        // Raw values match exactly: another case or a familiar alias gives nullopt, not a near
        // match.
        QCOMPARE(fromRawValue<ImageFormat>(u"PNG"), std::nullopt);
        QCOMPARE(fromRawValue<ImageFormat>(u"jpg"), std::nullopt);
    }

    void outputCases()
    {
        const ModelOutput transcript = ModelOutput::transcript(sample());
        QVERIFY(transcript.asTranscript());
        QVERIFY(!transcript.asImage());
        const ModelOutput image = ModelOutput::image("x", ImageFormat::png);
        QVERIFY(!image.asTranscript());
        QCOMPARE(image.asImage()->data, "x"_ba);
        QVERIFY(ModelOutput::embeddings({{1.0f}}).asEmbeddings());

        const ModelInput audio = ModelInput::audio(nullptr, 16000);
        QVERIFY(audio.asAudio());
        // The case is told by the accessor and not by its content: audio with null samples is
        // still audio.
        QVERIFY(!audio.asAudio()->samples);
        QVERIFY(!audio.asLLMPrompt());
    }
};

} // namespace MIRVO_TEST_UNIT

// The .moc file included next holds the meta-object code for the Q_OBJECT class above, so it has
// to come after that class.
MIRVO_TEST_MAIN(TestPayloads)
#include "tst_payloads.moc"
