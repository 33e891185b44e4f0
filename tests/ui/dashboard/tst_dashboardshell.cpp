// The dashboard frame's rules over a real state model: the gate, "qel.page" and page requests (one
// pending while not enrolled), the "tab-switch" intervals, the update banner and the sidebar's update
// row in every phase, the sidebar's lines and payout prompt, the quit path, and the earnings export
// through the save-location seam.

#include "AppStateTestSupport.h"
#include "LogCapture.h"
#include "TestMain.h"
#include "account/LegalModel.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/DashboardCopy.h"
#include "ui/dashboard/DashboardShell.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace mirvo;
using namespace mirvo::appstate;
using namespace mirvo::dashboard;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Layout = DashboardShell::Layout;
using Kind = PerfEvent::Kind;

// Feeds the rows that check how progress and memory figures are worded. NaN fails each ordered
// comparison, so a guard that only asks whether a value is below zero lets it through.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Builds a future that is already finished, so a test needs no dialog. The promise may go out of
// scope on return because the future shares its result, but finish() has to come first: a QPromise
// destroyed unfinished cancels its future, and the test would then see a cancelled dialog instead
// of an answer.
QFuture<QString> answeredWith(const QString& path)
{
    QPromise<QString> promise;
    promise.start();
    promise.addResult(path);
    promise.finish();
    return promise.future();
}

// An enrolled demo-mode model and a shell over it whose seams record what they are asked.
struct Frame {
    // Declaration order matters, because members are destroyed in reverse. The shell goes before
    // the context it was given, the context before the model it refers to, and the model before
    // the gate and sampler in s. The recording lists and counter also outlive the context, whose
    // service lambdas write to them.
    test::TestEnvironment env;
    test::ModelSurroundings s;
    std::unique_ptr<AppModel> model;
    QList<PerfEvent> perf;
    QStringList proposedNames;
    QStringList filters;
    int quits = 0;
    // What the save dialog answers; none: it is never answered (cancelled).
    std::function<QFuture<QString>()> answer = [] { return answeredWith({}); };
    std::unique_ptr<DashboardContext> context;
    std::unique_ptr<DashboardShell> shell;

    // The phase is set before the shell is attached, so the shell starts in its final layout and a
    // later layoutChanged count holds only what the test causes. The service lambdas capture this,
    // so a Frame has to stay where it was constructed.
    explicit Frame(bool enrolled = true)
    {
        model = std::make_unique<AppModel>(s.gate, s.sampler, s.options(DataMode::dummy));
        model->setPhase(enrolled ? AppPhase::enrolled : AppPhase::notEnrolled);
        DashboardServices services;
        // The name and filter are recorded before the answer is produced, so a cancelled export
        // still counts as a dialog opened. answer is looked up at each call, which lets a test
        // replace it after the Frame is built.
        services.saveLocation = [this](const QString& name, const QString& filter) {
            proposedNames << name;
            filters << filter;
            return answer();
        };
        services.quit = [this] { ++quits; };
        services.perfRecorder = [this](const PerfEvent& event) { perf << event; };
        context = std::make_unique<DashboardContext>(*model, std::move(services));
        shell = std::make_unique<DashboardShell>();
        shell->setContext(context.get());
    }
    UserDefaults& defaults() const { return *s.defaults; }
    // Reads the key itself, with nullopt when it is absent. Comparing it with pageRaw() separates
    // what is saved from what the shell makes of it: an unknown text stays here while the shell
    // shows the overview.
    std::optional<QString> stored() const { return s.defaults->string(u"qel.page"_s); }
    // Flattens the recorded events to "name begin" or "name end" in arrival order, so one
    // comparison checks both sequence and count. The ids are dropped, and tests that care about
    // pairing compare perf directly.
    QStringList perfLines() const
    {
        QStringList out;
        for (const PerfEvent& e : perf)
            out << e.name + (e.kind == Kind::begin ? u" begin"_s : u" end"_s);
        return out;
    }
    // Replaces the whole acceptance status with the same two versions each time, so calls with
    // true and false differ only in whether acceptance is required.
    void requireLegalAcceptance(bool required)
    {
        account::WorkerLegalAcceptanceStatus status;
        status.workerAgreementVersion = u"2"_s;
        status.privacyPolicyVersion = u"2"_s;
        status.requiresAcceptance = required;
        model->legalModel().setAcceptanceStatus(status);
    }
};

