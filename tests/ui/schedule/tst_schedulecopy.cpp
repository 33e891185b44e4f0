// The schedule texts: resume sentences across locales, zones and a daylight-saving day; the low-hours
// warning at its boundary; hour labels in 12- and 24-hour locales; day names.

#include "TestMain.h"
#include "domain/ScheduleGrid.h"
#include "ui/dashboard/SchedulePageCopy.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

using namespace mirvo;
using namespace Qt::StringLiterals;
using mirvo::dashboard::SchedulePageCopy;

namespace MIRVO_TEST_UNIT {

// Allows the first cells of the week in day-then-hour order, starting from an empty grid. With 100
// hours that is Monday to Thursday in full and Friday 00 to 03. The count has to stay within 0 to
// 168, because 169 would ask for day 7.
ScheduleGrid gridWithHours(int hours)
{
    ScheduleGrid grid = WeeklySchedule::clear();
    // The running hour splits into day and hour: i = 99 is day 4, hour 3, the last cell set for a
    // count of 100.
    for (int i = 0; i < hours; ++i)
        grid.setAllowed(true, i / 24, i % 24);
    return grid;
}

// Reads date and time as wall-clock time in the given zone, so the same arguments in London and
// New York are different instants.
QDateTime at(const QTimeZone& zone, QDate date, QTime time)
{
    return QDateTime(date, time, zone);
}

class ScheduleCopyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The zone column is the zone the sentence is read in, and the zone inside now only fixes the
    // instant. Most rows use the same zone for both; the last one separates them.
    void resumeDescription_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<qint64>("resumeAfterSeconds");
        QTest::addColumn<QString>("expected");

