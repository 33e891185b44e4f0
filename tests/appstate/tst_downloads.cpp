// Model downloads as the state model shows them, and the coordinator's model recommendations: freshness,
// the manual banner, automatic installs with deferral while shards run, the hour between automatic
// installs of a model, and the retry of a failed download.

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "appstate/ScreenshotScenario.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using workerapi::ModelRecommendation;
using workerapi::ModelRecommendationAction;

namespace MIRVO_TEST_UNIT {

using Phase = ModelDownloadProgress::Phase;

const ModelIdentifier parakeet{u"parakeet-mlx"_s, u"parakeet-tdt-0.6b-v2"_s, u"1"_s};
// Differs from `parakeet` in the middle field alone, which is enough to make it another model: it
// has its own hour stamp and its own place among the deferred downloads.
const ModelIdentifier parakeetNext{u"parakeet-mlx"_s, u"parakeet-tdt-0.6b-v3"_s, u"1"_s};

// Converting to UTC first makes Qt::ISODate end the text in Z. Without a zone the text would count
// as stale, as the "no zone" row of `freshness_data` shows. Milliseconds are dropped.
QString iso(const QDateTime& at)
{
    return at.toUTC().toString(Qt::ISODate);
}

// A recommendation to install `model`, valid for an hour from `now`.
ModelRecommendation install(const ModelIdentifier& model, const QString& etag, const QDateTime& now)
{
    // The expiry follows `now`, so a caller gets an expired recommendation by passing an earlier
    // time: two hours back gives an expiry one hour in the past.
    return ModelRecommendation{etag, iso(now.addSecs(3600)), ModelRecommendationAction::installParakeet(), model,
                               u"faster"_s};
}

// An enrolled model whose install requests are recorded instead of carried out. The callback set
// in the constructor captures `this`, so an instance must stay where it was built.
struct Models {
    test::ModelSurroundings s;
    // Built from `s`, so it has to be declared after it; destruction then runs the other way round
    // and `s` outlives the model.
    test::EnrolledModel e{s};
    QList<ModelIdentifier> requested;
    int retries = 0;

