/*
 * Checks the rule that decides whether the nudge shows, as a table of stored times judged against
 * one fixed moment. Each row gives the last-seen, last-shown and dismissed values, and the test
 * writes them to an in-memory store and compares the verdict for that moment with the row's. The
 * rows sit on both sides of the limits and also cover absent, malformed and future values.
 */
#include "config/UserDefaults.h"
#include "sensing/SilentWorkerNudge.h"
#include "TestMain.h"

#include <QTest>

#include <limits>

namespace MIRVO_TEST_UNIT {

namespace Nudge = mirvo::SilentWorkerNudge;
using Stored = std::optional<mirvo::UserDefaults::Value>;

// Fixed rather than read from the system clock, so that rows one second either side of a limit
// give the same result on every run.
const QDateTime now(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::UTC);
const double nowSeconds = double(now.toSecsSinceEpoch());

// Seconds since 1970 of a time that far before now.
Stored ago(double seconds)
{
    // A negative argument gives a time in the future: ago(-10) is ten seconds after now.
    return mirvo::UserDefaults::Value(nowSeconds - seconds);
}

} // namespace

namespace MIRVO_TEST_UNIT {

class SilentNudgeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void visibility_data()
    {
        QTest::addColumn<Stored>("lastSeen");
        QTest::addColumn<Stored>("lastShown");
        QTest::addColumn<Stored>("dismissed");
        QTest::addColumn<bool>("visible");

        const Stored none;
        QTest::newRow("never seen") << none << none << none << false;
        QTest::newRow("seen just under three days ago") << ago(259199) << none << none << false;
        QTest::newRow("seen three days ago") << ago(259200) << none << none << true;
        // From here most rows use 400000 s for last seen, well past the 259200 s limit, so that
        // the dismissed or shown time alone decides.
        QTest::newRow("dismissed just under a week ago") << ago(400000) << none << ago(604799) << false;
        QTest::newRow("dismissed a week ago") << ago(400000) << none << ago(604800) << true;
        QTest::newRow("shown just under a week ago") << ago(400000) << ago(604799) << none << false;
        QTest::newRow("shown a week ago") << ago(400000) << ago(604800) << none << true;
        QTest::newRow("shown long ago but dismissed lately") << ago(1e6) << ago(1e6) << ago(10) << false;
        QTest::newRow("last seen zero is absent") << Stored(0.0) << none << none << false;
        QTest::newRow("last seen negative is absent") << Stored(-5.0) << none << none << false;
        QTest::newRow("last seen not a number is absent")
            << Stored(std::numeric_limits<double>::quiet_NaN()) << none << none << false;
        QTest::newRow("last seen infinite is absent")
            << Stored(std::numeric_limits<double>::infinity()) << none << none << false;
        QTest::newRow("last seen as text is absent") << Stored(QStringLiteral("yesterday")) << none << none << false;
        // Stored as qint64 where ago() stores a double; 300000 s is over the limit, so the row
        // passes only if integers are read too.
        QTest::newRow("last seen as a whole number counts") << Stored(qint64(nowSeconds - 300000)) << none << none
                                                            << true;
        QTest::newRow("seen in the future is not old enough") << ago(-10) << none << none << false;
        QTest::newRow("dismissed in the future hides") << ago(400000) << none << ago(-10) << false;
        QTest::newRow("invalid dismissal counts as absent") << ago(400000) << none << Stored(0.0) << true;
    }
    void visibility()
    {
        QFETCH(Stored, lastSeen);
        QFETCH(Stored, lastShown);
        QFETCH(Stored, dismissed);
        QFETCH(bool, visible);

        const auto defaults = mirvo::UserDefaults::inMemory();
        const auto store = [&defaults](QLatin1StringView key, const Stored& value) {
            // An empty value leaves its key unset, so those rows test a missing entry.
            if (value)
                defaults->set(QString(key), *value);
        };
        store(Nudge::lastSeenAtKey, lastSeen);
        store(Nudge::lastShownAtKey, lastShown);
        store(Nudge::dismissedAtKey, dismissed);
        QCOMPARE(Nudge::evaluateVisibility(now, *defaults), visible);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(SilentNudgeTest)
#include "tst_silentnudge.moc"
