// The earnings chart's side of the state model: strict coordinator timestamps, estimates and list
// shaping, progress through clock-change days, and range picks against the test coordinator (the race of
// two picks, cached estimates, failures, the all-time query) with the values the page reads.

#include "AccountProtocol.h"
#include "AppStateTestSupport.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "WorkerCredentials.h"
#include "appstate/AppModelDateParser.h"
#include "appstate/EarningsSeries.h"
#include "presentation/EarningsModel.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using presentation::EarningsRange;
using presentation::EarningsRangeSnapshot;

namespace MIRVO_TEST_UNIT {

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::UTC);
}

// The hourly list passes through `normalizeHourly`, so even a month built without hours carries 24
// zeros and compares equal to snapshots shaped by the model.
EarningsRangeSnapshot monthOf(QList<double> daily, QList<double> hourly = {})
{
    EarningsRangeSnapshot s;
    s.daily = std::move(daily);
    s.hourly = earnings::normalizeHourly(std::move(hourly));
    return s;
}

// 100 days of earnings up to the clock's day, each worth its distance from the start in cents.
QJsonArray hundredDays()
{
    // Day 0 is 2025-09-28 with 0.00 and day 99 is 2026-01-05 with 0.99. A value therefore tells
    // which day it belongs to: the newest 90 days run from 0.10 to 0.99. The last day has to match
    // the test clock's day, or the newest value would not be today's.
    QJsonArray days;
    const QDate last(2026, 1, 5);
    for (int i = 0; i < 100; ++i)
        days.append(QJsonObject{{u"date"_s, last.addDays(i - 99).toString(Qt::ISODate)}, {u"amount_usd"_s, i / 100.0}});
    return days;
}

// The real model enrolled against a test coordinator, without background tasks.
struct Against {
    // The order of the members matters. `account` refers to the coordinator, and the model uses
    // the gate, sampler and clock in `s`, so the model comes last and is destroyed first. The API
    // factory captures `this`, so an instance must not be moved.
    test::TestCoordinator coordinator;
    test::AccountProtocol& account = test::AccountProtocol::install(coordinator);
    test::ModelSurroundings s;
    std::unique_ptr<AppModel> model;

    explicit Against(DataMode mode = DataMode::real)
    {
        // The worker id and credential registered here must be the ones the factory below hands to
        // the API client, or the coordinator would not know the caller.
        test::WorkerCredentials::of(coordinator).add(u"wk-1"_s, u"secret-1"_s);
        account.addWorker(u"wk-1"_s);
        account.setDailyEarnings(hundredDays());
        auto options = s.options(mode);
        const QUrl base = coordinator.baseUrl();
        options.coordinatorAPIFactory = [this, base] {
            account::CoordinatorAPI::Options o;
            // The client shares the model's clock, so advancing it in a test moves both together.
            o.clock = &s.clock;
            return std::optional(account::CoordinatorAPI(base, u"secret-1"_s, u"wk-1"_s, o));
        };
        model = std::make_unique<AppModel>(s.gate, s.sampler, std::move(options));
    }
    presentation::EarningsModel& earnings() { return model->earningsModel(); }
    // Waits for the end of a range load, whether it succeeded or failed; callers check the outcome
    // themselves. It must follow the pick, since the pick is what starts the load.
    void settle()
    {
        test::advanceUntil([this] { return !model->isEarningsRangeLoadRunning(); }, s.clock);
    }
};

class EarningsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void timestamps_data()
    {
        // Each text goes through two parsers. Where the ISO form is readable both must agree; the
        // rows with a space in place of the T are the ones where the second parser may accept what
        // the first refuses.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("iso");        // invalid: none
        QTest::addColumn<QDateTime>("timestamp");  // ISO first, then the coordinator's patterns
        const QDateTime none;
        const QDateTime noon = utc(2026, 3, 2, 9, 30);
        QTest::newRow("zulu") << u"2026-03-02T09:30:00Z"_s << noon << noon;
        QTest::newRow("fraction") << u"2026-03-02T09:30:00.125Z"_s << utc(2026, 3, 2, 9, 30, 0, 125)
                                  << utc(2026, 3, 2, 9, 30, 0, 125);
        // Seven digits of fraction are accepted, but the result holds milliseconds, so .1234567
        // becomes 123 ms.
        QTest::newRow("long fraction") << u"2026-03-02T09:30:00.1234567Z"_s << utc(2026, 3, 2, 9, 30, 0, 123)
                                       << utc(2026, 3, 2, 9, 30, 0, 123);
        // 11:30 at +02:00 and 04:30 at -05:00 in the next row are both 09:30 UTC.
        QTest::newRow("offset") << u"2026-03-02T11:30:00+02:00"_s << noon << noon;
        QTest::newRow("negative offset") << u"2026-03-02T04:30:00-05:00"_s << noon << noon;
        // With a T the zone is required by both parsers. The same time written with a space is
        // read as UTC further down, so the two forms must not be treated alike.
        QTest::newRow("no zone") << u"2026-03-02T09:30:00"_s << none << none;
        QTest::newRow("offset without colon") << u"2026-03-02T11:30:00+0200"_s << none << none;
        QTest::newRow("date only") << u"2026-03-02"_s << none << none;
        QTest::newRow("lowercase t") << u"2026-03-02t09:30:00Z"_s << none << none;
        QTest::newRow("no such day") << u"2026-02-30T09:30:00Z"_s << none << none;
        // Refused, not read as midnight of the following day.
        QTest::newRow("hour 24") << u"2026-03-02T24:00:00Z"_s << none << none;
        QTest::newRow("offset out of range") << u"2026-03-02T09:30:00+24:00"_s << none << none;
        QTest::newRow("trailing text") << u"2026-03-02T09:30:00Z junk"_s << none << none;
        // The escape takes exactly four hex digits, so the text is an Arabic-Indic two followed by
        // 026-03-02. A parser that accepts any Unicode digit would read it as a valid date.
        QTest::newRow("other digits") << u"\u0662026-03-02T09:30:00Z"_s << none << none;
        QTest::newRow("space, no zone: UTC") << u"2026-03-02 09:30:00"_s << none << noon;
        // The zone rule is the reverse of the ISO form: here +0200 is accepted and, in the next
        // row, +02:00 is refused.
        QTest::newRow("space, numeric zone") << u"2026-03-02 11:30:00+0200"_s << none << noon;
        QTest::newRow("space, zone with colon") << u"2026-03-02 11:30:00+02:00"_s << none << none;
        QTest::newRow("empty") << QString() << none << none;
    }

    void timestamps()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, iso);
        QFETCH(QDateTime, timestamp);
        // The table marks an unreadable text with an invalid QDateTime while the parsers return an
        // empty optional, so the expected value is converted before comparing.
        const auto asOptional = [](const QDateTime& t) { return t.isValid() ? std::optional(t) : std::nullopt; };
        QCOMPARE(AppModelDateParser::parseISO(text), asOptional(iso));
        QCOMPARE(AppModelDateParser::parseTimestamp(text), asOptional(timestamp));
    }

    void listShapesAndEstimates()
    {
        // Hourly answers: padded at the end or cut to 24.
        QCOMPARE(earnings::normalizeHourly({}), QList<double>(24, 0.0));
        QList<double> thirty(30);
        // Fills the list with 1 to 30, so each value names its own position and a cut at the wrong
        // end would show.
        std::iota(thirty.begin(), thirty.end(), 1.0);
        QCOMPARE(earnings::normalizeHourly(thirty), thirty.mid(0, 24));
        QList<double> five{1, 2, 3, 4, 5};
        QCOMPARE(earnings::normalizeHourly(five), five + QList<double>(19, 0.0));
        // Daily lists: zeros in front, newest last.
        QCOMPARE(earnings::paddedTrailingValues({1, 2}, 4), (QList<double>{0, 0, 1, 2}));
        // A list that is too long loses its oldest values, the opposite end from the hourly list
        // above.
        QCOMPARE(earnings::paddedTrailingValues(thirty, 3), (QList<double>{28, 29, 30}));

        const QDateTime now = utc(2026, 1, 5, 12);
        const QTimeZone zone = QTimeZone::UTC;
        const EarningsRangeSnapshot month = monthOf({1, 2, 3}, five);
        // The day is the newest value of the month. An empty month still gives one value, 0, so
        // the day's list is not empty.
        QCOMPARE(earnings::estimatedSnapshot(EarningsRange::day, month, now, zone).daily, QList<double>{3});
        QCOMPARE(earnings::estimatedSnapshot(EarningsRange::day, monthOf({}), now, zone).daily, QList<double>{0});
        const EarningsRangeSnapshot week = earnings::estimatedSnapshot(EarningsRange::week, month, now, zone);
        // Three known days fill the end of the week and four zeros go in front, so the last value
        // remains today's.
        QCOMPARE(week.daily, (QList<double>{0, 0, 0, 0, 1, 2, 3}));
        QCOMPARE(week.hourly, month.hourly);
        // An estimate carries no dated rows. `pickingRanges` relies on this to tell an estimate
        // from a loaded snapshot.
        QVERIFY(week.dailyRows.isEmpty());
        QCOMPARE(earnings::estimatedSnapshot(EarningsRange::quarter, month, now, zone).daily.size(), 90);
        QCOMPARE(earnings::estimatedSnapshot(EarningsRange::month, month, now, zone), month);
        // All time from nothing: 30 zero days ending today.
        const EarningsRangeSnapshot all = earnings::estimatedSnapshot(EarningsRange::all, monthOf({}), now, zone);
        QCOMPARE(all.daily, QList<double>(30, 0.0));
        // Thirty days ending on 5 January include that day, so the start lies 29 days back, on 7
        // December.
        QCOMPARE(all.startDate, std::optional(utc(2025, 12, 7)));
        EarningsRangeSnapshot dated = month;
        dated.startDate = utc(2025, 1, 1);
        // A start date that is already known is kept, even though three days of data would suggest
        // a much later one.
        QCOMPARE(earnings::estimatedSnapshot(EarningsRange::all, dated, now, zone).startDate, dated.startDate);
        QCOMPARE(earnings::estimatedStartDate(0, now, zone), std::nullopt);

        QCOMPARE(earnings::chartAxisRange(EarningsRange::day, std::nullopt, now), ChartAxis::Range::hours24());
        QCOMPARE(earnings::chartAxisRange(EarningsRange::quarter, std::nullopt, now), ChartAxis::Range::days90());
        QCOMPARE(earnings::chartAxisRange(EarningsRange::all, dated.startDate, now), ChartAxis::Range::all(*dated.startDate));
        // Without a start date the all-time axis begins at now, so the caller still gets a usable
        // range.
        QCOMPARE(earnings::chartAxisRange(EarningsRange::all, std::nullopt, now), ChartAxis::Range::all(now));
        // 0.125 is exact in binary, so this is a true tie at 12.5 cents: it goes up to 0.13, where
        // rounding half to even would give 0.12.
        QCOMPARE(earnings::roundedToCents(0.125), 0.13);
    }

    void progressOnClockChangeDays_data()
    {
        // The expected fractions are written as elapsed over actual length, so a fixed day of 24
        // hours fails on the two days of the clock change.
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<double>("day");
        QTest::addColumn<double>("hour");
        const QTimeZone berlin("Europe/Berlin");
        // 29 March 2026 has 23 hours in Berlin, 25 October 2026 has 25.
        QTest::newRow("short day, last minute") << QDateTime(QDate(2026, 3, 29), QTime(23, 59, 59), berlin)
                                                << (23 * 3600 - 1) / (23.0 * 3600) << 3599 / 3600.0;
        // The clock jumps from 02:00 to 03:00, so at 03:00 two hours have passed, not three: 2 of
        // 23.
        QTest::newRow("short day, after the jump") << QDateTime(QDate(2026, 3, 29), QTime(3, 0), berlin)
                                                   << 2 / 23.0 << 0.0;
        // 25 hours are 90000 seconds and 89999 have passed. Dividing by 24 hours would give a
        // value above 1.
        QTest::newRow("long day, last minute") << QDateTime(QDate(2026, 10, 25), QTime(23, 59, 59), berlin)
                                               << (25 * 3600 - 1) / (25.0 * 3600) << 3599 / 3600.0;
        // 12.5 of 24 hours, which is one half plus 1/48.
        QTest::newRow("ordinary noon") << QDateTime(QDate(2026, 6, 1), QTime(12, 30), berlin) << 0.5 + 1 / 48.0 << 0.5;
    }

    void progressOnClockChangeDays()
    {
        QFETCH(QDateTime, now);
        QFETCH(double, day);
        QFETCH(double, hour);
        const QTimeZone berlin("Europe/Berlin");
        // Fails here with a plain cause when the system has no data for this zone, before the
        // fractions go wrong.
        QVERIFY(berlin.isValid());
        // The time is handed over in UTC, so the function has to find the local day from the zone
        // it is given.
        const double dayProgress = earnings::dayProgress(now.toUTC(), berlin);
        QVERIFY(qAbs(dayProgress - day) < 1e-9);
        QVERIFY(dayProgress >= 0 && dayProgress <= 1);
        QCOMPARE(earnings::hourProgress(now.toUTC(), berlin), hour);
    }

    // The steps build on one another: the quarter loaded first must survive the month load, and
    // the month's estimate for the week is what the later pick shows at once.
    void pickingRanges()
    {
        Against a;
        AppModel& model = *a.model;
        QVERIFY(model.api());
        // Nothing yet: the canonical series, no days and 24 zero hours.
        QCOMPARE(model.currentEarningsSnapshot().daily, QList<double>());
        QCOMPARE(model.currentEarningsSnapshot().hourly, a.earnings().earningsHourly());
        QCOMPARE(model.earningsChartTodayIndex(), 0);
        QCOMPARE(model.weekEarnings(), std::nullopt);

        // The selected range again: no task, no new generation.
        model.setEarningsRange(EarningsRange::month);
        QVERIFY(!model.isEarningsRangeLoadRunning());
        // The generation counts load requests, so 0 shows that picking the current range again did
        // not even begin one.
        QCOMPARE(a.earnings().earningsRangeRequestGeneration(), 0);

        // Nothing cached: quarter shows loading while the old range stays visible.
        model.setEarningsRange(EarningsRange::quarter);
        // These checks come before `settle`, while the load is still under way; afterwards the
        // loading state is gone.
        QVERIFY(a.earnings().earningsRangeLoading());
        QVERIFY(model.earningsSeriesLoading());
        QCOMPARE(a.earnings().earningsVisibleRange(), EarningsRange::month);
        a.settle();
        QCOMPARE(a.earnings().earningsVisibleRange(), EarningsRange::quarter);
        QVERIFY(!model.earningsSeriesLoading());
        QCOMPARE(model.earningsChartSeries().size(), 90);
        // 0.99 is the amount of the newest day, so the series ends today, at index 89 of 90.
        QCOMPARE(model.earningsChartSeries().last(), 0.99);
        QCOMPARE(model.earningsChartTodayIndex(), 89);
        const auto daily = a.coordinator.lastRequest(test::AccountProtocol::dailyEarningsPath);
        QCOMPARE(daily->queryItem(u"days"_s), u"90"_s);
        // A range load asks two endpoints, daily and hourly, and both must be given the same
        // number of days.
        QCOMPARE(a.coordinator.lastRequest(test::AccountProtocol::earningsByHourPath)->queryItem(u"days"_s), u"90"_s);

        // A month load: the picked range keeps its loaded data, the others get estimates.
        const auto month = test::drive(model.loadEarningsSnapshot(*model.api(), EarningsRange::month), a.s.clock);
        QVERIFY(month);
        QCOMPARE(month->daily.size(), 30);
        // The start is midnight in the system's zone, not in UTC, so the expected value is built
        // the same way to hold on any machine.
        QCOMPARE(month->startDate, std::optional(QDate(2025, 12, 7).startOfDay(QTimeZone::systemTimeZone())));
        model.applyEarningsSnapshot(*month, EarningsRange::month, true);
        const auto& cache = a.earnings().earningsRangeSnapshots();
        QCOMPARE(cache.value(EarningsRange::quarter).daily.size(), 90);
        // Dated rows show that the quarter still holds its own load and was not overwritten by an
        // estimate from the month.
        QVERIFY(!cache.value(EarningsRange::quarter).dailyRows.isEmpty());
        QVERIFY(cache.value(EarningsRange::week).dailyRows.isEmpty());
        // Dropping the first 23 of 30 days leaves the newest seven.
        QCOMPARE(cache.value(EarningsRange::week).daily, month->daily.mid(23));
        QCOMPARE(a.earnings().earningsLast30(), month->daily);
        // The newest seven days, 0.93 to 0.99, add up to 6.72.
        QCOMPARE(*model.weekEarnings(), std::accumulate(month->daily.end() - 7, month->daily.end(), 0.0));

        // Week is cached as an estimate: shown at once, no loading state, then replaced by its load.
        model.setEarningsRange(EarningsRange::week);
        QCOMPARE(a.earnings().earningsVisibleRange(), EarningsRange::week);
        QVERIFY(!a.earnings().earningsRangeLoading());
        // The estimate is already visible while the real load runs, so a visible range does not
        // mean that loading has ended.
        QVERIFY(model.isEarningsRangeLoadRunning());
        a.settle();
        // Dated rows are present now, which shows the estimate was replaced by the coordinator's
        // answer.
        QCOMPARE(a.earnings().earningsRangeSnapshots().value(EarningsRange::week).dailyRows.size(), 7);

        // All time asks for all_time and no day count.
        model.setEarningsRange(EarningsRange::all);
        a.settle();
        const auto all = a.coordinator.lastRequest(test::AccountProtocol::dailyEarningsPath);
        QVERIFY(!all->query.hasQueryItem(u"days"_s));
        QCOMPARE(all->queryItem(u"all_time"_s), u"true"_s);
        // The time zone is still sent, since the coordinator's days depend on it whatever the
        // range.
        QVERIFY(all->query.hasQueryItem(u"tz"_s));
        model.setEarningsRange(EarningsRange::day);
        a.settle();
        QCOMPARE(a.coordinator.lastRequest(test::AccountProtocol::dailyEarningsPath)->queryItem(u"days"_s), u"1"_s);
        // The day range draws its 24 hourly values, because its daily list holds a single number.
        QCOMPARE(model.earningsChartSeries(), a.earnings().earningsRangeSnapshots().value(EarningsRange::day).hourly);
    }

    void theLatestPickWins()
    {
        Against a;
        AppModel& model = *a.model;
        // Week's hourly answer comes late; quarter's at once. Only quarter may reach the chart.
        a.coordinator.script(test::AccountProtocol::earningsByHourPath, test::Script::delayed(300ms));
        model.setEarningsRange(EarningsRange::week);
        // The week's request must have reached the coordinator before the next pick, so that it
        // takes the scripted delay and the quarter's request does not.
        QVERIFY(a.coordinator.waitForRequests(test::AccountProtocol::earningsByHourPath, 1));
        model.setEarningsRange(EarningsRange::quarter);
        a.settle();
        QCOMPARE(a.earnings().earningsVisibleRange(), EarningsRange::quarter);
        // The week must be missing from the cache as well as from the chart; a late answer stored
        // there would appear at a later pick.
        QCOMPARE(a.earnings().earningsRangeSnapshots().keys(), QList<EarningsRange>{EarningsRange::quarter});
        // Week's answer has gone out and had time to arrive.
        QTRY_COMPARE(a.coordinator.activeExchanges(), 0);
        // An exchange that has ended on the coordinator's side may still be on its way through the
        // client, so the event loop runs a little longer before the checks are repeated.
        QTest::qWait(200);
        QCOMPARE(a.earnings().earningsVisibleRange(), EarningsRange::quarter);
        QCOMPARE(a.earnings().earningsRangeSnapshots().keys(), QList<EarningsRange>{EarningsRange::quarter});
        QVERIFY(!a.earnings().earningsRangeLoading());
        // The superseded request is no failure of the coordinator's.
        QVERIFY(!model.lastSupplementalError());
    }

    // Showing a range uses only what is held: a load under way is dropped and nothing new is asked.
    void showingARangeLoadsNothing()
    {
        // The delayed answer keeps the quarter's load open long enough to be dropped by showing
        // another range.
        Against a;
        AppModel& model = *a.model;
        a.coordinator.script(test::AccountProtocol::earningsByHourPath, test::Script::delayed(300ms));
        model.setEarningsRange(EarningsRange::quarter);
        QVERIFY(a.coordinator.waitForRequests(test::AccountProtocol::earningsByHourPath, 1));
        // Counted once the load's hourly request has arrived; the last line compares against it,
        // so any request after this point fails the test.
        const std::size_t asked = a.coordinator.requests().size();

        // Nothing held for the week: the month stays visible, and no loading state lingers.
        model.showEarningsRange(EarningsRange::week);
        // The chosen range changes even though the visible one cannot yet follow, so the two have
        // to be read separately.
        QCOMPARE(a.earnings().earningsRange(), EarningsRange::week);
        QCOMPARE(a.earnings().earningsVisibleRange(), EarningsRange::month);
        QVERIFY(!model.isEarningsRangeLoadRunning());
        QVERIFY(!model.earningsSeriesLoading());
        QTRY_COMPARE(a.coordinator.activeExchanges(), 0);
        QTest::qWait(200);
        // The dropped load's answer had time to arrive, and it must not have been stored either.
        QVERIFY(a.earnings().earningsRangeSnapshots().isEmpty());
        QCOMPARE(a.earnings().earningsVisibleRange(), EarningsRange::month);

        // With a month held, another range shows at once from its estimate.
        model.applyEarningsSnapshot(monthOf(QList<double>(30, 1.0)), EarningsRange::month, true);
        model.showEarningsRange(EarningsRange::day);
        QCOMPARE(a.earnings().earningsVisibleRange(), EarningsRange::day);
        QVERIFY(!model.isEarningsRangeLoadRunning());
        QCOMPARE(a.coordinator.requests().size(), asked);
    }

    void aFailedLoadKeepsTheChart()
    {
        Against a;
        AppModel& model = *a.model;
        // Failing the hourly request is enough: the daily answer alone does not make a snapshot,
        // so the chart stays on the month.
        a.coordinator.script(test::AccountProtocol::earningsByHourPath, test::Script::status(404));
        model.setEarningsRange(EarningsRange::week);
        a.settle();
        QCOMPARE(a.earnings().earningsVisibleRange(), EarningsRange::month);
        QVERIFY(!a.earnings().earningsRangeLoading());
        const auto first = model.lastSupplementalError();
        QVERIFY(first);
        QCOMPARE(first->as<account::CoordinatorAPIError>()->statusCode(), 404);
        // A second failure keeps the first error.
        a.coordinator.script(test::AccountProtocol::dailyEarningsPath, test::Script::status(400));
        model.setEarningsRange(EarningsRange::quarter);
        a.settle();
        // The second failure answers 400, so a 404 here proves that the first error was kept.
        QCOMPARE(model.lastSupplementalError()->as<account::CoordinatorAPIError>()->statusCode(), 404);
    }

    void pageValues()
    {
        Against a;
        AppModel& model = *a.model;
        // With the day visible the today index counts hours instead of days. Local midnight plus
        // 23.5 hours gives index 23 and half of that hour gone.
        a.earnings().setEarningsVisibleRange(EarningsRange::day);
        model.setCurrentDateOverride(QDate(2026, 1, 5).startOfDay(QTimeZone::systemTimeZone()).addSecs(23 * 3600 + 1800));
        QCOMPARE(model.earningsChartTodayIndex(), 23);
        QCOMPARE(model.currentHourProgress(), 0.5);

        const QDateTime now = utc(2026, 1, 5, 12);
        model.setCurrentDateOverride(now);
        // With now at 12:00:00 the window runs from 11:45:00 to 12:00:00, both ends included.
        a.earnings().setHourlyEstimateWindowMinutes(15);
        auto item = [](QString status, QString at, double usd) {
            account::WorkerDashboard::ActivityItem i;
            // The copy has to be made before `at` is moved into `createdAt` below; the other way
            // round the id would be taken from a moved-from string.
            i.payoutId = at;
            i.status = std::move(status);
            i.createdAt = std::move(at);
            i.payoutUSD = usd;
            return i;
        };
        a.earnings().setRecentActivity({
            item(u"estimated"_s, u"2026-01-05T11:45:00Z"_s, 0.05),   // the window's start
            item(u"estimated"_s, u"2026-01-05 12:00:00"_s, 0.05),    // now, pattern read as UTC
            item(u"estimated"_s, u"2026-01-05T11:50:00"_s, 1.00),    // no zone: unreadable
            item(u"Estimated"_s, u"2026-01-05T11:50:00Z"_s, 1.00),   // other case
            item(u"estimated"_s, u"2026-01-05T11:44:59Z"_s, 1.00),   // before the window
            item(u"estimated"_s, u"2026-01-05T12:00:01Z"_s, 1.00),   // after now
            item(u"estimated"_s, u"2026-01-05T13:50:00+02:00"_s, 0.025),
        });
        // The two items on the edges count, and so does the last, since 13:50 at +02:00 is 11:50
        // UTC. The items to be skipped are worth a full dollar each, so counting one by mistake is
        // plain to see in the sum.
        QCOMPARE(model.recentEstimatedActivity().size(), 3);
        // 0.05 + 0.05 + 0.025 is 0.125, rounded to cents as 0.13.
        QCOMPARE(model.estimatedRecentUnpaidCompletedWork(), std::optional(0.13));
        a.earnings().setRecentActivity({item(u"estimated"_s, u"2026-01-05T11:50:00Z"_s, 0)});
        // A sum of zero is reported as absent, not as 0, although there is an item in the window.
        QCOMPARE(model.estimatedRecentUnpaidCompletedWork(), std::nullopt);
    }

    // Today, the week and the lifetime come from answers read moments apart; shown together they never
    // contradict each other (lifetime >= week >= today).
    void figuresShownTogetherAgree_data()
    {
        // `todayRow` is today's amount in the daily rows and `today` the separately read figure.
        // The larger one counts towards the week, and the lifetime is raised to the week when it
        // is smaller: 6 + 0.13 is 6.13, so a lifetime of 6.05 is shown as 6.13.
        QTest::addColumn<double>("todayRow");
        QTest::addColumn<double>("today");
        QTest::addColumn<double>("lifetime");
        QTest::addColumn<double>("week");
        QTest::addColumn<double>("lifetimeShown");
        // Six earlier days worth $1 each.
        QTest::newRow("today read after the rows") << 0.10 << 0.13 << 6.05 << 6.13 << 6.13;
        // The row is ahead here, so the week is 6 + 0.20, and the lifetime already matches it.
        QTest::newRow("rows read after today") << 0.20 << 0.13 << 6.20 << 6.20 << 6.20;
        // The lifetime is above the week and is left as it was read.
        QTest::newRow("all from one moment") << 0.13 << 0.13 << 9.00 << 6.13 << 9.00;
    }

    void figuresShownTogetherAgree()
    {
        QFETCH(double, todayRow);
        QFETCH(double, today);
        QFETCH(double, lifetime);
        QFETCH(double, week);
        QFETCH(double, lifetimeShown);
        Against a;
        AppModel& model = *a.model;
        const QDateTime now = QDate(2026, 1, 5).startOfDay(QTimeZone::systemTimeZone()).addSecs(10 * 3600);
        model.setCurrentDateOverride(now);
        QList<account::DailyEarning> rows;
        // Oldest first, with today appended afterwards. The four days before the week are worth 5
        // each, so a week that reaches back too far is off by whole dollars.
        for (int i = 10; i >= 1; --i)
            rows.append({QDate(2026, 1, 5).addDays(-i).toString(Qt::ISODate), i <= 6 ? 1.0 : 5.0});
        rows.append({u"2026-01-05"_s, todayRow});
        a.earnings().setEarningsLast30Rows(rows);
        a.earnings().setTodayEarnings(today);
        a.earnings().setLifetimeEarnings(lifetime);
        QVERIFY(qAbs(*model.weekEarnings() - week) < 1e-9);
        QVERIFY(qAbs(*model.lifetimeEarnings() - lifetimeShown) < 1e-9);
        // Compared without a tolerance, since even a tiny difference the wrong way round would
        // break the order.
        QVERIFY(*model.lifetimeEarnings() >= *model.weekEarnings() && *model.weekEarnings() >= today);
    }

    // A result handed in while the figures show nothing of today reaches them at once, not at the
    // refresh loop's next pass a minute later; once they show today's work, results wait for the loop.
    void aResultReachesEmptyFiguresAtOnce()
    {
        Against a;
        // The bridge shares the gate and clock of the model's surroundings, so the worker's events
        // and the model's refreshes follow the same time.
        test::FedBridge fed(&a.s.gate, &a.s.clock);
        a.model->attachWorkerBridge(&fed.bridge);
        QJsonObject summary = test::AccountProtocol::defaultEarningsSummary();
        summary.insert(u"today_usd"_s, 0);
        summary.insert(u"jobs_completed_today"_s, 0);
        a.account.setEarningsSummary(summary);
        // This first refresh brings in the zeros. Without it the figures would be unknown rather
        // than empty when the result arrives.
        test::drive(a.model->refreshFromAPI(), a.s.clock);
        QCOMPARE(a.model->phase(), AppPhase::enrolled);
        QCOMPARE(a.earnings().jobsCompletedToday(), 0);
        const auto summaries = [&] { return a.coordinator.requests(test::AccountProtocol::earningsSummaryPath).size(); };
        const auto before = summaries();

        // The first result: the figures are read again at once.
        summary.insert(u"today_usd"_s, 0.02);
        summary.insert(u"jobs_completed_today"_s, 1);
        a.account.setEarningsSummary(summary);
        a.s.clock.advance(std::chrono::seconds(10));
        auto completed = [&] {
            fed.controller->channel->send(
                worker::WorkerControllerEvent(worker::WorkerControllerEvent::ShardCompleted{u"j"_s, {}, 2.0}));
        };
        completed();
        // Both conditions are needed: the request reaches the coordinator before its answer has
        // been applied to the figures.
        test::advanceUntil([&] { return summaries() > before && a.earnings().jobsCompletedToday() == 1; }, a.s.clock);
        QCOMPARE(a.earnings().todayEarnings(), std::optional(0.02));

        // Figures that show today's work wait for the loop.
        const auto after = summaries();
        // Thirty seconds stay below the refresh loop's minute, so a further request could come
        // only from the completed shard.
        a.s.clock.advance(std::chrono::seconds(30));
        completed();
        // Gives the event several turns of the loop to be handled without moving the clock, so an
        // immediate refresh would have had its chance to send a request.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(summaries(), after);
    }

    // A worker whose history is one day old still has an all-time chart with a width to draw.
    void aOneDayHistoryOpensWithTheDayBefore()
    {
        Against a;
        a.account.setDailyEarnings(QJsonArray{QJsonObject{{u"date"_s, u"2026-01-05"_s}, {u"amount_usd"_s, 1.5}}});
        const auto all = test::drive(a.model->loadEarningsSnapshot(*a.model->api(), EarningsRange::all), a.s.clock);
        QVERIFY(all);
        // A zero day is put in front of the single real one, giving the chart two points. The
        // dated rows and the start date move back with it, so that all three agree.
        QCOMPARE(all->daily, (QList<double>{0, 1.5}));
        QCOMPARE(all->dailyRows.first().date, u"2026-01-04"_s);
        QCOMPARE(all->startDate, std::optional(QDate(2026, 1, 4).startOfDay(QTimeZone::systemTimeZone())));
        // Other ranges keep what the coordinator said.
        const auto week = test::drive(a.model->loadEarningsSnapshot(*a.model->api(), EarningsRange::week), a.s.clock);
        // One row comes back as one day: the extra day belongs to the all-time range, and shorter
        // ranges get their padding elsewhere.
        QCOMPARE(week->daily.size(), 1);
    }

    // The coordinator is running and holds earnings for this worker, so the request count of 0 at
    // the end means that nothing was asked, not that nothing could answer.
    void demoRangesNeverReachTheNetwork()
    {
        Against a(DataMode::dummy);
        AppModel& model = *a.model;
        // The week is added after the model was built, so the pick has to look it up in the demo
        // data at that moment.
        a.s.demo.ranges.insert(EarningsRange::week, monthOf({1, 2, 3, 4, 5, 6, 7}));
        model.setEarningsRange(EarningsRange::week);
        // No `settle` is needed: a demo range is visible as soon as the pick returns.
        QCOMPARE(a.earnings().earningsVisibleRange(), EarningsRange::week);
        QCOMPARE(model.earningsChartSeries(), (QList<double>{1, 2, 3, 4, 5, 6, 7}));
        // A range the demo lacks leaves the chart where it was.
        model.setEarningsRange(EarningsRange::quarter);
        QCOMPARE(a.earnings().earningsVisibleRange(), EarningsRange::week);
        QVERIFY(!a.earnings().earningsRangeLoading());
        QCOMPARE(a.coordinator.requests().size(), 0u);
    }
};

} // namespace

MIRVO_TEST_MAIN(EarningsTest)
#include "tst_earnings.moc"
