// The popover's rules over a real state model: which layout, the footer, the primary action and its
// guard, the headline, the live lines gated on stage and status, the money and download texts, Retry,
// and the coach's dismissal kept in user defaults.

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "account/LegalModel.h"
#include "appstate/ScreenshotScenario.h"
#include "ui/popover/PopoverPresenter.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using popover::PopoverPresenter;

namespace MIRVO_TEST_UNIT {

using Layout = PopoverPresenter::Layout;
using Phase = ModelDownloadProgress::Phase;

// Neither value may reach a text or a bar: the tables below pass them as a bar fraction, an amount
// and a download rate, and expect the same result as for no usable value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr quint64 MB = 1000 * 1000;

// A demo-mode model (its live shards are the fixture's), enrolled, with a presenter whose host actions
// count their calls.
struct Popover {
    // The order of these members matters. The environment and surroundings are built before the
    // model that uses them, and destruction runs backwards, so the presenter goes before its model
    // and the model before the gate and sampler it was given.
    test::TestEnvironment env;
    test::ModelSurroundings s;
    std::unique_ptr<AppModel> model;
    int dashboards = 0;
    int quits = 0;
    int retries = 0;
    std::unique_ptr<PopoverPresenter> presenter;

    // The phase is set before the presenter exists, so a test starts in the main layout and sees
    // no signal from the set-up. The callbacks hold this, so a Popover has to stay at the address
    // where it was built; the tests keep it as a local.
    Popover()
    {
        model = std::make_unique<AppModel>(s.gate, s.sampler, s.options(DataMode::dummy));
        model->setPhase(AppPhase::enrolled);
        model->setRequestModelDownloadRetry([this] { ++retries; });
        presenter = makePresenter();
    }
    // Apart from the constructor so that a test can open a second popover over the same model and
    // store; every presenter made here counts into the same counters. No togglePause action is
    // set, and so a press of the primary button acts on the model itself.
    std::unique_ptr<PopoverPresenter> makePresenter()
    {
        PopoverPresenter::Actions actions;
        actions.openDashboard = [this] { ++dashboards; };
        actions.quit = [this] { ++quits; };
        return std::make_unique<PopoverPresenter>(*model, actions);
    }
    // The status as the stage gives it, with the label and subtitle given.
    void show(PopoverStage stage, std::optional<WorkerStatus> status = std::nullopt)
    {
        // Stage, label and subtitle come from the stage's own presentation. The status argument
        // replaces just the coarse status, which lets a test make the two disagree, such as
        // betweenJobs with WorkerStatus::earning.
        const WorkerStatusPresentation p = WorkerStatusPresentation::forStage(stage);
        model->setStatusStage(p.stage);
        model->setStatus(status.value_or(p.status));
        model->setStatusLabel(p.label);
        model->setStatusSub(p.sub);
    }
    // Replaces the demo shards with a single one. This writes the fixture's data and calls nothing
    // on the model, so liveLines() runs it before show(), and the shard is in place when the stage
    // changes. Without an expected time there is nothing to divide by, hence no fraction.
    void runShard(std::optional<double> elapsed, std::optional<double> expected)
    {
        test::FixedDemoData::LiveShard shard;
        shard.shardID = u"sh-1"_s;
        shard.jobID = u"job-1"_s;
        shard.elapsedSeconds = elapsed;
        shard.expectedSeconds = expected;
        s.demo.shards = {shard};
    }
    // The pending terms go into the nested legal model, not the AppModel's own setters, so a test
    // that expects changed() afterwards also proves that the presenter hears of changes there.
    void requireLegalAcceptance()
    {
        account::WorkerLegalAcceptanceStatus status;
        status.workerAgreementVersion = u"2"_s;
        status.privacyPolicyVersion = u"2"_s;
        status.requiresAcceptance = true;
        model->legalModel().setAcceptanceStatus(status);
    }
    // Reads the entries through the "title" key of their maps. With that key renamed the titles
    // would come back as empty strings and the comparisons fail, so the key is checked along with
    // the order.
    QStringList footerTitles() const
    {
        QStringList titles;
        for (const QVariant& entry : presenter->footerEntries())
            titles << entry.toMap().value(u"title"_s).toString();
        return titles;
    }
};

// The model name is fixed because the expected titles contain it: "Downloading Whisper small
// transcription model" and "Whisper small download failed".
ModelDownloadProgress download(Phase phase, std::optional<quint64> resumed = std::nullopt,
                               std::optional<double> rate = std::nullopt)
{
    return ModelDownloadProgress{u"Whisper small"_s, std::move(phase), resumed, rate};
}

// The rules that are static functions of the presenter (primaryAction, headline, barFraction,
// downloadRow) are tried from tables without a model. The others build a new Popover inside the
// test, so none starts from a model or presenter that another has changed.
class PopoverPresenterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest runs this once before the other slots. The fixed locale keeps the machine's own from
    // changing the expected texts, such as the decimal point in "28.4 MB/s".
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void layoutFollowsEnrolmentThenLegalTerms()
    {
        Popover p;
        // The spies are attached after construction, so they count nothing from the set-up.
        // changed() stands for any refresh, layoutChanged() for a real switch of layout, and the
        // test keeps the two apart.
        QSignalSpy changed(p.presenter.get(), &PopoverPresenter::changed);
        QSignalSpy layoutChanged(p.presenter.get(), &PopoverPresenter::layoutChanged);
        QCOMPARE(p.presenter->layout(), Layout::Main);
        QCOMPARE(p.footerTitles(), (QStringList{u"Open dashboard"_s, u"Quit"_s}));
        // A status change keeps the layout (and the footer's buttons).
        p.show(PopoverStage::earning);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(layoutChanged.count(), 0);
        // Cleared before the next step, so that the check after it proves a signal from that step
        // and not one left over from the status change.
        changed.clear();

        p.requireLegalAcceptance();
        QVERIFY(!changed.isEmpty());
        changed.clear();
        QCOMPARE(p.presenter->layout(), Layout::Reacceptance);
        QCOMPARE(p.footerTitles(), (QStringList{u"Open dashboard"_s, u"Quit"_s}));

        // Not enrolled wins over pending terms, and leaves only "Quit".
        p.model->setPhase(AppPhase::notEnrolled);
        QCOMPARE(p.presenter->layout(), Layout::PreSetup);
        QCOMPARE(p.footerTitles(), QStringList{u"Quit"_s});
        QVERIFY(!changed.isEmpty());
        // Two switches in all: Main to Reacceptance, then Reacceptance to PreSetup. The status
        // change added none; a higher count would mean the signal was sent without the layout
        // moving.
        QCOMPARE(layoutChanged.count(), 2);
    }

