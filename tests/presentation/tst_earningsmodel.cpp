/*
 * Checks how EarningsModel turns account records into the values and signals that QML reads. Input
 * reaches the model as a summary through applySummary, as daily rows through
 * applyDerivedSummaryFallback, or as single values through setters; the tests then compare
 * getters, Qt properties and signal spy counts. Helpers ahead of the test class parse compact row
 * strings, attach the spies and load a model with sample data, so that a reset or a partial update
 * has something to lose. Day key parsing and the zone-bound date formatter are tested on their
 * own, without a model.
 */
#include "TestMain.h"

#include "presentation/DayKey.h"
#include "presentation/EarningsModel.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace mirvo::presentation;
using mirvo::account::DailyEarning;
using mirvo::account::EarningsSummary;

namespace MIRVO_TEST_UNIT {

// NaN never equals itself, so a setter that compares old and new values sees a change even when
// NaN is written twice.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// In a table column: the optional field is absent.
constexpr qint64 absent = std::numeric_limits<qint64>::min();

// Table columns hold plain qint64, so the smallest value stands in for a missing one. Zero and
// negative counts stay usable as real input, which the clamping rows need.
std::optional<qint64> optionalCount(qint64 value)
{
    return value == absent ? std::nullopt : std::optional(value);
}

// "2026-04-10=6;2026-04-09=4" as daily rows, in that order.
QList<DailyEarning> rowsFrom(const QString& text)
{
    // Keys go through unchecked, so a table can feed malformed dates to the model. Each item needs
    // its '=', because parts[1] is read without a test; empty items, as after a trailing ';', are
    // skipped.
    QList<DailyEarning> rows;
    for (const QString& item : text.split(u';', Qt::SkipEmptyParts)) {
        const auto parts = item.split(u'=');
        rows.append(DailyEarning{parts[0], parts[1].toDouble()});
    }
    return rows;
}

// The presence check comes first: a failed QCOMPARE returns from this helper, so an invalid
// QVariant is never read as 0.0. It returns from the helper only, and the calling test runs on,
// though it is already marked as failed.
void compareOptional(const std::optional<double>& actual, const QVariant& expected)
{
    QCOMPARE(actual.has_value(), expected.isValid());
    if (actual)
        QCOMPARE(*actual, expected.toDouble());
}

// One spy per notify signal of the model, by property name.
std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spyOnEveryProperty(EarningsModel& model)
{
    // Each spy sits behind a unique_ptr because a QObject can be neither copied nor moved into the
    // vector.
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
    const QMetaObject* mo = model.metaObject();
    // Starting at propertyOffset leaves out inherited properties such as objectName.
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
        const QMetaProperty property = mo->property(i);
        spies.emplace_back(QString::fromLatin1(property.name()),
                           std::make_unique<QSignalSpy>(&model, property.notifySignal()));
    }
    return spies;
}

// Every record and value of the model away from its initial state.
void fill(EarningsModel& model)
{
    // A new property needs a value here that differs from its initial one; otherwise
    // resetEqualsNewModel would pass for it without proving that reset clears it.
    EarningsSummary summary;
    summary.todayUSD = 3.2;
    summary.todayActiveMinutes = 40;
    summary.todayHourlyUSD = 1.1;
    summary.recentWindowMinutes = 30;
    summary.recentCompletedShards = 4;
    summary.jobsCompletedToday = 9;
    summary.deltaVsYesterdayUSD = 0.4;
    summary.monthToDateUSD = 20;
    summary.monthProjectionUSD = 60;
    model.applySummary(summary);
    model.setLifetimeEarnings(140.25);
    model.setHeldBalance(4.12);
    model.setAvailableBalance(18.5);
    model.setRollingRealtimeFactor(0.2);
    model.setRollingRealtimeFactorSampleCount(3);
    model.setRealtimeFactorSamples({0.1, 0.2, 0.3});
    model.setEarningsLast30Rows({DailyEarning{u"2026-04-10"_s, 1.5}});
    model.setEarningsLast30({1.5});
    // A new model already holds 24 zeros, so the length stays and only the amounts differ.
    model.setEarningsHourly(QList<double>(24, 0.5));
    // Month is the initial range, as the notifications test shows, so week is a real change.
    model.setEarningsRange(EarningsRange::week);
    model.setEarningsRangeLoading(true);
    // The first field, {1.5}, is what recordsReachQmlAsWireObjects reads back under "daily".
    model.setEarningsRangeSnapshots({{EarningsRange::day, EarningsRangeSnapshot{{1.5}, {}, QList<double>(24, 0.0), {}}}});
    model.setEarningsVisibleRange(EarningsRange::day);
    model.setEarningsRangeRequestGeneration(7);
    mirvo::account::JobRecord job;
    job.jobId = u"job-1"_s;
    model.setTopJobs({job});
    model.setServicesSummary(mirvo::account::WorkerServicesSummary{});
    model.setEarningsEstimate(mirvo::account::EarningsEstimate::conservativeOfflineFallback());
    mirvo::account::PayoutDisbursement payout;
    payout.payoutEventId = u"981"_s;
    model.setPayoutHistory({payout});
    mirvo::account::PayoutReleaseScheduleEntry release;
    release.releaseDate = u"2026-04-17"_s;
    model.setPayoutReleaseSchedule({release});
    mirvo::account::WorkerDashboard::ActivityItem activity;
    activity.payoutId = u"p-1"_s;
    model.setRecentActivity({activity});
}

