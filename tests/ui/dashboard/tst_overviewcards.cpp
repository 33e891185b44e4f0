// The overview's presenter and the weekly summary card's model over a real state model: the cooling
// tip's dismissal across a new model, and the card's loads through a loader the test answers.

#include "AppStateTestSupport.h"
#include "TestMain.h"

#include "account/WeeklySummary.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/ResourceRecords.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/OverviewPresenter.h"
#include "ui/dashboard/WeeklySummaryCardModel.h"

#include <QCoroFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace mirvo;
using namespace mirvo::dashboard;
using appstate::AppModel;
using account::WorkerWeeklySummary;

namespace MIRVO_TEST_UNIT {

using Result = std::expected<WorkerWeeklySummary, account::CoordinatorAPIError>;

// Each load waits until the test answers it.
struct ScriptedLoader {
    // One load as the card started it: the token shows whether the card has given it up, the
    // promise is how the test answers.
    struct Call {
        std::stop_token stop;
        QPromise<Result> promise;
    };
    // In the order the loads began, so an index names a load. Shared ownership lets a waiting
    // coroutine and the test hold the same call while the list grows.
    std::vector<std::shared_ptr<Call>> calls;

    // The coroutine runs up to its wait as soon as it is called, so a load is listed before the
    // call returns and tests can count loads at once. It doesn't watch the stop token: a load that
    // was given up can still be answered, which the tests on late answers rely on.
    auto loader()
    {
        return [this](std::stop_token stop) -> QCoro::Task<Result> {
            auto call = std::make_shared<Call>();
            call->stop = stop;
            call->promise.start();
            calls.push_back(call);
            QFuture<Result> future = call->promise.future();
            co_return co_await future;
        };
    }
    // An index with no load throws through at(). The result is added before finish(), because a
    // finished promise takes no more results.
    void answer(size_t index, Result result)
    {
        calls.at(index)->promise.addResult(std::move(result));
        calls.at(index)->promise.finish();
    }
};

WorkerWeeklySummary summaryWith(qint64 workMinutes, bool sufficient)
{
    WorkerWeeklySummary s = account::WeeklySummaryClient::demoSummary();
    s.workMinutes = workMinutes;
    s.dataSufficient = sufficient;
    return s;
}

Result failure()
{
    return std::unexpected(account::CoordinatorAPIError::networkError(u"refused"_s));
}

// Each test gets a fresh environment, state model and context from init(). The loader handed to
// the context points at m_loads, so that member must stay in place while loads can start.
class OverviewCardsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<test::ModelSurroundings> m_s;
    std::unique_ptr<AppModel> m_model;
    ScriptedLoader m_loads;
    std::unique_ptr<DashboardContext> m_context;