    void footerEntriesCallTheHostOnly()
    {
        Popover p;
        p.show(PopoverStage::earning);
        const WorkerStatus before = p.model->status();
        // The index follows the order of the footer titles of an enrolled worker: 0 is "Open
        // dashboard", 1 is "Quit".
        p.presenter->triggerFooter(0);
        QCOMPARE(p.dashboards, 1);
        QCOMPARE(p.quits, 0);
        p.presenter->triggerFooter(1);
        QCOMPARE(p.quits, 1);
        p.presenter->triggerFooter(2); // out of range: nothing
        QCOMPARE(p.dashboards + p.quits, 2);
        // The footer leaves the worker alone: neither opening the dashboard nor asking to quit may
        // change its status.
        QCOMPARE(p.model->status(), before);

        // The argument false gives the footer without the dashboard entry, as before setup. The
        // parentheses round the expected list keep the commas inside its braces from splitting the
        // macro's arguments.
        QCOMPARE(PopoverPresenter::footerActions(false),
                 (QList<PopoverPresenter::FooterAction>{
                     {PopoverPresenter::FooterAction::Kind::quit, u"power"_s, u"Quit"_s}}));
    }

    void primaryAction_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::addColumn<bool>("runAnyway");
        QTest::addColumn<bool>("pauseEnabled");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("enabled");
        // The rows prove the order of choice by leaving the weaker flags set: resume wins with all
        // three true, and "Run anyway" wins over an enabled pause. Pause is what remains, and
        // pauseEnabled then decides just whether the button can be pressed, not its title or icon.
        QTest::newRow("resume first") << true << true << true << u"Resume work"_s << u"play"_s << true << true;
        QTest::newRow("run anyway") << false << true << true << u"Run anyway"_s << u"play"_s << true << true;
        QTest::newRow("pause") << false << false << true << u"Pause work"_s << u"pause"_s << false << true;
        QTest::newRow("pause disabled") << false << false << false << u"Pause work"_s << u"pause"_s << false << false;
    }
    void primaryAction()
    {
        QFETCH(bool, resume);
        QFETCH(bool, runAnyway);
        QFETCH(bool, pauseEnabled);
        const auto action = PopoverPresenter::primaryAction(resume, runAnyway, pauseEnabled);
        QTEST(action.title, "title");
        QTEST(action.icon, "icon");
        QTEST(action.filled, "filled");
        QTEST(action.enabled, "enabled");
    }

    void primaryActionPausesAndResumesThroughTheModel()
    {
        Popover p;
        p.show(PopoverStage::lookingForWork);
        QCOMPARE(p.presenter->primaryTitle(), u"Pause work"_s);
        // The first press pauses and the second resumes. Both go through the model, and the title
        // is read back from it, so the button never needs a state of its own to be tested here.
        p.presenter->triggerPrimary();
        QVERIFY(p.model->isResumeActionAvailable());
        QCOMPARE(p.presenter->primaryTitle(), u"Resume work"_s);
        QVERIFY(p.presenter->primaryFilled());
        p.presenter->triggerPrimary();
        QVERIFY(!p.model->isResumeActionAvailable());

        // A review scenario disables pausing: the press is ignored.
        p.model->applyUIReviewScenario(ScreenshotScenario{u"review"_s, ScreenshotScenario::Surface::popover(), {}, {}},
                                       false);
        // A disabled button still reads "Pause work". The press is made all the same, to show that
        // triggerPrimary() checks for itself and does not rely on the view to hold it back.
        QVERIFY(!p.presenter->primaryEnabled());
        p.presenter->triggerPrimary();
        QVERIFY(!p.model->isResumeActionAvailable());
        QCOMPARE(p.presenter->primaryTitle(), u"Pause work"_s);
    }

    void headline_data()
    {
        // Enums cross the table as int and are cast back in the test. The int() in the rows is
        // needed, because QTest rejects a value whose type differs from the column's.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("headline");
        // This row and the next share the idle status and an empty subtitle and differ in the
        // label alone. "Looking for work" already says what is happening and stands by itself,
        // while a bare "Idle" gets an explanation after the dot.
        QTest::newRow("no explanation") << int(WorkerStatus::idle) << u"Looking for work"_s << QString()
                                        << u"Looking for work"_s;
        QTest::newRow("explained") << int(WorkerStatus::idle) << u"Idle"_s << QString() << u"Idle · Waiting for work"_s;
        // The subtitle is not repeated in the headline: "Paused by you" goes in, and "Resume when
        // you're ready" comes out after the label.
        QTest::newRow("paused by you") << int(WorkerStatus::paused) << u"Paused"_s << u"Paused by you"_s
                                       << u"Paused · Resume when you're ready"_s;
    }
    void headline()
    {
        QFETCH(int, status);
        QFETCH(QString, label);
        QFETCH(QString, subtitle);
        QTEST(PopoverPresenter::headline(WorkerStatus(status), label, subtitle), "headline");
    }

    // The second line follows the detailed stage, the bar the coarse status.
    void liveLines_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("shard");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("bar");
        // With 45.6 s run of 100 s expected, the text cuts to whole seconds, giving 45s and not
        // 46s, and 100 s reads 1m 40s. The bar keeps the exact fraction 0.456.
        QTest::newRow("earning with progress") << int(PopoverStage::earning) << int(WorkerStatus::earning) << true
                                               << true << u"Transcribing 45s / about 1m 40s"_s << true;
        // Without an expected time the elapsed time is still worth showing, so the line stays and
        // loses its "about" part, while the bar disappears.
        QTest::newRow("no fraction: no bar") << int(PopoverStage::earning) << int(WorkerStatus::earning) << true
                                             << false << u"Transcribing 45s"_s << false;
        QTest::newRow("no shard: no lines") << int(PopoverStage::earning) << int(WorkerStatus::earning) << false
                                            << false << QString() << false;
        // This row and the next set stage and status against each other. Were both lines gated on
        // the same one of the two, one of these rows would fail.
        QTest::newRow("earning status, other stage: bar only")
            << int(PopoverStage::betweenJobs) << int(WorkerStatus::earning) << true << true << QString() << true;
        QTest::newRow("earning stage, other status: none")
            << int(PopoverStage::earning) << int(WorkerStatus::idle) << true << true << QString() << false;
    }
    void liveLines()
    {
        QFETCH(int, stage);
        QFETCH(int, status);
        QFETCH(bool, shard);
        QFETCH(bool, expected);
        Popover p;
        if (shard)
            p.runShard(45.6, expected ? std::optional(100.0) : std::nullopt);
        p.show(PopoverStage(stage), WorkerStatus(status));
        QTEST(p.presenter->liveSubtitle(), "subtitle");
        QTEST(p.presenter->showsLiveProgress(), "bar");
        if (p.presenter->showsLiveProgress()) {
            // 45.6 / 100 is 0.456, announced as 46 percent: the percentage is rounded, while the
            // subtitle's seconds are cut.
            QCOMPARE(p.presenter->liveProgress(), 0.456);
            QCOMPARE(p.presenter->liveProgressAccessibleValue(), u"46 percent"_s);
        } else {
            // With no bar on screen there must be no percentage for a screen reader to announce
            // either.
            QVERIFY(p.presenter->liveProgressAccessibleValue().isEmpty());
        }
    }

    void fractions_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("bar");
        QTest::addColumn<QString>("announced");
        // Percentages round half up: 0.004 gives 0.4 and so 0 percent, 0.005 gives 0.5 and so 1
        // percent. Values outside the range are not treated alike: 1.7 is held at a full bar, but
        // a negative or non-finite fraction gives no bar.
        QTest::newRow("0.456") << 0.456 << true << u"46 percent"_s;
        QTest::newRow("0.004") << 0.004 << true << u"0 percent"_s;
        QTest::newRow("0.005 rounds up") << 0.005 << true << u"1 percent"_s;
        QTest::newRow("above 1 is full") << 1.7 << true << u"100 percent"_s;
        QTest::newRow("negative") << -0.1 << false << QString();
        QTest::newRow("nan") << nan << false << QString();
        QTest::newRow("infinite") << inf << false << QString();
    }
    void fractions()
    {
        QFETCH(double, fraction);
        const std::optional<double> bar = PopoverPresenter::barFraction(fraction);
        QTEST(bar.has_value(), "bar");
        // The announcement takes the fraction that barFraction() returned, not the raw one. That
        // is how 1.7 becomes 1.0 and then "100 percent" instead of "170 percent".
        QTEST(bar ? PopoverPresenter::percentAnnouncement(*bar) : QString(), "announced");
    }

    void money_data()
    {
        // An invalid QVariant stands for an absent amount, since a table cell must always hold
        // something; money() turns it into nullopt. One amount then feeds all three texts.
        QTest::addColumn<QVariant>("amount");
        QTest::addColumn<QString>("today");
        QTest::addColumn<QString>("pace");
        QTest::addColumn<QString>("delta");
        // Without a usable amount today's text keeps its place with a dash, while pace and delta
        // vanish. NaN counts as absent.
        QTest::newRow("absent") << QVariant() << u"$\u2014"_s << QString() << QString();
        QTest::newRow("not finite") << QVariant(nan) << u"$\u2014"_s << QString() << QString();
        QTest::newRow("12.3") << QVariant(12.3) << u"$12.30"_s << u"$12.30/hr"_s << u"+$12.30"_s;
        // No thousands separator, although the locale set in initTestCase() would group the number
        // as 1,234.50.
        QTest::newRow("no grouping") << QVariant(1234.5) << u"$1234.50"_s << u"$1234.50/hr"_s << u"+$1234.50"_s;
        QTest::newRow("2.5") << QVariant(2.5) << u"$2.50"_s << u"$2.50/hr"_s << u"+$2.50"_s;
        QTest::newRow("zero") << QVariant(0.0) << u"$0.00"_s << u"$0.00/hr"_s << u"+$0.00"_s;
        // Minus zero equals zero but carries a sign bit that number formatting can print as
        // "-0.00". It has to read like plain zero, and the delta takes the plus sign.
        QTest::newRow("negative zero") << QVariant(-0.0) << u"$0.00"_s << u"$0.00/hr"_s << u"+$0.00"_s;
        // The sign is placed in two ways. Today and pace put a hyphen after the dollar sign,
        // "$-1.50"; the delta puts a true minus sign (U+2212) before it and prints the amount
        // without its own sign, mirroring "+$1.50".
        QTest::newRow("-1.5") << QVariant(-1.5) << u"$-1.50"_s << u"$-1.50/hr"_s << u"\u2212$1.50"_s;
    }
    void money()
    {
        QFETCH(QVariant, amount);
        Popover p;
        const std::optional<double> value = amount.isValid() ? std::optional(amount.toDouble()) : std::nullopt;
        p.model->earningsModel().setTodayEarnings(value);
        p.model->earningsModel().setHourlyEstimate(value);
        p.model->earningsModel().setDeltaVsYesterday(value);
        QTEST(p.presenter->todayText(), "today");
        QTEST(p.presenter->paceText(), "pace");
        QTEST(p.presenter->deltaText(), "delta");
    }

    void amountsTakeTheEarningColourOnlyWhileEarning()
    {
        Popover p;
        p.show(PopoverStage::earning);
        QVERIFY(p.presenter->amountsEarning());
        // The same presenter is asked again after the worker stops earning, so the colour is shown
        // to go as well as to come.
        p.show(PopoverStage::betweenJobs, WorkerStatus::idle);
        QVERIFY(!p.presenter->amountsEarning());
    }

    void downloadRow_data()
    {
        // The lines column lists the amounts, resumed and connection texts in that order with the
        // empty ones left out, so a missing entry means that line is not shown.
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QVariant>("total");
        QTest::addColumn<QVariant>("resumed");
        QTest::addColumn<QVariant>("rate");
        QTest::addColumn<bool>("indeterminate");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QStringList>("lines");
        const QVariant none;
        // A total that is absent or 0 gives no share to compute. Both make the bar indeterminate
        // with fraction 0, and the text falls back to the bytes alone, with no percentage.
        QTest::newRow("total absent") << 420 * MB << none << none << none << true << 0.0 << QStringList{u"420 MB"_s};
        QTest::newRow("total 0") << 420 * MB << QVariant(0ull) << none << none << true << 0.0
                                 << QStringList{u"420 MB"_s};
        // 420 MB of 1000 MB is 0.42, shown as 42%, and the total moves up a unit to 1 GB. The rate
        // is in bytes per second, so 28.4e6 reads ~28.4 MB/s.
        QTest::newRow("part") << 420 * MB << QVariant(1000 * MB) << QVariant(128 * MB) << QVariant(28.4e6) << false
                              << 0.42
                              << QStringList{u"42% · 420 MB / 1 GB"_s, u"Resumed from 128 MB"_s,
                                             u"Connection: ~28.4 MB/s"_s};
        // 1200 / 1000 would be 1.2; the fraction is held at 1.0 and the text at 100%, while the
        // amounts still show the true 1.2 GB.
        QTest::newRow("bytes over total") << 1200 * MB << QVariant(1000 * MB) << none << none << false << 1.0
                                          << QStringList{u"100% · 1.2 GB / 1 GB"_s};
        // Resuming from 0 or a rate of 0 tells the user nothing, so those lines are dropped. The
        // next two rows do the same for a negative and an infinite rate.
        QTest::newRow("resume 0, rate 0") << 0ull << QVariant(1000 * MB) << QVariant(0ull) << QVariant(0.0) << false
                                          << 0.0 << QStringList{u"0% · 0 MB / 1 GB"_s};
        QTest::newRow("rate negative") << 0ull << none << none << QVariant(-5.0) << true << 0.0
                                       << QStringList{u"0 MB"_s};
        QTest::newRow("rate not finite") << 0ull << none << none << QVariant(inf) << true << 0.0
                                         << QStringList{u"0 MB"_s};
    }
    void downloadRow()
    {
        QFETCH(quint64, bytes);
        QFETCH(QVariant, total);
        QFETCH(QVariant, resumed);
        QFETCH(QVariant, rate);
        const auto row = PopoverPresenter::downloadRow(
            download(Phase::downloading(bytes, total.isValid() ? std::optional(total.toULongLong()) : std::nullopt),
                     resumed.isValid() ? std::optional(resumed.toULongLong()) : std::nullopt,
                     rate.isValid() ? std::optional(rate.toDouble()) : std::nullopt));
        QVERIFY(!row.failed);
        QCOMPARE(row.title, u"Downloading Whisper small transcription model"_s);
        QTEST(row.indeterminate, "indeterminate");
        QTEST(row.fraction, "fraction");
        QStringList lines{row.amounts, row.resumed, row.connection};
        // QString() compares equal to any empty string, so this drops lines that are null and
        // lines that are merely empty.
        lines.removeAll(QString());
        QTEST(lines, "lines");
    }

    // An update on offer shows as the sidebar's notice does, with its version; not before setup.
    void updateOnOfferShowsItsRow()
    {
        Popover p;
        QVERIFY(!p.presenter->showsUpdateRow());
        QSignalSpy changed(p.presenter.get(), &PopoverPresenter::changed);
        p.model->setUpdateAvailable(true);
        QVERIFY(!changed.isEmpty());
        QVERIFY(p.presenter->showsUpdateRow());
        // The test hands the model no version, and the detail reads with this general wording.
        QCOMPARE(p.presenter->updateRowDetail(), u"New version"_s);
        // The update is still on offer in the model; leaving enrolment alone hides the row.
        p.model->setPhase(AppPhase::notEnrolled);
        QVERIFY(!p.presenter->showsUpdateRow());
    }

    void failedDownloadKeepsThreeLinesAndRetriesIndeterminate()
    {
        Popover p;
        const QString description = u"one\ntwo\nthree\nfour\nfive"_s;
        // A resume point and a rate are given with the failure so that the checks after Retry have
        // something to see cleared.
        p.model->setModelDownloadProgress(download(Phase::failed(description), 64 * MB, 1e6));
        QVERIFY(p.presenter->showsDownloadRow());
        QVERIFY(p.presenter->downloadFailed());
        QCOMPARE(p.presenter->downloadTitle(), u"Whisper small download failed"_s);
        // Five lines go in and three stay, with the ellipsis joined to the third, so a long error
        // cannot stretch the popover.
        QCOMPARE(p.presenter->downloadDescription(), u"one\ntwo\nthree\u2026"_s);

        // The callback here merely counts and starts no download. The failure therefore has to
        // give way to a fresh indeterminate row, 0 MB with no resume or connection line, as part
        // of the retry itself.
        p.presenter->retryDownload();
        QCOMPARE(p.retries, 1);
        QVERIFY(!p.presenter->downloadFailed());
        QVERIFY(p.presenter->downloadIndeterminate());
        QCOMPARE(p.presenter->downloadAmounts(), u"0 MB"_s);
        QVERIFY(p.presenter->downloadResumed().isEmpty());
        QVERIFY(p.presenter->downloadConnection().isEmpty());
    }

    void downloadRowReplacesStatusOnlyWhileDownloadingOrFailed_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("shown");
        QTest::newRow("downloading") << int(Phase::Kind::downloading) << true;
        QTest::newRow("failed") << int(Phase::Kind::failed) << true;
        QTest::newRow("not started") << int(Phase::Kind::notStarted) << false;
        QTest::newRow("ready") << int(Phase::Kind::ready) << false;
    }
    void downloadRowReplacesStatusOnlyWhileDownloadingOrFailed()
    {
        QFETCH(int, kind);
        Popover p;
        // Before any progress is set there is no row; this makes the "shown" rows below prove a
        // change.
        QVERIFY(!p.presenter->showsDownloadRow());
        Phase phase;
        phase.kind = Phase::Kind(kind);
        p.model->setModelDownloadProgress(download(phase));
        QTEST(p.presenter->showsDownloadRow(), "shown");
    }

    void coachDismissalPersistsForEveryPopover()
    {
        Popover p;
        QVERIFY(p.presenter->coachVisible());
        // Opened before the dismissal, so this presenter has already read the coach as visible. It
        // must learn of the change while it lives, which otherChanged checks, and not just on its
        // next start.
        const auto other = p.makePresenter();
        QSignalSpy otherChanged(other.get(), &PopoverPresenter::changed);

        p.presenter->dismissCoach();
        QVERIFY(!p.presenter->coachVisible());
        QVERIFY(p.s.defaults->boolValue(QString(PopoverPresenter::coachDismissedKey)));
        QVERIFY(!other->coachVisible());
        // At least one signal is asked for, not an exact number: how often a popover refreshes is
        // no part of the rule.
        QVERIFY(otherChanged.count() >= 1);
        // A later popover (a relaunch reads the same store) starts without it.
        QVERIFY(!p.makePresenter()->coachVisible());
    }
};

} // namespace

MIRVO_TEST_MAIN(PopoverPresenterTest)
#include "tst_popoverpresenter.moc"
