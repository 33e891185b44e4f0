// One set of models in use for every caller of eviction: a model store download running beside loaded
// handlers (the real Whisper and Parakeet handlers on the generated test models) and the worker's
// active models never takes their folders, however old their last use.

#include "StoreFixtures.h"
#include "TestCoordinator.h"
#include "TestMain.h"

#include "domain/ChipTier.h"
#include "engines/parakeet/ParakeetCache.h"
#include "engines/parakeet/ParakeetHandler.h"
#include "engines/whisper/WhisperHandler.h"
#include "modelstore/ModelCache.h"
#include "modelstore/ModelCatalog.h"
#include "modelstore/ModelsInUse.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

using namespace mirvo;
using namespace mirvo::engines;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

const QDateTime twoDaysAgo()
{
    return QDateTime::currentDateTimeUtc().addDays(-2);
}

QString fixture(const QString& name)
{
    return qEnvironmentVariable("MIRVO_TEST_FIXTURES") + u'/' + name;
}

class ModelsInUseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void heldWhatEvictionLeaves_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("whisperKept");
        QTest::addColumn<bool>("parakeetKept");
        QTest::addColumn<bool>("storeResolver"); // the store's own, as before the application installs one
        QTest::newRow("a loaded Whisper handler") << u"whisper handler"_s << true << false << false;
        QTest::newRow("a loaded Parakeet handler") << u"parakeet handler"_s << false << true << false;
        QTest::newRow("Parakeet among the worker's active models") << u"parakeet active"_s << false << true << false;
        QTest::newRow("Parakeet active, the store's resolver") << u"parakeet active"_s << false << true << true;
        QTest::newRow("Whisper among the worker's active models") << u"whisper active"_s << true << false << false;
        QTest::newRow("Whisper active, the store's resolver") << u"whisper active"_s << true << false << true;
        QTest::newRow("nothing holds them") << u"nothing"_s << false << false << false;
    }

    // Another model downloads while the disk is short of its reserve: eviction runs, takes the unused
    // folder, and leaves whatever is in use.
    void heldWhatEvictionLeaves()
    {
        QFETCH(QString, holder);
        QFETCH(bool, whisperKept);
        QFETCH(bool, parakeetKept);
        QFETCH(bool, storeResolver);

        QTemporaryDir support;
        const QString root = support.filePath(u"Mirvo/models"_s);
        ParakeetCache parakeet(support.filePath(u"Mirvo"_s), support.path(), LiveParakeetPackage::shared());
        ModelsInUse inUse(storeResolver ? ModelsInUse::storeFolders(root) : modelFolderResolver(root, parakeet));

        const ModelIdentifier whisperID = WhisperHandler::handlerType().identifier;
        const QString whisperFolder = ModelFiles::modelDirectory(root, whisperID);
        const QString parakeetFolder = parakeet.currentFolder();
        const QString unused = QDir(root).filePath(u"whisper-cpp--unused--1"_s);
        QVERIFY(QDir().mkpath(whisperFolder));
        QVERIFY(QFile::copy(fixture(u"whisper-tiny-test.bin"_s), QDir(whisperFolder).filePath(WhisperImpl::defaultModelFilename)));
        QVERIFY(QDir().mkpath(parakeetFolder));
        QVERIFY(QFile::copy(fixture(u"parakeet-tiny-test.bin"_s), QDir(parakeetFolder).filePath(ParakeetPackage::weightsFileName)));
        QVERIFY(writeBytes(QDir(unused).filePath(u"w.bin"_s), patternBytes(64 * 1024)));

        std::shared_ptr<ModelHandler> handler;
        if (holder == u"whisper handler"_s) {
            WhisperHandler::Options options;
            options.maxParallelSessions = 1;
            options.memoryAdmission = [] { return true; };
            options.modelsInUse = &inUse;
            auto created = QCoro::waitFor(WhisperHandler::create(whisperFolder, ChipTier::t1, options));
            QVERIFY2(created, qPrintable(created ? QString() : created.error().description()));
            handler = *created;
        } else if (holder == u"parakeet handler"_s) {
            ParakeetHandler::Options options;
            options.modelsInUse = &inUse;
            auto created = QCoro::waitFor(ParakeetHandler::create(parakeet.directory(), ChipTier::t1, options));
            QVERIFY2(created, qPrintable(created ? QString() : created.error().description()));
            handler = *created;
        } else if (holder == u"parakeet active"_s) {
            inUse.setActiveIdentifiers(u"worker"_s, {ParakeetHandler::handlerType().identifier});
        } else if (holder == u"whisper active"_s) {
            inUse.setActiveIdentifiers(u"worker"_s, {whisperID});
        }
        // Loaded long ago, or last used long ago; the unused folder is the youngest, so eviction takes
        // every other folder it may take before room appears.
        ModelFiles::touchLastUse(whisperFolder, twoDaysAgo());
        ModelFiles::touchLastUse(parakeetFolder, twoDaysAgo());
        ModelFiles::touchLastUse(unused, twoDaysAgo().addSecs(3600));

        TestCoordinator coordinator;
        const QByteArray other = patternBytes(128 * 1024);
        coordinator.serveBytes(u"/files/other.bin"_s, other);
        const ModelSpec otherSpec = makeSpec(coordinator.url(u"/files/other.bin"_s), other, u"other"_s);
        const ModelCatalog catalog{{otherSpec}};
        QNetworkAccessManager network;
        auto defaults = UserDefaults::inMemory();
        const quint64 reserve = 5 * DiskSpace::gib;
        // Short of the reserve until something is freed.
        const DiskSpaceGuard guard(*defaults, [&](const QString&) {
            return std::optional<quint64>(QFileInfo::exists(unused) ? reserve : reserve + DiskSpace::gib);
        });
        ModelCache::Options options;
        options.rootDirectory = root;
        options.network = &network;
        options.guard = &guard;
        options.catalog = &catalog;
        options.modelsInUse = &inUse;
        ModelCache cache(options);

        const auto downloaded = QCoro::waitFor(cache.ensureCached(otherSpec));
        QVERIFY2(downloaded, qPrintable(downloaded ? QString() : downloaded.error().description()));
        QVERIFY(!QFileInfo::exists(unused));
        QCOMPARE(QFileInfo::exists(whisperFolder), whisperKept);
        QCOMPARE(QFileInfo::exists(parakeetFolder), parakeetKept);

        // A handler that goes releases its folder, and its last use is then.
        if (handler) {
            handler.reset();
            QVERIFY(inUse.protectedFolders().isEmpty());
            const QString folder = whisperKept ? whisperFolder : parakeetFolder;
            QVERIFY(ModelFiles::lastUseDate(folder)->secsTo(QDateTime::currentDateTimeUtc()) < 3600);
        }
    }
};

} // namespace

MIRVO_TEST_MAIN(ModelsInUseTest)
#include "tst_modelsinuse.moc"
