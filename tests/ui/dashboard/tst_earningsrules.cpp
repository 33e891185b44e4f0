// The earnings page's rules: the empty state, the chart's values, cost series and projection, the
// metric and impact texts, and the stored range on appearance and on a pick.

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/EarningsPageModel.h"
#include "ui/dashboard/EarningsRules.h"

#include <QSignalSpy>

using namespace mirvo;
using namespace mirvo::dashboard;
using namespace Qt::StringLiterals;
using presentation::EarningsRange;

namespace MIRVO_TEST_UNIT {

using Opt = std::optional<double>;
using LoadCase = earnings::LoadCase;

// Calls the free functions of the earnings namespace with fixed inputs and compares exact numbers
// and texts, then drives one EarningsPageModel over a dummy-data AppModel. Qt Test runs each slot
// ending in _data first and calls the slot of the same name once per row, so column names and
// types must match the QFETCH lines. The rule slots share no state and can run in any order. Only
// the last slot builds a model, settings and a page, and there the order of the steps matters
// because each one starts from the range the previous one left.
class EarningsRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows together fix the rule: the page counts as empty when no chart value, lifetime sum
    // or counted sum for today is above zero, and the load case is neither loading nor error. A
    // missing sum counts like zero.
    void emptyState_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<Opt>("lifetime");
        QTest::addColumn<LoadCase>("load");
        QTest::addColumn<Opt>("today");
        QTest::addColumn<bool>("empty");
        const QList<double> zeros(30, 0.0);
        QTest::newRow("fresh enrolment") << zeros << Opt() << LoadCase::empty << Opt() << true;
        QTest::newRow("loaded, nothing earned") << zeros << Opt(0) << LoadCase::loaded << Opt(0) << true;
        QTest::newRow("stale, nothing today") << zeros << Opt() << LoadCase::stale << Opt() << true;
        // While loading or after an error, zeros say nothing about what was earned, so the same
        // inputs that are empty under stale are not empty here.
        QTest::newRow("loading never collapses") << zeros << Opt() << LoadCase::loading << Opt() << false;
        QTest::newRow("error never collapses") << zeros << Opt() << LoadCase::error << Opt() << false;
        QTest::newRow("lifetime above zero") << zeros << Opt(0.01) << LoadCase::loaded << Opt(0) << false;
        QTest::newRow("earned today") << zeros << Opt() << LoadCase::loaded << Opt(0.2) << false;
        // Today's 0.20 counts under loaded, in the row above, but not under the empty load case.
        QTest::newRow("today ignored while empty") << zeros << Opt() << LoadCase::empty << Opt(0.2) << true;
        QList<double> one = zeros;
        // A tenth of a cent in one of the thirty points is enough: the values are tested
        // unrounded, although this one would print as $0.00.
        one[4] = 0.001;
        QTest::newRow("a chart value") << one << Opt() << LoadCase::empty << Opt() << false;
    }
    void emptyState()
    {
        QFETCH(QList<double>, values);
        QFETCH(Opt, lifetime);
        QFETCH(LoadCase, load);
        QFETCH(Opt, today);
        QFETCH(bool, empty);
        QCOMPARE(earnings::showEmptyState(values, lifetime, load, today), empty);
    }

    // With true the pill has its own fixed words; with false it is the status text in capitals.
    void emptyCardTexts()
    {
        QCOMPARE(earnings::emptyPillLabel(true, u"Earning"_s), u"EARNING NOW"_s);
        QCOMPARE(earnings::emptyPillLabel(false, u"Looking for work"_s), u"LOOKING FOR WORK"_s);
    }

    // The card's words agree with the status beside it: Mirvo is on in every stage after setup, so the card
    // never asks for it to be turned on, and says what holds the work.
    void emptyMessageFollowsTheStatus_data()
    {
        using appstate::PopoverStage;
        QTest::addColumn<PopoverStage>("stage");
        QTest::addColumn<QString>("opening");
        QTest::newRow("earning") << PopoverStage::earning << u"Mirvo is working."_s;
        QTest::newRow("looking for work") << PopoverStage::lookingForWork << u"Mirvo is on and looking for work."_s;
        QTest::newRow("waiting for idle") << PopoverStage::waitingForIdle
                                          << u"Mirvo is on and waits until this computer is free to work."_s;
        QTest::newRow("outside schedule") << PopoverStage::outsideSchedule
                                          << u"Mirvo is on and works during your allowed hours."_s;
        QTest::newRow("preparing") << PopoverStage::startingUp << u"Mirvo is on and getting ready to work."_s;
        QTest::newRow("paused") << PopoverStage::pausedByUser << u"Mirvo is paused. Resume when this computer is available."_s;
        QTest::newRow("not enrolled") << PopoverStage::notConfigured << u"Finish setting up Mirvo to start earning."_s;
        QTest::newRow("offline") << PopoverStage::offline
                                 << u"Mirvo is on but cannot reach the network's coordinator; check this computer's connection."_s;
        QTest::newRow("sign in again") << PopoverStage::authProblem
                                       << u"Mirvo is on and waits until you sign in again to reconnect this computer."_s;
        QTest::newRow("needs attention") << PopoverStage::needsAttention
                                         << u"Mirvo is on and waits until the problem in its status is fixed."_s;
        QTest::newRow("switched off") << PopoverStage::switchedOff
                                      << u"Mirvo is on; the network's operator has switched work off for now."_s;
    }
    void emptyMessageFollowsTheStatus()
    {
        QFETCH(appstate::PopoverStage, stage);
        QFETCH(QString, opening);
        // The status text comes from the stage's own info, so both arguments describe one stage,
        // as a real status would.
        const QString message = earnings::emptyMessage(stage, appstate::stageInfo(stage).status);
        // The added space demands that more text follows the opening sentence, so a message made
        // of the opening alone fails.
        QVERIFY2(message.startsWith(opening + u' '), qPrintable(message));
        // Every stage but earning must close with this sentence; the earning stage may end in
        // other words.
        QVERIFY(message.endsWith(u"Earnings appear here after eligible jobs finish and clear."_s)
                || stage == appstate::PopoverStage::earning);
        QVERIFY2(!message.contains(u"Turn Mirvo on"_s), qPrintable(message));
    }

    // The count is the number of zero points drawn when no series is held: 24 for the day,
    // otherwise one for each day of the range. All time has no fixed length and falls back to 30.
    void zeroSeriesPerRange_data()
    {
        QTest::addColumn<EarningsRange>("range");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("label");
        QTest::newRow("day") << EarningsRange::day << 24 << u"Today so far"_s;
        QTest::newRow("week") << EarningsRange::week << 7 << u"Last 7 days"_s;
        QTest::newRow("month") << EarningsRange::month << 30 << u"Last 30 days"_s;
        QTest::newRow("quarter") << EarningsRange::quarter << 90 << u"Last 90 days"_s;
        QTest::newRow("all") << EarningsRange::all << 30 << u"All time"_s;
    }
    void zeroSeriesPerRange()
    {
        QFETCH(EarningsRange, range);
        QFETCH(int, count);
        QFETCH(QString, label);
        QCOMPARE(earnings::chartValues({}, range), QList<double>(count, 0.0));
        QCOMPARE(earnings::rangeLabel(range), label);
        // A held series of any length is used as it is.
        QCOMPARE(earnings::chartValues({1, 2, 3}, range), (QList<double>{1, 2, 3}));
        // The cost points always match the chart, even with no series held.
        QCOMPARE(earnings::costSeries({}, count, 10, 0.2, 1.0), QList<double>(count, 0.0));
    }

    // The result has exactly the asked length: extra values are cut from the end, and missing ones
    // are filled with zeros after the held ones, so value i stays at point i. A negative length
    // gives an empty list.
    void normalizedSeries()
    {
        QCOMPARE(earnings::normalizedSeries({1, 2, 3}, 3), (QList<double>{1, 2, 3}));
        QCOMPARE(earnings::normalizedSeries({1, 2, 3, 4}, 2), (QList<double>{1, 2}));
        QCOMPARE(earnings::normalizedSeries({1}, 3), (QList<double>{1, 0, 0}));
        QCOMPARE(earnings::normalizedSeries({}, 2), (QList<double>{0, 0}));
        QCOMPARE(earnings::normalizedSeries({1}, -4), QList<double>());
    }

    void costSeries()
    {
        // 100 W at $0.20/kWh is $0.02 an hour of work; $2 gross an hour makes every dollar cost a cent.
        QList<double> series(30, 0.0);
        // $4 at $2 an hour is 2 hours of work, and 2 times $0.02 is $0.04. In the same way $1.50
        // is 0.75 hours and costs $0.015.
        series[0] = 4;
        series[29] = 1.5;
        const QList<double> costs = earnings::costSeries(series, 30, 100, 0.2, 2.0);
        QCOMPARE(costs.size(), 30);
        QCOMPARE(costs[0], 0.04);
        QCOMPARE(costs[29], 0.015);
        QCOMPARE(costs[1], 0.0);
        // Without an hourly gross, dollars cannot be turned into hours, so the costs are zeros;
        // the list keeps its 30 points to stay in step with the chart.
        QCOMPARE(earnings::costSeries(series, 30, 100, 0.2, std::nullopt), QList<double>(30, 0.0));
        // Fewer chart points than held values: cut at the end.
        const QList<double> cut = earnings::costSeries({4, 4, 4}, 2, 100, 0.2, 2.0);
        QCOMPARE(cut.size(), 2);
        QCOMPARE(cut[1], 0.04);
    }

    void projection_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("projects");
        const QList<double> values{1, 2};
        // The value at the index is divided by the progress: 2 at 0.5 projects to 4.00.
        QTest::newRow("half way to 4.00") << values << 1 << 0.5 << true;
        // 0.004 at 0.5 projects to 0.008, a gain of 0.004, which is under half a cent and too
        // small to show.
        QTest::newRow("half a cent short") << QList<double>{0.004} << 0 << 0.5 << false;
        // 2 / 0.995 is about 2.01, a gain of a full cent, so it is the progress limit that refuses
        // this row and not the size of the gain.
        QTest::newRow("progress at the end") << values << 1 << 0.995 << false;
        // Dividing by 0.01 would turn 2 into 200; so early in the hour the projection would be
        // mostly noise.
        QTest::newRow("progress at the start") << values << 1 << 0.01 << false;
        QTest::newRow("zero never projects") << QList<double>{0} << 0 << 0.5 << false;
        // Two values end at index 1. This index and the negative one below must give false without
        // reading the list.
        QTest::newRow("index past the end") << values << 2 << 0.5 << false;
        QTest::newRow("negative index") << values << -1 << 0.5 << false;
    }
    void projection()
    {
        QFETCH(QList<double>, values);
        QFETCH(int, index);
        QFETCH(double, progress);
        QFETCH(bool, projects);
        QCOMPARE(earnings::hasProjection(values, index, progress), projects);
        // Without an index there is nothing to project, even in the rows whose other inputs do
        // project.
        QVERIFY(!earnings::hasProjection(values, std::nullopt, progress));
        // The spoken text mentions the rest of the hour only when a projection is drawn, while the
        // sentence on electricity cost closes it in both cases.
        const QString spoken = earnings::chartAccessibilityValue(EarningsRange::day, projects);
        QVERIFY(spoken.endsWith(u" Estimated electricity cost is shown as a dashed cost series."_s));
        QCOMPARE(spoken.contains(u"rest of the current hour"_s), projects);
    }

    void currencyTexts_data()
    {
        QTest::addColumn<Opt>("gross");
        QTest::addColumn<Opt>("cost");
        QTest::addColumn<QString>("grossText");
        QTest::addColumn<QString>("net");
        QTest::addColumn<QString>("share");
        QTest::newRow("ordinary") << Opt(3.10) << Opt(0.25) << u"$3.10"_s << u"$2.85"_s << u"8.1%"_s;
        QTest::newRow("loss") << Opt(0.30) << Opt(0.40) << u"$0.30"_s << u"-$0.10"_s << u"133.3%"_s;
        // The net is -0.004 and rounds to zero, which must print without a minus sign. In the next
        // row -0.006 rounds to a whole cent and keeps it.
        QTest::newRow("rounds to zero") << Opt(1.0) << Opt(1.004) << u"$1.00"_s << u"$0.00"_s << u"100.4%"_s;
        QTest::newRow("a cent lost") << Opt(1.0) << Opt(1.006) << u"$1.00"_s << u"-$0.01"_s << u"100.6%"_s;
        // 0.50 / 0.01 is 5000%, beyond what the label spells out. The next row is the limit
        // itself: 0.999 / 0.1 is 999.0% and is still printed as a number.
        QTest::newRow("share over 999") << Opt(0.01) << Opt(0.50) << u"$0.01"_s << u"-$0.49"_s << u">999%"_s;
        QTest::newRow("share of 999") << Opt(0.1) << Opt(0.999) << u"$0.10"_s << u"-$0.90"_s << u"999.0%"_s;
        QTest::newRow("no gross") << Opt() << Opt(0.25) << u"—"_s << u"—"_s << u"—"_s;
        // A gross of zero still has a net, but no share, since the cost cannot be divided by it. A
        // missing gross, in the row above, has neither.
        QTest::newRow("zero gross") << Opt(0) << Opt(0.25) << u"$0.00"_s << u"-$0.25"_s << u"—"_s;
        QTest::newRow("no cost") << Opt(3.10) << Opt() << u"$3.10"_s << u"—"_s << u"—"_s;
    }
    void currencyTexts()
    {
        QFETCH(Opt, gross);
        QFETCH(Opt, cost);
        QFETCH(QString, grossText);
        QFETCH(QString, net);
        QFETCH(QString, share);
        QCOMPARE(earnings::currencyLabel(gross), grossText);
        // A net with either side missing stays missing, and the label turns that into a dash
        // rather than $0.00.
        QCOMPARE(earnings::currencyLabel(earnings::netToday(gross, cost)), net);
        // The cost comes first here, the reverse of netToday; both parameters have the same type,
        // so swapping them would still compile.
        QCOMPARE(earnings::costShareLabel(cost, gross), share);
    }

    void metricTexts()
    {
        // Unlike currencyLabel, which shows a dash, dollars reads a missing amount as zero.
        QCOMPARE(earnings::dollars(std::nullopt), u"$0.00"_s);
        QCOMPARE(earnings::dollars(12.345), u"$12.35"_s);
        // An hourly pace is multiplied by 730 hours: 1.234 gives 900.82, shown as $901. When a
        // monthly figure is passed, as in the next line, it replaces this product.
        QCOMPARE(earnings::paceMonthText(1.234, std::nullopt), u"~$901/mo"_s);
        QCOMPARE(earnings::paceMonthText(1.234, 250.4), u"~$250/mo"_s);
        QCOMPARE(earnings::paceMonthText(139.32, std::nullopt), u"~$101,704/mo"_s);
        QCOMPARE(earnings::costPerHourText(0), u"$0.0000/hr"_s);
        QCOMPARE(earnings::unpaidLagNote(true, 0.8).value_or(QString()),
                 u"About $0.80 of recent completed work isn't reflected here yet — it takes a few minutes to roll up."_s);
        // The note needs both the flag and an amount; either one missing leaves it out.
        QVERIFY(!earnings::unpaidLagNote(false, 0.8));
        QVERIFY(!earnings::unpaidLagNote(true, std::nullopt));
    }

    // The page model over a real state model: the stored range on appearance and on a pick.
    void rangeOnAppearAndPick()
    {
        // Later objects hold or use earlier ones, and locals are destroyed in reverse order, so
        // the page goes before its context and the context before the model.
        test::TestEnvironment env;
        test::ModelSurroundings s;
        appstate::AppModel model(s.gate, s.sampler, s.options(DataMode::dummy));
        DashboardContext context(model, {});
        EarningsPageModel page;
        page.setContext(&context);
        // Counts range changes from here on, which lets the checks below tell a real change from a
        // repeated one.
        QSignalSpy ranges(&model.earningsModel(), &presentation::EarningsModel::earningsRangeChanged);

        s.defaults->setString(u"qel.earnings.range"_s, u"quarter"_s);
        page.appear();
        QCOMPARE(model.earningsModel().earningsRange(), EarningsRange::quarter);
        QCOMPARE(ranges.size(), 1);
        // The range already matches the stored one, so appearing again must not announce a change.
        page.appear();
        QCOMPARE(ranges.size(), 1);

        // An unknown stored text applies the month and stays stored.
        s.defaults->setString(u"qel.earnings.range"_s, u"weekly"_s);
        page.appear();
        QCOMPARE(model.earningsModel().earningsRange(), EarningsRange::month);
        QCOMPARE(s.defaults->string(u"qel.earnings.range"_s), u"weekly"_s);

        // The picker's ids differ from the stored texts: "90d" is stored as "quarter".
        page.pickRange(u"90d"_s);
        QCOMPARE(s.defaults->string(u"qel.earnings.range"_s), u"quarter"_s);
        QCOMPARE(model.earningsModel().earningsRange(), EarningsRange::quarter);
        QCOMPARE(page.rangeSelection(), u"90d"_s);
        const auto changes = ranges.size();
        // With the stored text gone but the model still on the quarter, the pick must write the
        // text again without signalling a change. A pick that returned early on an equal range
        // would leave nothing stored.
        s.defaults->remove(u"qel.earnings.range"_s);
        page.pickRange(u"90d"_s);
        QCOMPARE(s.defaults->string(u"qel.earnings.range"_s), u"quarter"_s);
        QCOMPARE(ranges.size(), changes);
        // An id the picker does not know is ignored and leaves the stored range as it was.
        page.pickRange(u"9d"_s);
        QCOMPARE(s.defaults->string(u"qel.earnings.range"_s), u"quarter"_s);
    }
};

} // namespace

// The moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file needs
// its generated code compiled in that same file.
MIRVO_TEST_MAIN(EarningsRulesTest)
#include "tst_earningsrules.moc"
