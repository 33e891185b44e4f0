/*
 * Runs a ModelCache against a scripted test server, a temporary store folder, a simulated volume
 * and a manual clock. Harness wires these together and logs state changes as short strings, so
 * that tests can compare events, request counts and the files on disk. Most tests run a call to
 * its end through ensure(); those about overlapping calls keep the tasks and wait for them later.
 * Files are often planted by hand first, to put the cache before a hit, a damaged file or an
 * interrupted download.
 */
#include "ManualClock.h"
#include "StoreFixtures.h"
#include "TestCoordinator.h"
#include "ZipFixtures.h"

#include "modelstore/ModelCache.h"
#include "modelstore/ModelCatalog.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// Eight chunks of the 64 KiB set in Harness, enough for progress to be seen and for a download to
// be stopped midway.
constexpr qint64 fileSize = 512 * 1024;
// The disk space tests set the volume's free bytes relative to this amount.
constexpr quint64 reserve = 5 * DiskSpace::gib;

// Gives, for example, "downloading 0/524288", or "?" for an unknown total. Whatever is not one of
// the three tested states ends up as notDownloaded, so a new state needs its own branch here.
QString describe(const ModelCache::State& state)
{
    if (const auto* d = std::get_if<ModelCache::Downloading>(&state))
        return u"downloading %1/%2"_s.arg(d->bytesDownloaded).arg(d->totalBytes ? QString::number(*d->totalBytes) : u"?"_s);
    if (std::holds_alternative<ModelCache::Ready>(state))
        return u"ready"_s;
    if (std::holds_alternative<ModelCache::Failed>(state))
        return u"failed"_s;
    return u"notDownloaded"_s;
}

// The order of the members matters: the guard needs defaults and volume, the specs need the
// server's address and the contents, and the catalog needs the specs. The cache is declared after
// the objects its options point to, so it is destroyed before them.
struct Harness {
    TestCoordinator coordinator;
    QNetworkAccessManager network;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    FakeVolume volume;
    DiskSpaceGuard guard{*defaults, volume.probe()};
    ManualClock clock;
    ModelsInUse inUse;
    QTemporaryDir dir;
    QString root = dir.filePath(u"models"_s);
    QByteArray content = patternBytes(fileSize);
    QByteArray otherContent = patternBytes(3000, 9);
    ModelSpec modelSpec = makeSpec(coordinator.url(u"/files/tiny.bin"_s), content, u"tiny"_s);
    ModelSpec other = makeSpec(coordinator.url(u"/files/other.bin"_s), otherContent, u"other"_s);
    ModelCatalog catalog{{modelSpec, other}};
    std::unique_ptr<ModelCache> cache;
    // Every state change as "<model> <state>".
    QStringList events;

    Harness()
    {
        coordinator.serveBytes(u"/files/tiny.bin"_s, content);
        coordinator.serveBytes(u"/files/other.bin"_s, otherContent);
        // The options carry plain pointers to members, so a Harness has to stay in place while its
        // cache lives.
        ModelCache::Options options;
        options.rootDirectory = root;
        options.network = &network;
        options.guard = &guard;
        options.catalog = &catalog;
        options.clock = &clock;
        options.modelsInUse = &inUse;
        options.download.chunkBytes = 64 * 1024;
        cache = std::make_unique<ModelCache>(options);
        // The cache is also the context object, so the connection ends with it.
        QObject::connect(cache.get(), &ModelCache::stateChanged, cache.get(),
                         [this](const ModelIdentifier& id, const ModelCache::State& s) {
                             events << id.model + u' ' + describe(s);
                         });
    }

    QString weights(const ModelSpec& s) const { return ModelFiles::weightsPath(root, s); }
    // The wildcard takes in models and archives alike, so a zero means that nothing at all was
    // fetched.
    int fileRequests() const { return coordinator.count(u"/files/*"_s); }

    std::expected<QString, AnyError> ensure(const ModelSpec& s, std::stop_token stop = {})
    {
        // Waiting spins the event loop, so network replies and state signals are handled before
        // this returns.
        return QCoro::waitFor(cache->ensureCached(s, stop));
    }
};

// Empty on success, because the message is built whether or not the check passes.
QString errorText(const std::expected<QString, AnyError>& r)
{
    return r ? QString() : r.error().description();
}

} // namespace

