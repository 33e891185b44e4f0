// The models page's model over a real state model, configuration store and user defaults: serving
// mode and its confirmation, the recommendation, block toggles, installs and removals, the slider's
// writes and the budget's correction when the page appears.

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "appstate/ScreenshotScenario.h"
#include "config/DiskBudgetPolicy.h"
#include "domain/EngineFacts.h"
#include "modelstore/ModelCache.h"
#include "platform/DiskUsage.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/ModelsPageCopy.h"
#include "ui/dashboard/ModelsPageModel.h"
#include "workerapi/ShardClaim.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace mirvo;
using namespace mirvo::appstate;
using namespace mirvo::dashboard;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

const QString whisperKey = u"whisper-cpp||whisper-large-v3-turbo-q4||1"_s;

// A page over a state model on a private home with an enrolled worker's config.yaml.
struct Page {
    test::TestEnvironment env;
    bool configWritten = test::writeWorkerConfig(u"wk-1"_s, u"https://127.0.0.1:9"_s);
    test::ModelSurroundings s;
    std::unique_ptr<AppModel> model;
    std::optional<VolumeInfo> volume = VolumeInfo{512, 100};
    std::optional<double> onDisk;
    std::unique_ptr<DashboardContext> context;
    std::unique_ptr<ModelsPageModel> page;
    QList<ModelIdentifier> installs;
    QList<ModelIdentifier> removals;

    explicit Page(DataMode mode = DataMode::dummy)
    {
        model = std::make_unique<AppModel>(s.gate, s.sampler, s.options(mode));
        model->setRequestModelInstall([this](const ModelIdentifier& id) { installs.append(id); });
        model->setRequestModelRemove([this](const ModelIdentifier& id) {
            removals.append(id);
            return quint64(0);
        });
        DashboardServices services;
        services.modelsVolume = [this] { return volume; };
        services.modelsOnDisk = [this] { return onDisk; };
        context = std::make_unique<DashboardContext>(*model, services);
        open();
    }
    // A fresh page, shown.
    void open()
    {
        page = std::make_unique<ModelsPageModel>();
        page->setContext(context.get());
        page->componentComplete();
    }
    QString configText() const
    {
        QFile file(env.home() + u"/.mirvo/config.yaml"_s);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QVariantMap row(const QString& id) const
    {
        for (const QVariant& r : page->shownRowsValue())
            if (r.toMap().value(u"id"_s) == id)
                return r.toMap();
        return {};
    }
    std::optional<double> budget() const { return s.defaults->number(DiskBudgetPolicy::defaultsKey); }
};

workerapi::ModelRecommendation parakeetRecommendation(const QString& etag)
{
    workerapi::ModelRecommendation r;
    r.etag = etag;
    r.validUntil = u"2026-03-03T09:30:00Z"_s;
    r.action = workerapi::ModelRecommendationAction::installParakeet();
    r.modelIdentifier = parakeetEngineFacts.identifier();
    r.reason = u"<b>English</b> demand is up"_s;
    return r;
}

class ModelsPageModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // The confirmation stands between automatic and manual serving; the file is saved once, after the
    // debounce.
    void switchingToManualSavesOnceAfterTheDebounce()
    {
        Page p(DataMode::real);
        QVERIFY(p.configWritten);
        QSignalSpy saved(&p.s.config, &WorkerConfigStore::saved);
        QVERIFY(!p.page->isManual());

        p.page->requestManualMode();
        QVERIFY(p.page->showingManualModeConfirmation());
        p.page->cancelManualMode();
        QVERIFY(!p.page->showingManualModeConfirmation());
        QCOMPARE(p.s.config.modelServingMode(), u"auto"_s);

        p.page->requestManualMode();
        p.page->confirmManualMode();
        QVERIFY(p.page->isManual());
        QVERIFY(!p.page->showingManualModeConfirmation());
        QCOMPARE(saved.count(), 0);
        QVERIFY(!p.configText().contains(u"serving_mode: manual"_s));

        p.s.clock.advance(WorkerConfigStore::saveDebounce);
        QTRY_COMPARE(saved.count(), 1);
        QVERIFY2(p.configText().contains(u"serving_mode: manual"_s), qPrintable(p.configText()));
        p.s.clock.advance(WorkerConfigStore::saveDebounce * 4);
        QCoreApplication::processEvents();
        QCOMPARE(saved.count(), 1);

        // Already manual: asking again shows nothing; the automatic option stores at once.
        p.page->requestManualMode();
        QVERIFY(!p.page->showingManualModeConfirmation());
        p.page->chooseAutomatic();
        QCOMPARE(p.s.config.modelServingMode(), u"auto"_s);
    }

