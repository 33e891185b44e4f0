// The live job feed: rows from job records, the demo generator and its seeded SplitMix64, and the
// ticker on a manual clock.

#include "ManualClock.h"
#include "TestMain.h"
#include "account/EarningsTypes.h"
#include "ui/dashboard/JobFeed.h"
#include "ui/dashboard/JobFeedTicker.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

using namespace mirvo;
using namespace mirvo::dashboard;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using OptText = std::optional<QString>;

// Fixed instant in UTC, so labels don't depend on when the tests run. It serves both as the time a
// row falls back to and as the reference day for labels.
const QDateTime feedNow(QDate(2025, 1, 2), QTime(10, 0, 0), QTimeZone::UTC);

// Sets only the id and the amount. Type, model and completion time stay unset, so a test that
// needs one sets it and the others exercise the fallbacks.
account::JobRecord record(QString id)
{
    account::JobRecord r;
    r.jobId = std::move(id);
    r.amountUSD = 0.0012;
    return r;
}

class JobFeedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. The expected labels hold AM/PM and English month names, which a
    // machine's own locale could change.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void jobIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("shown");
        // The "job_" goes and the last eight of the remaining characters stay: 1a2b3c4d5e6f gives
        // 3c4d5e6f.
        QTest::newRow("long") << u"job_1a2b3c4d5e6f"_s << u"j_3c4d5e6f"_s;
        // An id already starting with "j_" doesn't get the prefix twice, and one shorter than
        // eight characters isn't padded.
        QTest::newRow("short") << u"j_42"_s << u"j_42"_s;
        // With nothing left after "job_", eight zeros stand in, so the row never shows a bare
        // "j_".
        QTest::newRow("nothing left") << u"job_"_s << u"j_00000000"_s;
        // "job_" is taken out wherever it stands, not just at the start: abc and de close up to
        // abcde.
        QTest::newRow("inside") << u"abcjob_de"_s << u"j_abcde"_s;
    }
    void jobIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, shown);
        QCOMPARE(jobFeedRow(record(id), feedNow).jobId, shown);
    }

    void typesAndModels_data()
    {
        // Optional columns keep an absent field apart from a blank one; both must reach the same
        // fallback.
        QTest::addColumn<OptText>("type");
        QTest::addColumn<OptText>("name");
        QTest::addColumn<OptText>("identifier");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("shownType");
        QTest::addColumn<QString>("shownModel");
        // The type is trimmed and its underscore becomes a space. The model loses the owner before
        // the slash and the "whisper-" prefix, and "-turbo" is set off by a space.
        QTest::newRow("blanks around") << OptText(u"  image_gen "_s) << OptText(u"openai/whisper-large-v3-turbo"_s)
                                       << OptText() << 10.0 << u"image gen"_s << u"large-v3 turbo"_s;
        // The type is lower-cased, and two underscores in a row give one space, not two.
        QTest::newRow("runs of underscores") << OptText(u"AUDIO__Transcription"_s)
                                             << OptText(u"nvidia/parakeet-tdt-0.6b-v2"_s) << OptText() << 10.0
                                             << u"audio transcription"_s << u"Parakeet 0.6b v2"_s;
        // A type of blanks counts as absent and falls back to transcription. In the name the
        // underscores become hyphens; the prefix is dropped whatever its case, while the rest
        // keeps its capitals.
        QTest::newRow("blank type, underscores in the name") << OptText(u"   "_s) << OptText(u"Whisper_Large_V3"_s)
                                                             << OptText() << 10.0 << u"transcription"_s
                                                             << u"Large-V3"_s;
        // Nothing follows the slash, so cutting at it would leave an empty model; the name is
        // shown whole instead.
        QTest::newRow("a lone slash") << OptText() << OptText(u"/"_s) << OptText() << 10.0 << u"transcription"_s
                                      << u"/"_s;
        // A blank name gives way to the identifier, which goes through the same shortening.
        QTest::newRow("the identifier next") << OptText() << OptText(u" "_s) << OptText(u"whisper_base"_s) << 10.0
                                             << u"transcription"_s << u"base"_s;
        // With neither name nor identifier, the duration picks the model. The limit is strict:
        // 1800.5 s gives large-v3, while exactly 1800 s in the next row still gives the turbo.
        QTest::newRow("long job") << OptText() << OptText() << OptText() << 1800.5 << u"transcription"_s
                                  << u"large-v3"_s;
        QTest::newRow("half an hour") << OptText() << OptText() << OptText() << 1800.0 << u"transcription"_s
                                      << u"large-v3 turbo"_s;
    }
    void typesAndModels()
    {
        QFETCH(OptText, type);
        QFETCH(OptText, name);
        QFETCH(OptText, identifier);
        QFETCH(double, duration);
        account::JobRecord r = record(u"job_1"_s);
        r.jobType = type;
        r.modelName = name;
        r.modelIdentifier = identifier;
        r.durationSeconds = duration;
        const JobFeedRow row = jobFeedRow(r, feedNow);
        // QTEST reads the expected value from the named column itself, which is why shownType and
        // shownModel aren't fetched above.
        QTEST(row.type, "shownType");
        QTEST(row.model, "shownModel");
    }

    void durations_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("shown");
        // Seconds are rounded before the unit is chosen: 59.4 becomes 59 and stays in seconds,
        // 59.5 becomes 60 and turns into 1m.
        QTest::newRow("59.4") << 59.4 << u"59s"_s;
        QTest::newRow("59.5") << 59.5 << u"1m"_s;
        // Minutes are cut, not rounded: 3599 s is 59 full minutes and 59 s, and must not read as
        // 60m.
        QTest::newRow("3599") << 3599.0 << u"59m"_s;
        QTest::newRow("3600") << 3600.0 << u"1h 0m"_s;
        // 3725 s is one hour and 125 s, so two full minutes; the last 5 s are dropped.
        QTest::newRow("3725") << 3725.0 << u"1h 2m"_s;
        // A negative duration is held at zero rather than shown with a sign.
        QTest::newRow("negative") << -3.0 << u"0s"_s;
        // NaN, infinity and values past the 64-bit range have no defined conversion to an integer,
        // so they must be caught first and shown as a dash.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << u"—"_s;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << u"—"_s;
        QTest::newRow("beyond 64 bits") << 1e300 << u"—"_s;
    }
    void durations()
    {
        QFETCH(double, seconds);
        QTEST(EarningsJobDisplay::tickerDetail(seconds), "shown");
    }

    void statesAndTimes()
    {
        account::JobRecord r = record(u"job_1"_s);
        // The status is matched without regard to case but isn't trimmed: the leading blank
        // further down makes the row a finished one, whose chip shows the amount.
        r.status = u"RUNNING"_s;
        QVERIFY(jobFeedRow(r, feedNow).running);
        r.status = u" running"_s;
        const JobFeedRow done = jobFeedRow(r, feedNow);
        QVERIFY(!done.running);
        QCOMPARE(done.chipText(), u"+ $0.0012"_s);

        // The form without a reference gives the time alone. It serves below as the label expected
        // whenever a completion time can't be used.
        const QString atNow = jobFeedTimeLabel(feedNow);
        QVERIFY(atNow.contains(u':'));
        QVERIFY(!atNow.contains(u"UTC"_s));
        r.completedAt = u"2025-01-02T03:04:05Z"_s;
        // The expected label comes from the same function, not a literal, so the check holds in
        // whichever time zone the machine is set to.
        QCOMPARE(jobFeedRow(r, feedNow).timeLabel,
                 jobFeedTimeLabel(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), QTimeZone::UTC), feedNow));
        // Fractional seconds read too; a time without its zone does not.
        r.completedAt = u"2025-01-02T03:04:05.120Z"_s;
        QCOMPARE(jobFeedRow(r, feedNow).timeLabel,
                 jobFeedTimeLabel(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), QTimeZone::UTC), feedNow));
        r.completedAt = u"2025-01-02T03:04:05"_s;
        QCOMPARE(jobFeedRow(r, feedNow).timeLabel, atNow);
        // A record with no completion time at all falls back to now, like the one without a zone.
        QCOMPARE(jobFeedRow(record(u"j"_s), feedNow).timeLabel, atNow);
    }

    // A job from another day than now carries its day, so it never reads as later than the newest row.
    void timeLabelsCarryOtherDays_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("shown");
        // Times built without a zone are local, so the day comparison runs on the local calendar.
        // The "now" column is added last, hence its place at the end of each row.
        const QDateTime now(QDate(2026, 4, 20), QTime(15, 24, 0));
        QTest::addColumn<QDateTime>("now");
        QTest::newRow("today") << QDateTime(QDate(2026, 4, 20), QTime(9, 5, 7)) << u"9:05:07\u202FAM"_s << now;
        // Only the date counts: a time later than now on the same day still shows no day.
        QTest::newRow("today, later than now") << QDateTime(QDate(2026, 4, 20), QTime(18, 17, 0))
                                                << u"6:17:00\u202FPM"_s << now;
        QTest::newRow("yesterday, later hour") << QDateTime(QDate(2026, 4, 19), QTime(18, 17, 0))
                                                << u"Apr 19 6:17:00\u202FPM"_s << now;
        // Month and day match but the year doesn't, so the day is shown; comparing only month and
        // day would miss this.
        QTest::newRow("last year, same day") << QDateTime(QDate(2025, 4, 20), QTime(10, 0, 0))
                                              << u"Apr 20 10:00:00\u202FAM"_s << now;
        QTest::newRow("tomorrow") << QDateTime(QDate(2026, 4, 21), QTime(0, 0, 1)) << u"Apr 21 12:00:01\u202FAM"_s
                                  << now;
        // An invalid reference leaves no day to compare with, so the label is the time alone.
        QTest::newRow("no reference") << QDateTime(QDate(2026, 4, 19), QTime(18, 17, 0)) << u"6:17:00\u202FPM"_s
                                      << QDateTime();
    }
    void timeLabelsCarryOtherDays()
    {
        QFETCH(QDateTime, at);
        QFETCH(QDateTime, now);
        QFETCH(QString, shown);
        // Written in the locale's own spacing, whichever space it puts before AM/PM.
        const QString label = jobFeedTimeLabel(at, now);
        // Both sides turn U+202F into a plain space, so the comparison passes with either kind.
        QCOMPARE(QString(label).replace(QChar(0x202F), u' '), QString(shown).replace(QChar(0x202F), u' '));

        // A record takes the same rule against the feed's now.
        account::JobRecord r = record(u"job_day"_s);
        // The local time is converted to UTC so that its ISO text ends in Z; without a zone the
        // record's time would be ignored and the row labelled with now.
        r.completedAt = at.toUTC().toString(Qt::ISODate);
        if (now.isValid())
            QCOMPARE(jobFeedRow(r, now).timeLabel, label);
    }

    void splitMix64()
    {
        // The published first output for seed 0.
        QCOMPARE(SplitMix64(0).next(), 0xE220A8397B1DCDAFULL);
        // Two separate generators with one seed must stay in step, which shows that the sequence
        // depends on the seed and not on state shared between them.
        SplitMix64 a(jobFeedSeed), b(jobFeedSeed);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(a.next(), b.next());
    }

    void seededRowsRepeat()
    {
        // Each side has its own generator, so the interleaved calls in the loop don't take draws
        // from each other.
        SplitMix64 first(jobFeedSeed), second(jobFeedSeed);
        RandomDraws a(first), b(second);
        for (int k = 0; k < jobFeedRowLimit; ++k) {
            const JobFeedRow x = makeDemoJobRow(feedNow, a);
            // The second feed stands a minute earlier: the time must not influence what is drawn.
            // The time labels differ for that reason and aren't compared.
            const JobFeedRow y = makeDemoJobRow(feedNow.addSecs(-60), b);
            QCOMPARE(x.jobId, y.jobId);
            QCOMPARE(x.type, y.type);
            QCOMPARE(x.model, y.model);
            QCOMPARE(x.detail, y.detail);
            QCOMPARE(x.running, y.running);
            QCOMPARE(x.amountUSD, y.amountUSD);
            // The row id is not part of the seeded content: it stays unique even when everything
            // drawn is equal, so rows can be told apart by it.
            QVERIFY(x.id != y.id);
        }
    }

    // Many rows from the system's generator keep to the table's ranges, and about one in five runs.
    void generatedRowsKeepToTheirRanges()
    {
        static const QRegularExpression jobId(u"^j_[0-9a-f]{8}$"_s);
        static const QRegularExpression detail(u"^(\\d+)(m audio| img| tok| docs)$"_s);
        RandomDraws draws = RandomDraws::system();
        int running = 0;
        // One in five of 4000 is 800, with a standard deviation of √(4000 × 0.2 × 0.8) ≈ 25.3.
        // Five of them are about 126, so the bounds 670 and 930 lie just outside and a chance
        // failure is very rare.
        const int rows = 4000;
        for (int i = 0; i < rows; ++i) {
            const JobFeedRow row = makeDemoJobRow(feedNow, draws);
            QVERIFY2(jobId.match(row.jobId).hasMatch(), qPrintable(row.jobId));
            const auto m = detail.match(row.detail);
            QVERIFY2(m.hasMatch(), qPrintable(row.detail));
            // The captured count is checked against the range of the row's model. The last branch
            // also requires bge-m3, so a model outside these five fails.
            const int n = m.captured(1).toInt();
            if (row.model == u"whisper-large-v3"_s)
                QVERIFY(n >= 2 && n <= 58);
            else if (row.model == u"sdxl-turbo"_s)
                QVERIFY(n >= 1 && n <= 8);
            else if (row.model == u"flux-schnell"_s)
                QVERIFY(n >= 1 && n <= 4);
            else if (row.model == u"llama-3.1-8b"_s)
                QVERIFY(n >= 128 && n <= 4096);
            else
                QVERIFY(row.model == u"bge-m3"_s && n >= 16 && n <= 512);
            if (row.running)
                ++running;
            else
                QVERIFY(row.amountUSD >= 0.0008 && row.amountUSD <= 0.0015);
        }
        // Five standard deviations either side of 800.
        QVERIFY2(running > 670 && running < 930, qPrintable(QString::number(running)));
    }

    void uniformDrawsHaveNoModuloBias()
    {
        // A source whose first outputs fall in the biased tail must be drawn again.
        QList<quint64> outputs{0, 1, 7};
        // The lambda takes from the list by reference, so the list must outlive the draws. It
        // holds just the three outputs the two calls need; one more draw would find it empty.
        RandomDraws draws([&outputs] { return outputs.takeFirst(); });
        // For a bound of 3, outputs below 2^64 mod 3 = 1 are rejected: 0 goes, 1 gives 1 % 3.
        QCOMPARE(draws.below(3), 1ULL);
        // The remaining output is 7, which is accepted, and 7 % 3 = 1.
        QCOMPARE(draws.below(3), 1ULL);
    }

    void tickerWhenNotAnimating()
    {
        test::ManualClock clock;
        QList<account::JobRecord> records;
        for (int i = 0; i < 10; ++i)
            records.append(record(u"job_%1"_s.arg(i)));
        // The ticker asks for its inputs through this callback; the last field turns animation
        // off.
        JobFeedTicker ticker(clock, [&] { return JobFeedTicker::Inputs{records, feedNow, false}; });
        ticker.appear();
        QCOMPARE(ticker.rows().size(), 6);
        QCOMPARE(ticker.rows().first().jobId, u"j_0"_s);
        // Ten records are cut to the first six, in the order given: j_0 to j_5.
        QCOMPARE(ticker.rows().last().jobId, u"j_5"_s);
        QVERIFY(!ticker.isTicking());
        clock.advance(std::chrono::seconds(10));
        QCOMPARE(ticker.rows().size(), 6);

        records.clear();
        JobFeedTicker empty(clock, [&] { return JobFeedTicker::Inputs{records, feedNow, false}; });
        empty.appear();
        // Without animation an empty list stays empty; no demo rows fill the gap.
        QVERIFY(empty.rows().isEmpty());
    }

    void tickerWhenAnimating()
    {
        // The clock runs an hour ahead of the inputs' now, so the labels reveal which of the two
        // stamped a row: the first six use the inputs' now, later ones the clock.
        test::ManualClock clock(feedNow.addSecs(3600));
        const QList<account::JobRecord> records{record(u"job_seed"_s)};
        JobFeedTicker ticker(clock, [&] { return JobFeedTicker::Inputs{records, feedNow, true}; });
        ticker.appear();
        QCOMPARE(ticker.rows().size(), 6);
        // Stamped now, now − 4 s, … now − 20 s; the records are never shown.
        for (int k = 0; k < 6; ++k) {
            QCOMPARE(ticker.rows()[k].timeLabel, jobFeedTimeLabel(feedNow.addSecs(-4 * k)));
            QVERIFY(ticker.rows()[k].jobId != u"j_seed"_s);
        }
        // A new row goes in at the front and the last drops off, so the row at index 4 must be at
        // index 5 after one tick.
        const QString oldestButOne = ticker.rows()[4].jobId;
        QVERIFY(ticker.isTicking());
        // A second appearance keeps the one timer.
        ticker.appear();
        // Each running timer waits in one sleep on the clock, so a second sleep here would mean
        // rows arriving twice as fast.
        QCOMPARE(clock.pendingSleeps(), 1);

        // One millisecond short of the 2600 ms interval nothing may change; the next millisecond
        // completes it.
        clock.advance(std::chrono::milliseconds(2599));
        QCoreApplication::processEvents();
        QCOMPARE(ticker.rows()[0].timeLabel, jobFeedTimeLabel(feedNow));
        clock.advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(ticker.rows()[0].timeLabel, jobFeedTimeLabel(clock.now()));
        QCOMPARE(ticker.rows().size(), 6);
        QCOMPARE(ticker.rows()[5].jobId, oldestButOne);
        // After the tick the timer goes to sleep again, once; the wait allows the event loop to
        // get there.
        QTRY_COMPARE(clock.pendingSleeps(), 1);

        ticker.disappear();
        QVERIFY(!ticker.isTicking());
        // The id is compared rather than the label, since it differs for each row and so would
        // betray any new one.
        const auto shown = ticker.rows()[0].id;
        // Thirty seconds would cover eleven intervals if the timer were still running.
        clock.advance(std::chrono::seconds(30));
        QCoreApplication::processEvents();
        QCOMPARE(ticker.rows()[0].id, shown);
        // The stopped timer's sleep must also leave the clock, which may take a turn of the event
        // loop.
        QTRY_COMPARE(clock.pendingSleeps(), 0);
    }
};

} // namespace

MIRVO_TEST_MAIN(JobFeedTest)
#include "tst_jobfeed.moc"