namespace MIRVO_TEST_UNIT {

class ModelCacheTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void downloadsAndReportsReady()
    {
        Harness h;
        const auto path = h.ensure(h.modelSpec);
        QVERIFY2(path.has_value(), qPrintable(errorText(path)));
        QCOMPARE(*path, h.weights(h.modelSpec));
        QCOMPARE(readBytes(*path), h.content);
        // The total is known and reported before the first byte arrives.
        QCOMPARE(h.events.first(), u"tiny downloading 0/%1"_s.arg(fileSize));
        QCOMPARE(h.events.last(), u"tiny ready"_s);
        // The first report and ready make two, so at least two more lie between them and progress
        // is really published.
        QVERIFY(h.events.size() >= 4);
        // The marker carries the manual clock's time, not the system's.
        QCOMPARE(ModelFiles::lastUseDate(QFileInfo(*path).path()), h.clock.now());
        QVERIFY(!h.cache->isDownloading(h.modelSpec.identifier));
    }

    // A valid file is used without the network, and every such call reports ready.
    void cacheHitNeedsNoNetwork()
    {
        Harness h;
        // Planted by hand, so the cache has to find out for itself that the file is valid.
        QVERIFY(writeBytes(h.weights(h.modelSpec), h.content));
        const auto first = QCoro::waitFor(h.cache->ensureCachedWithTiming(h.modelSpec));
        QVERIFY(first.has_value());
        QVERIFY(first->second.hit);
        // Moves the clock so that the last check can tell the second call's mark from the first
        // one's.
        h.clock.advance(5min);
        QVERIFY(h.ensure(h.modelSpec).has_value());
        QCOMPARE(h.events, (QStringList{u"tiny ready"_s, u"tiny ready"_s}));
        QCOMPARE(h.fileRequests(), 0);
        // A cache hit is a use.
        QCOMPARE(ModelFiles::lastUseDate(ModelFiles::modelDirectory(h.root, h.modelSpec.identifier)), h.clock.now());
    }