    void dismissStoresTheEtagAndClearsTheBanner()
    {
        Page p;
        p.s.config.setModelServingMode(u"manual"_s);
        p.model->setPendingModelRecommendation(parakeetRecommendation(u"etag-1"_s));
        QVERIFY(p.page->hasRecommendation());
        QCOMPARE(p.page->recommendationReason(), u"<b>English</b> demand is up"_s);

        p.page->dismissRecommendation();
        QCOMPARE(p.s.defaults->string(QString(AppModel::dismissedRecommendationKey)), u"etag-1"_s);
        QCOMPARE(p.model->pendingModelRecommendation(), std::nullopt);
        QVERIFY(!p.page->hasRecommendation());

        // The same etag stays dismissed; a new one shows.
        p.model->setPendingModelRecommendation(parakeetRecommendation(u"etag-1"_s));
        QVERIFY(!p.page->hasRecommendation());
        p.model->setPendingModelRecommendation(parakeetRecommendation(u"etag-2"_s));
        QVERIFY(p.page->hasRecommendation());
        // Automatic serving shows no banner.
        p.s.config.setModelServingMode(u"auto"_s);
        QVERIFY(!p.page->hasRecommendation());
    }

    void manualToggleBlocksTheModel()
    {
        Page p;
        QSignalSpy changed(p.page.get(), &ModelsPageModel::changed);
        p.model->setInstalledModelIDs({whisperEngineFacts.identifier()});
        QVERIFY(!changed.isEmpty());
        QCOMPARE(p.row(u"whisper-large-v3-turbo"_s).value(u"trailing"_s), u"toggle"_s);

        // Automatic: on, fixed, and a toggle request changes nothing.
        QCOMPARE(p.row(u"whisper-large-v3-turbo"_s).value(u"toggleEnabled"_s), false);
        p.page->toggleBlock(u"whisper-large-v3-turbo"_s);
        QVERIFY(p.s.config.blockedModelIdentifiers().isEmpty());

        p.s.config.setModelServingMode(u"manual"_s);
        QCOMPARE(p.row(u"whisper-large-v3-turbo"_s).value(u"toggleEnabled"_s), true);
        p.page->toggleBlock(u"whisper-large-v3-turbo"_s);
        QCOMPARE(p.s.config.blockedModelIdentifiers(), QSet<QString>{whisperKey});
        QCOMPARE(p.row(u"whisper-large-v3-turbo"_s).value(u"allow"_s), false);
        QCOMPARE(p.row(u"parakeet-tdt-0.6b-v2"_s).value(u"allow"_s), true);
        p.page->toggleBlock(u"whisper-large-v3-turbo"_s);
        QVERIFY(p.s.config.blockedModelIdentifiers().isEmpty());

        // The category switch off: every row off and fixed.
        p.page->toggleTranscription();
        QVERIFY(!p.s.config.modelAllowTranscription());
        QCOMPARE(p.row(u"whisper-large-v3-turbo"_s).value(u"allow"_s), false);
        QCOMPARE(p.row(u"whisper-large-v3-turbo"_s).value(u"toggleEnabled"_s), false);
        QCOMPARE(p.page->groupValue().value(u"servingOn"_s), false);
    }

    void installAndRemoveGoThroughTheStateModel()
    {
        Page p;
        p.page->install(u"whisper-large-v3-turbo"_s);
        QCOMPARE(p.installs, QList{whisperEngineFacts.identifier()});
        p.page->toggleDetail(u"whisper-large-v3-turbo"_s);
        p.page->remove(u"whisper-large-v3-turbo"_s);
        QCOMPARE(p.removals, QList{whisperEngineFacts.identifier()});
        QCOMPARE(p.page->detailID(), QString());
        p.page->install(u"no-such-row"_s);
        QCOMPARE(p.installs.size(), 1);

        // A review scenario makes both do nothing; removing still closes the detail.
        p.model->applyUIReviewScenario(ScreenshotScenario{u"review"_s, ScreenshotScenario::Surface::popover(), {}, {}},
                                       false);
        p.page->install(u"whisper-large-v3-turbo"_s);
        p.page->toggleDetail(u"whisper-large-v3-turbo"_s);
        p.page->remove(u"whisper-large-v3-turbo"_s);
        QCOMPARE(p.installs.size(), 1);
        QCOMPARE(p.removals.size(), 1);
        QCOMPARE(p.page->detailID(), QString());
    }

