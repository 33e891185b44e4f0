// The delegate's holders and the worker's model providers: the handler registry, the download-rate
// tracker, the serving filter with the capability, installed and active models, the handler loader,
// the idle snapshot's record and the folder measure.

#include "ShellTestSupport.h"

#include "modelstore/ModelCache.h"
#include "modelstore/ModelCatalog.h"
#include "modelstore/ModelFiles.h"
#include "modelstore/ModelServingPreferences.h"
#include "shell/AppDelegate.h"
#include "shell/HandlerBox.h"
#include "shell/IdlePerfSnapshot.h"
#include "shell/ModelDownloadTelemetry.h"
#include "shell/WorkerModelProviders.h"
#include "workerapi/BenchmarkBodies.h"

#include "TestMain.h"

#include <QTemporaryDir>

using namespace mirvo;
using namespace mirvo::shell;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Capability = workerapi::WorkerCapabilities::Capability;

// Spelled out: file-scope values may not read other files' statics.
const ModelIdentifier whisper{u"whisper-cpp"_s, u"whisper-large-v3-turbo-q4"_s, u"1"_s};
const ModelIdentifier parakeet{u"parakeet-tdt"_s, u"parakeet-tdt-0.6b-v2"_s, u"1"_s};
const ModelIdentifier whisperV2{whisper.backend, whisper.model, u"2"_s};
const ModelIdentifier smallWhisper{whisper.backend, u"whisper-small"_s, u"1"_s};

template <typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> out;
    QObject context;
    QCoro::connect(std::move(task), &context, [&](T&& value) { out.emplace(std::move(value)); });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 10000))
        qFatal("task did not finish");
    return std::move(*out);
}

ModelSpec specOf(const ModelIdentifier& id, const QByteArray& content)
{
    return specFor(id, QUrl(u"https://models.example/"_s + id.model), content, u"weights.bin"_s);
}

// The providers over a store folder, a catalogue of the default and a smaller Whisper model, and
// Parakeet weights that a test places or leaves out.
struct Providers {
    ManualClock clock;
    QTemporaryDir folder;
    QByteArray content = "whisper weights";
    ModelCatalog catalog{{specOf(whisper, content), specOf(smallWhisper, content)}};
    std::shared_ptr<PacedParakeetPackage> package = std::make_shared<PacedParakeetPackage>(clock);
    std::shared_ptr<HandlerBox> handlers = std::make_shared<HandlerBox>();
    std::shared_ptr<ModelServingPreferencesBox> preferences =
        std::make_shared<ModelServingPreferencesBox>(ModelServingPreferences::defaults());
    QList<QString> created; // folders the factories were given
    std::optional<WorkerModelProviders> providers;

    Providers()
    {
        WorkerModelProviders::Inputs inputs;
        inputs.handlers = handlers;
        inputs.preferences = preferences;
        inputs.catalog = &catalog;
        inputs.modelRoot = root();
        inputs.parakeet = std::make_shared<engines::ParakeetCache>(folder.filePath(u"support/Mirvo"_s),
                                                                   folder.filePath(u"support"_s), package);
        inputs.quantization = u"q5_0"_s;
        inputs.chipTier = [] { return ChipTier::t2; };
        inputs.makeWhisper = [this](QString dir, ChipTier) -> QCoro::Task<WorkerModelProviders::HandlerResult> {
            created.append(dir);
            co_return std::make_shared<NamedHandler>(whisper);
        };
        inputs.makeParakeet = [this](QString dir, ChipTier) -> QCoro::Task<WorkerModelProviders::HandlerResult> {
            created.append(dir);
            co_return std::make_shared<NamedHandler>(parakeet);
        };
        providers.emplace(std::move(inputs));
    }

    QString root() const { return folder.filePath(u"models"_s); }
    QString parakeetFolder() const { return folder.filePath(u"support/Mirvo/models/"_s + engines::ParakeetCache::folderName); }
    void placeWhisper(const ModelIdentifier& id)
    {
        const QString path = ModelFiles::weightsPath(root(), specOf(id, content));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    void manual(bool allowTranscription, QSet<QString> blocked = {})
    {
        ModelServingPreferences value;
        value.mode = ModelServingMode::manual;
        value.allowTranscription = allowTranscription;
        value.blockedModelKeys = std::move(blocked);
        preferences->setValue(value);
    }
    QStringList capabilityModels() const
    {
        QStringList out;
        for (const Capability& capability : providers->capabilities())
            out.append(capability.model);
        return out;
    }
};

} // namespace

