/*
 * Checks which models the serving preferences let through, asked in three ways: by identifier, by
 * identifier with category, and by category alone. Automatic mode allows everything tried here,
 * whatever else is set. Manual mode weighs the transcription switch and the blocked keys, and each
 * row states all three answers because they can differ.
 */
#include "modelstore/ModelServingPreferences.h"
#include "TestMain.h"

#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {
const ModelIdentifier whisper{QString(whisperBackendIdentifier), u"whisper-large-v3-turbo-q4"_s, u"1"_s};
const ModelIdentifier parakeet{QString(parakeetBackendIdentifier), u"parakeet-tdt-0.6b-v2"_s, u"1"_s};
// Its backend belongs to neither known engine, so the identifier alone does not reveal a category.
const ModelIdentifier other{u"diffusion"_s, u"sd"_s, u"1"_s};
} // namespace

namespace MIRVO_TEST_UNIT {

class ServingPreferencesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void allows_data()
    {
        QTest::addColumn<ModelServingPreferences>("preferences");
        QTest::addColumn<ModelIdentifier>("id");
        QTest::addColumn<ModelCategory>("category");
        QTest::addColumn<bool>("byIdentifier");
        QTest::addColumn<bool>("byCategory");  // allowsModelIdentifier(id, category)
        // The underscore keeps this name apart from the "category" input column, since columns are
        // fetched by name.
        QTest::addColumn<bool>("category_");   // allowsCategory(category)

        const auto manual = [](bool transcription, QSet<QString> blocked = {}) {
            return ModelServingPreferences{ModelServingMode::manual, transcription, std::move(blocked)};
        };
        const auto T = ModelCategory::transcription;
        const auto L = ModelCategory::llm;

        // Transcription is off and the key is blocked, yet automatic mode ignores both.
        QTest::newRow("auto allows a blocked key") << ModelServingPreferences{ModelServingMode::automatic, false, {modelKey(whisper)}}
                                                   << whisper << T << true << true << true;
        QTest::newRow("default allows any category") << ModelServingPreferences::defaults() << other << L << true << true << true;
        QTest::newRow("manual, Whisper") << manual(true) << whisper << T << true << true << true;
        QTest::newRow("manual, Parakeet by its marker") << manual(true) << parakeet << T << true << true << true;
        QTest::newRow("manual, unknown backend: the category decides")
            << manual(true) << other << T << false << true << true;
        // The identifier alone still passes as Whisper, but a category given with it takes
        // precedence, and manual mode refuses llm.
        QTest::newRow("manual, non-transcription category") << manual(true) << whisper << L << true << false << false;
        QTest::newRow("manual, transcription off") << manual(false) << whisper << T << false << false << false;
        // A block hits one model, so the category as a whole stays allowed.
        QTest::newRow("manual, blocked") << manual(true, {modelKey(whisper)}) << whisper << T << false << false << true;
        // The version is part of the key, so blocking version 1 leaves version 2 alone.
        QTest::newRow("manual, another version of a blocked model")
            << manual(true, {modelKey(whisper)}) << ModelIdentifier{whisper.backend, whisper.model, u"2"_s} << T << true
            << true << true;
        // Blocked keys are compared exactly, so this one blocks nothing.
        QTest::newRow("manual, key blocked in other letter case")
            << manual(true, {u"Whisper-CPP||whisper-large-v3-turbo-q4||1"_s}) << whisper << T << true << true << true;
        QTest::newRow("manual, marker matching is case-sensitive")
            << manual(true) << ModelIdentifier{u"Parakeet-TDT"_s, u"p"_s, u"1"_s} << T << false << true << true;
    }

    void allows()
    {
        QFETCH(ModelServingPreferences, preferences);
        QFETCH(ModelIdentifier, id);
        QFETCH(ModelCategory, category);
        // QTEST compares the value with the column of that name in the current row.
        QTEST(preferences.allowsModelIdentifier(id), "byIdentifier");
        QTEST(preferences.allowsModelIdentifier(id, category), "byCategory");
        QTEST(preferences.allowsCategory(category), "category_");
    }

    void modeTexts()
    {
        QCOMPARE(fromRawValue<ModelServingMode>(u"manual"_s), ModelServingMode::manual);
        QCOMPARE(fromRawValue<ModelServingMode>(u"auto"_s), ModelServingMode::automatic);
        // Raw texts are case-sensitive, and an unknown one gives no value instead of a default
        // mode.
        QCOMPARE(fromRawValue<ModelServingMode>(u"Manual"_s), std::nullopt);
        QCOMPARE(rawString(ModelServingMode::automatic), u"auto"_s);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ServingPreferencesTest)
#include "tst_servingpreferences.moc"
