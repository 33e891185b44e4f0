#include "TestMain.h"

#include "account/AccountTypes.h"
#include "account/WeeklySummary.h"
#include "presentation/DayKey.h"
#include "presentation/DemoNoise.h"
#include "presentation/DummyDataProvider.h"
#include "presentation/Money.h"

#include <QLocale>
#include <QSet>
#include <QTest>

#include <numeric>

using namespace Qt::StringLiterals;
using namespace mirvo::presentation;
using mirvo::account::WorkerDashboard;

// The suite runs once in each of several system zones (ctest sets TZ): the shared provider reads the
// system's zone, and everything but the offsets of timestamp texts must come out the same.

namespace MIRVO_TEST_UNIT {

const DummyDataProvider& demo()
{
    return DummyDataProvider::shared();
}

// The shipped seed on `day` at 15:24 in `zone`.
DummyDataProvider providerOn(QDate day, const QTimeZone& zone = QTimeZone::systemTimeZone(), QTime time = QTime(15, 24))
{
    return DummyDataProvider(DummyDataProvider::shippedSeed, QDateTime(day, time, zone), zone);
}

// The system zone's offset text on 2026-04-20 for the zones ctest runs the suite in.
std::optional<QString> expectedOffset()
{
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (zone == "UTC" || zone == "Etc/UTC")
        return u"Z"_s;
    if (zone == "America/Los_Angeles")
        return u"-07:00"_s;
    if (zone == "Asia/Kathmandu")
        return u"+05:45"_s;
    if (zone == "Pacific/Kiritimati")
        return u"+14:00"_s;
    return std::nullopt;
}

// The ledger's cents over the days `from` to `to` back from the provider's day.
qint64 ledgerCents(const DummyDataProvider& provider, int from, int to)
{
    qint64 cents = 0;
    for (int d = from; d <= to; ++d)
        cents += std::llround(provider.dailyAmount(d) * 100);
    return cents;
}

QList<double> amounts(const QList<mirvo::account::PayoutDisbursement>& payouts)
{
    QList<double> out;
    for (const auto& p : payouts)
        out.append(p.amountUSD.value_or(-1));
    return out;
}

class TestDemoData : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Friday labels follow the user's locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qInfo("system zone %s", QTimeZone::systemTimeZoneId().constData());
    }

    void noiseIsSplitMix64()
    {
        // SplitMix64's published first output for a zero state.
        static_assert(splitMix64(0x9E3779B97F4A7C15ULL) == 0xE220A8397B1DCDAFULL);
        QCOMPARE(demo().seed(), 2786985170ULL);
    }

    void noise_data()
    {
        QTest::addColumn<quint64>("k");
        QTest::addColumn<double>("expected");
        QTest::newRow("0") << quint64(0) << 0.0345;
        QTest::newRow("1") << quint64(1) << 0.2645;
        QTest::newRow("2") << quint64(2) << 0.4620;
        QTest::newRow("700") << quint64(700) << 0.1006;
        QTest::newRow("15000") << quint64(15000) << 0.2286;
    }
    void noise()
    {
        QFETCH(quint64, k);
        QFETCH(double, expected);
        QCOMPARE(demo().noise(k), expected);
    }

    void referenceDate()
    {
        const QDateTime reference = demo().referenceDate();
        QCOMPARE(reference.toTimeZone(QTimeZone::systemTimeZone()).date(), QDate(2026, 4, 20));
        QCOMPARE(reference.toTimeZone(QTimeZone::systemTimeZone()).time(), QTime(15, 24));
        QCOMPARE(demo().referenceDay().dayOfWeek(), int(Qt::Monday));
        QCOMPARE(demo().currentHourProgress(), 0.4);
        QCOMPARE(&DummyDataProvider::shared(), &demo());
    }

    void isoString_data()
    {
        QTest::addColumn<int>("daysAgo");
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("wallClock");
        QTest::newRow("reference day") << 0 << 12 << u"2026-04-20T12:17:00.000"_s;
        QTest::newRow("hour clamped down") << 0 << 30 << u"2026-04-20T23:17:00.000"_s;
        QTest::newRow("hour clamped up") << 1 << -3 << u"2026-04-19T00:17:00.000"_s;
        QTest::newRow("days ahead") << -4 << 18 << u"2026-04-24T18:17:00.000"_s;
        QTest::newRow("across a month") << 29 << 9 << u"2026-03-22T09:17:00.000"_s;
    }
    void isoString()
    {
        QFETCH(int, daysAgo);
        QFETCH(int, hour);
        QFETCH(QString, wallClock);
        const std::optional<QString> offset = expectedOffset();
        if (!offset)
            QSKIP("offsets are known for the zones ctest runs the suite in");
        QCOMPARE(demo().isoString(daysAgo, hour), wallClock + *offset);
    }

    // Where the clock skips the hour, the text names the end of the gap; where it repeats, the first.
    void isoStringAcrossTransitions_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spring gap") << QDate(2026, 3, 8) << 2 << u"2026-03-08T03:00:00.000-07:00"_s;
        QTest::newRow("autumn repeat") << QDate(2026, 11, 1) << 1 << u"2026-11-01T01:17:00.000-07:00"_s;
        QTest::newRow("after the repeat") << QDate(2026, 11, 1) << 2 << u"2026-11-01T02:17:00.000-08:00"_s;
    }
    void isoStringAcrossTransitions()
    {
        QFETCH(QDate, day);
        QFETCH(int, hour);
        QFETCH(QString, expected);
        const DummyDataProvider provider = providerOn(day, QTimeZone("America/Los_Angeles"), QTime(12, 0));
        QCOMPARE(provider.isoString(0, hour), expected);
    }

    void dailySeries()
    {
        const QList<mirvo::account::DailyEarning> month = demo().dailyEarningsSeries(30);
        QCOMPARE(month.size(), 30);
        QCOMPARE(month.first(), (mirvo::account::DailyEarning{u"2026-03-22"_s, 3.29}));
        QCOMPARE(month[28], (mirvo::account::DailyEarning{u"2026-04-19"_s, 2.85}));
        QCOMPARE(month.last(), (mirvo::account::DailyEarning{u"2026-04-20"_s, 2.10}));
        for (const auto& row : month)
            QVERIFY2(row.amountUSD >= 0.61 && row.amountUSD <= 4.90, qPrintable(row.date));

        QVERIFY(demo().dailyEarningsSeries(0).isEmpty());
        const auto one = demo().dailyEarningsSeries(1);
        QCOMPARE(one.size(), 1);
        QCOMPARE(one.first().date, u"2026-04-20"_s);
    }

    void summary()
    {
        const mirvo::account::EarningsSummary s = demo().earningsSummary();
        QCOMPARE(s.todayUSD, 2.10);
        // Worked until 15:24: the hours up to 15:00 and 40 % of the running one.
        QCOMPARE(s.todayActiveMinutes, 282);
        QCOMPARE(s.todayWorkMinutes, 282);
        QCOMPARE(s.todayHourlyUSD, 0.45);
        QCOMPARE(s.recentHourlyUSD, 0.49);
        QCOMPARE(s.recentWindowMinutes, 15);
        QCOMPARE(s.recentCompletedShards, 3);
        // The ledger's jobs, as the dashboard counts them: one for each hour with work so far.
        QCOMPARE(s.jobsCompletedToday, demo().dashboard(u"worker-demo-001"_s).jobsCompleted.today);
        QCOMPARE(s.jobsCompletedToday, 13);
        QCOMPARE(s.deltaVsYesterdayUSD, -0.75);
        QCOMPARE(s.monthToDateUSD, 42.59);
        QCOMPARE(s.monthProjectionUSD, 63.89);
    }

    // The day so far earns at the pace of the whole day: an amount and its minutes that divide alike at
    // 15:24 and at the end of the day (the whole day's amount was once earned by 15:24).
    void todayKeepsTheDaysPace()
    {
        const auto at = [](QTime time) {
            return providerOn(QDate(2026, 4, 20), QTimeZone::systemTimeZone(), time).earningsSummary();
        };
        const mirvo::account::EarningsSummary sofar = at(QTime(15, 24)), whole = at(QTime(23, 59, 59));
        QVERIFY(sofar.todayUSD < whole.todayUSD);
        const double paceSoFar = sofar.todayUSD * 60 / double(sofar.todayActiveMinutes);
        const double paceWhole = whole.todayUSD * 60 / double(whole.todayActiveMinutes);
        QVERIFY2(std::abs(paceSoFar - paceWhole) < 0.01, qPrintable(u"%1 against %2"_s.arg(paceSoFar).arg(paceWhole)));
    }

    // The week agrees with the day and with the earnings page: its amounts are the last seven days of
    // the month's series, its minutes the histogram's, today's included.
    void weeklySummary()
    {
        const mirvo::account::WorkerWeeklySummary week = demo().weeklySummary();
        const QList<mirvo::account::DailyEarning> month = demo().dailyEarningsSeries(30);
        double lastSeven = 0;
        for (qsizetype i = month.size() - 7; i < month.size(); ++i)
            lastSeven += month[i].amountUSD;
        QCOMPARE(week.earningsMicrousd, std::llround(lastSeven * 1e6));
        QCOMPARE(week.earningsMicrousd, 16'100'000);
        QCOMPARE(week.workMinutes, demo().activityHistogram(week.workerId, 7).activeMinutesTotal);
        QVERIFY(week.workMinutes > demo().earningsSummary().todayActiveMinutes);
        QVERIFY(week.observedMinutes >= week.workMinutes);
        QCOMPARE(week.observedMinutes, week.eligibleMinutes);
        QVERIFY(week.dataSufficient);
        QCOMPARE(week.windowDays, 7);
        QCOMPARE(week.windowStart, u"2026-04-13 15:00:00"_s);
        QCOMPARE(week.windowEnd, u"2026-04-20 15:00:00"_s);
        QCOMPARE(week.availability.peakId, std::optional(u"night"_s));
    }

    void mondayHistogram()
    {
        const mirvo::account::ActivityHistogramResponse h = demo().activityHistogram(u"worker-demo-001"_s, 1);
        QCOMPARE(h.workerId, u"worker-demo-001"_s);
        QCOMPARE(h.days, 1);
        QCOMPARE(h.sampleCount, 1);
        QCOMPARE(h.histogram.size(), 7);
        // Nothing is worked after 15:24: the running hour counts 40 %, later hours none.
        QCOMPARE(h.histogram[0], (QList<qint64>{0, 0, 3, 2, 1, 0, 7, 12, 17, 23, 30, 37, 44, 50, 41, 15, 0, 0, 0,
                                                 0, 0, 0, 0, 0}));
        for (int w = 1; w < 7; ++w)
            QCOMPARE(h.histogram[w], QList<qint64>(24, 0));
        QCOMPARE(h.activeMinutesTotal, 282);
        QCOMPARE(demo().minutesByHour(0), h.histogram[0]);

        // A week counts each weekday once: the Monday row stays, the others fill in.
        const QList<QList<qint64>> week = demo().histogramRows(7);
        QCOMPARE(week[0], h.histogram[0]);
        for (int w = 1; w < 7; ++w)
            QVERIFY(week[w] != QList<qint64>(24, 0));
        // Two weeks: a whole Monday and today's part (rounded once, after the count).
        const QList<QList<qint64>> fortnight = demo().histogramRows(14);
        QCOMPARE(fortnight[0][13], 100);
        QCOMPARE(fortnight[0][16], demo().minutesByHour(7)[16]);
        QCOMPARE(fortnight[0][16], 36);
    }

    void snapshots()
    {
        const EarningsRangeSnapshot day = demo().earningsSnapshot(EarningsRange::day);
        QCOMPARE(day.dailyRows.size(), 1);
        QCOMPARE(day.daily, QList<double>{day.dailyRows.first().amountUSD});
        QCOMPARE(day.startDate, QDate(2026, 4, 20).startOfDay(QTimeZone::systemTimeZone()));
        QCOMPARE(day.hourly.size(), 24);

        const EarningsRangeSnapshot month = demo().earningsSnapshot(EarningsRange::month);
        QCOMPARE(month.dailyRows, demo().dailyEarningsSeries(30));
        QCOMPARE(month.daily.size(), 30);
        QCOMPARE(month.daily.last(), 2.10);
        QCOMPARE(month.startDate, QDate(2026, 3, 22).startOfDay(QTimeZone::systemTimeZone()));

        QCOMPARE(demo().earningsSnapshot(EarningsRange::week).dailyRows.size(), 7);
        QCOMPARE(demo().earningsSnapshot(EarningsRange::quarter).dailyRows.size(), 90);
        const EarningsRangeSnapshot all = demo().earningsSnapshot(EarningsRange::all);
        // Every range shows the same amount for the same day: each series is the tail of the longest.
        QCOMPARE(day.daily.last(), 2.10);
        for (EarningsRange range : {EarningsRange::day, EarningsRange::week, EarningsRange::month,
                                    EarningsRange::quarter}) {
            const QList<mirvo::account::DailyEarning> rows = demo().earningsSnapshot(range).dailyRows;
            QCOMPARE(rows, all.dailyRows.mid(all.dailyRows.size() - rows.size()));
        }
        QCOMPARE(all.dailyRows.size(), 120);
        QCOMPARE(all.dailyRows.last().date, u"2026-04-20"_s);
        QCOMPARE(all.hourly, demo().earningsByHour(std::nullopt, true));
        QCOMPARE(demo().earningsByHour(std::nullopt, false), demo().earningsByHour(30, false));
        // The same hourly shape, scaled by 1.42 against the day's 1/240 + 0.92 (each rounded to cents).
        const double scale = 1.42 / (1 / 240.0 + 0.92);
        const QList<double> oneDay = demo().earningsByHour(1, false);
        bool anyNonZero = false;
        for (int h = 0; h < 24; ++h) {
            QVERIFY2(std::abs(all.hourly[h] - oneDay[h] * scale) <= 0.0151, qPrintable(QString::number(h)));
            anyNonZero = anyNonZero || all.hourly[h] > 0;
        }
        QVERIFY(anyNonZero);
    }

    // Today's hours add up to today's amount, to the cent, and none lies after the reference time.
    void todayByHour_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<int>("lastHour");
        QTest::newRow("shipped 15:24") << QTime(15, 24) << 15;
        QTest::newRow("just after midnight") << QTime(0, 1) << 0;
        QTest::newRow("on the hour") << QTime(9, 0) << 8;
        QTest::newRow("late evening") << QTime(23, 59) << 23;
    }
    void todayByHour()
    {
        QFETCH(QTime, time);
        QFETCH(int, lastHour);
        const DummyDataProvider provider = providerOn(QDate(2026, 4, 20), QTimeZone::systemTimeZone(), time);
        const QList<double> hours = provider.earningsSnapshot(EarningsRange::day).hourly;
        QCOMPARE(hours.size(), 24);
        qint64 cents = 0;
        for (int h = 0; h < 24; ++h) {
            QVERIFY2(hours[h] >= 0, qPrintable(QString::number(h)));
            if (h > lastHour)
                QVERIFY2(hours[h] == 0, qPrintable(QString::number(h)));
            cents += std::llround(hours[h] * 100);
        }
        QCOMPARE(cents, std::llround(provider.earningsSummary().todayUSD * 100));
        QCOMPARE(cents, std::llround(provider.dailyAmount(0) * 100));
        if (time == QTime(15, 24)) {
            QCOMPARE(cents, 210);
            // The earlier hours carry the day: none but the running hour is empty once work began.
            QVERIFY(hours[13] > hours[15]);
        }
    }

    void normalizeHourly_data()
    {
        QTest::addColumn<QList<double>>("input");
        QTest::addColumn<QList<double>>("expected");
        QList<double> padded(24, 0.0);
        padded[0] = 1;
        padded[1] = 2;
        QList<double> full(24, 0.5);
        QTest::newRow("empty") << QList<double>{} << QList<double>(24, 0.0);
        QTest::newRow("short") << QList<double>{1, 2} << padded;
        QTest::newRow("exact") << full << full;
        QTest::newRow("long") << (full + QList<double>{9, 9}) << full;
    }
    void normalizeHourly()
    {
        QFETCH(QList<double>, input);
        QFETCH(QList<double>, expected);
        QCOMPARE(DummyDataProvider::normalizeHourly(input), expected);
    }

    // Weekly, on Fridays, the latest the Friday before the reference Monday, each to the method on file.
    // The history shows days in UTC: each payout is made and settled within its Friday there.
    void payouts()
    {
        const auto payouts = demo().payoutHistory();
        QCOMPARE(amounts(payouts), (QList<double>{12.00, 14.71, 15.77, 18.93, 24.88, 26.40, 28.97, 35.95}));
        QCOMPARE(payouts.first().amountCents, 1200);
        QCOMPARE(payouts.last().amountCents, 3595);
        QCOMPARE(payouts.first().payoutEventId, u"po_demo_1240"_s);
        QCOMPARE(payouts.last().payoutEventId, u"po_demo_1247"_s);
        const WorkerDashboard d = demo().dashboard(u"worker-demo-001"_s);
        for (qsizetype i = 0; i < payouts.size(); ++i) {
            QCOMPARE(payouts[i].status, u"paid"_s);
            QCOMPARE(payouts[i].method, d.payoutSummary.method);
            for (const std::optional<QString>& at : {payouts[i].createdAt, payouts[i].settledAt}) {
                const QDateTime moment = QDateTime::fromString(*at, Qt::ISODateWithMs);
                QVERIFY2(moment.isValid(), qPrintable(*at));
                QCOMPARE(moment.toUTC().date(), QDate(2026, 4, 17).addDays(-7 * i));
                QVERIFY(moment < demo().referenceDate());
            }
        }
        QCOMPARE(d.payoutSummary.method, u"paypal"_s);
    }

    // The ledger behind every figure: a job for each hour with work, the day's amount and minutes.
    void ledger_data()
    {
        QTest::addColumn<int>("daysAgo");
        QTest::newRow("today") << 0;
        QTest::newRow("yesterday") << 1;
        QTest::newRow("a Saturday") << 2;
        QTest::newRow("a month back") << 29;
    }
    void ledger()
    {
        QFETCH(int, daysAgo);
        const auto jobs = demo().jobsOn(daysAgo);
        const QList<qint64> minutes = demo().minutesByHour(daysAgo);
        QCOMPARE(jobs.size(), std::ranges::count_if(minutes, [](qint64 m) { return m > 0; }));
        qint64 cents = 0, worked = 0;
        QSet<QString> ids;
        bool parakeet = false;
        for (qsizetype i = 0; i < jobs.size(); ++i) {
            const auto& job = jobs[i];
            cents += std::llround(job.amountUSD * 100);
            worked += std::llround(job.durationSeconds / 60);
            ids.insert(job.jobId.right(8));
            parakeet = parakeet || job.modelIdentifier == u"parakeet-tdt-0.6b-v2"_s;
            const QDateTime at = QDateTime::fromString(*job.completedAt, Qt::ISODateWithMs);
            QVERIFY(at <= demo().referenceDate());
            QCOMPARE(at.toTimeZone(demo().timeZone()).date(), demo().day(-daysAgo));
            if (i > 0)
                QVERIFY(at > QDateTime::fromString(*jobs[i - 1].completedAt, Qt::ISODateWithMs));
        }
        QCOMPARE(cents, std::llround(demo().dailyAmount(daysAgo) * 100));
        QCOMPARE(worked, std::accumulate(minutes.begin(), minutes.end(), qint64(0)));
        // The feed tells them apart by their last eight characters.
        QCOMPARE(ids.size(), jobs.size());
        QVERIFY(parakeet);
        QCOMPARE(jobs.first().status, daysAgo == 0                                  ? u"estimated"_s
                                      : daysAgo < DummyDataProvider::demoHoldDays ? u"held"_s
                                                                                  : u"released"_s);
    }

    // The feed's records: the latest jobs, newest first, today's at the top.
    void latestJobs()
    {
        const auto latest = demo().latestJobs(6);
        QCOMPARE(latest.size(), 6);
        const auto today = demo().jobsOn(0);
        QCOMPARE(latest.first(), today.last());
        QCOMPARE(latest.first().completedAt, demo().isoString(0, 15));
        for (qsizetype i = 1; i < latest.size(); ++i)
            QVERIFY(QDateTime::fromString(*latest[i - 1].completedAt, Qt::ISODateWithMs)
                    > QDateTime::fromString(*latest[i].completedAt, Qt::ISODateWithMs));
        // More than a day's jobs reach back into yesterday.
        const auto many = demo().latestJobs(int(today.size()) + 2);
        QCOMPARE(many.last(), demo().jobsOn(1).at(demo().jobsOn(1).size() - 2));
        QCOMPARE(demo().jobsCompleted(7), demo().jobsCompleted(1) + [] {
            qint64 n = 0;
            for (int d = 1; d < 7; ++d)
                n += demo().jobsOn(d).size();
            return n;
        }());
    }

    // Just after the hour turns, the running hour's job is stamped no later than now.
    void runningHourJobIsNotAhead()
    {
        const DummyDataProvider early = providerOn(QDate(2026, 4, 20), QTimeZone::systemTimeZone(), QTime(15, 10));
        const auto jobs = early.jobsOn(0);
        QVERIFY(!jobs.isEmpty());
        QCOMPARE(QDateTime::fromString(*jobs.last().completedAt, Qt::ISODateWithMs), early.referenceDate());
    }

    void recentActivity()
    {
        const auto rows = demo().recentActivity();
        QCOMPARE(rows.size(), 8);
        const WorkerDashboard::ActivityItem& first = rows.first();
        QCOMPARE(first.status, u"released"_s);
        QCOMPARE(first.shardId, u"shard_demo_240"_s);
        QCOMPARE(first.durationSeconds, 1119.24);
        QCOMPARE(first.createdAt, demo().isoString(1, 11));
        QCOMPARE(first.holdUntil, std::nullopt);
        QCOMPARE(first.releasedAt, demo().isoString(0, 13));
        QVERIFY(first.releasedAt->startsWith(u"2026-04-20T13:17:00.000"_s));

        QCOMPARE(rows[2].holdUntil, demo().isoString(-4, 14));
        QCOMPARE(rows[2].releasedAt, std::nullopt);
        for (int i = 0; i < 5; ++i)
            QVERIFY(*rows[i].durationSeconds >= 780 && *rows[i].durationSeconds < 1980);

        // The estimated rows are the summary's recent shards: today's latest job, inside the recent window,
        // so the work not yet rolled up is what the pace beside it earns, not more.
        const mirvo::account::EarningsSummary summary = demo().earningsSummary();
        const QDateTime now = demo().referenceDate();
        double estimated = 0;
        for (int i = 5; i < rows.size(); ++i) {
            QCOMPARE(rows[i].status, u"estimated"_s);
            QCOMPARE(rows[i].jobId, demo().jobsOn(0).last().jobId);
            QCOMPARE(rows[i].holdUntil, std::nullopt);
            QCOMPARE(rows[i].releasedAt, std::nullopt);
            const QDateTime at = QDateTime::fromString(rows[i].createdAt, Qt::ISODateWithMs);
            QVERIFY(at <= now && at >= now.addSecs(-60 * summary.recentWindowMinutes.value_or(15)));
            estimated += rows[i].payoutUSD;
        }
        QCOMPARE(std::optional<qint64>(rows.size() - 5), summary.recentCompletedShards);
        QCOMPARE(std::llround(estimated * 100), std::llround(demo().jobsOn(0).last().amountUSD * 100));
    }

    // The balances are the ledger's as the demo's day is: each day's earnings held for the hold, then
    // released, then paid by the Friday after; no cent is counted on two Fridays.
    void balances_data()
    {
        QTest::addColumn<QDate>("reference");
        QTest::addColumn<int>("hold");
        for (int hold : {1, DummyDataProvider::demoHoldDays, DummyDataProvider::longestHoldDays}) {
            for (int offset = 0; offset < 7; ++offset) {
                const QDate day = QDate(2026, 4, 20).addDays(offset);
                QTest::addRow("%s, %d-day hold", qPrintable(QLocale::c().toString(day, u"ddd"_s)), hold) << day << hold;
            }
        }
    }
    void balances()
    {
        QFETCH(QDate, reference);
        QFETCH(int, hold);
        const DummyDataProvider provider = providerOn(reference);
        const DummyDataProvider::Balances b = provider.balances(hold);

        // Held: the days still inside the hold, never more than that many days' earnings.
        QCOMPARE(b.heldCents, ledgerCents(provider, 0, hold - 1));
        // Available: released since the last Friday paid, so at most a week of the days before the hold.
        QVERIFY(b.availableCents > 0);
        QVERIFY(b.availableCents <= ledgerCents(provider, hold, hold + 6));

        // Every held cent is scheduled once, on Fridays from the coming one on, each with the running
        // balance after it.
        const QDate friday = reference.addDays((5 - reference.dayOfWeek() + 7) % 7);
        qint64 scheduled = 0, onFriday = 0, onNextFriday = 0;
        std::optional<QDate> previous;
        for (const mirvo::account::PayoutReleaseScheduleEntry& release : b.releases) {
            const std::optional<QDate> date = parseDayKey(release.releaseDate);
            QVERIFY(date && date->dayOfWeek() == 5 && *date >= friday && (!previous || *date > *previous));
            previous = date;
            QVERIFY(release.amountCents > 0 && release.itemCount > 0);
            QCOMPARE(release.amountUSD, double(release.amountCents) / 100);
            scheduled += release.amountCents;
            QCOMPARE(release.runningAvailableCents, b.availableCents + scheduled);
            onFriday += *date == friday ? release.amountCents : 0;
            onNextFriday += *date == friday.addDays(7) ? release.amountCents : 0;
        }
        QCOMPARE(scheduled, b.heldCents);

        // The coming Friday pays the available money and what is released by then; the Friday after only
        // what is released in the week between.
        QCOMPARE(b.thisFridayCents, b.availableCents + onFriday);
        QCOMPARE(b.nextFridayCents, onNextFriday);
        QVERIFY(b.thisFridayCents + b.nextFridayCents <= b.availableCents + b.heldCents);
    }

    // On the demo's Monday the figures of one page agree: the coming Friday pays the 11th to the 17th,
    // all of this month so far; a week's hold holds at most a week; the longest hold at most a month.
    void balancesOnTheDemoDay()
    {
        const DummyDataProvider::Balances b = demo().balances();
        const mirvo::account::EarningsSummary summary = demo().earningsSummary();
        QCOMPARE(b.availableCents, ledgerCents(demo(), 7, 9));
        QCOMPARE(b.thisFridayCents, ledgerCents(demo(), 3, 9));
        QVERIFY(b.thisFridayCents <= std::llround(summary.monthToDateUSD * 100));
        QCOMPARE(b.heldCents, ledgerCents(demo(), 0, 6));
        QCOMPARE(b.nextFridayCents, ledgerCents(demo(), 0, 2));
        QCOMPARE(b.releases.size(), 2);

        const DummyDataProvider::Balances longest = demo().balances(DummyDataProvider::longestHoldDays);
        QVERIFY(longest.heldCents > b.heldCents);
        QVERIFY(longest.heldCents <= ledgerCents(demo(), 0, 29));
        QCOMPARE(longest.releases.size(), 3);

        // The dashboard record carries the same money.
        const WorkerDashboard d = demo().dashboard(QString(DummyDataProvider::demoWorkerID));
        QCOMPARE(std::llround(d.earningsUSD.held * 100), b.heldCents);
        QCOMPARE(std::llround(d.earningsUSD.available * 100), b.availableCents);
        QCOMPARE(d.upcomingDisbursements->thisFriday.amountCents, b.thisFridayCents);
        QCOMPARE(d.upcomingDisbursements->nextFriday.amountCents, b.nextFridayCents);
        QCOMPARE(d.upcomingDisbursements->effectiveHoldDays, DummyDataProvider::demoHoldDays);
        QCOMPARE(d.releaseSchedule, b.releases);
    }

    void dashboard()
    {
        const WorkerDashboard d = demo().dashboard(u"worker-demo-001"_s);
        QCOMPARE(d.workerId, u"worker-demo-001"_s);
        QCOMPARE(d.earningsUSD.total, d.earningsUSD.held + d.earningsUSD.available);
        QCOMPARE(d.payoutSummary.releasedUSD, d.payoutSummary.totalEarnedUSD - d.earningsUSD.held);
        QCOMPARE(d.payoutSummary.disbursedUSD,
                 d.payoutSummary.totalEarnedUSD - d.earningsUSD.held - d.earningsUSD.available);
        QCOMPARE(d.nextRelease, d.holdSchedule.first());
        QCOMPARE(d.holdSchedule.size(), d.releaseSchedule->size());
        QCOMPARE(d.payoutHistory, demo().payoutHistory());
        QCOMPARE(d.activity, demo().recentActivity());

        const auto schedule = demo().upcomingReleaseSchedule();
        QCOMPARE(d.releaseSchedule, schedule);
        QCOMPARE(schedule[0].releaseDate, u"2026-04-24"_s);
        QCOMPARE(schedule[1].releaseDate, u"2026-05-01"_s);

        // The records are what the coordinator could have sent: they survive the wire unchanged.
        const auto decoded = WorkerDashboard::fromJson(d.toJson());
        QVERIFY(decoded.has_value());
        QCOMPARE(*decoded, d);
    }

    void fridays_data()
    {
        QTest::addColumn<QDate>("reference");
        QTest::addColumn<QString>("thisFriday");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("nextFriday");
        QTest::newRow("Monday") << QDate(2026, 4, 20) << u"2026-04-24"_s << u"Friday Apr 24"_s << u"2026-05-01"_s;
        QTest::newRow("Tuesday") << QDate(2026, 4, 21) << u"2026-04-24"_s << u"Friday Apr 24"_s << u"2026-05-01"_s;
        QTest::newRow("Wednesday") << QDate(2026, 4, 22) << u"2026-04-24"_s << u"Friday Apr 24"_s << u"2026-05-01"_s;
        QTest::newRow("Thursday") << QDate(2026, 4, 23) << u"2026-04-24"_s << u"Friday Apr 24"_s << u"2026-05-01"_s;
        QTest::newRow("Friday") << QDate(2026, 4, 24) << u"2026-04-24"_s << u"Friday Apr 24"_s << u"2026-05-01"_s;
        QTest::newRow("Saturday") << QDate(2026, 4, 25) << u"2026-05-01"_s << u"Friday May 1"_s << u"2026-05-08"_s;
        QTest::newRow("Sunday") << QDate(2026, 4, 26) << u"2026-05-01"_s << u"Friday May 1"_s << u"2026-05-08"_s;
    }
    void fridays()
    {
        QFETCH(QDate, reference);
        QFETCH(QString, thisFriday);
        QFETCH(QString, label);
        QFETCH(QString, nextFriday);
        const auto upcoming = providerOn(reference).dashboard(u"w"_s).upcomingDisbursements;
        QVERIFY(upcoming.has_value());
        QCOMPARE(upcoming->thisFriday.date, thisFriday);
        QCOMPARE(upcoming->thisFriday.dateLabel, label);
        QCOMPARE(upcoming->nextFriday.date, nextFriday);
        QCOMPARE(upcoming->timezone, u"America/Los_Angeles"_s);
    }

    void chipRule_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("known chip") << u"M3 Max"_s << QStringList{u"M2 Pro"_s, u"M3 Max"_s, u"M4 Max"_s};
        QTest::newRow("other chip") << u"Ryzen 9 7950X"_s
                                    << QStringList{u"M2 Pro"_s, u"M3 Max"_s, u"M4 Max"_s, u"Ryzen 9 7950X"_s};
        QTest::newRow("near miss") << u"M3 max"_s << QStringList{u"M2 Pro"_s, u"M3 Max"_s, u"M3 max"_s, u"M4 Max"_s};
    }
    void chipRule()
    {
        QFETCH(QString, chip);
        QFETCH(QStringList, keys);
        const mirvo::account::EarningsEstimate estimate = demo().earningsEstimate(chip);
        QCOMPARE(estimate.chipHourlyRatesUsd.keys(), keys);
        QCOMPARE(estimate.chipHourlyRatesUsd.value(chip), 0.72);
        QCOMPARE(estimate.chipHourlyRatesUsd.value(u"M4 Max"_s), 1.04);
        QCOMPARE(estimate.publishedAt, u"2026-05-13T00:00:00Z"_s);
        const auto decoded = mirvo::account::EarningsEstimate::fromJson(estimate.toJson());
        QVERIFY(decoded.has_value());
        QCOMPARE(*decoded, estimate);
    }

    void servicesSummary()
    {
        const mirvo::account::WorkerServicesSummary services = demo().servicesSummary();
        QCOMPARE(services.entries.size(), 2);
        QCOMPARE(services.entries[0].id(), u"whisper-cpp/large-v3-turbo-q4"_s);
        QCOMPARE(services.entries[1].id(), u"parakeet-tdt/parakeet-tdt-0.6b-v2"_s);
        QCOMPARE(services.entries[0].topPartners, (QStringList{u"firehose"_s, u"default"_s}));
        // What the models served adds up to the day's and the week's amounts, to the cent.
        const auto cents = [](double dollars) { return std::llround(dollars * 100); };
        QCOMPARE(cents(services.entries[0].earningsTodayUSD) + cents(services.entries[1].earningsTodayUSD),
                 cents(demo().earningsSummary().todayUSD));
        QCOMPARE((cents(services.entries[0].earnings7dUSD) + cents(services.entries[1].earnings7dUSD)) * 10'000,
                 demo().weeklySummary().earningsMicrousd);
        // Both served today, and each was last served at its latest job of the ledger.
        for (const auto& entry : services.entries) {
            QVERIFY(entry.earningsTodayUSD > 0 && entry.shardsTodayCount > 0);
            const QString identifier = entry.backend == u"parakeet-tdt"_s ? u"parakeet-tdt-0.6b-v2"_s
                                                                          : u"whisper-large-v3-turbo"_s;
            std::optional<QString> last;
            for (const auto& job : demo().jobsOn(0))
                if (job.modelIdentifier == identifier)
                    last = job.completedAt;
            QCOMPARE(entry.lastServedAt, last);
        }
        // Their shards are the worked minutes, a shard a minute: the day's and the week's.
        QCOMPARE(services.entries[0].shardsTodayCount + services.entries[1].shardsTodayCount,
                 demo().earningsSummary().todayActiveMinutes);
        QCOMPARE(services.entries[0].shards7dCount + services.entries[1].shards7dCount,
                 demo().weeklySummary().workMinutes);
        const auto decoded = mirvo::account::WorkerServicesSummary::fromJson(services.toJson());
        QVERIFY(decoded.has_value());
        QCOMPARE(*decoded, services);
    }

    void machineDisclosure()
    {
        const MachineDisclosure disclosure = demo().machineDisclosure(u"worker-demo-001"_s);
        QCOMPARE(disclosure.workerId, u"worker-demo-001"_s);
        QCOMPARE(disclosure.availability.status, AvailabilityDisclosure::Status::populated);
        QCOMPARE(disclosure.availability.weekdayRhythm.size(), 7);
        QCOMPARE(disclosure.batteryProtection.status, BatteryProtectionDisclosure::Status::populated);
        QVERIFY(!disclosure.batteryProtection.facts.isEmpty());
        QCOMPARE(disclosure.strategyExperiments.items.size(), 1);
        // What a coordinator could have sent: it survives the wire unchanged.
        const auto decoded = MachineDisclosure::fromJson(disclosure.toJson());
        QVERIFY(decoded.has_value());
        QCOMPARE(*decoded, disclosure);
    }

    void resourceHistories()
    {
        const DummyDataProvider::ResourceHistories h = demo().resourceHistories();
        for (const QList<double>* history : {&h.cpuMirvo, &h.cpuOther, &h.ramMirvo, &h.ramOther}) {
            QCOMPARE(history->size(), 60);
            for (double v : *history)
                QVERIFY(v >= 1 && v <= 95 && v == std::round(v));
        }
        QCOMPARE(h.cpuMirvo.mid(0, 5), (QList<double>{32, 34, 33, 34, 33}));
        QCOMPARE(h.cpuMirvo.last(), 16.0);
        QCOMPARE(h.cpuOther.last(), 11.0);
        QCOMPARE(h.ramMirvo.last(), 8.0);
        QCOMPARE(h.ramOther.last(), 14.0);
    }

    void liveShards_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("shard");  // empty: between jobs
        QTest::addColumn<QString>("job");
        QTest::addColumn<double>("shardElapsed");
        QTest::newRow("start") << 0.0 << u"shard_demo_live_001"_s << u"job_demo_live_900"_s << 0.0;
        QTest::newRow("under a second") << 0.9 << u"shard_demo_live_001"_s << u"job_demo_live_900"_s << 0.0;
        QTest::newRow("23.9") << 23.9 << u"shard_demo_live_001"_s << u"job_demo_live_900"_s << 23.0;
        QTest::newRow("24 idle") << 24.0 << QString() << QString() << 0.0;
        QTest::newRow("30.5 idle") << 30.5 << QString() << QString() << 0.0;
        QTest::newRow("36 next cycle") << 36.0 << u"shard_demo_live_002"_s << u"job_demo_live_901"_s << 0.0;
        QTest::newRow("40.5") << 40.5 << u"shard_demo_live_002"_s << u"job_demo_live_901"_s << 4.0;
        QTest::newRow("108 wraps") << 108.0 << u"shard_demo_live_001"_s << u"job_demo_live_900"_s << 0.0;
        QTest::newRow("not finite") << qInf() << u"shard_demo_live_001"_s << u"job_demo_live_900"_s << 0.0;
    }
    void liveShards()
    {
        QFETCH(double, elapsed);
        QFETCH(QString, shard);
        QFETCH(QString, job);
        QFETCH(double, shardElapsed);
        const DummyDataProvider::LiveShardProgress running = DummyDataProvider::liveShardProgress(elapsed);
        const QList<DummyDataProvider::LiveShardProgress> active = DummyDataProvider::activeShards(elapsed);
        QCOMPARE(running.jobType, u"transcribe"_s);
        QCOMPARE(running.modelName, u"Whisper large-v3-turbo"_s);
        if (shard.isEmpty()) {
            QCOMPARE(running, (DummyDataProvider::LiveShardProgress{std::nullopt, std::nullopt, u"transcribe"_s,
                                                                    u"Whisper large-v3-turbo"_s, std::nullopt,
                                                                    std::nullopt, false}));
            QVERIFY(active.isEmpty());
            return;
        }
        QCOMPARE(running.shardID, shard);
        QCOMPARE(running.jobID, job);
        QCOMPARE(running.elapsedSeconds, shardElapsed);
        QCOMPARE(running.expectedSeconds, 310.0);
        QVERIFY(running.isAudioReady);
        QCOMPARE(active.size(), 3);
        QCOMPARE(active[0], running);
        QCOMPARE(active[1].shardID, u"shard_demo_parallel_002"_s);
        QCOMPARE(active[2].shardID, u"shard_demo_parallel_003"_s);
        QVERIFY(!active[2].isAudioReady);
    }

    void parallelShardsAt40_5()
    {
        const auto active = DummyDataProvider::activeShards(40.5);
        QCOMPARE(active.size(), 3);
        QCOMPARE(active[1].elapsedSeconds, 34.5);
        QCOMPARE(active[1].expectedSeconds, 150.0);
        QCOMPARE(active[1].modelName, u"Parakeet TDT v2"_s);
        QCOMPARE(active[2].elapsedSeconds, 22.5);
        QCOMPARE(active[2].expectedSeconds, 96.0);
        // Late in a cycle the parallel shards stop at their caps.
        const auto late = DummyDataProvider::activeShards(23.5);
        QCOMPARE(late[1].elapsedSeconds, 41.5);
        QCOMPARE(late[2].elapsedSeconds, 29.5);
    }

    // Within one process: another zone changes the timestamps' offsets and nothing else.
    void onlyOffsetsDifferAcrossZones_data()
    {
        QTest::addColumn<QByteArray>("zone");
        for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Kathmandu", "Pacific/Kiritimati"})
            QTest::newRow(zone) << QByteArray(zone);
    }
    void onlyOffsetsDifferAcrossZones()
    {
        QFETCH(QByteArray, zone);
        const QTimeZone tz(zone);
        QVERIFY(tz.isValid());
        const DummyDataProvider there(DummyDataProvider::shippedSeed, DummyDataProvider::shippedReferenceDate(tz), tz);
        QCOMPARE(there.referenceDay(), demo().referenceDay());
        QCOMPARE(there.earningsSummary(), demo().earningsSummary());
        QCOMPARE(there.histogramRows(30), demo().histogramRows(30));
        QCOMPARE(there.earningsSnapshot(EarningsRange::all).dailyRows,
                 demo().earningsSnapshot(EarningsRange::all).dailyRows);
        QCOMPARE(there.upcomingReleaseSchedule()[0].releaseDate, u"2026-04-24"_s);
        // The payout history shows UTC days: the same in every zone.
        const auto utcDays = [](const DummyDataProvider& p) {
            QList<QDate> days;
            for (const auto& payout : p.payoutHistory())
                days << QDateTime::fromString(*payout.createdAt, Qt::ISODateWithMs).toUTC().date();
            return days;
        };
        QCOMPARE(utcDays(there), utcDays(demo()));
        QCOMPARE(there.jobsOn(0).size(), demo().jobsOn(0).size());
        for (qsizetype i = 0; i < demo().jobsOn(0).size(); ++i)
            QCOMPARE(there.jobsOn(0)[i].amountUSD, demo().jobsOn(0)[i].amountUSD);
        const auto wallClock = [](const QString& iso) { return iso.left(23); };
        const auto here = demo().recentActivity();
        const auto away = there.recentActivity();
        for (int i = 0; i < here.size(); ++i) {
            QCOMPARE(wallClock(away[i].createdAt), wallClock(here[i].createdAt));
            QCOMPARE(away[i].durationSeconds, here[i].durationSeconds);
        }
    }
};

} // namespace

MIRVO_TEST_MAIN(TestDemoData)
#include "tst_demodata.moc"