namespace MIRVO_TEST_UNIT {

class ShellHoldersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void handlerBoxKeepsOneHandlerPerBackend()
    {
        QCOMPARE(AppDelegate::defaultWhisperIdentifier(), whisper);
        QCOMPARE(AppDelegate::parakeetIdentifier(), parakeet);
        HandlerBox box;
        QVERIFY(!await(box.whisperPoolMetrics()));
        const auto first = std::make_shared<NamedHandler>(whisper);
        box.write(first);
        // Another version of the same backend is not the stored handler, though the box is not empty.
        QVERIFY(!box.read(whisperV2));
        QCOMPARE(box.read(whisper), first);

        const auto second = std::make_shared<NamedHandler>(whisperV2);
        box.write(second);
        QCOMPARE(box.size(), 1);
        QVERIFY(!box.read(whisper));
        QCOMPARE(box.read(whisperV2), second);

        box.write(std::make_shared<NamedHandler>(parakeet));
        QCOMPARE(box.size(), 2);
        QCOMPARE(box.currentKey(), std::optional(parakeet.backend));
        QCOMPARE(box.current()->identifier(), parakeet);

        // Emptying releases every handler.
        std::weak_ptr<ModelHandler> released = second;
        box.write(nullptr);
        QVERIFY(released.lock() != nullptr); // still held here
        QCOMPARE(box.size(), 0);
        QVERIFY(!box.currentKey());
        QVERIFY(!box.read(whisperV2));
        QVERIFY(!await(box.whisperPoolMetrics()));
    }

    void downloadRate_data()
    {
        QTest::addColumn<QList<int>>("offsetsMs");
        QTest::addColumn<QList<qint64>>("bytes");
        QTest::addColumn<std::optional<quint64>>("resumedFrom");
        QTest::addColumn<std::optional<double>>("rate");
        QTest::addColumn<qint64>("lastBytes");

        QTest::newRow("first at 0: no resume point") << QList<int>{0} << QList<qint64>{0} << std::optional<quint64>()
                                                     << std::optional<double>() << qint64(0);
        QTest::newRow("first at 500: resumed") << QList<int>{0} << QList<qint64>{500} << std::optional<quint64>(500)
                                               << std::optional<double>() << qint64(500);
        QTest::newRow("bursts 0.1 s apart are not rated")
            << QList<int>{0, 100, 200} << QList<qint64>{0, 100, 200} << std::optional<quint64>()
            << std::optional<double>() << qint64(0);
        QTest::newRow("rated once 0.25 s have passed")
            << QList<int>{0, 100, 200, 300} << QList<qint64>{0, 100, 200, 300} << std::optional<quint64>()
            << std::optional<double>(1000) << qint64(300);
        QTest::newRow("smoothed: 0.3 new, 0.7 old")
            << QList<int>{0, 1000, 2000} << QList<qint64>{0, 1000, 3000} << std::optional<quint64>()
            << std::optional<double>(0.3 * 2000 + 0.7 * 1000) << qint64(3000);
        QTest::newRow("a stall 2 s later is re-based, rate kept")
            << QList<int>{0, 1000, 3000} << QList<qint64>{0, 1000, 1000} << std::optional<quint64>()
            << std::optional<double>(1000) << qint64(1000);
        QTest::newRow("a stall within 1.5 s changes nothing")
            << QList<int>{0, 1000, 2000} << QList<qint64>{0, 1000, 1000} << std::optional<quint64>()
            << std::optional<double>(1000) << qint64(1000);
        QTest::newRow("bytes going down start over")
            << QList<int>{0, 1000, 2000} << QList<qint64>{0, 1000, 400} << std::optional<quint64>(400)
            << std::optional<double>() << qint64(400);
    }
    void downloadRate()
    {
        QFETCH(QList<int>, offsetsMs);
        QFETCH(QList<qint64>, bytes);
        QFETCH(std::optional<quint64>, resumedFrom);
        QFETCH(std::optional<double>, rate);
        QFETCH(qint64, lastBytes);
        ModelDownloadTelemetryTracker tracker;
        const QDateTime start(QDate(2026, 1, 5), QTime(12, 0), QTimeZone::UTC);
        ModelDownloadTelemetrySnapshot snapshot;
        for (qsizetype i = 0; i < offsetsMs.size(); ++i)
            snapshot = tracker.update(whisper, quint64(bytes[i]), start.addMSecs(offsetsMs[i]));
        QCOMPARE(snapshot.resumedFromBytes, resumedFrom);
        QCOMPARE(snapshot.lastBytes, quint64(lastBytes));
        QCOMPARE(snapshot.bytesPerSecond.has_value(), rate.has_value());
        if (rate)
            QVERIFY(qAbs(*snapshot.bytesPerSecond - *rate) < 1e-6);
        QCOMPARE(tracker.snapshot(whisper), std::optional(snapshot));
        QVERIFY(!tracker.snapshot(parakeet));
    }

