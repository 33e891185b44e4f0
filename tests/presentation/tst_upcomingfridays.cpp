#include "TestMain.h"

#include "presentation/UpcomingFridays.h"

#include <QDateTime>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirvo::presentation;

namespace MIRVO_TEST_UNIT {

class UpcomingFridaysTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A week across the spring change in New York (Sunday 8 March 2026), at times of day that land on
    // another date in UTC, and one that does not exist locally.
    void everyWeekday_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        const QTimeZone zone("America/New_York");
        const auto at = [&](int day, int hour, int minute) {
            return QDateTime(QDate(2026, 3, day), QTime(hour, minute), zone);
        };
        QTest::newRow("Friday is its own") << at(6, 23, 30) << u"Friday Mar 6"_s << u"Friday Mar 13"_s;
        QTest::newRow("Saturday: six days") << at(7, 0, 5) << u"Friday Mar 13"_s << u"Friday Mar 20"_s;
        QTest::newRow("Sunday of the change") << at(8, 3, 30) << u"Friday Mar 13"_s << u"Friday Mar 20"_s;
        QTest::newRow("Monday") << at(9, 22, 0) << u"Friday Mar 13"_s << u"Friday Mar 20"_s;
        QTest::newRow("Tuesday") << at(10, 12, 0) << u"Friday Mar 13"_s << u"Friday Mar 20"_s;
        QTest::newRow("Wednesday") << at(11, 1, 0) << u"Friday Mar 13"_s << u"Friday Mar 20"_s;
        QTest::newRow("Thursday: one day") << at(12, 23, 59) << u"Friday Mar 13"_s << u"Friday Mar 20"_s;
        QTest::newRow("Friday after") << at(13, 0, 0) << u"Friday Mar 13"_s << u"Friday Mar 20"_s;
        QTest::newRow("across the month") << at(28, 9, 0) << u"Friday Apr 3"_s << u"Friday Apr 10"_s;
    }

    void everyWeekday()
    {
        QFETCH(QDateTime, from);
        QFETCH(QString, first);
        QFETCH(QString, second);
        const auto labels = upcomingFridays(from.toUTC(), QTimeZone("America/New_York"), QLocale(QLocale::English,
            QLocale::UnitedStates));
        QCOMPARE(labels.first, first);
        QCOMPARE(labels.second, second);
    }

    void theZoneDecidesTheDay()
    {
        // Friday 23:30 in New York is Saturday in UTC.
        const QDateTime instant(QDate(2026, 3, 6), QTime(23, 30), QTimeZone("America/New_York"));
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        QCOMPARE(upcomingFridays(instant, QTimeZone::UTC, english).first, u"Friday Mar 13"_s);
        QCOMPARE(upcomingFridays(instant, QTimeZone("America/New_York"), english).first, u"Friday Mar 6"_s);
        QCOMPARE(upcomingFridays(QDateTime(), QTimeZone::UTC, english), (std::pair<QString, QString>{}));
    }
};

} // namespace

MIRVO_TEST_MAIN(UpcomingFridaysTest)
#include "tst_upcomingfridays.moc"
