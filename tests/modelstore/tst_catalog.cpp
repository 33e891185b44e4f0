#include "modelstore/ModelCatalog.h"
#include "TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

const QString digest = u"394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"_s;

QJsonObject artifact(const QString& role, const QString& filename = u"w.bin"_s)
{
    return {{"role"_L1, role},
            {"url"_L1, QString(u"https://models.example/"_s + filename)},
            {"filename"_L1, filename},
            {"sha256"_L1, digest},
            {"size_bytes"_L1, 1000}};
}

QJsonObject model(const QString& name, QJsonArray artifacts, int manifestVersion = 1)
{
    return {{"backend"_L1, "whisper-cpp"_L1},
            {"model"_L1, name},
            {"model_version"_L1, "1"_L1},
            {"category"_L1, "transcription"_L1},
            {"artifact_manifest"_L1, QJsonObject{{"version"_L1, manifestVersion}, {"artifacts"_L1, artifacts}}}};
}

QByteArray catalog(const QJsonArray& models, int version = 1)
{
    return QJsonDocument(QJsonObject{{"version"_L1, version}, {"models"_L1, models}}).toJson();
}

// One model whose single artefact has `key` set to `value` (or removed when value is undefined).
QByteArray withArtifactValue(const QString& key, const QJsonValue& value)
{
    QJsonObject a = artifact(u"weights"_s);
    if (value.isUndefined())
        a.remove(key);
    else
        a.insert(key, value);
    return catalog({model(u"m"_s, {a})});
}

} // namespace

namespace MIRVO_TEST_UNIT {

class CatalogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<int>("models");
        QTest::addColumn<QString>("errorContains");