    explicit Models(QLatin1StringView servingMode)
    {
        s.config.setModelServingMode(QString(servingMode));
        e.fed.set(test::FedBridge::running());
        model().setRequestModelInstall([this](const ModelIdentifier& id) { requested << id; });
    }
    AppModel& model() { return *e.model; }
    QDateTime now() const { return s.clock.now(); }
    // Reads the stored time of the last automatic install under the same prefix and model key that
    // the tests write to. Empty means no automatic install was recorded for that model.
    std::optional<QDateTime> stamp(const ModelIdentifier& id) const
    {
        return s.defaults->date(QString(AppModel::lastAutoInstallKeyPrefix) + modelKey(id));
    }
    // Starts from the running snapshot each time, so the in-flight count is the one value that
    // differs between busy and idle.
    void shardsBusy(bool busy)
    {
        worker::WorkerControllerSnapshot snapshot = test::FedBridge::running();
        snapshot.inFlightShardCount = busy ? 1 : 0;
        e.fed.set(snapshot);
    }
    // The count drops to 0 before the event goes out, so whoever handles the completion finds no
    // shard running. The event travels through a channel, so callers have to wait for its effect.
    void completeShard()
    {
        shardsBusy(false);
        e.fed.controller->channel->send(
            worker::WorkerControllerEvent(worker::WorkerControllerEvent::ShardCompleted{u"j"_s, {}, 2.0}));
    }
};

class DownloadsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so stored defaults such as
    // etags and install stamps do not leak from one row into the next.
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void progressValues_data()
    {
        QTest::addColumn<ModelDownloadProgress>("progress");
        QTest::addColumn<std::optional<double>>("fraction");
        QTest::addColumn<std::optional<double>>("remaining");
        QTest::addColumn<bool>("visible");
        const auto downloading = [](quint64 bytes, std::optional<quint64> total, std::optional<double> rate) {
            return ModelDownloadProgress{u"Whisper"_s, Phase::downloading(bytes, total), 10, rate};
        };
        const std::optional<double> none;
        // 40 of 100 bytes is 0.4, and the 60 bytes left at 20 a second take 3 seconds.
        QTest::newRow("40 of 100 at 20/s") << downloading(40, 100, 20) << std::optional(0.4) << std::optional(3.0)
                                           << true;
        // 150 of 100 would be 1.5 with -2.5 seconds to go; the fraction is capped at 1 and the
        // time left is absent rather than negative.
        QTest::newRow("past the total") << downloading(150, 100, 20) << std::optional(1.0) << none << true;
        QTest::newRow("at the total") << downloading(100, 100, 20) << std::optional(1.0) << none << true;
        // A total of 0 is treated like an unknown total, so there is no division by zero and no
        // fraction, yet the download still shows.
        QTest::newRow("total 0") << downloading(0, 0, 20) << none << none << true;
        QTest::newRow("no total") << downloading(40, std::nullopt, 20) << none << none << true;
        QTest::newRow("no rate") << downloading(40, 100, std::nullopt) << std::optional(0.4) << none << true;
        // A rate of 0 gives no estimate instead of an infinite one, while the fraction needs no
        // rate and stays.
        QTest::newRow("rate 0") << downloading(40, 100, 0) << std::optional(0.4) << none << true;
        // A failure has no numbers but remains visible, unlike the ready and not started phases
        // below.
        QTest::newRow("failed") << ModelDownloadProgress{u"W"_s, Phase::failed(u"disk full"_s), {}, {}} << none << none
                                << true;
        QTest::newRow("ready") << ModelDownloadProgress{u"W"_s, Phase::ready(), {}, {}} << none << none << false;
        QTest::newRow("not started") << ModelDownloadProgress{u"W"_s, Phase::notStarted(), {}, {}} << none << none
                                     << false;
    }
    void progressValues()
    {
        QFETCH(ModelDownloadProgress, progress);
        QFETCH(std::optional<double>, fraction);
        QFETCH(std::optional<double>, remaining);
        QFETCH(bool, visible);
        QCOMPARE(progress.fractionComplete(), fraction);
        QCOMPARE(progress.estimatedSecondsRemaining(), remaining);
        QCOMPARE(progress.isVisible(), visible);
    }