// Qt Test runs each private slot as a test and calls the slot of the same name plus _data first to
// fill its table. Tests that use a model build their own, so none depends on the order of the
// slots.
class EarningsModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Ties round away from zero. 0.125 has an exact binary form, so 12.5 cents is a true tie and
    // must give 13; rounding to even would give 12. The negative row rules out adding a half and
    // flooring, which would turn -12.5 into -12.
    void summaryRoundsToCents_data()
    {
        QTest::addColumn<double>("dollars");
        QTest::addColumn<double>("stored");
        QTest::newRow("12.344") << 12.344 << 12.34;
        QTest::newRow("0.125 up") << 0.125 << 0.13;
        QTest::newRow("-0.125 away from zero") << -0.125 << -0.13;
        QTest::newRow("whole") << 3.0 << 3.0;
    }
    void summaryRoundsToCents()
    {
        QFETCH(double, dollars);
        QFETCH(double, stored);
        EarningsModel model;
        EarningsSummary summary;
        // One amount goes into all four fields, so each must be rounded by itself.
        summary.todayUSD = dollars;
        summary.deltaVsYesterdayUSD = dollars;
        summary.monthToDateUSD = dollars;
        summary.monthProjectionUSD = dollars;
        model.applySummary(summary);
        QCOMPARE(*model.todayEarnings(), stored);
        QCOMPARE(*model.deltaVsYesterday(), stored);
        QCOMPARE(*model.monthEarnings(), stored);
        QCOMPARE(*model.monthProjection(), stored);
    }

    void summaryWindow_data()
    {
        // Row values are checked against the column type, so integer literals need the qint64 cast
        // to fit these columns.
        QTest::addColumn<qint64>("window");
        QTest::addColumn<qint64>("stored");
        // A missing window becomes 15 minutes, while a given one is raised to at least 1. Zero
        // therefore gives 1, not the default.
        QTest::newRow("absent") << absent << qint64(15);
        QTest::newRow("0") << qint64(0) << qint64(1);
        QTest::newRow("-5") << qint64(-5) << qint64(1);
        QTest::newRow("30") << qint64(30) << qint64(30);
    }
    void summaryWindow()
    {
        QFETCH(qint64, window);
        QFETCH(qint64, stored);
        EarningsModel model;
        // With 99 stored beforehand, the absent row passes only if the summary really writes 15
        // over the old window.
        model.setHourlyEstimateWindowMinutes(99);
        EarningsSummary summary;
        summary.recentWindowMinutes = optionalCount(window);
        model.applySummary(summary);
        QCOMPARE(model.hourlyEstimateWindowMinutes(), stored);
    }

    // The rows fix an order of choice. A recent rate wins if it is above zero or backed by
    // completed shards; next comes the day's own hourly rate, rounded to cents; then today's
    // dollars over work minutes. With nothing earned the estimate is 0 if there were minutes, and
    // absent if there were none.
    void hourlyEstimate_data()
    {
        QTest::addColumn<double>("todayUSD");
        QTest::addColumn<qint64>("activeMinutes");
        QTest::addColumn<qint64>("workMinutes");
        QTest::addColumn<double>("todayHourly");
        QTest::addColumn<QVariant>("recentHourly");
        QTest::addColumn<qint64>("recentShards");
        QTest::addColumn<QVariant>("estimate");
        QTest::addColumn<bool>("usesRecentWindow");
        QTest::addColumn<qint64>("storedActive");
        QTest::addColumn<qint64>("storedShards");
        const QVariant none;
        // Two finished shards make a recent rate of 0 a real result, so it beats the day's 3.00.
        QTest::newRow("recent 0 with 2 shards beats the day")
            << 4.0 << qint64(60) << qint64(60) << 3.0 << QVariant(0.0) << qint64(2) << QVariant(0.0) << true
            << qint64(60) << qint64(2);
        QTest::newRow("recent 1.5 without shards beats the day")
            << 4.0 << qint64(60) << qint64(60) << 2.0 << QVariant(1.5) << absent << QVariant(1.5) << true
            << qint64(60) << qint64(0);
        QTest::newRow("recent 0 without shards: the day's rate")
            << 4.0 << qint64(60) << qint64(60) << 2.345 << QVariant(0.0) << qint64(0) << QVariant(2.35) << false
            << qint64(60) << qint64(0);
        // 1.00 / 40 * 60 = 1.50 per hour. Active minutes are 0 here, so the stored 40 comes from
        // the work minutes.
        QTest::newRow("1.00 over 40 work minutes") << 1.0 << qint64(0) << qint64(40) << 0.0 << none << absent
                                                   << QVariant(1.5) << false << qint64(40) << qint64(0);
        // 90 active minutes do not serve as a divisor: money earned without work minutes leaves
        // the estimate absent.
        QTest::newRow("earned, no work minutes") << 1.0 << qint64(90) << absent << 0.0 << none << absent
                                                 << none << false << qint64(90) << qint64(0);
        QTest::newRow("active 20, nothing earned: 0, not empty")
            << 0.0 << qint64(20) << absent << 0.0 << none << absent << QVariant(0.0) << false << qint64(20)
            << qint64(0);
        QTest::newRow("idle, nothing earned") << 0.0 << qint64(0) << absent << 0.0 << none << absent << none
                                              << false << qint64(0) << qint64(0);
        // Stored active time is the larger of the two counts, here max(10, 25) = 25.
        QTest::newRow("larger work minutes win") << 0.0 << qint64(10) << qint64(25) << 0.0 << none << absent
                                                 << QVariant(0.0) << false << qint64(25) << qint64(0);
        // Work minutes of -5 leave the 10 active minutes standing, and -5 shards are stored as 0.
        // The recent rate of 0.8 still wins, since it is positive without any shards.
        QTest::newRow("negative counts read as 0") << 0.0 << qint64(10) << qint64(-5) << 0.0 << QVariant(0.8)
                                                   << qint64(-5) << QVariant(0.8) << true << qint64(10) << qint64(0);
    }
    void hourlyEstimate()
    {
        QFETCH(double, todayUSD);
        QFETCH(qint64, activeMinutes);
        QFETCH(qint64, workMinutes);
        QFETCH(double, todayHourly);
        QFETCH(QVariant, recentHourly);
        QFETCH(qint64, recentShards);
        QFETCH(QVariant, estimate);
        QFETCH(bool, usesRecentWindow);
        QFETCH(qint64, storedActive);
        QFETCH(qint64, storedShards);

        EarningsModel model;
        // Both seeds are wrong on purpose: the estimate is one that no row expects and the flag is
        // the opposite of the expected one, so a value left unwritten fails the row.
        model.setHourlyEstimate(9.99);
        model.setHourlyEstimateUsesRecentWindow(!usesRecentWindow);
        EarningsSummary summary;
        summary.todayUSD = todayUSD;
        summary.todayActiveMinutes = activeMinutes;
        summary.todayWorkMinutes = optionalCount(workMinutes);
        summary.todayHourlyUSD = todayHourly;
        if (recentHourly.isValid())
            summary.recentHourlyUSD = recentHourly.toDouble();
        summary.recentCompletedShards = optionalCount(recentShards);
        // A negative job count must come out as 0, whichever estimate the row picks.
        summary.jobsCompletedToday = -3;
        model.applySummary(summary);

        compareOptional(model.hourlyEstimate(), estimate);
        QCOMPARE(model.hourlyEstimateUsesRecentWindow(), usesRecentWindow);
        QCOMPARE(model.activeMinutesToday(), std::optional(storedActive));
        QCOMPARE(model.recentCompletedShards(), storedShards);
        QCOMPARE(model.jobsCompletedToday(), qint64(0));
        // QML reads an absent estimate as undefined.
        QCOMPARE(model.property("hourlyEstimate").isValid(), estimate.isValid());
    }

    void summaryKeepsWhatItDoesNotCarry()
    {
        // Two models filled alike make the second a record of the state before the summary, so no
        // expected values have to be repeated here.
        EarningsModel model;
        fill(model);
        EarningsModel reference;
        fill(reference);
        // An empty summary is the hardest case: fields it does not carry must not be cleared along
        // with those it does.
        model.applySummary(EarningsSummary{});
        for (const char* name : {"lifetimeEarnings", "heldBalance", "availableBalance", "rollingRealtimeFactor",
                                 "realtimeFactorSamples", "earningsLast30Rows", "earningsLast30", "earningsHourly",
                                 "earningsRange", "earningsRangeSnapshots", "topJobs", "servicesSummary",
                                 "earningsEstimate", "payoutHistory", "payoutReleaseSchedule", "recentActivity"})
            QVERIFY2(model.property(name) == reference.property(name), name);
    }

    // Delta is today minus yesterday, month is the sum of the current month's rows, and projection
    // is month / day of month * days in month. "Today" is the reference instant seen in the given
    // zone: 03:00 UTC on 11 April is 20:00 on 10 April in Los Angeles.
    void fallback_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QDateTime>("reference");
        QTest::addColumn<double>("today");
        QTest::addColumn<double>("delta");
        QTest::addColumn<double>("month");
        QTest::addColumn<double>("projection");
        // Los Angeles: each reference is already the next day in UTC.
        const auto utc = [](const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate); };
        // 10 + 20 + 4 + 6 = 40, without the 7 from March; 40 / 10 * 30 = 120.
        QTest::newRow("10th of a 30-day month")
            << u"2026-03-31=7;2026-04-01=10;2026-04-05=20;2026-04-09=4;2026-04-10=6"_s
            << utc("2026-04-11T03:00:00Z") << 6.0 << 2.0 << 40.0 << 120.0;
        // The row of 30 April counts as yesterday, 3 - 2 = 1, but not towards May. One day in, the
        // projection is 3 / 1 * 31 = 93.
        QTest::newRow("1st of a 31-day month") << u"2026-04-30=2;2026-05-01=3"_s << utc("2026-05-02T06:59:00Z") << 3.0
                                               << 1.0 << 3.0 << 93.0;
        // A missing row for today counts as 0, so delta is 0 - 4.5, and the month still divides by
        // 10 days: 5.5 / 10 * 30 = 16.5.
        QTest::newRow("today's key missing") << u"2026-04-08=1;2026-04-09=4.5"_s << utc("2026-04-11T03:00:00Z") << 0.0
                                             << -4.5 << 5.5 << 16.5;
        // For a single day the later duplicate wins, giving 3 - 0.5 = 2.5, while the month adds
        // every readable row: 1 + 2 + 3 + 0.5 = 6.5. Any of the 100s slipping through would show
        // up at once in the month.
        QTest::newRow("duplicate and unparsable keys")
            << u"2026-04-10=1;2026-04-09=2;2026-04-10=3;2026-04-09=0.5;2026-4-10=100;bogus=100;"
               u"\uFF12\uFF10\uFF12\uFF16-04-10=100;2026-04-31=100"_s
            << utc("2026-04-11T03:00:00Z") << 3.0 << 2.5 << 6.5 << 19.5;
        // Rounding comes last. From raw amounts, delta is -0.125, giving -0.13, and projection is
        // 0.375 * 3 = 1.125, giving 1.13; from rounded ones they would be -0.12 and 1.14.
        QTest::newRow("amounts to cents") << u"2026-04-10=0.125;2026-04-09=0.25"_s << utc("2026-04-11T03:00:00Z")
                                          << 0.13 << -0.13 << 0.38 << 1.13;
    }
    void fallback()
    {
        QFETCH(QString, rows);
        QFETCH(QDateTime, reference);
        QFETCH(double, today);
        QFETCH(double, delta);
        QFETCH(double, month);
        QFETCH(double, projection);
        EarningsModel model;
        model.setHourlyEstimate(1.25);
        model.setActiveMinutesToday(12);
        model.applyDerivedSummaryFallback(rowsFrom(rows), reference, QTimeZone("America/Los_Angeles"));
        QCOMPARE(*model.todayEarnings(), today);
        QCOMPARE(*model.deltaVsYesterday(), delta);
        QCOMPARE(*model.monthEarnings(), month);
        QCOMPARE(*model.monthProjection(), projection);
        // The estimate and the activity stay.
        QCOMPARE(model.hourlyEstimate(), std::optional(1.25));
        QCOMPARE(model.activeMinutesToday(), std::optional<qint64>(12));
    }

    void fallbackWithoutRowsChangesNothing()
    {
        EarningsModel model;
        fill(model);
        // The spies are attached after fill, so its own signals are not counted.
        const auto spies = spyOnEveryProperty(model);
        model.applyDerivedSummaryFallback({}, QDateTime::currentDateTimeUtc());
        for (const auto& [name, spy] : spies)
            QVERIFY2(spy->isEmpty(), qPrintable(name));
        // The value is checked as well, since a silent write would leave the spies empty.
        QCOMPARE(*model.todayEarnings(), 3.2);
    }

    // A key must be a real calendar day in exactly the form yyyy-MM-dd with ASCII digits. An
    // invalid QDate in the table means that parsing must fail.
    void dayKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QDate>("day");
        QTest::newRow("plain") << u"2026-04-10"_s << QDate(2026, 4, 10);
        QTest::newRow("leap day") << u"2028-02-29"_s << QDate(2028, 2, 29);
        QTest::newRow("no such day") << u"2026-02-29"_s << QDate();
        QTest::newRow("one-digit month") << u"2026-4-10"_s << QDate();
        QTest::newRow("time after the day") << u"2026-04-10T00:00"_s << QDate();
        QTest::newRow("Arabic-Indic digits") << u"\u0662\u0660\u0662\u0666-04-10"_s << QDate();
        QTest::newRow("empty") << QString() << QDate();
    }
    void dayKeys()
    {
        QFETCH(QString, key);
        QFETCH(QDate, day);
        const auto parsed = parseDayKey(key);
        // A failed parse and an invalid date both end as QDate() here, so one comparison serves
        // good and bad keys.
        QCOMPARE(parsed.value_or(QDate()), day);
        if (day.isValid())
            QCOMPARE(dayKey(day), key);
    }

    void formatterUsesItsZone()
    {
        // Auckland is 12 hours ahead of UTC on this date, so 20:00 on the 10th is 08:00 on the
        // 11th there. Parsing the key gives midnight in that same zone, not the original instant.
        const auto formatter = earningsDateFormatter(QTimeZone("Pacific/Auckland"));
        const QDateTime instant = QDateTime::fromString(u"2026-04-10T20:00:00Z"_s, Qt::ISODate);
        QCOMPARE(formatter.string(instant), u"2026-04-11"_s);
        QCOMPARE(*formatter.date(u"2026-04-11"_s), QDateTime(QDate(2026, 4, 11), QTime(0, 0), QTimeZone("Pacific/Auckland")));
        QVERIFY(!formatter.date(u"2026-04-31"_s));
    }

    void notifications()
    {
        EarningsModel model;
        QSignalSpy today(&model, &EarningsModel::todayEarningsChanged);
        model.setTodayEarnings(1.0);
        model.setTodayEarnings(1.0);
        QCOMPARE(today.size(), 1);
        // Both NaN writes count as changes, which brings the total from 1 to 3.
        model.setTodayEarnings(nan);
        model.setTodayEarnings(nan);
        QCOMPARE(today.size(), 3);

        QSignalSpy series(&model, &EarningsModel::earningsLast30Changed);
        const QList<double> amounts{1, 2};
        model.setEarningsLast30(amounts);
        // This list has its own buffer, so it must be found equal by its contents.
        model.setEarningsLast30({1, 2});
        QCOMPARE(series.size(), 1);
        // Two copies of one list holding NaN are still no equal write.
        const QList<double> withNaN{1, nan};
        // Copies of a QList share one buffer, and its == returns true for a shared buffer without
        // looking at the elements. Detecting the second write therefore takes more than a plain
        // list comparison.
        model.setEarningsLast30(withNaN);
        model.setEarningsLast30(withNaN);
        QCOMPARE(series.size(), 3);

        QSignalSpy range(&model, &EarningsModel::earningsRangeChanged);
        // Writing the initial value to a new model must stay silent.
        model.setEarningsRange(EarningsRange::month);
        QCOMPARE(range.size(), 0);
        model.setEarningsRange(EarningsRange::week);
        model.setEarningsRange(EarningsRange::week);
        QCOMPARE(range.size(), 1);
        QCOMPARE(model.property("earningsRange").toString(), u"week"_s);

        QSignalSpy flag(&model, &EarningsModel::earningsRangeLoadingChanged);
        model.setEarningsRangeLoading(false);
        model.setEarningsRangeLoading(true);
        model.setEarningsRangeLoading(true);
        QCOMPARE(flag.size(), 1);

        // Records notify on every write, equal or not, present or absent.
        QSignalSpy jobs(&model, &EarningsModel::topJobsChanged);
        QSignalSpy services(&model, &EarningsModel::servicesSummaryChanged);
        QSignalSpy rows(&model, &EarningsModel::earningsLast30RowsChanged);
        // The first pass already writes an empty job list and an absent summary over the same
        // initial state, so both passes must notify.
        for (int i = 0; i < 2; ++i) {
            model.setTopJobs({});
            model.setServicesSummary(std::nullopt);
            model.setEarningsLast30Rows({DailyEarning{u"2026-04-10"_s, 1}});
        }
        QCOMPARE(jobs.size(), 2);
        QCOMPARE(services.size(), 2);
        QCOMPARE(rows.size(), 2);

        // The same summary twice: each value notifies once at most.
        EarningsSummary summary;
        summary.todayUSD = 2;
        summary.todayActiveMinutes = 30;
        summary.recentHourlyUSD = 0.7;
        summary.recentCompletedShards = 3;
        summary.monthToDateUSD = 10;
        model.applySummary(summary);
        // Spying starts after the first call, so only signals from the repeated summary can fail
        // the test.
        const auto spies = spyOnEveryProperty(model);
        model.applySummary(summary);
        for (const auto& [name, spy] : spies)
            QVERIFY2(spy->isEmpty(), qPrintable(name));
    }

    void resetEqualsNewModel()
    {
        EarningsModel model;
        fill(model);
        model.reset();
        const EarningsModel fresh;
        const QMetaObject* mo = model.metaObject();
        // Walking the meta-object brings a newly added property into the check without a change
        // here, provided that fill sets it.
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            const char* name = mo->property(i).name();
            QVERIFY2(model.property(name) == fresh.property(name), name);
        }
        // Reset restores 24 zeros, not an empty list.
        QCOMPARE(model.earningsHourly(), QList<double>(24, 0.0));
        QVERIFY(!model.property("todayEarnings").isValid());
        QVERIFY(!model.property("servicesSummary").isValid());
    }

    void recordsReachQmlAsWireObjects()
    {
        EarningsModel model;
        fill(model);
        const QVariantList jobs = model.property("topJobs").toList();
        QCOMPARE(jobs.size(), 1);
        // The job's id is exposed under both "job_id" and "id", and the two must agree.
        QCOMPARE(jobs[0].toMap().value(u"job_id"_s).toString(), u"job-1"_s);
        QCOMPARE(jobs[0].toMap().value(u"id"_s).toString(), u"job-1"_s);
        const QVariantMap snapshots = model.property("earningsRangeSnapshots").toMap();
        // Snapshots are keyed by the name of the range, and only ranges that were set appear.
        QCOMPARE(snapshots.keys(), QStringList{u"day"_s});
        QCOMPARE(snapshots[u"day"_s].toMap().value(u"daily"_s).value<QList<double>>(), QList<double>{1.5});
        QVERIFY(!snapshots[u"day"_s].toMap().value(u"startDate"_s).isValid());
    }
};

} // namespace

// The class with Q_OBJECT lives in a .cpp file, so its moc output has to be included here, after
// the full class definition it refers to.
MIRVO_TEST_MAIN(EarningsModelTest)
#include "tst_earningsmodel.moc"