    void corruptFileIsReplaced()
    {
        Harness h;
        // 100 bytes instead of 524288: the size alone gives the damage away.
        QVERIFY(writeBytes(h.weights(h.modelSpec), h.content.left(100)));
        // Were this partial file kept, the download would resume and ask for a range starting at
        // byte 5000.
        QVERIFY(writeBytes(ModelFiles::partialPath(h.weights(h.modelSpec)), h.content.left(5000)));
        // This has to stand before the call that logs. An expected message that fails to appear
        // also fails the test, so the log line is part of the requirement.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"cached file failed integrity check for tiny: Cached model "
                                                               u"size mismatch .*; redownloading"_s));
        const auto timed = QCoro::waitFor(h.cache->ensureCachedWithTiming(h.modelSpec));
        QVERIFY(timed.has_value());
        QVERIFY(!timed->second.hit);
        QCOMPARE(readBytes(timed->first), h.content);
        // Both files went, so the download starts from byte 0.
        QVERIFY(h.coordinator.lastRequest(u"/files/*"_s)->header("Range").isEmpty());
    }

    void overlappingCallsShareOneDownload()
    {
        Harness h;
        // A slow body keeps the download going while both callers wait on it.
        h.coordinator.script(u"/files/tiny.bin"_s, Script::trickleBody(128 * 1024, 10ms));
        auto first = h.cache->ensureCached(h.modelSpec);
        auto second = h.cache->ensureCached(h.modelSpec);
        // No event loop has run yet, so the first call must have registered the download, and
        // protected its folder from eviction, before it returned its task.
        QVERIFY(h.cache->isDownloading(h.modelSpec.identifier));
        QVERIFY(h.inUse.protectedFolders().contains(ModelFiles::modelDirectory(h.root, h.modelSpec.identifier)));
        const auto a = QCoro::waitFor(std::move(first));
        const auto b = QCoro::waitFor(std::move(second));
        QVERIFY(a.has_value() && b.has_value());
        QCOMPARE(*a, *b);
        QCOMPARE(h.fileRequests(), 1);
        // Two callers share one outcome, so ready is announced once and not per caller.
        QCOMPARE(h.events.count(u"tiny ready"_s), 1);
    }

    // Stopping the caller that started the download stops it for everyone; the bytes stay.
    void cancellingTheOwnerCancelsForAll()
    {
        Harness h;
        h.coordinator.script(u"/files/tiny.bin"_s, Script::trickleBody(32 * 1024, 20ms));
        // Nobody stops joinerStop, so the joiner's cancelled result can come from the owner alone.
        std::stop_source ownerStop, joinerStop;
        QObject::connect(h.cache.get(), &ModelCache::stateChanged, h.cache.get(),
                         [&](const ModelIdentifier&, const ModelCache::State& s) {
                             const auto* d = std::get_if<ModelCache::Downloading>(&s);
                             // Stops from inside the progress signal at 64 KiB of 512, so the
                             // download is certainly under way and unfinished.
                             if (d && d->bytesDownloaded >= 64 * 1024)
                                 ownerStop.request_stop();
                         });
        auto owner = h.cache->ensureCached(h.modelSpec, ownerStop.get_token());
        auto joiner = h.cache->ensureCached(h.modelSpec, joinerStop.get_token());
        const auto a = QCoro::waitFor(std::move(owner));
        const auto b = QCoro::waitFor(std::move(joiner));
        QVERIFY(!a.has_value() && !b.has_value());
        QCOMPARE(*a.error().as<CacheError>(), CacheError::cancelled());
        QCOMPARE(*b.error().as<CacheError>(), CacheError::cancelled());
        QCOMPARE(h.events.last(), u"tiny failed"_s);
        // The bytes already reported must be on disk, ready for a later resume.
        QVERIFY(ModelFiles::partialFileSize(ModelFiles::partialPath(h.weights(h.modelSpec))) >= 64 * 1024);
        QVERIFY(!h.cache->isDownloading(h.modelSpec.identifier));
    }

    // A second call while the disk holds less than the rest plus the reserve fails; the first goes on.
    void joinerFailsOnDiskSpaceWhileOwnerContinues()
    {
        Harness h;
        h.coordinator.script(u"/files/tiny.bin"_s, Script::trickleBody(64 * 1024, 10ms));
        auto owner = h.cache->ensureCached(h.modelSpec);
        // The second event shows that the owner has got past its own space check before the volume
        // shrinks.
        QTRY_VERIFY(h.events.size() >= 2);
        // 100 KiB above the reserve covers a chunk of 64 KiB, but not the 448 KiB that remain
        // after the first one.
        h.volume.free->store(reserve + 100 * 1024);  // room for chunks, not for the rest of the file
        const auto joined = h.ensure(h.modelSpec);
        QVERIFY(!joined.has_value());
        QVERIFY(joined.error().as<DiskSpace::InsufficientDiskSpace>());
        QVERIFY(QCoro::waitFor(std::move(owner)).has_value());
    }

    // An unreadable budget fails the call before anything is evicted or fetched.
    void invalidBudgetEvictsNothing()
    {
        Harness h;
        const QString old = QDir(h.root).filePath(u"whisper-cpp--old--1"_s);
        QVERIFY(writeBytes(QDir(old).filePath(u"w.bin"_s), "weights"));
        // Thirty days unused makes the folder a clear candidate, and 1000 free bytes would call
        // for eviction, so its survival is due to the budget check.
        ModelFiles::touchLastUse(old, h.clock.now().addDays(-30));
        h.volume.free->store(1000);
        // A number this time, but one that is refused as a budget.
        h.defaults->setDouble(DiskBudgetPolicy::defaultsKey, 1e9);

        const auto result = h.ensure(h.modelSpec);
        QVERIFY(!result.has_value());
        QVERIFY(result.error().as<DiskSpace::InvalidDiskBudget>());
        QVERIFY(QFileInfo::exists(old));
        // Not even a failed state is published, because the call ends before the model's state is
        // touched.
        QVERIFY(h.events.isEmpty());
        QCOMPARE(h.fileRequests(), 0);
    }

    // Eviction before a download leaves held folders alone, however old their last use.
    void heldModelsAreNotEvicted()
    {
        Harness h;
        const QString held = QDir(h.root).filePath(u"whisper-cpp--loaded--1"_s);
        const QString unused = QDir(h.root).filePath(u"whisper-cpp--unused--1"_s);
        QVERIFY(writeBytes(QDir(held).filePath(u"w.bin"_s), patternBytes(8192)));
        QVERIFY(writeBytes(QDir(unused).filePath(u"w.bin"_s), patternBytes(8192)));
        ModelsInUse::Hold hold = h.inUse.hold(held);
        // The held folder is the older one, so by age it would go first.
        ModelFiles::touchLastUse(held, h.clock.now().addDays(-20));
        ModelFiles::touchLastUse(unused, h.clock.now().addDays(-10));
        h.volume.free->store(reserve);  // never enough: eviction takes every candidate

        // The call itself fails, as one evicted folder of 8192 bytes changes nothing on the
        // simulated volume.
        QVERIFY(!h.ensure(h.modelSpec).has_value());
        QVERIFY(QFileInfo::exists(held));
        QVERIFY(!QFileInfo::exists(unused));

        // Letting go is a use: the marker is fresh again.
        hold.release();
        QVERIFY(!h.inUse.protectedFolders().contains(held));
        // Release stamps the marker with the system time and not the harness clock, hence the
        // comparison with the real date and an hour of slack.
        QVERIFY(ModelFiles::lastUseDate(held)->secsTo(QDateTime::currentDateTimeUtc()) < 3600);
    }

    void cachedChecks()
    {
        Harness h;
        QByteArray wrong = h.content;
        // One flipped bit leaves the size right, so the damage shows just in the hash.
        // isCachedSync accepts the file, while isCached and cachedFileURL read the content and
        // turn it down.
        wrong[7] = char(wrong[7] ^ 1);
        QVERIFY(writeBytes(h.weights(h.modelSpec), wrong));
        QVERIFY(h.cache->isCachedSync(h.modelSpec.identifier));
        QVERIFY(!QCoro::waitFor(h.cache->isCached(h.modelSpec.identifier)));
        QCOMPARE(QCoro::waitFor(h.cache->cachedFileURL(h.modelSpec.identifier)), std::nullopt);
        // An identifier that is not in the catalog counts as not cached.
        QVERIFY(!h.cache->isCachedSync({u"whisper-cpp"_s, u"unknown"_s, u"1"_s}));

        QVERIFY(writeBytes(h.weights(h.modelSpec), h.content));
        QCOMPARE(QCoro::waitFor(h.cache->cachedFileURL(h.modelSpec.identifier)), h.weights(h.modelSpec));
        // Brings the model into the ready state, on which the last check relies.
        QVERIFY(h.ensure(h.modelSpec).has_value());
        // Once ready, the state answers without looking at the disk.
        QFile::remove(h.weights(h.modelSpec));
        QVERIFY(QCoro::waitFor(h.cache->isCached(h.modelSpec.identifier)));
    }

    void removal()
    {
        Harness h;
        const ModelIdentifier unknown{u"whisper-cpp"_s, u"unknown"_s, u"1"_s};
        // An unknown model is no error: zero bytes and no event.
        QCOMPARE(h.cache->remove(unknown).value(), 0ULL);
        QVERIFY(h.events.isEmpty());

        // Only a partial file: removed, nothing counted.
        const QString partial = ModelFiles::partialPath(h.weights(h.modelSpec));
        QVERIFY(writeBytes(partial, "part"));
        // The 4 partial bytes are not counted as freed, yet the state is still published.
        QCOMPARE(h.cache->remove(h.modelSpec.identifier).value(), 0ULL);
        QVERIFY(!QFileInfo::exists(partial));
        QCOMPARE(h.events, QStringList{u"tiny notDownloaded"_s});

        QVERIFY(h.ensure(h.modelSpec).has_value());
        QCOMPARE(h.cache->remove(h.modelSpec.identifier).value(), quint64(fileSize));
        QVERIFY(!QFileInfo::exists(h.weights(h.modelSpec)));
        // The record of a passed check goes along with the weights it speaks for.
        QVERIFY(!QFileInfo::exists(ModelFiles::verifiedRecordPath(h.weights(h.modelSpec))));

        // removeAll goes on past a model that cannot be removed.
        QVERIFY(writeBytes(h.weights(h.modelSpec), h.content));
        // Puts a folder with content where the weights file belongs, so removing this model fails.
        QVERIFY(writeBytes(QDir(h.weights(h.other)).filePath(u"inside"_s), "a folder where the weights should be"));
        h.events.clear();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"ModelCache.removeAll: failed to remove other: .*"_s));
        // Counts just the model that went, and the one that failed sends no event.
        QCOMPARE(h.cache->removeAll(), quint64(fileSize));
        QCOMPARE(h.events, QStringList{u"tiny notDownloaded"_s});
    }

    void refusesUnverifiableSpecs()
    {
        Harness h;
        ModelSpec s = h.modelSpec;
        // Without a hash the content could not be checked, so the spec is refused before any
        // request.
        s.sha256.clear();
        const auto result = h.ensure(s);
        QCOMPARE(result.error().as<CacheError>()->kind(), CacheError::Kind::refusedSpec);
        QCOMPARE(h.fileRequests(), 0);
    }

    void auxiliaryArtefact()
    {
        Harness h;
        const QByteArray good = makeZip({{"enc.mlmodelc/", {}, false, 040755}, {"enc.mlmodelc/model.bin", patternBytes(9000), true}});
        // A sound archive that lacks the folder named in the spec.
        const QByteArray wrongFolder = makeZip({{"other/model.bin", "x"}});
        // A good entry comes first, so refusing the second must also clear away what was already
        // unpacked.
        const QByteArray escaping = makeZip({{"enc.mlmodelc/a", "a"}, {"../../escaped", "x"}});
        h.coordinator.serveBytes(u"/files/good.zip"_s, good);
        h.coordinator.serveBytes(u"/files/wrong.zip"_s, wrongFolder);
        h.coordinator.serveBytes(u"/files/escaping.zip"_s, escaping);
        // Valid weights make later ensure() calls cache hits, so the archive is the one thing left
        // to fetch.
        QVERIFY(writeBytes(h.weights(h.modelSpec), h.content));
        const QString folder = ModelFiles::modelDirectory(h.root, h.modelSpec.identifier);
        const QString unpacked = QDir(folder).filePath(u"enc.mlmodelc"_s);

        // Size and hash are taken from the archive itself, so it passes those checks and a failure
        // has to come from its content.
        const auto withArchive = [&](const QString& name, const QByteArray& zip) {
            ModelSpec s = h.modelSpec;
            s.auxiliary = AuxiliaryArtifact{h.coordinator.url(u"/files/"_s + name), u"enc.mlmodelc"_s,
                                            quint64(zip.size()), sha256Hex(zip)};
            return s;
        };
        // Unpack folders start with a dot, so without the Hidden filter a leftover would go
        // unnoticed.
        const auto folderContents = [&] {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        };

        // Failures are logged only; nothing is left behind and nothing lands outside.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"Auxiliary artifact fetch failed .*did not contain enc.mlmodelc"_s));
        // The call hands back no error, so the log message is the evidence of why it failed.
        QCoro::waitFor(h.cache->ensureAuxiliaryBestEffort(withArchive(u"wrong.zip"_s, wrongFolder)));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"Auxiliary artifact fetch failed .*leaves the destination"_s));
        QCoro::waitFor(h.cache->ensureAuxiliaryBestEffort(withArchive(u"escaping.zip"_s, escaping)));
        QVERIFY(!QFileInfo::exists(unpacked));
        // Two levels up from an unpack folder inside the model's folder is the store root; two up
        // from the model's folder is the directory above the root. Both places are checked.
        QVERIFY(!QFileInfo::exists(QDir(h.root).filePath(u"escaped"_s)));
        QVERIFY(!QFileInfo::exists(h.dir.filePath(u"escaped"_s)));
        const QStringList leftovers = folderContents();
        QCOMPARE(leftovers.filter(u".aux-unpack-"_s), QStringList());
        QCOMPARE(leftovers.filter(u".zip"_s), QStringList());

        // A cache hit schedules the fetch; a second hit joins it: one download.
        const ModelSpec s = withArchive(u"good.zip"_s, good);
        // Returns once the weights are ready; the archive may still be on its way.
        QVERIFY(h.ensure(s).has_value());
        QVERIFY(h.ensure(s).has_value());
        // Joins the fetch already scheduled and waits for its end, so the unpacked file can be
        // read on the next line.
        QCoro::waitFor(h.cache->ensureAuxiliaryBestEffort(s));
        QCOMPARE(readBytes(QDir(unpacked).filePath(u"model.bin"_s)), patternBytes(9000));
        QCOMPARE(h.coordinator.count(u"/files/good.zip"_s), 1);
        QCOMPARE(folderContents().filter(u".zip"_s), QStringList());
        // Present: no network at all.
        QCoro::waitFor(h.cache->ensureAuxiliaryBestEffort(s));
        // The count still stands at one: the unpacked folder alone is enough to skip the fetch.
        QCOMPARE(h.coordinator.count(u"/files/good.zip"_s), 1);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ModelCacheTest)
#include "tst_modelcache.moc"
