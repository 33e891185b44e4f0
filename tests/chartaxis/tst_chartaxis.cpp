#include "chartaxis/ChartAxis.h"

#include "TestMain.h"

#include <QLocale>
#include <QTimeZone>

#include <thread>

using namespace mirvo;
using namespace mirvo::ChartAxis;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

const QTimeZone berlin("Europe/Berlin");

QDateTime at(int year, int month, int day, int hour = 12, const QTimeZone& zone = berlin)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), zone);
}

// The placed labels as "index=label|…", the indices without a label left out.
QString placed(const QList<std::optional<QString>>& labels)
{
    QStringList parts;
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (labels[i])
            parts.append(QString::number(i) + u'=' + *labels[i]);
    }
    return parts.join(u'|');
}

const QLocale enUS(QLocale::English, QLocale::UnitedStates);
const QLocale deDE(QLocale::German, QLocale::Germany);

class TestChartAxis : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void positionedLabels_data()
    {
        QTest::addColumn<Range>("range");
        QTest::addColumn<int>("samples");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QTimeZone>("zone");
        QTest::addColumn<QString>("expected");
        const QDateTime now = at(2026, 3, 10); // a Tuesday
        const auto row = [&](const char* name, Range range, int samples, const QString& expected) {
            QTest::newRow(name) << range << samples << now << berlin << expected;
        };
        row("hours24, 24", Range::hours24(), 24, u"0=00|6=06|12=12|18=18|23=24"_s);
        row("hours24, 10", Range::hours24(), 10, u"0=00|6=06|7=12|8=18|9=24"_s);
        row("hours24, 3", Range::hours24(), 3, u"0=00|1=12|2=24"_s);
        row("days7, 7", Range::days7(), 7, u"2=Fri|3=Sat|4=Sun|5=Mon|6=Today"_s);
        row("days7, 3", Range::days7(), 3, u"0=Fri|1=Sun|2=Today"_s);
        row("days30, 30", Range::days30(), 30, u"0=Feb 9|8=Feb 17|15=Feb 24|22=Mar 3|29=Today"_s);
        row("days30, 10", Range::days30(), 10, u"0=Feb 24|2=Mar 3|9=Today"_s);
        row("days90, 90", Range::days90(), 90, u"0=Dec|22=Jan|45=Feb|67=Mar|89=Today"_s);
        for (const auto& [name, range, last] : {std::tuple{"hours24", Range::hours24(), u"24"_s},
                                                {"days7", Range::days7(), u"Today"_s},
                                                {"days30", Range::days30(), u"Today"_s},
                                                {"days90", Range::days90(), u"Today"_s},
                                                {"all", Range::all(at(2025, 1, 15)), u"Today"_s}}) {
            QTest::addRow("%s, one sample", name) << range << 1 << now << berlin << (u"0="_s + last);
            QTest::addRow("%s, no samples", name) << range << 0 << now << berlin << QString();
            QTest::addRow("%s, -3 samples", name) << range << -3 << now << berlin << QString();
        }
        // Quarter starts Apr 1, Jul 1, Oct 1 and Jan 1 lie between; T = 419 days.
        row("all, over a year", Range::all(at(2025, 1, 15)), 100,
            u"0=Jan 15, 2025|18=Apr 1, 2025|61=Oct 1, 2025|83=Jan 1, 2026|99=Today"_s);
        row("all, earlier today", Range::all(at(2026, 3, 10, 1)), 5, u"0=Mar 10|4=Today"_s);
        row("all, starting tomorrow", Range::all(at(2026, 3, 11)), 5, u"0=Mar 11|4=Today"_s);
        row("all, unknown start", Range::all(QDateTime()), 5, u"0=Mar 10|4=Today"_s);
        // Apr 1 is 76 days in, Jul 1 167, of T = 207.
        QTest::newRow("all, same year") << Range::all(at(2026, 1, 15)) << 30 << at(2026, 8, 10) << berlin
                                        << u"0=Jan 15|11=Apr 1|23=Jul 1|29=Today"_s;
        // The start's own quarter start is no marker; Jul 1 is 91 days in, Oct 1 183, of T = 216.
        QTest::newRow("all, from a quarter start") << Range::all(at(2025, 4, 1, 8)) << 12 << at(2025, 11, 3) << berlin
                                                   << u"0=Apr 1|5=Jul 1|9=Oct 1|11=Today"_s;
        // Days run in the given zone: 23:30 UTC is already the next morning in Tokyo.
        QTest::newRow("days30, in Tokyo") << Range::days30() << 30
                                          << QDateTime(QDate(2026, 3, 10), QTime(23, 30), QTimeZone::UTC)
                                          << QTimeZone("Asia/Tokyo")
                                          << u"0=Feb 10|8=Feb 18|15=Feb 25|22=Mar 4|29=Today"_s;
    }
    void positionedLabels()
    {
        QFETCH(Range, range);
        QFETCH(int, samples);
        QFETCH(QDateTime, now);
        QFETCH(QTimeZone, zone);
        QFETCH(QString, expected);
        const auto result = ChartAxis::positionedLabels(range, samples, now, enUS, zone);
        QCOMPARE(result.size(), std::max(samples, 0));
        QCOMPARE(placed(result), expected);
    }

    void labelsFollowTheLocale_data()
    {
        QTest::addColumn<Range>("range");
        QTest::addColumn<QStringList>("english");
        QTest::addColumn<QStringList>("german");
        QTest::newRow("hours24") << Range::hours24() << QStringList{u"00"_s, u"06"_s, u"12"_s, u"18"_s, u"24"_s}
                                 << QStringList{u"00"_s, u"06"_s, u"12"_s, u"18"_s, u"24"_s};
        QTest::newRow("days7") << Range::days7() << QStringList{u"Fri"_s, u"Sat"_s, u"Sun"_s, u"Mon"_s, u"Today"_s}
                               << QStringList{u"Fr"_s, u"Sa"_s, u"So"_s, u"Mo"_s, u"Today"_s};
        QTest::newRow("days30") << Range::days30()
                                << QStringList{u"Feb 9"_s, u"Feb 17"_s, u"Feb 24"_s, u"Mar 3"_s, u"Today"_s}
                                << QStringList{u"9. Feb."_s, u"17. Feb."_s, u"24. Feb."_s, u"3. März"_s, u"Today"_s};
        QTest::newRow("days90") << Range::days90() << QStringList{u"Dec"_s, u"Jan"_s, u"Feb"_s, u"Mar"_s, u"Today"_s}
                                << QStringList{u"Dez"_s, u"Jan"_s, u"Feb"_s, u"Mär"_s, u"Today"_s};
        QTest::newRow("all") << Range::all(at(2025, 1, 15))
                             << QStringList{u"Jan 15, 2025"_s, u"Apr 1, 2025"_s, u"Oct 1, 2025"_s, u"Jan 1, 2026"_s,
                                            u"Today"_s}
                             << QStringList{u"15. Jan. 2025"_s, u"1. Apr. 2025"_s, u"1. Okt. 2025"_s,
                                            u"1. Jan. 2026"_s, u"Today"_s};
    }
    void labelsFollowTheLocale()
    {
        QFETCH(Range, range);
        QFETCH(QStringList, english);
        QFETCH(QStringList, german);
        QCOMPARE(labels(range, at(2026, 3, 10), enUS, berlin), english);
        QCOMPARE(labels(range, at(2026, 3, 10), deDE, berlin), german);
    }

    void normalizedPositions_data()
    {
        QTest::addColumn<QList<int>>("raw");
        QTest::addColumn<int>("samples");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("pushed apart") << QList<int>{5, 3, 3, 50} << 4 << QList<int>{0, 1, 2, 3};
        QTest::newRow("negative and beyond") << QList<int>{-3, 2, 2, 2, 40} << 6 << QList<int>{0, 2, 3, 4, 5};
        QTest::newRow("scaled into fewer") << QList<int>{0, 6, 12, 18, 23} << 3 << QList<int>{0, 1, 1, 2, 2};
        QTest::newRow("no spread") << QList<int>{4, 4, 4} << 2 << QList<int>{0, 0, 0};
        QTest::newRow("one sample") << QList<int>{0, 6, 12} << 1 << QList<int>{0, 0, 0};
        QTest::newRow("none") << QList<int>{} << 0 << QList<int>{};
    }
    void normalizedPositions()
    {
        QFETCH(QList<int>, raw);
        QFETCH(int, samples);
        QFETCH(QList<int>, expected);
        QCOMPARE(detail::normalizedPositions(raw, samples), expected);
    }

    void quarterStartsAndMarkers()
    {
        // Starts on the first or the last day are never kept.
        QCOMPARE(detail::quarterStartsBetween(at(2025, 4, 1, 0), at(2026, 1, 1, 0), berlin),
                 (QList<QDateTime>{at(2025, 7, 1, 0), at(2025, 10, 1, 0)}));
        QCOMPARE(detail::quarterStartsBetween(at(2026, 3, 1, 0), at(2025, 1, 1, 0), berlin), QList<QDateTime>());

        const QList<QDateTime> four{at(2025, 4, 1), at(2025, 7, 1), at(2025, 10, 1), at(2026, 1, 1)};
        QCOMPARE(detail::selectIntermediateMarkers(four), (QList<QDateTime>{four[0], four[2], four[3]}));
        QCOMPARE(detail::selectIntermediateMarkers(four.first(3)), four.first(3));
        const QList<QDateTime> five = four + QList<QDateTime>{at(2026, 4, 1)};
        QCOMPARE(detail::selectIntermediateMarkers(five), (QList<QDateTime>{five[0], five[2], five[4]}));

        // Calendar days, whatever the clock change in between.
        QCOMPARE(detail::daysBetween(at(2026, 3, 28, 23), at(2026, 3, 30, 0), berlin), 2);
        QCOMPARE(detail::daysBetween(at(2026, 3, 30), at(2026, 3, 28), berlin), -2);
    }

    void rangeEquality()
    {
        QCOMPARE(Range::days7(), Range::days7());
        QVERIFY(!(Range::days7() == Range::days30()));
        QCOMPARE(Range::all(at(2025, 1, 15)), Range::all(at(2025, 1, 15)));
        QVERIFY(!(Range::all(at(2025, 1, 15)) == Range::all(at(2025, 1, 16))));
    }

    // Every thread gets what one thread alone gets.
    void concurrentCalls()
    {
        const QList<Range> ranges{Range::hours24(), Range::days7(), Range::days30(), Range::days90(),
                                  Range::all(at(2024, 5, 2))};
        const QDateTime now = at(2026, 3, 10);
        QList<QList<std::optional<QString>>> expected;
        for (const Range& range : ranges)
            expected.append(ChartAxis::positionedLabels(range, 30, now, deDE, berlin));

        std::atomic<int> mismatches = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                const QLocale locale = t % 2 ? deDE : enUS;
                for (int round = 0; round < 40; ++round) {
                    for (qsizetype i = 0; i < ranges.size(); ++i) {
                        const auto got = ChartAxis::positionedLabels(ranges[i], 30, now, locale, berlin);
                        if (locale == deDE && got != expected[i])
                            ++mismatches;
                    }
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(mismatches.load(), 0);
    }
};

} // namespace

MIRVO_TEST_MAIN(TestChartAxis)
#include "tst_chartaxis.moc"