        QTest::newRow("empty list") << catalog({}) << true << 0 << QString();
        QTest::newRow("version 2") << catalog({}, 2) << false << 0 << u"Unsupported ModelArtifactManifests.json version 2"_s;
        QTest::newRow("not JSON") << QByteArray("{") << false << 0 << QString();
        QTest::newRow("no models key") << QJsonDocument(QJsonObject{{"version"_L1, 1}}).toJson() << false << 0 << u"models"_s;
        QTest::newRow("optional texts absent") << withArtifactValue(u"quantization"_s, QJsonValue::Undefined) << true << 1
                                               << QString();
        QTest::newRow("optional texts null") << withArtifactValue(u"source_commit"_s, QJsonValue::Null) << true << 1
                                             << QString();
        QTest::newRow("optional text of wrong type") << withArtifactValue(u"quantization"_s, 5) << false << 0
                                                     << u"quantization"_s;
        QTest::newRow("negative size") << withArtifactValue(u"size_bytes"_s, -1) << false << 0 << u"size_bytes"_s;
        QTest::newRow("fractional size") << withArtifactValue(u"size_bytes"_s, 1.5) << false << 0 << u"size_bytes"_s;
        QTest::newRow("size missing") << withArtifactValue(u"size_bytes"_s, QJsonValue::Undefined) << false << 0
                                      << u"size_bytes"_s;
        QTest::newRow("digest missing") << withArtifactValue(u"sha256"_s, QJsonValue::Undefined) << false << 0
                                        << u"sha256"_s;
        QTest::newRow("malformed URL") << withArtifactValue(u"url"_s, u"::not a url"_s) << false << 0 << u"url"_s;
        QJsonObject badCategory = model(u"m"_s, {artifact(u"weights"_s)});
        badCategory.insert("category"_L1, "speech"_L1);
        QTest::newRow("unknown category") << catalog({badCategory}) << false << 0 << u"category"_s;
        QTest::newRow("manifest version 2 still decodes")
            << catalog({model(u"m"_s, {artifact(u"weights"_s)}, 2)}) << true << 1 << QString();
    }

    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const auto decoded = ModelCacheRegistry::catalogModels(json);
        QCOMPARE(decoded.has_value(), decodes);
        if (decodes) {
            QFETCH(int, models);
            QCOMPARE(decoded->size(), models);
        } else {
            QFETCH(QString, errorContains);
            QVERIFY2(decoded.error().text.contains(errorContains), qPrintable(decoded.error().text));
        }
    }

    void specsFromModels()
    {
        QJsonObject badDigest = artifact(u"weights"_s);
        badDigest.insert("sha256"_L1, ""_L1);
        QJsonObject zeroSize = artifact(u"weights"_s);
        zeroSize.insert("size_bytes"_L1, 0);
        QJsonObject plainHttp = artifact(u"weights"_s);
        plainHttp.insert("url"_L1, "http://models.example/w.bin"_L1);
        QJsonObject pathInName = artifact(u"weights"_s, u"../w.bin"_s);

        const QByteArray json = catalog({
            model(u"encoder-first"_s, {artifact(u"coreml_encoder"_s, u"enc.zip"_s), artifact(u"weights"_s, u"a.bin"_s)}),
            model(u"two-weights"_s, {artifact(u"weights"_s, u"first.bin"_s), artifact(u"weights"_s, u"second.bin"_s)}),
            model(u"manifest-v2"_s, {artifact(u"weights"_s)}, 2),
            model(u"role-case"_s, {artifact(u"Weights"_s)}),
            model(u"no-digest"_s, {badDigest}),
            model(u"no-size"_s, {zeroSize}),
            model(u"plain-http"_s, {plainHttp}),
            model(u"path-in-name"_s, {pathInName}),
            model(u"two-weights"_s, {artifact(u"weights"_s, u"duplicate.bin"_s)}),
        });
        const auto catalog = ModelCatalog::fromJson(json);
        QVERIFY(catalog.has_value());

        QStringList names;
        for (const auto& modelSpec : catalog->all())
            names << modelSpec.identifier.model + u':' + modelSpec.filename;
        // Skipped: manifest v2, a role differing in case, and every artefact that cannot be verified or
        // placed safely. The Core ML encoder has no use here and becomes no auxiliary artefact.
        QCOMPARE(names, (QStringList{u"encoder-first:a.bin"_s, u"two-weights:first.bin"_s, u"two-weights:duplicate.bin"_s}));
        QVERIFY(!catalog->all().first().auxiliary);
        QCOMPARE(catalog->all().first().expectedSizeBytes, 1000ULL);
        QCOMPARE(catalog->all().first().sha256, digest);

        // Lookup is exact, and the first of duplicated identifiers wins.
        QCOMPARE(catalog->modelSpec({u"whisper-cpp"_s, u"two-weights"_s, u"1"_s})->filename, u"first.bin"_s);
        QVERIFY(!catalog->modelSpec({u"Whisper-cpp"_s, u"two-weights"_s, u"1"_s}));
        QVERIFY(!catalog->modelSpec({u"whisper-cpp"_s, u"manifest-v2"_s, u"1"_s}));
    }

    // The catalog shipped inside the application: the default Whisper model with its real file.
    void shippedCatalog()
    {
        QVERIFY2(!ModelCatalog::shippedLoadError(), qPrintable(ModelCatalog::shippedLoadError().value_or(QString())));
        const auto whisper = ModelCatalog::shipped().modelSpec(
            {QString(whisperBackendIdentifier), u"whisper-large-v3-turbo-q4"_s, u"1"_s});
        QVERIFY(whisper);
        QCOMPARE(whisper->filename, u"ggml-large-v3-turbo-q5_0.bin"_s);
        QCOMPARE(whisper->expectedSizeBytes, 574041195ULL);
        QCOMPARE(whisper->category, ModelCategory::transcription);
        QCOMPARE(whisper->downloadURL.scheme(), u"https"_s);
        QVERIFY(ModelFiles::isSha256Hex(whisper->sha256));
        QVERIFY(!whisper->auxiliary);

        // Every entry that survives carries what the store needs to verify it.
        for (const auto& modelSpec : ModelCatalog::shipped().all())
            QVERIFY2(!ModelFiles::specProblem(modelSpec), qPrintable(modelKey(modelSpec.identifier)));

        // The raw catalog names no download it cannot verify: every artifact has its digest. It lists the
        // Parakeet model with none (no verified download is published; weights go in by hand).
        QFile file(ModelCacheRegistry::resourcePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto raw = ModelCacheRegistry::catalogModels(file.readAll());
        QVERIFY(raw.has_value());
        for (const auto& model : *raw) {
            for (const auto& artifact : model.manifest.artifacts)
                QVERIFY2(ModelFiles::isSha256Hex(artifact.sha256), qPrintable(artifact.url.toString()));
        }
        const auto parakeet = std::find_if(raw->cbegin(), raw->cend(), [](const auto& m) {
            return m.identifier == ModelIdentifier{QString(parakeetBackendIdentifier), u"parakeet-tdt-0.6b-v2"_s, u"1"_s};
        });
        QVERIFY(parakeet != raw->cend());
        QVERIFY(parakeet->manifest.artifacts.isEmpty());
        QVERIFY(!ModelCatalog::shipped().refusal(parakeet->identifier));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(CatalogTest)
#include "tst_catalog.moc"