    void servingFilter_data()
    {
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("allowTranscription");
        QTest::addColumn<QStringList>("blocked");
        QTest::addColumn<bool>("parakeetWeights");
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("installed");

        const QString parakeetModel = parakeet.model;
        const QString whisperModel = whisper.model;
        const QString small = smallWhisper.model;
        QTest::newRow("automatic, no Parakeet") << false << true << QStringList() << false << QStringList{whisperModel}
                                                << QStringList{whisperModel, small};
        QTest::newRow("automatic with Parakeet") << false << true << QStringList() << true
                                                 << QStringList{whisperModel, parakeetModel}
                                                 << QStringList{whisperModel, small, parakeetModel};
        QTest::newRow("manual, transcription off") << true << false << QStringList() << true << QStringList()
                                                   << QStringList();
        QTest::newRow("manual, default Whisper blocked")
            << true << true << QStringList{modelKey(whisper)} << true << QStringList{parakeetModel}
            << QStringList{small, parakeetModel};
        QTest::newRow("manual, another version blocked") << true << true << QStringList{modelKey(whisperV2)} << false
                                                         << QStringList{whisperModel}
                                                         << QStringList{whisperModel, small};
    }
    void servingFilter()
    {
        QFETCH(bool, manual);
        QFETCH(bool, allowTranscription);
        QFETCH(QStringList, blocked);
        QFETCH(bool, parakeetWeights);
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, installed);
        Providers p;
        p.placeWhisper(whisper);
        p.placeWhisper(smallWhisper);
        if (parakeetWeights)
            PacedParakeetPackage::placeWeights(p.parakeetFolder());
        if (manual)
            p.manual(allowTranscription, QSet<QString>(blocked.begin(), blocked.end()));