    // The context is set before start(), which begins the first load in real mode; that load is
    // call 0 in the tests below.
    std::unique_ptr<WeeklySummaryCardModel> shownCard()
    {
        auto card = std::make_unique<WeeklySummaryCardModel>();
        card->setContext(m_context.get());
        card->start();
        return card;
    }

private Q_SLOTS:
    // Runs before every test and every data row. The order follows the dependencies: the model is
    // built on the surroundings and the context on the model.
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_s = std::make_unique<test::ModelSurroundings>();
        m_model = std::make_unique<AppModel>(m_s->gate, m_s->sampler, m_s->options(DataMode::real));
        // Forgets the calls of the previous test, so indexes begin at 0 again.
        m_loads = {};
        DashboardServices services;
        services.weeklySummaryLoader = m_loads.loader();
        m_context = std::make_unique<DashboardContext>(*m_model, std::move(services));
    }

    // Takes things down in the reverse order of init(), so that nothing outlives what it refers
    // to.
    void cleanup()
    {
        m_context.reset();
        m_model.reset();
        m_s.reset();
        m_env.reset();
    }

    void aSampleReReadsOnlyTheFigures()
    {
        // Start mid-minute so two samples two seconds apart share it.
        m_s->clock.advance(std::chrono::seconds(90 - m_s->clock.now().toSecsSinceEpoch() % 60));
        // The clock now stands at second 30 whatever it was before: from second 50 it moved 40 s,
        // from second 0 it moved 90 s. The 2 s step below therefore stays within the minute.
        OverviewPresenter presenter;
        presenter.setContext(m_context.get());
        QSignalSpy changed(&presenter, &OverviewPresenter::changed);
        QSignalSpy resources(&presenter, &OverviewPresenter::resourcesChanged);
        // Lets notices caused by setting the context arrive before the count is cleared; otherwise
        // they would be taken for the sample's.
        QCoreApplication::processEvents();
        resources.clear();
        // A whole sample, several figures at once, is told once.
        auto& figures = m_model->resourcePresentation();
        ResourceHistorySnapshot sample;
        sample.latestCpuOther = 12;
        sample.latestCpuMirvo = 3;
        sample.latestRamOther = 40;
        figures.applySamplerSnapshot(sample);
        // The notice comes through the event loop, which is what lets several figures changed
        // together share one signal.
        QTRY_COMPARE(resources.count(), 1);
        QCOMPARE(changed.count(), 0);

        // The texts that read the date follow it on the first sample of a new minute.
        const auto sampleAt = [&](double cpu) {
            figures.setLiveCpuOtherPercent(cpu);
            QCoreApplication::processEvents();
        };
        m_s->clock.advance(2s);
        sampleAt(13);
        // Second 32 of the same minute: the figures are told, the texts with the date are not.
        QCOMPARE(changed.count(), 0);
        m_s->clock.advance(1min);
        sampleAt(14);
        QCOMPARE(changed.count(), 1);
        // This sample falls in the minute already announced, so the count stays at one.
        sampleAt(15);
        QCOMPARE(changed.count(), 1);
        // One for the whole sample and one for each of the three single ones: 13, 14 and 15.
        QCOMPARE(resources.count(), 4);
    }

    void coolingTipStaysDismissedForSevenDays()
    {
        auto& resources = m_model->resourcePresentation();
        // These two readings together are enough to bring up the tip, and the same values are set
        // again on the second model.
        resources.setThermalThrottleResidencyLastHour(0.6);
        resources.setThermalStepDownAdjustmentCount(3);
        OverviewPresenter presenter;
        presenter.setContext(m_context.get());
        QVERIFY(presenter.showsCoolingTip());
        QSignalSpy changed(&presenter, &OverviewPresenter::resourcesChanged);
        presenter.dismissCoolingTip();
        // The tip is hidden at once, while the signal may follow through the event loop, hence the
        // wait below.
        QVERIFY(!presenter.showsCoolingTip());
        QTRY_VERIFY(changed.count() > 0);

        // A new state model on the same store, six days on: still hidden; seven days on: back.
        presenter.setContext(nullptr);
        // The presenter has let go of the context above, so it can be destroyed here, before the
        // model it refers to.
        m_context.reset();
        m_model.reset();
        m_s->clock.advance(6 * 24h);
        // Nothing in memory carries over to this model, so the dismissal can only come from what
        // was stored. The thermal readings aren't kept and must be set again, or the tip would be
        // hidden for lack of a cause.
        m_model = std::make_unique<AppModel>(m_s->gate, m_s->sampler, m_s->options(DataMode::real));
        m_model->resourcePresentation().setThermalThrottleResidencyLastHour(0.6);
        m_model->resourcePresentation().setThermalStepDownAdjustmentCount(3);
        m_context = std::make_unique<DashboardContext>(*m_model, DashboardServices{});
        presenter.setContext(m_context.get());
        QVERIFY(!presenter.showsCoolingTip());
        // Six days and one more make exactly seven: the tip returns at the limit itself, not after
        // it. The answer is worked out from the clock when asked, with no new context or signal.
        m_s->clock.advance(24h);
        QVERIFY(presenter.showsCoolingTip());
    }

    // Eight minutes of samples stand at the right end of an hour's axis, not stretched over all of it.
    void resourceChartsSpanTheHour()
    {
        auto& resources = m_model->resourcePresentation();
        const QList<double> eight{1, 2, 3, 4, 5, 6, 7, 8};
        resources.setCpuMirvoHistory(eight);
        resources.setCpuOtherHistory(eight);
        OverviewPresenter presenter;
        presenter.setContext(m_context.get());
        for (const QList<double>& shown : {presenter.cpuMirvoHistory(), presenter.cpuOtherHistory()}) {
            // Sixty points in all: 60 − 8 = 52 zeros come first and the eight samples keep their
            // order at the end.
            QCOMPARE(shown.size(), 60);
            QCOMPARE(shown.sliced(52), eight);
            QCOMPARE(shown.first(52), QList<double>(52, 0.0));
        }
        // Sixty-one samples already fill the axis, so the list must come through as it is, neither
        // padded nor cut.
        QList<double> hour(60, 3.0);
        hour.append(4.0);
        resources.setCpuMirvoHistory(hour);
        QCOMPARE(presenter.cpuMirvoHistory(), hour);
    }

    void firstLoad()
    {
        auto card = shownCard();
        // The load has started but has no answer yet, so the card shows loading and not an empty
        // summary.
        QCOMPARE(card->cardState(), WeeklySummaryCardState::loading);
        QCOMPARE(m_loads.calls.size(), size_t(1));
        // The flag for insufficient data decides the sparse state and its title; the minute worked
        // and the earnings are shown all the same.
        m_loads.answer(0, summaryWith(1, false));
        QTRY_COMPARE(card->cardState(), WeeklySummaryCardState::sparse);
        QCOMPARE(card->title(), u"Learning your week"_s);
        QCOMPARE(card->worked(), u"1 min"_s);
        QCOMPARE(card->earned(), u"$4.25"_s);
    }

    // The week's "Earned" comes from its own answer, read at another moment than the hero's today and the
    // lifetime: shown beside them, it is never below today nor above the lifetime.
    void earnedAgreesWithTodayAndLifetime_data()
    {
        // The week is in millionths of the currency, today and lifetime in whole dollars:
        // 6'680'000 stands for 6.68.
        QTest::addColumn<qint64>("week");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<std::optional<double>>("today");
        QTest::addColumn<std::optional<double>>("lifetime");
        QTest::addColumn<QString>("earned");
        // The week's 6.68 is above the lifetime's 6.45 and is brought down to it.
        QTest::newRow("newer than the lifetime") << qint64(6'680'000) << u"USD"_s << std::optional(6.45)
                                                 << std::optional(6.45) << u"$6.45"_s;
        // The week's 6.10 is below today's 6.13 and is raised to it.
        QTest::newRow("older than today") << qint64(6'100'000) << u"USD"_s << std::optional(6.13)
                                          << std::optional(9.0) << u"$6.13"_s;
        QTest::newRow("between") << qint64(7'000'000) << u"USD"_s << std::optional(6.45) << std::optional(9.0)
                                 << u"$7.00"_s;
        // An unknown figure sets no limit; treating it as zero would bring the week down to $0.00.
        QTest::newRow("figures not known yet") << qint64(4'250'000) << u"USD"_s << std::optional<double>()
                                               << std::optional<double>() << u"$4.25"_s;
        // Amounts in different currencies can't be compared, so 6.68 stays above 6.45 and is shown
        // with its currency code.
        QTest::newRow("another currency") << qint64(6'680'000) << u"EUR"_s << std::optional(6.45)
                                          << std::optional(6.45) << u"EUR 6.68"_s;
    }

    void earnedAgreesWithTodayAndLifetime()
    {
        QFETCH(qint64, week);
        QFETCH(QString, currency);
        QFETCH(std::optional<double>, today);
        QFETCH(std::optional<double>, lifetime);
        QFETCH(QString, earned);
        m_model->earningsModel().setTodayEarnings(today);
        m_model->earningsModel().setLifetimeEarnings(lifetime);
        auto card = shownCard();
        WorkerWeeklySummary summary = summaryWith(120, true);
        summary.earningsMicrousd = week;
        summary.currency = currency;
        m_loads.answer(0, summary);
        QTRY_COMPARE(card->cardState(), WeeklySummaryCardState::success);
        QCOMPARE(card->earned(), earned);
        // The spoken label must carry the adjusted amount too, not the one from the answer.
        QVERIFY(card->accessibilityLabel().contains(earned));
    }

    void failuresAndRetry()
    {
        auto card = shownCard();
        m_loads.answer(0, failure());
        // The first load failed with no earlier summary to fall back on, so the notice is shown.
        QTRY_COMPARE(card->cardState(), WeeklySummaryCardState::unavailable);
        QCOMPARE(card->title(), u"Week summary unavailable"_s);
        // A failed retry leaves the notice; a successful one shows the summary.
        card->retry();
        // A retry doesn't go back to loading: the notice stays until an answer replaces it.
        QCOMPARE(card->cardState(), WeeklySummaryCardState::unavailable);
        m_loads.answer(1, failure());
        // The state is expected not to change, so there is nothing to wait for; the pause gives a
        // wrong change time to show.
        QTest::qWait(20);
        QCOMPARE(card->cardState(), WeeklySummaryCardState::unavailable);
        card->retry();
        m_loads.answer(2, summaryWith(120, true));
        QTRY_COMPARE(card->cardState(), WeeklySummaryCardState::success);
        // A later failure leaves the summary on screen.
        m_model->setLastRefreshAt(m_s->clock.now());
        // A new refresh time starts a load by itself, at once: the first load, two retries and
        // this one make four.
        QCOMPARE(m_loads.calls.size(), size_t(4));
        m_loads.answer(3, failure());
        QTest::qWait(20);
        QCOMPARE(card->cardState(), WeeklySummaryCardState::success);
    }

    // A load superseded by a newer one applies nothing: no notice while the newer one runs, and no
    // older answer over the newer one.
    void supersededLoadsApplyNothing()
    {
        auto card = shownCard();
        // The first load is still unanswered when this refresh starts the second.
        m_model->setLastRefreshAt(m_s->clock.now());
        QCOMPARE(m_loads.calls.size(), size_t(2));
        QVERIFY(m_loads.calls[0]->stop.stop_requested());
        // The superseded load is answered although it was told to stop, as a loader that finishes
        // late would do.
        m_loads.answer(0, failure());
        QTest::qWait(20);
        QCOMPARE(card->cardState(), WeeklySummaryCardState::loading);

        // The data is sufficient but holds no work and no earnings, which gives the zero state
        // rather than the sparse one.
        WorkerWeeklySummary nothing = summaryWith(0, true);
        nothing.earningsMicrousd = 0;
        m_loads.answer(1, nothing);
        QTRY_COMPARE(card->cardState(), WeeklySummaryCardState::zero);
        QCOMPARE(card->title(), u"This week"_s);

        // Retry supersedes too: the older answer, arriving last, is dropped.
        card->retry();
        // The two retries are calls 2 and 3, and the later one is answered first: 61 minutes,
        // shown as 1 hr 1 min.
        card->retry();
        QCOMPARE(m_loads.calls.size(), size_t(4));
        m_loads.answer(3, summaryWith(61, true));
        QTRY_COMPARE(card->worked(), u"1 hr 1 min"_s);
        // Were this answer applied, both the time worked and the state would change, since it is
        // marked insufficient; the two checks below would catch it.
        m_loads.answer(2, summaryWith(5, false));
        QTest::qWait(20);
        QCOMPARE(card->worked(), u"1 hr 1 min"_s);
        QCOMPARE(card->cardState(), WeeklySummaryCardState::success);
    }

    void loadsEndWithTheCard()
    {
        auto card = shownCard();
        QCOMPARE(m_loads.calls.size(), size_t(1));
        // Destroying the card must ask its running load to stop and also end its interest in the
        // model's refreshes.
        card.reset();
        QVERIFY(m_loads.calls[0]->stop.stop_requested());
        // The answer arrives after the card is gone; the coroutine resumes and must not touch it.
        m_loads.answer(0, summaryWith(5, true));
        QTest::qWait(20);
        // A refresh after the card went starts nothing.
        m_model->setLastRefreshAt(m_s->clock.now());
        QCOMPARE(m_loads.calls.size(), size_t(1));
    }

    void demoDataNeverLoads()
    {
        // The context goes first because it refers to the model replaced on the next line.
        m_context.reset();
        m_model = std::make_unique<AppModel>(m_s->gate, m_s->sampler, m_s->options(DataMode::dummy));
        DashboardServices services;
        // A working loader is supplied on purpose, so that the empty call list shows the demo mode
        // itself holding back, on start and on refresh alike.
        services.weeklySummaryLoader = m_loads.loader();
        m_context = std::make_unique<DashboardContext>(*m_model, std::move(services));
        auto card = shownCard();
        m_model->setLastRefreshAt(m_s->clock.now());
        QVERIFY(m_loads.calls.empty());
        auto& earnings = m_model->earningsModel();
        // In demo mode the card's state follows the earnings model directly. With nothing earned
        // and no jobs it is zero, here under the "Learning your week" title, unlike the zero week
        // that was loaded.
        earnings.setTodayEarnings(0);
        earnings.setLifetimeEarnings(std::nullopt);
        earnings.setJobsCompletedToday(0);
        earnings.setRecentCompletedShards(0);
        QCOMPARE(card->cardState(), WeeklySummaryCardState::zero);
        QCOMPARE(card->title(), u"Learning your week"_s);
        QSignalSpy changed(card.get(), &WeeklySummaryCardModel::changed);
        earnings.setTodayEarnings(0.5);
        // Checked without running the event loop: the card passes on an earnings change at once.
        QVERIFY(changed.count() > 0);
        QCOMPARE(card->cardState(), WeeklySummaryCardState::success);
        QCOMPARE(card->quietTime(), u"Usually available in the night (45% of quiet weight)."_s);
    }
};

} // namespace

MIRVO_TEST_MAIN(OverviewCardsTest)
#include "tst_overviewcards.moc"