    void freshness_data()
    {
        QTest::addColumn<QString>("validUntil");
        QTest::addColumn<bool>("fresh");
        // The model's now is 2026-01-05 12:00:00 UTC.
        QTest::newRow("a second ago") << u"2026-01-05T11:59:59Z"_s << false;
        // The bound is strict: a recommendation that expires exactly now is already stale.
        QTest::newRow("now") << u"2026-01-05T12:00:00Z"_s << false;
        QTest::newRow("a second ahead") << u"2026-01-05T12:00:01Z"_s << true;
        // A quarter of a second ahead is enough, so the fraction must be read and not cut off; cut
        // off, it would equal now and be stale.
        QTest::newRow("fraction ahead") << u"2026-01-05T12:00:00.250Z"_s << true;
        // 13:00:01 at +01:00 is 12:00:01 UTC, one second ahead.
        QTest::newRow("offset ahead") << u"2026-01-05T13:00:01+01:00"_s << true;
        // 12:59:59 at +01:00 is 11:59:59 UTC. Comparing the digits without the offset would
        // wrongly call it fresh.
        QTest::newRow("offset behind") << u"2026-01-05T12:59:59+01:00"_s << false;
        // This row and the next read as six hours ahead, so it is their form and not their time
        // that makes them stale.
        QTest::newRow("no zone") << u"2026-01-05T18:00:00"_s << false;
        QTest::newRow("space form") << u"2026-01-05 18:00:00Z"_s << false;
        QTest::newRow("date only") << u"2026-01-06"_s << false;
        // The day is refused, not rolled over into March, which would lie in the future and count
        // as fresh.
        QTest::newRow("no such day") << u"2026-02-30T12:00:00Z"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void freshness()
    {
        QFETCH(QString, validUntil);
        QFETCH(bool, fresh);
        // Manual mode keeps a fresh recommendation pending. In automatic mode it would be consumed
        // by an install, and the last check could not tell fresh from stale.
        Models m("manual"_L1);
        ModelRecommendation r = install(parakeet, u"e1"_s, m.now());
        r.validUntil = validUntil;
        QCOMPARE(m.model().isRecommendationFresh(r), fresh);
        m.model().ingestModelRecommendation(r);
        QCOMPARE(m.model().pendingModelRecommendation().has_value(), fresh);
    }

    // One model goes through all the steps, so each part starts from what the one before left
    // stored. The etags e1 to e5 keep the parts apart.
    void manualBanner()
    {
        Models m("manual"_L1);
        AppModel& model = m.model();

        // An installed model stays pending, but the banner shows nothing.
        model.setInstalledModelIDs({parakeet});
        model.ingestModelRecommendation(install(parakeet, u"e1"_s, m.now()));
        QVERIFY(model.pendingModelRecommendation());
        QVERIFY(!model.visibleManualModelRecommendation());
        // Nothing is ingested again here: the banner follows the current list of installed models,
        // so the recommendation that was pending all along reappears.
        model.setInstalledModelIDs({});
        QCOMPARE(model.visibleManualModelRecommendation()->etag, u"e1"_s);
        QVERIFY(m.requested.isEmpty());

        // A stale copy of another etag changes nothing; a stale copy of the same etag clears it.
        ModelRecommendation stale = install(parakeet, u"e2"_s, m.now().addSecs(-7200));
        model.ingestModelRecommendation(stale);
        QCOMPARE(model.pendingModelRecommendation()->etag, u"e1"_s);
        stale.etag = u"e1"_s;
        model.ingestModelRecommendation(stale);
        QVERIFY(!model.pendingModelRecommendation());

        // A fresh keep-current clears a pending one whatever its etag.
        model.ingestModelRecommendation(install(parakeet, u"e3"_s, m.now()));
        model.ingestModelRecommendation(
            ModelRecommendation{u"k1"_s, iso(m.now().addSecs(60)), ModelRecommendationAction::keepCurrent(), {}, {}});
        QVERIFY(!model.pendingModelRecommendation());

        // Dismissed: hidden for that etag, even when it comes back.
        model.ingestModelRecommendation(install(parakeet, u"e4"_s, m.now()));
        // Dismissal stores the etag and leaves the recommendation itself alone, which is why the
        // second e4 is pending and hidden at once.
        model.dismissVisibleModelRecommendation();
        QCOMPARE(m.s.defaults->string(QString(AppModel::dismissedRecommendationKey)), u"e4"_s);
        model.ingestModelRecommendation(install(parakeet, u"e4"_s, m.now()));
        QVERIFY(model.pendingModelRecommendation());
        QVERIFY(!model.visibleManualModelRecommendation());

        // Accepted: one install, the etag acted upon, nothing pending; accepting again does nothing.
        model.ingestModelRecommendation(install(parakeet, u"e5"_s, m.now()));
        model.acceptPendingModelRecommendation();
        QCOMPARE(m.requested, QList<ModelIdentifier>{parakeet});
        QCOMPARE(m.s.defaults->string(QString(AppModel::actedRecommendationKey)), u"e5"_s);
        QVERIFY(!model.pendingModelRecommendation());
        model.acceptPendingModelRecommendation();
        QCOMPARE(m.requested.size(), 1);

        // Switching to automatic serving does not install what was accepted by hand.
        m.s.config.setModelServingMode(u"auto"_s);
        model.ingestModelRecommendation(install(parakeet, u"e5"_s, m.now()));
        QCOMPARE(m.requested.size(), 1);
        QVERIFY(!model.pendingModelRecommendation());
        // Accepting by hand leaves no stamp, so it was the stored etag e5, not the hour limit,
        // that held back the install above.
        QVERIFY(!m.stamp(parakeet));
    }

    void automaticInstallsOncePerHour()
    {
        Models m("auto"_L1);
        AppModel& model = m.model();
        model.ingestModelRecommendation(install(parakeet, u"e1"_s, m.now()));
        QCOMPARE(m.requested, QList<ModelIdentifier>{parakeet});
        // The clock moves only when the test advances it, so the stamp can be compared for
        // equality.
        QCOMPARE(m.stamp(parakeet), m.now());
        QVERIFY(!model.pendingModelRecommendation());
        QVERIFY(!model.visibleManualModelRecommendation());

        // The same model ten minutes later under a new etag: consumed without a request.
        m.s.clock.advance(10min);
        // The etag is new, so the stamp alone holds this back: it is 600 seconds old, short of
        // 3600.
        model.ingestModelRecommendation(install(parakeet, u"e2"_s, m.now()));
        QCOMPARE(m.requested.size(), 1);
        QVERIFY(!model.pendingModelRecommendation());

        // A stamp in the future counts as within the hour.
        m.s.defaults->setDate(QString(AppModel::lastAutoInstallKeyPrefix) + modelKey(parakeetNext),
                              m.now().addSecs(7200));
        model.ingestModelRecommendation(install(parakeetNext, u"n1"_s, m.now()));
        QCOMPARE(m.requested.size(), 1);
        // An hour after the stamp it may go again.
        m.s.defaults->setDate(QString(AppModel::lastAutoInstallKeyPrefix) + modelKey(parakeetNext),
                              m.now().addSecs(-3600));
        // The stamp is exactly 3600 seconds old, so the limit ends at the full hour and not after
        // it. The new etag n2 keeps the outcome of n1 from mattering.
        model.ingestModelRecommendation(install(parakeetNext, u"n2"_s, m.now()));
        QCOMPARE(m.requested, QList<ModelIdentifier>({parakeet, parakeetNext}));

        // Another action, or an installed model: consumed, nothing stamped.
        const ModelIdentifier third{u"parakeet-mlx"_s, u"third"_s, u"1"_s};
        // `third` has no stamp, so the hour limit cannot be what stops either of the two
        // recommendations that follow.
        ModelRecommendation other = install(third, u"o1"_s, m.now());
        other.action = ModelRecommendationAction::other(u"installWhisper"_s);
        model.ingestModelRecommendation(other);
        model.setInstalledModelIDs({third});
        model.ingestModelRecommendation(install(third, u"o2"_s, m.now()));
        QCOMPARE(m.requested.size(), 2);
        QVERIFY(!m.stamp(third));
        QVERIFY(!model.pendingModelRecommendation());
    }

    void deferredWhileShardsRunThenResumed()
    {
        Models m("auto"_L1);
        AppModel& model = m.model();
        QStringList order;
        model.setOnWorkerBecameIdle([&] { order << u"idle"_s; });
        // Replaces the recorder from `Models` with one that also notes its place in `order`, so
        // that the idle callback and the install can be compared in sequence.
        model.setRequestModelInstall([&](const ModelIdentifier& id) {
            m.requested << id;
            order << u"install"_s;
        });

        m.shardsBusy(true);
        QVERIFY(model.hasClaimedOrInFlightShards());
        model.ingestModelRecommendation(install(parakeet, u"e1"_s, m.now()));
        model.ingestModelRecommendation(install(parakeetNext, u"e2"_s, m.now()));
        QVERIFY(m.requested.isEmpty());
        // The hour starts when the install is decided, not when the deferred download begins; the
        // stamp exists although nothing was requested.
        QCOMPARE(m.stamp(parakeet), m.now());
        QCOMPARE(model.recommendedDownloadGate().deferred(), QList<ModelIdentifier>({parakeet, parakeetNext}));

        // A completed shard with nothing else running starts the first deferred model only.
        m.completeShard();
        // The completion arrives through the event loop, so the check has to wait for it.
        // Comparing the whole list also proves that the second model was not started.
        QTRY_COMPARE(m.requested, QList<ModelIdentifier>{parakeet});
        QCOMPARE(order, QStringList({u"idle"_s, u"install"_s}));

        // While that download runs nothing else starts; its success starts the next one.
        model.setModelDownloadProgress(ModelDownloadProgress{u"Parakeet"_s, Phase::downloading(1, 10), {}, {}});
        // A direct trigger while the progress says downloading must leave `parakeetNext` deferred.
        model.resumeDeferredRecommendedModelDownloadsIfNeeded();
        QCOMPARE(m.requested.size(), 1);
        model.setModelDownloadProgress(ModelDownloadProgress{u"Parakeet"_s, Phase::ready(), {}, {}});
        model.noteRecommendedModelDownloadSucceeded(parakeet);
        QCOMPARE(m.requested, QList<ModelIdentifier>({parakeet, parakeetNext}));

        // A requeued failure waits for the next trigger; an installed one is marked done without a request.
        model.noteRecommendedModelDownloadFailed(parakeetNext, true);
        QCOMPARE(model.recommendedDownloadGate().deferred(), QList<ModelIdentifier>{parakeetNext});
        QCOMPARE(m.requested.size(), 2);
        model.setInstalledModelIDs({parakeet, parakeetNext});
        // The model was installed by other means in the meantime, so resuming drops it from the
        // gate instead of downloading it again.
        model.resumeDeferredRecommendedModelDownloadsIfNeeded();
        QCOMPARE(m.requested.size(), 2);
        QVERIFY(model.recommendedDownloadGate().deferred().isEmpty());
        QVERIFY(!model.recommendedDownloadGate().isTracked(parakeetNext));
    }

    void queuedDownloadsDefer()
    {
        Models m("auto"_L1);
        // No shard is running here; a queued install of another model is enough to defer this one.
        m.model().setQueuedModelInstalls({parakeetNext});
        m.model().ingestModelRecommendation(install(parakeet, u"e1"_s, m.now()));
        QVERIFY(m.requested.isEmpty());
        QVERIFY(m.model().recommendedDownloadGate().isDeferred(parakeet));
        m.model().setQueuedModelInstalls({});
        m.model().resumeDeferredRecommendedModelDownloadsIfNeeded();
        QCOMPARE(m.requested, QList<ModelIdentifier>{parakeet});
    }

    // Review mode starts no download, retry or automatic install; the pending recommendation stays.
    void reviewModeStartsNothing()
    {
        Models m("auto"_L1);
        AppModel& model = m.model();
        // The callback is set so that a count of 0 means review mode held the retry back. Without
        // one, a retry does nothing in normal mode either.
        model.setRequestModelDownloadRetry([&] { ++m.retries; });
        model.applyUIReviewScenario(ScreenshotScenario{u"models"_s, ScreenshotScenario::Surface::popover(), {}, {}}, false);
        model.ingestModelRecommendation(install(parakeet, u"e1"_s, m.now()));
        // Automatic mode would normally have consumed it by now; it stays pending because no
        // install decision was made.
        QVERIFY(model.pendingModelRecommendation());
        model.retryModelDownload();
        QCOMPARE(m.retries, 0);
        QVERIFY(m.requested.isEmpty());
        QVERIFY(!m.stamp(parakeet));
    }

    void retryAlwaysCallsBack()
    {
        Models m("manual"_L1);
        AppModel& model = m.model();
        model.retryModelDownload();  // nothing installed yet: no callback, no effect
        model.setRequestModelDownloadRetry([&] { ++m.retries; });
        model.retryModelDownload();
        QCOMPARE(m.retries, 1);
        // With no progress on show, the retry calls back but does not invent a download to
        // display.
        QVERIFY(!model.modelDownloadProgress());

        // The last two values are filled in so that the comparison at the end can show the retry
        // clearing them.
        model.setModelDownloadProgress(ModelDownloadProgress{u"Whisper Large v3 Turbo"_s,
                                                             Phase::failed(u"The network connection was lost."_s),
                                                             1024, 512.0});
        model.refreshStatus(true);
        QCOMPARE(model.statusStage(), PopoverStage::needsAttention);
        model.retryModelDownload();
        QCOMPARE(m.retries, 2);
        // The name is kept, while the bytes restart at 0 with an unknown total, so the failure
        // disappears from view before the new download reports anything.
        QCOMPARE(*model.modelDownloadProgress(),
                 (ModelDownloadProgress{u"Whisper Large v3 Turbo"_s, Phase::downloading(0, std::nullopt), {}, {}}));
    }
};

} // namespace

MIRVO_TEST_MAIN(DownloadsTest)
#include "tst_downloads.moc"