        QCOMPARE(p.capabilityModels(), capabilities);
        QStringList installedModels;
        for (const ModelIdentifier& id : p.providers->installedModels())
            installedModels.append(id.model);
        QCOMPARE(installedModels, installed);
    }

    void whisperCapabilityBeforeItsFileExists()
    {
        Providers p;
        const auto capabilities = p.providers->capabilities();
        QCOMPARE(capabilities.size(), 1);
        QCOMPARE(capabilities.first(), (Capability{whisper.backend, whisper.model, true, u"q5_0"_s}));
        QVERIFY(p.providers->installedModels().isEmpty());
        // A file of the wrong size is not installed.
        p.content = "short";
        p.placeWhisper(whisper);
        QVERIFY(p.providers->installedModels().isEmpty());
    }

    void activeModelComesFirstWhileItsFilesExist()
    {
        Providers p;
        p.placeWhisper(whisper);
        PacedParakeetPackage::placeWeights(p.parakeetFolder());
        QVERIFY(!p.providers->activeModel());
        p.handlers->write(std::make_shared<NamedHandler>(parakeet));
        QCOMPARE(p.providers->activeModel(), std::optional(parakeet));
        QCOMPARE(p.capabilityModels(), (QStringList{parakeet.model, whisper.model}));

        // Parakeet's folder deleted: no active model, and the built order again (Parakeet gone).
        QVERIFY(QDir(p.parakeetFolder()).removeRecursively());
        QVERIFY(!p.providers->activeModel());
        QCOMPARE(p.capabilityModels(), QStringList{whisper.model});

        // A current Whisper handler whose file is gone is not active either.
        p.handlers->write(std::make_shared<NamedHandler>(whisper));
        QCOMPARE(p.providers->activeModel(), std::optional(whisper));
        QVERIFY(QFile::remove(ModelFiles::weightsPath(p.root(), specOf(whisper, p.content))));
        QVERIFY(!p.providers->activeModel());
    }

    void loader_data()
    {
        QTest::addColumn<ModelIdentifier>("identifier");
        QTest::addColumn<bool>("parakeetWeights");
        QTest::addColumn<QString>("error"); // empty: loaded
        QTest::newRow("Parakeet, any name and version") << ModelIdentifier{parakeet.backend, u"other"_s, u"9"_s} << true
                                                        << QString();
        QTest::newRow("Parakeet without weights")
            << parakeet << false << u"handlerLoader: Parakeet weights not installed — cannot swap to parakeet-tdt-0.6b-v2"_s;
        QTest::newRow("Whisper model the catalogue lacks")
            << ModelIdentifier{whisper.backend, u"whisper-huge"_s, u"1"_s} << false
            << u"handlerLoader: no ModelSpec registered for whisper identifier whisper-huge"_s;
        QTest::newRow("unknown backend") << ModelIdentifier{u"llama-cpp"_s, u"chat-7b"_s, u"1"_s} << false
                                         << u"handlerLoader: unknown backend 'llama-cpp' for model chat-7b"_s;
    }
    void loader()
    {
        QFETCH(ModelIdentifier, identifier);
        QFETCH(bool, parakeetWeights);
        QFETCH(QString, error);
        Providers p;
        if (parakeetWeights)
            PacedParakeetPackage::placeWeights(p.parakeetFolder());
        const auto loaded = await(p.providers->load(identifier, {}));
        if (!error.isEmpty()) {
            QVERIFY(!loaded);
            QVERIFY(loaded.error().as<ModelError>());
            QCOMPARE(loaded.error().as<ModelError>()->reason(), error);
            QCOMPARE(p.handlers->size(), 0);
            return;
        }
        QVERIFY(loaded);
        QCOMPARE(p.created, QList<QString>{p.parakeetFolder()});
        QCOMPARE(p.providers->lookup(parakeet)->identifier(), parakeet);
        QCOMPARE(p.handlers->currentKey(), std::optional(parakeet.backend));
    }

    void idleSnapshotRecord_data()
    {
        QTest::addColumn<std::optional<qint64>>("perfCores");
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<std::optional<QString>>("chip");
        QTest::addColumn<std::optional<qint64>>("effCores");
        QTest::newRow("hybrid, models loaded") << std::optional<qint64>(4) << QStringList{u"whisper-large-v3-turbo-q4"_s}
                                               << std::optional(u"Core i7 (12-core)"_s) << std::optional<qint64>(8);
        QTest::newRow("cores unreadable, nothing loaded")
            << std::optional<qint64>() << QStringList() << std::optional(u"Core i7"_s) << std::optional<qint64>();
        QTest::newRow("more performance cores than processors")
            << std::optional<qint64>(16) << QStringList() << std::optional(u"Core i7"_s) << std::optional<qint64>();
    }
    void idleSnapshotRecord()
    {
        QFETCH(std::optional<qint64>, perfCores);
        QFETCH(QStringList, models);
        QFETCH(std::optional<QString>, chip);
        QFETCH(std::optional<qint64>, effCores);
        IdlePerfFacts facts;
        facts.capturedAt = QDateTime(QDate(2026, 1, 5), QTime(12, 0, 7), QTimeZone::UTC);
        facts.appVersion = u"1.2.0"_s;
        facts.osVersion = u"Debian GNU/Linux 14 (forky)"_s;
        facts.chip = u"Core i7"_s;
        facts.perfCores = perfCores;
        facts.activeProcessors = 12;
        facts.ramGB = 32;
        facts.idleCpuPercent = 1.5;
        facts.idleRssMB = 420;
        facts.modelsLoaded = models;
        const workerapi::PerfSnapshotBody body = idlePerfSnapshotBody(facts);
        QCOMPARE(body.capturedAt, u"2026-01-05T12:00:07Z"_s);
        QCOMPARE(body.chipIdentifier, chip);
        QCOMPARE(body.cpuEffCores, effCores);
        QCOMPARE(body.cpuPerfCores.has_value(), effCores.has_value());
        QCOMPARE(body.workerMode, std::optional(u"away"_s));
        QCOMPARE(body.idleRssMb, std::optional<qint64>(420));
        QVERIFY(!body.gpuCores);
        // An empty list is sent as none.
        QCOMPARE(body.modelsLoaded.has_value(), !models.isEmpty());
    }

    void directorySizeCountsVisibleRegularFiles()
    {
        QTemporaryDir folder;
        const auto write = [&](const QString& name, int size) {
            QDir().mkpath(QFileInfo(folder.filePath(name)).absolutePath());
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'x'));
        };
        write(u"weights.bin"_s, 100);
        write(u"sub/more.bin"_s, 20);
        write(u".hidden"_s, 1000);
        write(u".cache/inside.bin"_s, 1000);
        QVERIFY(QFile::link(folder.filePath(u"weights.bin"_s), folder.filePath(u"link.bin"_s)));
        QCOMPARE(AppDelegate::directorySizeBytes(folder.path()), quint64(120));
        QCOMPARE(AppDelegate::directorySizeBytes(folder.filePath(u"missing"_s)), quint64(0));
    }
};

} // namespace

MIRVO_TEST_MAIN(ShellHoldersTest)
#include "tst_shellholders.moc"