        const QTimeZone ny("America/New_York");
        const QTimeZone london("Europe/London");
        const QTimeZone berlin("Europe/Berlin");
        const QDate day(2026, 6, 10);
        // The hour is in the narrow no-break space ICU puts before the day period.
        QTest::newRow("en_US today") << u"en_US"_s << QByteArray("America/New_York") << at(ny, day, QTime(14, 0))
                                     << qint64(3600) << u"Resumes today at 3:00\u202fPM"_s;
        // 14:00 plus ten hours is exactly midnight, which belongs to the day it begins, hence
        // tomorrow and not the end of today.
        QTest::newRow("en_US tomorrow midnight")
            << u"en_US"_s << QByteArray("America/New_York") << at(ny, day, QTime(14, 0)) << qint64(10 * 3600)
            << u"Resumes tomorrow at 12:00\u202fAM"_s;
        // Past tomorrow the sentence names the date instead of a relative day. No clock change
        // falls between 2 and 5 January, so the hour stays 9:30.
        QTest::newRow("en_US three days on") << u"en_US"_s << QByteArray("America/New_York")
                                             << at(ny, QDate(2026, 1, 2), QTime(9, 30)) << qint64(3 * 86400)
                                             << u"Resumes Jan 5 at 9:30\u202fAM"_s;
        // A resume time already behind now: 1:00 less two hours is 23:00 on 9 June. An earlier day
        // takes the date form as well.
        QTest::newRow("en_US earlier day") << u"en_US"_s << QByteArray("America/New_York") << at(ny, day, QTime(1, 0))
                                           << qint64(-2 * 3600) << u"Resumes Jun 9 at 11:00\u202fPM"_s;
        QTest::newRow("en_GB today") << u"en_GB"_s << QByteArray("Europe/London") << at(london, day, QTime(14, 0))
                                     << qint64(3600) << u"Resumes today at 15:00"_s;
        // One minute is enough for tomorrow, since the calendar date decides and not the time
        // elapsed.
        QTest::newRow("en_GB tomorrow") << u"en_GB"_s << QByteArray("Europe/London") << at(london, day, QTime(23, 59))
                                        << qint64(60) << u"Resumes tomorrow at 00:00"_s;
        // 29 March 2026 has 23 hours in Berlin, 25 October 25: days are the calendar's, not 24-hour steps.
        QTest::newRow("de_DE short day, one day on")
            << u"de_DE"_s << QByteArray("Europe/Berlin") << at(berlin, QDate(2026, 3, 29), QTime(0, 30))
            << qint64(23 * 3600) << u"Resumes tomorrow at 00:30"_s;
        // Berlin skips from 02:00 to 03:00 on this day, so 24 elapsed hours from 00:30 end at
        // 01:30 on the 30th, an hour later on the clock.
        QTest::newRow("de_DE short day, 24 hours on")
            << u"de_DE"_s << QByteArray("Europe/Berlin") << at(berlin, QDate(2026, 3, 29), QTime(0, 30))
            << qint64(24 * 3600) << u"Resumes tomorrow at 01:30"_s;
        // The first 23 hours reach 00:30 on the 30th and 24 more reach 00:30 on the 31st. That is
        // two calendar days in under 48 hours, so the date is shown.
        QTest::newRow("de_DE short day, 47 hours on")
            << u"de_DE"_s << QByteArray("Europe/Berlin") << at(berlin, QDate(2026, 3, 29), QTime(0, 30))
            << qint64(47 * 3600) << u"Resumes Mar 31 at 00:30"_s;
        // The repeated hour makes the day 25 hours long: 24 h 15 min after 00:30 the clock shows
        // 23:45 of the same date.
        QTest::newRow("de_DE long day, 24 h 15 min on")
            << u"de_DE"_s << QByteArray("Europe/Berlin") << at(berlin, QDate(2026, 10, 25), QTime(0, 30))
            << qint64(24 * 3600 + 15 * 60) << u"Resumes today at 23:45"_s;
        // The same instant, read in another zone, is on another day.
        QTest::newRow("zone decides the day") << u"en_GB"_s << QByteArray("Asia/Tokyo")
                                              << at(london, day, QTime(12, 0)) << qint64(4 * 3600)
                                              << u"Resumes tomorrow at 00:00"_s;
    }
    void resumeDescription()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(qint64, resumeAfterSeconds);
        QFETCH(QString, expected);
        // addSecs adds elapsed seconds and not clock time, which is what lets the Berlin rows
        // cross a clock change.
        QCOMPARE(SchedulePageCopy::timedPauseResumeDescription(now.addSecs(resumeAfterSeconds), now, QTimeZone(zone),
                                                               locale),
                 expected);
    }

    // The warning starts below 100 hours: 100 has none and 99 does. A row without a warning
    // expects an empty string.
    void lowHoursWarning_data()
    {
        QTest::addColumn<int>("hours");
        QTest::addColumn<QString>("expected");
        QTest::newRow("168") << 168 << QString();
        QTest::newRow("128") << 128 << QString();
        QTest::newRow("100") << 100 << QString();
        QTest::newRow("99") << 99 << u"Only 99 hours are allowed. That may noticeably reduce earnings."_s;
        QTest::newRow("1") << 1 << u"Only 1 hours are allowed. That may noticeably reduce earnings."_s;
        // Zero hours has a sentence of its own and not the counted one with a 0 in it.
        QTest::newRow("0") << 0 << u"No hours are allowed, so Mirvo cannot earn until you add time."_s;
    }
    void lowHoursWarning()
    {
        QFETCH(int, hours);
        QFETCH(QString, expected);
        const ScheduleGrid grid = gridWithHours(hours);
        // Checks the helper's grid first, so that a wrong warning can't come from a wrong number
        // of hours.
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(grid), hours);
        QCOMPARE(SchedulePageCopy::lowAllowedHoursWarning(grid).value_or(QString()), expected);
    }

    // The two labels part at hour 24. The full label reads it as the midnight that ends the day,
    // while the axis holds it to the last column, 23.
    void hourLabels_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("axis");
        for (const QString& locale : {u"en_GB"_s, u"de_DE"_s}) {
            // addRow takes a printf-style format, so the locale has to be passed as a char
            // pointer. Its name in the row tag keeps the two passes of the loop apart.
            const QByteArray l = locale.toUtf8();
            QTest::addRow("%s 0", l.constData()) << locale << 0 << u"00:00"_s << u"00"_s;
            QTest::addRow("%s 9", l.constData()) << locale << 9 << u"09:00"_s << u"09"_s;
            QTest::addRow("%s 23", l.constData()) << locale << 23 << u"23:00"_s << u"23"_s;
            QTest::addRow("%s 24", l.constData()) << locale << 24 << u"00:00"_s << u"23"_s;
            QTest::addRow("%s -3", l.constData()) << locale << -3 << u"00:00"_s << u"00"_s;
            // Only 24 wraps to midnight in the full label; 30 is held to 23, as -3 is held to 0.
            QTest::addRow("%s 30", l.constData()) << locale << 30 << u"23:00"_s << u"23"_s;
        }
        QTest::newRow("en_US 0") << u"en_US"_s << 0 << u"12 AM"_s << u"12a"_s;
        QTest::newRow("en_US 6") << u"en_US"_s << 6 << u"6 AM"_s << u"6a"_s;
        QTest::newRow("en_US 11") << u"en_US"_s << 11 << u"11 AM"_s << u"11a"_s;
        QTest::newRow("en_US 12") << u"en_US"_s << 12 << u"12 PM"_s << u"12p"_s;
        QTest::newRow("en_US 13") << u"en_US"_s << 13 << u"1 PM"_s << u"1p"_s;
        // The same split on a 12-hour clock: midnight for the full label, the 23:00 column for the
        // axis.
        QTest::newRow("en_US 24") << u"en_US"_s << 24 << u"12 AM"_s << u"11p"_s;
        // The desktop's clock over the locale's.
        QTest::newRow("en_US, desktop 24 h") << SchedulePageCopy::withHourCycle(u"en_US"_s, true) << 13 << u"13:00"_s
                                              << u"13"_s;
        QTest::newRow("de_DE, desktop 12 h") << SchedulePageCopy::withHourCycle(u"de_DE"_s, false) << 0 << u"12 AM"_s
                                              << u"12a"_s;
        // The locale already asks for a 24-hour clock in its own keyword, and the desktop's choice
        // has to replace that: 18 becomes 6 PM.
        QTest::newRow("en_GB@hours=h23, desktop 12 h")
            << SchedulePageCopy::withHourCycle(u"en_GB@hours=h23"_s, false) << 18 << u"6 PM"_s << u"6p"_s;
        // Without a desktop setting the locale keeps its own clock, here 24 hours.
        QTest::newRow("de_DE, nothing published") << SchedulePageCopy::withHourCycle(u"de_DE"_s, std::nullopt) << 9
                                                  << u"09:00"_s << u"09"_s;
    }
    void hourLabels()
    {
        QFETCH(QString, locale);
        QFETCH(int, hour);
        QFETCH(QString, label);
        QFETCH(QString, axis);
        QCOMPARE(SchedulePageCopy::scheduleHourLabel(hour, locale), label);
        QCOMPARE(SchedulePageCopy::scheduleAxisHourLabel(hour, locale), axis);
    }

    void clockFormatAndPatterns()
    {
        QVERIFY(!SchedulePageCopy::uses24HourTime(u"en_US"_s));
        QVERIFY(SchedulePageCopy::uses24HourTime(u"en_GB"_s));
        QVERIFY(SchedulePageCopy::uses24HourTime(u"de_DE"_s));
        QCOMPARE(SchedulePageCopy::bestPattern(u"jmm"_s, u"en_GB"_s), u"HH:mm"_s);
        // Looks for the day-period letter alone, so the spacing in the pattern is not pinned down.
        QVERIFY(SchedulePageCopy::bestPattern(u"jmm"_s, u"en_US"_s).contains(u'a'));
        QCOMPARE(SchedulePageCopy::heatmapAccessibilityValue(u"en_US"_s),
                 u"168 cells, Monday through Sunday, 12 AM through 11 PM. Quiet means Mirvo never runs. May run "
                 "means Mirvo can run."_s);
        QVERIFY(SchedulePageCopy::heatmapAccessibilityValue(u"en_GB"_s).contains(u"00:00 through 23:00"_s));
    }

    // Days count from Monday as 0. An index outside 0 to 6 yields a numbered name, one above the
    // index, instead of failing: 7 is Day 8 and -1 is Day 0.
    void dayNames()
    {
        QCOMPARE(SchedulePageCopy::dayName(0), u"Monday"_s);
        QCOMPARE(SchedulePageCopy::dayName(6), u"Sunday"_s);
        QCOMPARE(SchedulePageCopy::dayName(7), u"Day 8"_s);
        QCOMPARE(SchedulePageCopy::dayName(-1), u"Day 0"_s);
    }
};

} // namespace

// The test class carries Q_OBJECT inside a .cpp file, so its moc output has to be included here,
// after the class is defined.
MIRVO_TEST_MAIN(ScheduleCopyTest)
#include "tst_schedulecopy.moc"