// Tests that need a shell build their own Frame, so pages, keys and recorded events do not carry
// over between rows. A slot with a _data twin runs once per row; QFETCH reads a column into a
// variable, while QTEST compares a value with the named column directly.
class DashboardShellTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- Page selection ----

    void storedPage_data()
    {
        QTest::addColumn<QVariant>("stored"); // none: absent
        QTest::addColumn<QString>("page");
        QTest::newRow("absent") << QVariant() << u"overview"_s;
        QTest::newRow("earnings") << QVariant(u"earnings"_s) << u"earnings"_s;
        QTest::newRow("schedule") << QVariant(u"schedule"_s) << u"schedule"_s;
        // Matching is exact. A capital letter or a leading blank makes a known page unknown, and
        // the shell falls back to the overview without trimming or folding case.
        QTest::newRow("capitalised") << QVariant(u"Settings"_s) << u"overview"_s;
        QTest::newRow("padded") << QVariant(u" models"_s) << u"overview"_s;
        QTest::newRow("empty") << QVariant(u""_s) << u"overview"_s;
        QTest::newRow("unknown") << QVariant(u"payouts"_s) << u"overview"_s;
    }
    void storedPage()
    {
        QFETCH(QVariant, stored);
        // The Frame exists before the key is written, so the stored text reaches the shell as a
        // change to the defaults and not as a value found when the context is set.
        Frame f;
        if (stored.isValid())
            f.defaults().setString(u"qel.page"_s, stored.toString());
        QTEST(f.shell->pageRaw(), "page");
        // An unknown text is not rewritten: it stays until a page is chosen.
        QCOMPARE(f.stored(), stored.isValid() ? std::optional(stored.toString()) : std::nullopt);
    }

    void followsWritesToThePageKeyAndSelectsOnlyKnownPages()
    {
        Frame f;
        QSignalSpy pages(f.shell.get(), &DashboardShell::pageChanged);
        // Setup writes the key directly when it finishes.
        f.defaults().setString(u"qel.page"_s, u"models"_s);
        // The shell follows the key without being called: the write alone moves the page and emits
        // pageChanged once.
        QCOMPARE(f.shell->pageRaw(), u"models"_s);
        QCOMPARE(pages.size(), 1);
        f.shell->selectPage(u"Schedule"_s);
        QCOMPARE(f.stored(), std::optional(u"models"_s));
        f.shell->selectPage(u"schedule"_s);
        QCOMPARE(f.shell->pageRaw(), u"schedule"_s);
        QCOMPARE(f.shell->pageTitle(), u"Schedule & limits"_s);
        QCOMPARE(f.shell->pageSubtitle(), u"When Mirvo runs and how much of your computer it can use."_s);
        QCOMPARE(f.shell->headerTopPadding(), 48);
        // Two signals in all: one for the direct write of "models" and one for "schedule". The
        // refused "Schedule" changed neither the key nor the signal count.
        QCOMPARE(pages.size(), 2);
    }

    void columnPerPage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("header");
        QTest::addColumn<int>("headerTop");
        QTest::addColumn<int>("bannerTop");
        QTest::addColumn<int>("pageTop");
        QTest::addColumn<bool>("export");
        QTest::addColumn<QString>("subtitle");
        // The overview has no header, so its 24 comes from the banner or, without one, from the
        // page. The other pages have a header above them and need no top padding of their own for
        // banner or page.
        QTest::newRow("overview") << u"overview"_s << false << 24 << 24 << 24 << false << QString();
        QTest::newRow("earnings") << u"earnings"_s << true << 24 << 0 << 0 << true
                                  << u"Earnings history and recent pace."_s;
        QTest::newRow("models") << u"models"_s << true << 24 << 0 << 0 << false
                                << u"Installed models, disk usage, throughput, and serving controls."_s;
        QTest::newRow("schedule") << u"schedule"_s << true << 48 << 0 << 0 << false
                                  << u"When Mirvo runs and how much of your computer it can use."_s;
        QTest::newRow("settings") << u"settings"_s << true << 24 << 0 << 0 << false
                                  << u"App preferences and account."_s;
    }
    void columnPerPage()
    {
        QFETCH(QString, page);
        Frame f;
        f.shell->selectPage(page);
        QTEST(f.shell->showsHeader(), "header");
        QTEST(f.shell->headerTopPadding(), "headerTop");
        QTEST(f.shell->bannerTopPadding(), "bannerTop");
        QTEST(f.shell->pageTopPadding(), "pageTop");
        QTEST(f.shell->showsExport(), "export");
        QTEST(f.shell->pageSubtitle(), "subtitle");
        // With the banner above it, the page starts under the banner's own 24.
        QSignalSpy changed(f.shell.get(), &DashboardShell::changed);
        f.model->setUpdateAvailable(true);
        QVERIFY(!changed.isEmpty());
        // Only the overview row moves here, from 24 to 0. The other pages were at 0 already, and
        // for them this checks that the banner leaves the value alone.
        QCOMPARE(f.shell->pageTopPadding(), 0);
    }

    // Capture mode names its page; the stored one neither moves it nor is moved.
    void fixedPageWins()
    {
        Frame f;
        f.defaults().setString(u"qel.page"_s, u"models"_s);
        f.shell->setFixedPage(u"settings"_s);
        QCOMPARE(f.shell->pageRaw(), u"settings"_s);
        // This second write comes after the page was fixed, so it checks that a change to the key
        // no longer reaches the selection, beyond the fixed page winning over an older value.
        f.defaults().setString(u"qel.page"_s, u"earnings"_s);
        QCOMPARE(f.shell->pageRaw(), u"settings"_s);
    }

    // ---- Gate and page requests ----

    void requestMovesTheSelectionAndMeasuresOneSwitch()
    {
        Frame f;
        f.shell->selectPage(u"earnings"_s);
        // Closes the interval that choosing "earnings" began. Without it the next change would
        // first emit an end for that open interval, and the sequence checked below would not start
        // with a begin.
        f.shell->pageAppeared();
        f.perf.clear();
        f.model->requestPage(DashPage::settings);
        QCOMPARE(f.shell->pageRaw(), u"settings"_s);
        QCOMPARE(f.stored(), std::optional(u"settings"_s));
        // A request is used up once it is served; left in place it could move the user back to
        // that page later.
        QCOMPARE(f.model->requestedPage(), std::nullopt);
        QCOMPARE(f.perfLines(), QStringList{u"tab-switch begin"_s});
        f.shell->pageAppeared();
        QCOMPARE(f.perfLines(), (QStringList{u"tab-switch begin"_s, u"tab-switch end"_s}));
        // The shared id is what ties an end to its begin, since every interval here has the same
        // name.
        QCOMPARE(f.perf[0].id, f.perf[1].id);

        // Again for the page shown: the request goes, nothing begins.
        f.perf.clear();
        f.model->requestPage(DashPage::settings);
        QCOMPARE(f.model->requestedPage(), std::nullopt);
        QCOMPARE(f.shell->pageRaw(), u"settings"_s);
        QVERIFY(f.perf.isEmpty());
    }

    void requestWaitsBehindTheGates()
    {
        Frame f(false);
        QCOMPARE(f.shell->layout(), Layout::PreSetup);
        f.model->requestPage(DashPage::models);
        // Before enrolment the request is kept in the model and the key stays unwritten, so
        // nothing is lost and nothing is chosen early.
        QCOMPARE(f.model->requestedPage(), std::optional(DashPage::models));
        QCOMPARE(f.stored(), std::nullopt);

        // Enrolled, with new terms to accept: the card stays and so does the request.
        QSignalSpy layouts(f.shell.get(), &DashboardShell::layoutChanged);
        // The terms are set before the phase so that enrolling leads straight to the re-acceptance
        // card. In the other order the shell would pass through Main first and serve the waiting
        // request there.
        f.requireLegalAcceptance(true);
        f.model->setPhase(AppPhase::enrolled);
        QCOMPARE(f.shell->layout(), Layout::Reacceptance);
        QCOMPARE(f.model->requestedPage(), std::optional(DashPage::models));

        f.requireLegalAcceptance(false);
        QCOMPARE(f.shell->layout(), Layout::Main);
        // One change from PreSetup to Reacceptance and one from there to Main. Requiring terms
        // while not yet enrolled changed no layout, so it adds no signal.
        QCOMPARE(layouts.size(), 2);
        QCOMPARE(f.shell->pageRaw(), u"models"_s);
        QCOMPARE(f.model->requestedPage(), std::nullopt);
        // The dashboard's first appearance measures nothing.
        QVERIFY(f.perf.isEmpty());
    }

    void tabSwitchRunsFromTheChangeToTheNewPage()
    {
        Frame f;
        // A page that appears with no change before it has no open interval to end, so nothing is
        // recorded.
        f.shell->pageAppeared();
        QVERIFY(f.perf.isEmpty());
        f.shell->selectPage(u"overview"_s); // the page shown
        QVERIFY(f.perf.isEmpty());

        f.shell->selectPage(u"earnings"_s);
        // A second change before the first page appeared ends the first interval.
        f.shell->selectPage(u"models"_s);
        f.shell->pageAppeared();
        f.shell->pageAppeared();
        // Two changes give two complete pairs. The change to "models" closes the "earnings"
        // interval before opening its own, the first pageAppeared() closes that one, and the
        // second finds nothing open and adds no fifth line.
        QCOMPARE(f.perfLines(), (QStringList{u"tab-switch begin"_s, u"tab-switch end"_s, u"tab-switch begin"_s,
                                             u"tab-switch end"_s}));
        QCOMPARE(f.perf[0].id, f.perf[1].id);
        QCOMPARE(f.perf[2].id, f.perf[3].id);
        QVERIFY(f.perf[0].id != f.perf[2].id);
    }

    // ---- Update banner and row ----

    void updatePhases_data()
    {
        QTest::addColumn<QVariant>("phase"); // UpdatePhase, or none
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("later");
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("row");
        // Wraps a phase for the QVariant column, where an invalid variant stands for no phase at
        // all, the state in which the update is merely offered.
        const auto v = [](UpdatePhase p) { return QVariant::fromValue(p); };
        // Under the title "Update available" the line does not say "available" again.
        QTest::newRow("offered") << QVariant() << u"Download and install when you're ready."_s << true << true
                                 << QString();
        // The percentage is cut, not rounded: 0.427 is 42.7 percent and reads 42%. The banner
        // starts with a capital, while the row's text is lower case because it follows the version
        // and a dot.
        QTest::newRow("downloading 0.427") << v(UpdatePhase::downloading(0.427)) << u"Downloading… 42%"_s << true
                                           << false << u"downloading… 42%"_s;
        QTest::newRow("downloading 1") << v(UpdatePhase::downloading(1)) << u"Downloading… 100%"_s << true << false
                                       << u"downloading… 100%"_s;
        // Zero progress shows no figure, and NaN below is worded the same way, so neither "0%" nor
        // a meaningless number reaches the user.
        QTest::newRow("downloading 0") << v(UpdatePhase::downloading(0)) << u"Downloading update…"_s << true << false
                                       << u"downloading…"_s;
        QTest::newRow("downloading NaN") << v(UpdatePhase::downloading(nan)) << u"Downloading update…"_s << true
                                         << false << u"downloading…"_s;
        // The two deferred rows are the only ones without Later. Install is off while waiting for
        // idle and comes back only when a forced install is allowed.
        QTest::newRow("deferred") << v(UpdatePhase::deferredUntilIdle(false))
                                  << u"Update ready — will install when idle"_s << false << false
                                  << u"Update ready — will install when idle"_s;
        QTest::newRow("deferred, force") << v(UpdatePhase::deferredUntilIdle(true))
                                         << u"Update ready — will install when idle. Force install is available."_s
                                         << false << true
                                         << u"Update ready — will install when idle · force available"_s;
        QTest::newRow("extracting") << v(UpdatePhase::extracting()) << u"Preparing update…"_s << true << false
                                    << u"preparing…"_s;
        QTest::newRow("ready") << v(UpdatePhase::readyToInstall()) << u"Ready to relaunch when you choose Install now."_s
                               << true << true << u"ready to install"_s;
        QTest::newRow("installing") << v(UpdatePhase::installing()) << u"Installing update…"_s << true << false
                                    << u"installing…"_s;
    }
    void updatePhases()
    {
        // Only the columns that later expressions build on are fetched. The body and later columns
        // are read by QTEST itself.
        QFETCH(QVariant, phase);
        QFETCH(bool, install);
        QFETCH(QString, row);
        Frame f;
        int installs = 0;
        int dismissals = 0;
        f.model->setRequestInstallUpdate([&installs] { ++installs; });
        f.model->setRequestDismissUpdate([&dismissals] { ++dismissals; });
        f.model->setUpdateAvailable(true);
        f.model->setLatestAppVersion(account::AppVersion{u"2.4.1"_s, {}, {}, {}});
        f.model->setUpdatePhase(phase.isValid() ? std::optional(phase.value<UpdatePhase>()) : std::nullopt);

        QCOMPARE(f.shell->bannerHeadline(), u"Mirvo 2.4.1 is available."_s);
        QTEST(f.shell->bannerBody(), "body");
        QTEST(f.shell->bannerShowsLater(), "later");
        QCOMPARE(f.shell->bannerInstallEnabled(), install);
        QCOMPARE(f.shell->bannerInstallTooltip(),
                 install ? u"Install and relaunch"_s : u"Update applies on next idle or quit"_s);
        // An empty row text means the detail is the bare version, with no trailing separator.
        QCOMPARE(f.shell->updateRowDetail(), row.isEmpty() ? u"v2.4.1"_s : u"v2.4.1 · "_s + row);

        // A disabled Install now calls nothing.
        f.shell->installUpdate();
        f.shell->dismissUpdate();
        // The install callback runs only in rows where the button is enabled, so the shell itself
        // guards the call and does not rely on the view. Dismissing calls through in each row,
        // including the deferred ones whose banner shows no Later.
        QCOMPARE(installs, install ? 1 : 0);
        QCOMPARE(dismissals, 1);
    }

    void unknownVersionReadsAsWords()
    {
        // Calls the copy functions directly with no version: the headline drops the number, and
        // the row says "New version" in place of "v" and a number.
        QCOMPARE(DashboardCopy::bannerHeadline(std::nullopt), u"Mirvo update is available."_s);
        QCOMPARE(DashboardCopy::updateRowDetail(std::nullopt, UpdatePhase::readyToInstall()),
                 u"New version · ready to install"_s);
        // No callbacks installed: the buttons do nothing.
        Frame f;
        f.shell->installUpdate();
        f.shell->dismissUpdate();
    }

    // ---- Sidebar ----

    void machineLine_data()
    {
        QTest::addColumn<double>("gigabytes");
        QTest::addColumn<QString>("line");
        // Gigabytes are cut to whole numbers, so 15.99 reads 15 and a machine is not credited with
        // memory it lacks.
        QTest::newRow("15.99") << 15.99 << u"ThinkPad X1 · 15 GB"_s;
        QTest::newRow("36") << 36.0 << u"ThinkPad X1 · 36 GB"_s;
        QTest::newRow("NaN") << nan << u"ThinkPad X1 · 0 GB"_s;
        QTest::newRow("negative") << -4.0 << u"ThinkPad X1 · 0 GB"_s;
        // The value is held at the largest signed 64-bit integer. Converting a double outside the
        // target's range to an integer is undefined in C++, so the limit, like the NaN and
        // negative cases above, has to be handled before the cast.
        QTest::newRow("huge") << 1e300 << u"ThinkPad X1 · 9223372036854775807 GB"_s;
    }
    void machineLine()
    {
        QFETCH(double, gigabytes);
        Frame f;
        // Starts from the demo machine and changes two fields, so the line is checked against an
        // otherwise complete record.
        MachineInfo machine = f.model->machine();
        machine.modelDisplay = u"ThinkPad X1"_s;
        machine.totalRAM_GB = gigabytes;
        QSignalSpy changed(f.shell.get(), &DashboardShell::changed);
        f.model->setMachine(machine);
        QVERIFY(!changed.isEmpty());
        QTEST(f.shell->machineLine(), "line");
    }

    void sidebarListsThePagesAndFollowsTheStatus()
    {
        Frame f;
        QStringList rows;
        // Each entry is a map with page, title and icon. Joining them into one text per row lets a
        // single comparison check the entries, their wording and their order.
        for (const QVariant& row : DashboardShell::pages()) {
            const QVariantMap map = row.toMap();
            rows << map[u"page"_s].toString() + u'|' + map[u"title"_s].toString() + u'|' + map[u"icon"_s].toString();
        }
        QCOMPARE(rows, (QStringList{u"overview|Overview|overview"_s, u"earnings|Earnings|chart"_s,
                                    u"models|Models|box"_s, u"schedule|Schedule & limits|sliders"_s,
                                    u"settings|Settings|gear"_s}));
        f.model->setStatus(WorkerStatus::idle);
        f.model->setStatusLabel(u"Idle"_s);
        QCOMPARE(f.shell->statusText(), u"Idle · Waiting for work"_s);
        QCOMPARE(f.shell->shardIndicator(), QString());
    }

    void payoutPromptFollowsItsKeyAndOpensTheEarningsPage()
    {
        Frame f;
        QVERIFY(!f.shell->payoutPromptVisible());
        QSignalSpy changed(f.shell.get(), &DashboardShell::changed);
        // The key is written straight to the defaults, not through the shell, which has to notice
        // it and emit changed exactly once for the one write.
        f.defaults().setBool(u"qel.payoutSetupPromptVisible"_s, true);
        QVERIFY(f.shell->payoutPromptVisible());
        QCOMPARE(changed.size(), 1);
        f.shell->openPayoutSetup();
        QCOMPARE(f.shell->pageRaw(), u"earnings"_s);
        // Only the payment form's save turns it off.
        QVERIFY(f.shell->payoutPromptVisible());
        f.defaults().setBool(u"qel.payoutSetupPromptVisible"_s, false);
        QVERIFY(!f.shell->payoutPromptVisible());
    }

    void quitTakesTheShellsPath()
    {
        // Quitting goes out through the injected service, a counter here, so the test process
        // keeps running. The shell asks once and leaves its own layout as it was.
        Frame f;
        f.shell->quit();
        QCOMPARE(f.quits, 1);
        QCOMPARE(f.shell->layout(), Layout::Main);
    }

    // ---- Export ----

    void exportName_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"wk-7.a_b"_s << u"mirvo-earnings-wk-7.a_b-20260302.csv"_s;
        // Letters, digits, dots, hyphens and underscores stay; each other character becomes one
        // underscore. "../wk 1/é" turns into ".._wk_1__": the slash after the dots, the blank, the
        // second slash and the accented letter are replaced one for one, so no path separator is
        // left in the proposed name.
        QTest::newRow("path and blanks") << u"../wk 1/é"_s << u"mirvo-earnings-.._wk_1__-20260302.csv"_s;
    }
    void exportName()
    {
        QFETCH(QString, worker);
        // One minute before midnight in local time. The name has to keep that local day, 20260302;
        // a conversion to UTC would give the next day in zones west of Greenwich.
        const QDateTime at(QDate(2026, 3, 2), QTime(23, 59));
        QTEST(DashboardCopy::earningsExportName(worker, at), "name");
    }

    void exportWritesTheChosenFile()
    {
        Frame f;
        QTemporaryDir dir;
        f.model->earningsModel().setEarningsLast30({});
        QVERIFY(!f.shell->exportEnabled());
        QCOMPARE(f.shell->exportTooltip(), u"No data available yet"_s);
        // The export is called although it is disabled, to show that the shell refuses by itself:
        // no name is proposed, so no dialog was asked for.
        f.shell->exportEarnings();
        QVERIFY(f.proposedNames.isEmpty());
        // A new worker's thirty days of nothing are no history either.
        f.model->earningsModel().setEarningsLast30(QList<double>(30, 0.0));
        QVERIFY(!f.shell->exportEnabled());
        QCOMPARE(f.shell->exportTooltip(), u"No data available yet"_s);
        f.shell->exportEarnings();
        QVERIFY(f.proposedNames.isEmpty());

        // One day with earnings is enough to enable the export, and the zero in the middle still
        // gets its own row in the file.
        f.model->earningsModel().setEarningsLast30({1.5, 0, 2.25});
        QVERIFY(f.shell->exportEnabled());
        QCOMPARE(f.shell->exportTooltip(), u"Export earnings as CSV"_s);
        const QString path = dir.filePath(u"out.csv"_s);
        f.answer = [path] { return answeredWith(path); };
        f.shell->exportEarnings();
        QCOMPARE(f.filters, QStringList{u"CSV files (*.csv)"_s});
        QCOMPARE(f.proposedNames.size(), 1);
        // The expected date comes from the test's clock, turned to local time as the name
        // requires, and not from the system clock.
        const QString today = f.s.clock.now().toLocalTime().toString(u"yyyyMMdd"_s);
        QCOMPARE(f.proposedNames[0], u"mirvo-earnings-"_s + f.model->machine().workerID + u'-' + today + u".csv"_s);
        QFile file(path);
        // The save need not be finished when exportEarnings() returns, so this keeps the event
        // loop running until the file appears.
        QTRY_VERIFY(file.exists());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // A header and three days make four pieces, which also proves there is no line break after
        // the last row; one would give an empty fifth piece. Splitting at the line feed leaves the
        // carriage return on the header, while the last row has none and ends in its amount, 2.25
        // written with four decimals.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], "Date,Amount USD\r");
        QVERIFY2(lines[3].endsWith(",2.2500"), lines[3].constData());
        QVERIFY(f.shell->exportError().isEmpty());
    }

    void cancellingWritesNothing()
    {
        Frame f;
        QTemporaryDir dir;
        f.model->earningsModel().setEarningsLast30({1.0});
        f.shell->exportEarnings(); // answered with no path
        // A dialog that goes away unanswered.
        f.answer = [] {
            // A cancelled future finishes without holding a result, so the shell has to check for
            // that before reading a path from it.
            QPromise<QString> promise;
            promise.start();
            promise.future().cancel();
            promise.finish();
            return promise.future();
        };
        f.shell->exportEarnings();
        // Something that must not happen cannot be waited for, so the event loop runs briefly to
        // let any queued continuation act before the checks.
        QTest::qWait(20);
        // Both exports opened the dialog, so the lack of an error below comes from the cancelling
        // and not from an export that was refused.
        QCOMPARE(f.proposedNames.size(), 2);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        QVERIFY(f.shell->exportError().isEmpty());
    }

    void anUnwritableTargetSaysSo()
    {
        Frame f;
        QTemporaryDir dir;
        f.model->earningsModel().setEarningsLast30({1.0, 2.0});
        f.answer = [&dir] { return answeredWith(dir.filePath(u"missing/folder/out.csv"_s)); };
        // Set up before the export so that it catches the warning, which must be logged exactly
        // once for the failed attempt.
        test::LogCapture log("DashboardView");
        QSignalSpy changed(f.shell.get(), &DashboardShell::changed);
        f.shell->exportEarnings();
        // The failure arrives through the event loop like a successful save, and the message is a
        // fixed sentence without the path.
        QTRY_COMPARE(f.shell->exportError(), u"Couldn't save the CSV file."_s);
        QCOMPARE(log.count(u"warning earnings export failed"_s), 1);
        QVERIFY(!changed.isEmpty());
        // The next attempt starts without the old message.
        f.answer = [&dir] { return answeredWith(dir.filePath(u"out.csv"_s)); };
        f.shell->exportEarnings();
        QTRY_VERIFY(QFile::exists(dir.filePath(u"out.csv"_s)));
        QVERIFY(f.shell->exportError().isEmpty());
    }
};

} // namespace

// These tests call the shell directly and open no QML scene. The .moc include that follows is
// needed because the Q_OBJECT class is defined in this source file and not in a header.
MIRVO_TEST_MAIN(DashboardShellTest)
#include "tst_dashboardshell.moc"
