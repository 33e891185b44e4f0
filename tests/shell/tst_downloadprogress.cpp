// Model-download progress: the default Whisper model's store states mirrored into the state model, the
// installed set, the recommendation gate, the download queue and the worker's active models; and the
// demo run's simulated download.

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "modelstore/DiskBudget.h"
#include "modelstore/ModelDownloadQueue.h"
#include "shell/AppDelegate.h"
#include "shell/ModelDownloadMirror.h"
#include "shell/ShellTask.h"

#include <QNetworkAccessManager>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace mirvo::shell;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Phase = ModelDownloadProgress::Phase;

// Inside this namespace the name hides mirvo::CacheError, so the "stopped" row has to spell out
// mirvo::CacheError to reach the cancelled error. The text of description() is what the failed
// progress is expected to show.
struct CacheError {
    QString description() const { return u"The disk is full"_s; }
};

// The mirror over a real state model, with a rate record, a queue and a worker that record what they
// are told.
struct Mirrored {
    // Member order matters here: e is built over s, and mirror holds a pointer to queue and
    // lambdas over this, so it is declared last and destroyed first.
    test::ModelSurroundings s;
    test::EnrolledModel e{s};
    ModelDownloadQueue queue;
    QList<ModelIdentifier> started;
    QList<std::pair<ModelIdentifier, quint64>> tracked;
    QList<ModelIdentifier> forgotten;
    QList<ModelIdentifier> deactivated;
    // When false, the mirror's model hook returns null while e.model stays alive, so a test can
    // still look at the state model and see that nothing was written to it.
    bool modelExists = true;
    ModelDownloadMirror mirror{ModelDownloadMirror::Hooks{
        .model = [this]() -> AppModel* { return modelExists ? e.model.get() : nullptr; },
        .trackProgress =
            [this](const ModelIdentifier& id, quint64 bytes) {
                tracked.append({id, bytes});
                // A made-up sample: any byte count above 0 reports 1000 resumed bytes, 0 reports
                // none, and the rate is fixed at 2.5e6. The expected progress values below repeat
                // these numbers.
                return ModelDownloadMirror::RateSample{bytes > 0 ? std::optional<quint64>(1000) : std::nullopt, 2.5e6};
            },
        .forgetProgress = [this](const ModelIdentifier& id) { forgotten << id; },
        .deactivateModel = [this](const ModelIdentifier& id) { deactivated << id; },
        .queue = &queue,
    }};

    Mirrored()
    {
        // Accepts a start without downloading anything. The entry then stays active until the
        // mirror reports an end state, which is how the tests see the queue being released.
        queue.startDownload = [this](const ModelIdentifier& id) {
            started << id;
            return true;
        };
        s.config.setModelServingMode(u"auto"_s);
        // Has to be installed before the recommendation arrives: this callback is the only way an
        // identifier gets into the queue, so without it the Whisper download would never become
        // active.
        model().setRequestModelInstall([this](const ModelIdentifier& id) { queue.enqueue(id); });
        // An automatic recommended download of the Whisper model, started through the queue.
        model().ingestModelRecommendation(workerapi::ModelRecommendation{
            u"w1"_s, s.clock.now().addSecs(3600).toUTC().toString(Qt::ISODate),
            workerapi::ModelRecommendationAction::installParakeet(), whisper(), u"faster"_s});
    }
    // Goes straight to the model and ignores modelExists, which affects only what the mirror sees.
    AppModel& model() { return *e.model; }
    static ModelIdentifier whisper() { return AppDelegate::defaultWhisperIdentifier(); }
};

// The simulated download as the delegate runs it: a restart cancels the running one.
struct DemoRun {
    AppModel& model;
    Clock& clock;
    ShellTask task;
    void start()
    {
        // Both runs would write the same progress field, so the old run is stopped before its
        // handle is replaced by the new one.
        task.cancel();
        task = ShellTask::start([this](std::stop_token stop) {
            return DemoModelDownload::run([this]() -> AppModel* { return &model; }, clock, stop);
        });
    }
};

class DownloadProgressTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    // Qt Test calls init and cleanup around each data row too, so every row starts with a fresh
    // environment.
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void displayNames_data()
    {
        QTest::addColumn<ModelIdentifier>("id");
        QTest::addColumn<QString>("name");
        const ModelIdentifier w = AppDelegate::defaultWhisperIdentifier();
        const ModelIdentifier p = AppDelegate::parakeetIdentifier();
        QTest::newRow("whisper") << w << u"Whisper large-v3-turbo"_s;
        QTest::newRow("parakeet") << p << u"Parakeet TDT v2"_s;
        // The friendly name needs backend, model and version to match together. Changing just the
        // version here, or just the backend in the next row, falls back to the raw model string.
        QTest::newRow("whisper, another version") << ModelIdentifier{w.backend, w.model, u"2"_s} << w.model;
        QTest::newRow("parakeet, another backend") << ModelIdentifier{u"other"_s, p.model, p.version} << p.model;
        QTest::newRow("unknown") << ModelIdentifier{u"x"_s, u"tiny-model"_s, u"1"_s} << u"tiny-model"_s;
    }
    void displayNames()
    {
        QFETCH(ModelIdentifier, id);
        QFETCH(QString, name);
        QCOMPARE(AppDelegate::displayName(id), name);
    }

    void downloadingThenReady()
    {
        Mirrored m;
        const ModelIdentifier w = Mirrored::whisper();
        QCOMPARE(m.queue.active(), std::optional(w));
        QVERIFY(m.model().recommendedDownloadGate().isStarted(w));
        // Marks the model as installed first, so that its absence after the Downloading state
        // shows that the mirror took it out.
        m.model().setInstalledModelIDs({w});

        m.mirror.apply(ModelCache::Downloading{5000, 10000}, w);
        // The name comes from displayName, the phase from the cache state, and the last two values
        // from the trackProgress hook: 5000 bytes is above 0, so the sample carries 1000 and
        // 2.5e6.
        QCOMPARE(m.model().modelDownloadProgress(),
                 std::optional(ModelDownloadProgress{u"Whisper large-v3-turbo"_s, Phase::downloading(5000, 10000),
                                                     1000, 2.5e6}));
        QVERIFY(!m.model().installedModelIDs().contains(w));
        QCOMPARE(m.model().statusStage(), PopoverStage::downloadingModel);
        QCOMPARE(m.deactivated, QList<ModelIdentifier>{w});
        // A download in progress keeps its queue entry.
        QCOMPARE(m.queue.active(), std::optional(w));
        QVERIFY(m.forgotten.isEmpty());

        m.mirror.apply(ModelCache::Ready{u"/m/ggml.bin"_s}, w);
        QVERIFY(!m.model().modelDownloadProgress());
        QVERIFY(m.model().installedModelIDs().contains(w));
        QVERIFY(!m.queue.active());
        // Success ends the tracking altogether, whereas the failed and stopped rows of the next
        // test leave the recommendation deferred.
        QVERIFY(!m.model().recommendedDownloadGate().isTracked(w));
        QCOMPARE(m.forgotten, QList<ModelIdentifier>{w});
        // A ready model stays in the worker's active set.
        QCOMPARE(m.deactivated.size(), 1);
    }

    // Three ways a download can end without a model. The requeued column is what the gate's
    // isDeferred must return: true after a failure or a stop, false after a removal.
    void failedAndRemoved_data()
    {
        QTest::addColumn<ModelCache::State>("state");
        QTest::addColumn<std::optional<ModelDownloadProgress>>("progress");
        QTest::addColumn<bool>("requeued");
        QTest::newRow("failed") << ModelCache::State(ModelCache::Failed{AnyError(CacheError{})})
                                << std::optional(ModelDownloadProgress{u"Whisper large-v3-turbo"_s,
                                                                       Phase::failed(u"The disk is full"_s), {}, {}})
                                << true;
        // NotDownloaded clears the progress entirely and does not defer the recommendation, so a
        // removed model is not lined up to come back.
        QTest::newRow("removed") << ModelCache::State(ModelCache::NotDownloaded{})
                                 << std::optional<ModelDownloadProgress>() << false;
        // What stopped it (a newer warm-up, an install, the quit) says what shows: no failure.
        QTest::newRow("stopped") << ModelCache::State(ModelCache::Failed{AnyError(mirvo::CacheError::cancelled())})
                                 << std::optional(ModelDownloadProgress{u"Whisper large-v3-turbo"_s,
                                                                        Phase::downloading(10, std::nullopt), 1000, 2.5e6})
                                 << true;
    }
    void failedAndRemoved()
    {
        QFETCH(ModelCache::State, state);
        QFETCH(std::optional<ModelDownloadProgress>, progress);
        QFETCH(bool, requeued);
        Mirrored m;
        const ModelIdentifier w = Mirrored::whisper();
        const ModelIdentifier parakeet = AppDelegate::parakeetIdentifier();
        m.model().requestModelInstall()(parakeet); // waits behind the Whisper download
        // The total is unknown here. The "stopped" row expects exactly this progress to survive,
        // including the empty total and the sample of 1000 and 2.5e6 for 10 bytes.
        m.mirror.apply(ModelCache::Downloading{10, std::nullopt}, w);
        // Comes after the Downloading state, which would itself have removed Whisper from the set.
        // This way the end state alone accounts for its removal, and Parakeet must be left in
        // place.
        m.model().setInstalledModelIDs({w, parakeet});

        m.mirror.apply(state, w);
        QCOMPARE(m.model().modelDownloadProgress(), progress);
        QCOMPARE(m.model().installedModelIDs(), QSet<ModelIdentifier>{parakeet});
        QCOMPARE(m.model().recommendedDownloadGate().isDeferred(w), requeued);
        QCOMPARE(m.forgotten, QList<ModelIdentifier>{w});
        // One entry comes from the Downloading state and one from the end state: the model is
        // deactivated both times.
        QCOMPARE(m.deactivated, (QList<ModelIdentifier>{w, w}));
        // The queue moved on to the next install.
        QCOMPARE(m.queue.active(), std::optional(parakeet));
        QCOMPARE(m.started.last(), parakeet);
    }

    void withoutAStateModelOnlyTheBookkeepingMoves()
    {
        Mirrored m;
        const ModelIdentifier w = Mirrored::whisper();
        m.modelExists = false;
        m.mirror.apply(ModelCache::Downloading{7, 9}, w);
        m.mirror.apply(ModelCache::Failed{AnyError(CacheError{})}, w);
        QVERIFY(!m.model().modelDownloadProgress());
        // The rate record is fed even without a state model, once for the Downloading state and
        // not again for the failure.
        QCOMPARE(m.tracked.size(), 1);
        QCOMPARE(m.forgotten, QList<ModelIdentifier>{w});
        QVERIFY(!m.queue.active());
    }

    void onlyTheDefaultWhisperModelReachesTheStateModel()
    {
        Mirrored m;
        QNetworkAccessManager network;
        DiskSpaceGuard guard(*m.s.defaults);
        // The cache downloads nothing in this test. It serves as the sender whose stateChanged
        // signal is emitted by hand.
        ModelCache cache(ModelCache::Options{.rootDirectory = m_env->dataHome() + u"/models"_s,
                                             .network = &network,
                                             .guard = &guard,
                                             .download = {}});
        m.mirror.subscribe(cache);
        const ModelIdentifier w = Mirrored::whisper();
        // Other models, and the Whisper model in another version, are ignored.
        Q_EMIT cache.stateChanged(AppDelegate::parakeetIdentifier(), ModelCache::Downloading{1, 2});
        Q_EMIT cache.stateChanged(ModelIdentifier{w.backend, w.model, u"2"_s}, ModelCache::Downloading{1, 2});
        QVERIFY(!m.model().modelDownloadProgress());
        QVERIFY(m.tracked.isEmpty());

        Q_EMIT cache.stateChanged(w, ModelCache::Downloading{1, 2});
        QVERIFY(m.model().modelDownloadProgress());
        m.mirror.cancel();
        // Had the subscription survived cancel(), Ready would have cleared the progress, so
        // progress that is still present shows the signal no longer arrives.
        Q_EMIT cache.stateChanged(w, ModelCache::Ready{u"/m"_s});
        QVERIFY(m.model().modelDownloadProgress());
    }

    void demoSimulation()
    {
        test::ModelSurroundings s;
        AppModel model(s.gate, s.sampler, s.options(DataMode::dummy));
        DemoRun simulation{model, s.clock, {}};
        auto start = [&] { simulation.start(); };
        auto bytes = [&]() -> std::optional<quint64> {
            const auto& p = model.modelDownloadProgress();
            if (!p)
                return std::nullopt;
            // QCOMPARE returns without a value when it fails, which would not compile in a lambda
            // that returns an optional. The inner void lambda gives it a place to return from.
            [&] {
                QCOMPARE(p->modelDisplayName, u"Whisper large-v3-turbo"_s);
                QCOMPARE(p->phase.total, std::optional<quint64>(574041195));
                // The total spread over 20 seconds: 574041195 / 20 = 28702059.75.
                QCOMPARE(p->bytesPerSecond, std::optional(28702059.75));
                QVERIFY(!p->resumedFromBytes);
            }();
            return p->phase.bytes;
        };
        // Moves the clock on and lets the simulation take its step and sleep again.
        auto advance = [&](std::chrono::milliseconds step) {
            s.clock.advance(step);
            // Waits until the run is asleep again. Advancing sooner could move the clock before
            // the next sleep is registered, and that step would be lost.
            QTRY_COMPARE(s.clock.pendingSleeps(), 1);
        };

        start();
        // No time has passed yet: the run writes its first value as part of start(), before its
        // first sleep.
        QCOMPARE(bytes(), std::optional<quint64>(0));
        advance(500ms);
        // One of 40 half-second steps: 574041195 / 40 = 14351029.875, with the fraction dropped.
        QCOMPARE(bytes(), std::optional<quint64>(14351029));

        // A restart within the 20 s starts again from 0; the first run never writes again.
        for (int i = 0; i < 4; ++i)
            advance(500ms);
        // Five steps of 40 give 71755149.375. Adding up five truncated steps would give 71755145,
        // so each value is worked out from the total and not from the previous value.
        QCOMPARE(bytes(), std::optional<quint64>(71755149));
        start();
        QCOMPARE(bytes(), std::optional<quint64>(0));
        for (int i = 0; i < 39; ++i)
            advance(500ms);
        // Step 39 of 40: 559690165.125, cut to a whole number.
        QCOMPARE(bytes(), std::optional<quint64>(559690165));
        advance(500ms);
        QCOMPARE(bytes(), std::optional<quint64>(574041195));
        advance(500ms);
        // The full size is written at step 40 and followed by one more half-second sleep, so this
        // advance changes no bytes but leads into the 800 ms final pause.
        QCOMPARE(bytes(), std::optional<quint64>(574041195));
        advance(799ms);
        QVERIFY(bytes());
        // Calls the clock directly, because the run ends here and the advance helper would wait
        // for a next sleep that never comes. 799 ms plus this 1 ms makes up the pause.
        s.clock.advance(1ms);
        QTRY_VERIFY(!bytes());
        QCOMPARE(s.clock.pendingSleeps(), 0);
    }

    void demoRestartDuringTheLastPauseKeepsTheNewRun()
    {
        test::ModelSurroundings s;
        AppModel model(s.gate, s.sampler, s.options(DataMode::dummy));
        DemoRun simulation{model, s.clock, {}};
        auto start = [&] { simulation.start(); };
        start();
        // The values for steps 0 to 40 are each followed by a 500 ms sleep. After 41 advances the
        // run has written everything and is waiting in its final pause.
        for (int i = 0; i < 41; ++i) {
            s.clock.advance(500ms);
            QTRY_COMPARE(s.clock.pendingSleeps(), 1);
        }
        QCOMPARE(s.clock.sleepHistory().back(), DemoModelDownload::finalPause);
        start(); // in the 0.8 s pause after the last step
        // The first run's pause ends at once, and the new run's first step follows.
        QTRY_COMPARE(s.clock.pendingSleeps(), 1);
        // A cancelled run must not carry out its closing step of clearing the progress, since by
        // now the progress belongs to the new run.
        QVERIFY(model.modelDownloadProgress());
        QCOMPARE(model.modelDownloadProgress()->phase.bytes, quint64(0));
        s.clock.advance(500ms);
        QTRY_COMPARE(model.modelDownloadProgress()->phase.bytes, quint64(14351029));
    }
};

} // namespace

MIRVO_TEST_MAIN(DownloadProgressTest)
#include "tst_downloadprogress.moc"