    // The shipped catalogue publishes no Parakeet download: its row says how to put the weights in place
    // by hand, in the folder the engine reads; Whisper's, which downloads, says nothing of the kind.
    void parakeetRowSaysHowToInstallByHand()
    {
        Page p;
        const QString parakeet = p.row(u"parakeet-tdt-0.6b-v2"_s).value(u"desc"_s).toString();
        QVERIFY2(parakeet.contains(u"the converter that ships with whisper.cpp"_s), qPrintable(parakeet));
        QVERIFY(parakeet.contains(u"ggml-parakeet-tdt-0.6b-v2-q5_0.bin"_s));
        QVERIFY(parakeet.contains(u"Mirvo/models/parakeet-tdt-0.6b-v2"_s));
        QVERIFY(!p.row(u"whisper-large-v3-turbo"_s).value(u"desc"_s).toString().contains(u"converter"_s));
        // The install row shows the weights' real size (427 MB), not a guess of 1.3 GB.
        QCOMPARE(p.row(u"parakeet-tdt-0.6b-v2"_s).value(u"sizeText"_s).toString(), u"0.40 GB"_s);
    }

    // The detail row and the filter start afresh at each visit; the models section stays as the owner
    // left it while the window lives, and a new window starts with it collapsed.
    void detailAndFilterArePageLocal()
    {
        Page p;
        p.page->toggleDetail(u"whisper-large-v3-turbo"_s);
        p.page->toggleDetail(u"parakeet-tdt-0.6b-v2"_s);
        QCOMPARE(p.page->detailID(), u"parakeet-tdt-0.6b-v2"_s);
        QCOMPARE(p.row(u"parakeet-tdt-0.6b-v2"_s).value(u"expanded"_s), true);
        p.page->setFilter(u"installed"_s);
        QCOMPARE(p.page->shownRowsValue().size(), 0);
        QCOMPARE(p.page->groupValue().value(u"countText"_s), u"0 / 2"_s);
        QCOMPARE(p.page->groupValue().value(u"total"_s), u"2"_s);
        p.page->setFilter(u"bogus"_s);
        QCOMPARE(p.page->filterText(), u"installed"_s);
        p.page->toggleModelsSection();
        QVERIFY(p.page->showModelsSection());

        p.open();
        QCOMPARE(p.page->detailID(), QString());
        QCOMPARE(p.page->filterText(), u"all"_s);
        QVERIFY(p.page->showModelsSection());
        p.page->toggleModelsSection();
        p.open();
        QVERIFY(!p.page->showModelsSection());
        p.page->toggleModelsSection();

        p.page.reset();
        p.context = std::make_unique<DashboardContext>(*p.model, DashboardServices{});
        p.open();
        QVERIFY(!p.page->showModelsSection());
    }

    // Real data: the probe's volume; the correction writes only what is out of range, and nothing for
    // an unreadable volume.
    void appearanceCorrectsTheBudget()
    {
        Page p(DataMode::real);
        QCOMPARE(p.budget(), std::nullopt); // 20 fits under 80
        p.s.defaults->setDouble(DiskBudgetPolicy::defaultsKey, 90);
        p.open();
        QCOMPARE(p.budget(), 80.0);
        QCOMPARE(p.page->storageValue().value(u"budgetFigure"_s), u"80"_s);

        p.s.defaults->setDouble(DiskBudgetPolicy::defaultsKey, 90);
        p.volume.reset();
        p.open();
        QCOMPARE(p.budget(), 90.0);
        QCOMPARE(p.page->budgetSliderMax(), 15.0);
        QCOMPARE(p.page->storageValue().value(u"volumeTotalText"_s), u"0 GB"_s);
    }

    void sliderWritesSteps()
    {
        Page p(DataMode::real);
        QSignalSpy writes(p.s.defaults.get(), &UserDefaults::valueChanged);
        p.page->setDiskBudget(42);
        QCOMPARE(p.budget(), 40.0);
        p.page->setDiskBudget(40);
        QCOMPARE(writes.count(), 1);
        p.page->setDiskBudget(1000);
        QCOMPARE(p.budget(), 80.0);
        p.page->setDiskBudget(1);
        QCOMPARE(p.budget(), 5.0);

        p.model->setScreenshotMode(true);
        p.page->setDiskBudget(20);
        QCOMPARE(p.budget(), 5.0);
    }

    void demoVolumeAndEvictionChips()
    {
        Page p;
        QCOMPARE(p.page->volume(), (VolumeInfo{512, 182.6}));
        QCOMPARE(p.page->storageValue().value(u"volumeFreeText"_s), u"182 GB"_s);
        p.model->setScreenshotMode(true);
        p.s.defaults->setString(QString(ModelsPageModel::screenshotVariantKey), u"ready"_s);
        p.open();
        QCOMPARE(p.page->volume(), (VolumeInfo{512, 182.0}));

        const auto chosen = [&] {
            QStringList on;
            for (const QVariant& chip : p.page->evictionChipsValue())
                if (chip.toMap().value(u"on"_s).toBool())
                    on << chip.toMap().value(u"label"_s).toString();
            return on;
        };
        QCOMPARE(chosen(), QStringList{u"30 days"_s});
        p.page->setPurgeDays(-1);
        QCOMPARE(p.s.defaults->integerValue(QString(ModelsPageModel::purgeDaysKey)), -1);
        QCOMPARE(chosen(), QStringList{u"Never"_s});
        p.s.defaults->setInteger(QString(ModelsPageModel::purgeDaysKey), 14);
        QCOMPARE(chosen(), QStringList{});
    }

    void textsFollowALocaleChangeWhileOpen()
    {
        Page p;
        const QDateTime at(QDate(2026, 3, 2), QTime(14, 5), QTimeZone::UTC);
        p.model->setLatestBenchmarkUploadAt(at);
        const QLocale before;
        QLocale::setDefault(QLocale(u"en_US"_s));
        QSignalSpy changed(p.page.get(), &ModelsPageModel::changed);
        QEvent localeChange(QEvent::LocaleChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
        QCOMPARE(changed.count(), 1);
        const QString american = p.page->benchmarkDate();
        QCOMPARE(american, ModelsPageCopy::benchmarkDate(at, QLocale(u"en_US"_s), QTimeZone::systemTimeZone()));
        QLocale::setDefault(QLocale(u"de_DE"_s));
        QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(p.page->benchmarkDate(),
                 ModelsPageCopy::benchmarkDate(at, QLocale(u"de_DE"_s), QTimeZone::systemTimeZone()));
        QVERIFY(p.page->benchmarkDate() != american);
        // A locale set by the caller stays.
        p.page->setLocale(QLocale(u"en_US"_s), QTimeZone::systemTimeZone());
        QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
        QCOMPARE(p.page->benchmarkDate(), american);
        QLocale::setDefault(before);
    }

    // "Mirvo used" is what the model files take on disk, measured with the volume when the page is shown;
    // unmeasured (or in demo data), what the installed models download.
    void storageCountsWhatIsOnDisk()
    {
        Page p(DataMode::real);
        p.model->setInstalledModelIDs({whisperEngineFacts.identifier()});
        p.onDisk = 9.0 / 1024;
        p.open();
        QCOMPARE(p.page->mirvoDiskUsedGB(), 9.0 / 1024);
        QStringList legend = p.page->storageValue().value(u"legend"_s).toStringList();
        QCOMPARE(legend.value(1), u"0.01 GB"_s);
        // Other files are what the volume uses besides Mirvo's; headroom and unused add up to the free space.
        QCOMPARE(legend.value(0), u"411 GB"_s);
        QCOMPARE(legend.value(2), u"19.99 GB"_s);
        QCOMPARE(legend.value(3), u"80 GB"_s);
        QVERIFY(p.page->storageValue().value(u"hoverText"_s).toString().contains(u"0.01 GB Mirvo models/cache"_s));

        p.onDisk.reset();
        p.open();
        QCOMPARE(p.page->storageValue().value(u"legend"_s).toStringList().value(1), u"0.53 GB"_s);

        // The measurement itself: regular files, hidden entries left out; no folder, no figure.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(u"models/whisper/.partial"_s));
        auto write = [&](const QString& name, qsizetype bytes) {
            QFile f(dir.filePath(name));
            return f.open(QIODevice::WriteOnly) && f.write(QByteArray(bytes, 'x')) == bytes;
        };
        QVERIFY(write(u"models/whisper/ggml.bin"_s, 3 << 20));
        QVERIFY(write(u"models/readme"_s, 1 << 20));
        QVERIFY(write(u"models/whisper/.partial/part"_s, 5 << 20));
        QVERIFY(write(u"models/.hidden"_s, 7 << 20));
        QCOMPARE(filesOnDiskGB(dir.filePath(u"models"_s)), std::optional(4.0 / 1024));
        QCOMPARE(filesOnDiskGB(dir.filePath(u"none"_s)), std::nullopt);
        // A walk still going at its deadline is given up.
        QCOMPARE(folderSizeBytes(dir.filePath(u"models"_s), std::chrono::steady_clock::now() - std::chrono::seconds(1)),
                 std::nullopt);
    }

    // Unless told how, the page walks the models folder off the main thread: until the walk ends it shows
    // the last figure (none at first: what the installed models download), then the new one.
    void walksTheModelsFolderOffTheMainThread()
    {
        Page p(DataMode::real);
        p.page.reset();
        DashboardServices services;
        services.modelsVolume = [&p] { return p.volume; };
        p.context = std::make_unique<DashboardContext>(*p.model, services);
        const QString root = ModelCache::defaultRootDirectory();
        QVERIFY(QDir().mkpath(root + u"/whisper"_s));
        const auto write = [&root](const QString& name, qsizetype bytes) {
            QFile f(root + u'/' + name);
            return f.open(QIODevice::WriteOnly) && f.write(QByteArray(bytes, 'x')) == bytes;
        };
        QVERIFY(write(u"whisper/ggml.bin"_s, 3 << 20));
        QSignalSpy measured(p.context.get(), &DashboardContext::modelsOnDiskMeasured);

        p.open();
        QCOMPARE(p.page->mirvoDiskUsedGB(), 0.0);
        QVERIFY(measured.wait());
        QCOMPARE(p.page->mirvoDiskUsedGB(), 3.0 / 1024);

        // The folder grows; a revisit shows the last figure until its own walk ends.
        QVERIFY(write(u"readme"_s, 1 << 20));
        p.open();
        QCOMPARE(p.page->mirvoDiskUsedGB(), 3.0 / 1024);
        QVERIFY(measured.wait());
        QCOMPARE(p.page->mirvoDiskUsedGB(), 4.0 / 1024);
    }

    // Installed and eligible mean on disk: a download under way or failed counts as neither.
    void heroAndSummaryFollowInstalls_data()
    {
        QTest::addColumn<std::optional<appstate::ModelDownloadProgress::Phase>>("download");
        using Phase = appstate::ModelDownloadProgress::Phase;
        QTest::newRow("nothing") << std::optional<Phase>();
        QTest::newRow("downloading") << std::optional(Phase::downloading(0, 8 << 20));
        QTest::newRow("failed") << std::optional(Phase::failed(u"Not enough disk space"_s));
    }
    void heroAndSummaryFollowInstalls()
    {
        QFETCH(std::optional<appstate::ModelDownloadProgress::Phase>, download);
        Page p(DataMode::real);
        if (download)
            p.model->setModelDownloadProgress(
                appstate::ModelDownloadProgress{u"Whisper large-v3-turbo"_s, *download, std::nullopt, std::nullopt});
        QCOMPARE(p.page->storageValue().value(u"usedFigure"_s), u"0"_s);
        QVERIFY(p.page->throughputRowsValue().isEmpty());
        QCOMPARE(p.page->sectionSummary(),
                 u"0 models installed · 2 in catalog. Model selection, throughput, and downloads."_s);
        QCOMPARE(p.page->groupValue().value(u"eligible"_s), u"0"_s);
        QCOMPARE(p.page->groupValue().value(u"servingEarns"_s), false);
        // An install measures the folder's volume again.
        p.volume = VolumeInfo{512, 90};
        p.onDisk = 1;
        p.model->setModelDownloadProgress(std::nullopt);
        p.model->setInstalledModelIDs({whisperEngineFacts.identifier()});
        QCOMPARE(p.page->storageValue().value(u"usedFigure"_s), u"1"_s);
        QCOMPARE(p.page->storageValue().value(u"volumeFreeText"_s), u"90 GB"_s);
        QCOMPARE(p.page->sectionSummary(),
                 u"1 model installed · 2 in catalog. Model selection, throughput, and downloads."_s);
        QCOMPARE(p.page->groupValue().value(u"eligible"_s), u"1"_s);
        QCOMPARE(p.page->groupValue().value(u"servingEarns"_s), p.page->groupValue().value(u"servingOn"_s));
        QCOMPARE(p.page->throughputRowsValue().size(), 1);
        QCOMPARE(p.page->categoriesValue().first().toMap().value(u"countText"_s), u"2 catalog models"_s);
    }
};

} // namespace

MIRVO_TEST_MAIN(ModelsPageModelTest)
#include "tst_modelspagemodel.moc"
