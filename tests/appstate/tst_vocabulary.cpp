// The status vocabulary, the reporter of unknown gate reasons, and the dashboard pages.

#include "LogCapture.h"
#include "ManualClock.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "appstate/DashPage.h"
#include "appstate/UnknownEligibilityReasonReporter.h"
#include "appstate/WorkerStatus.h"
#include "config/AppSupportDirectories.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// An unreadable or missing file and an empty one both come back as an empty list, so a caller that
// compares contents or sizes fails on a missing log instead of crashing.
QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // Splitting "a\nb\n" yields "a", "b" and an empty tail after the last newline. Only that one
    // tail is dropped, so a stray blank line in a log still counts as a line and shows up in the
    // size checks.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Qt Test runs the private slots, and a slot named like a test plus "_data" feeds it rows. QFETCH
// looks a column up by name and type, so a renamed column has to change in both slots. The log and
// reporter tests depend on state that outlives one call, such as the shared reporter and the
// process-wide message handler, so each uses its own reason text, path or cleanup.
class VocabularyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    // Qt Test calls this once before the first test, so one environment serves all of them. The
    // tests that write files keep apart by using different names below its root.
    void initTestCase() { m_env = std::make_unique<test::TestEnvironment>(); }

    void stageTable_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("pill");
        // The raw value doubles as the row name, so a failure names the stage. Values are streamed
        // in the order the columns were added; swapping two would still compile, as every column
        // is a QString. An empty action means the stage offers none.
        auto row = [](const char* raw, const char* headline, const char* status, const char* kind, const char* bucket,
                      const char* action, const char* pill) {
            QTest::newRow(raw) << raw << headline << status << kind << bucket << action << pill;
        };
        row("not_configured", "Not enrolled", "notEnrolled", "blocked", "needsYou", "Get started", "offline");
        row("starting_up", "Preparing work", "updating", "setup", "updating", "", "updating");
        row("looking_for_work", "Looking for work", "idle", "healthy", "idle", "", "idle");
        row("earning", "Earning", "earning", "healthy", "earning", "", "earning");
        // Shares status, bucket and pill with looking_for_work and differs in kind: waiting here,
        // healthy there. The status alone therefore can't tell the two stages apart.
        row("between_jobs", "Between jobs", "idle", "waiting", "idle", "", "idle");
        row("downloading_model", "Downloading model", "updating", "setup", "updating", "", "updating");
        row("model_readying", "Preparing model", "updating", "setup", "updating", "", "updating");
        // The one row with the unplugged bucket and the waiting pill. The other throttled stages
        // use notNow and paused, so neither value can be derived from the status.
        row("waiting_for_ac_power", "Waiting for power", "throttled", "blocked", "unplugged", "Plug in", "waiting");
        row("waiting_for_idle", "Waiting for idle", "throttled", "waiting", "notNow", "", "paused");
        row("outside_schedule", "Outside schedule", "scheduled", "waiting", "notNow", "", "paused");
        row("paused_by_user", "Paused", "paused", "blocked", "notNow", "Resume", "paused");
        row("background_limited", "Background limited", "throttled", "blocked", "notNow", "", "paused");
        row("video_call_blocked", "Video call active", "throttled", "blocked", "notNow", "", "paused");
        row("heavy_app_blocked", "Heavy app active", "throttled", "blocked", "notNow", "", "paused");
        row("offline", "Offline", "offline", "error", "needsYou", "Check connection", "offline");
        row("auth_problem", "Sign in again", "offline", "error", "needsYou", "Sign in", "offline");
        row("cooling_down", "Cooling down", "throttled", "waiting", "notNow", "", "paused");
        row("update_installing", "Updating", "updating", "setup", "updating", "", "updating");
        row("needs_attention", "Needs attention", "offline", "error", "needsYou", "Open diagnostics", "offline");
        // Nothing is wrong here and nothing the owner does changes it: not red, no action.
        row("switched_off", "Switched off", "throttled", "blocked", "notNow", "", "paused");
    }

    void stageTable()
    {
        QFETCH(QString, raw);
        QFETCH(QString, headline);
        QFETCH(QString, status);
        QFETCH(QString, kind);
        QFETCH(QString, bucket);
        QFETCH(QString, action);
        QFETCH(QString, pill);
        const std::optional<PopoverStage> stage = fromRawValue<PopoverStage>(raw);
        // Has to come before the dereference below: a raw value that no stage carries gives an
        // empty optional, and QVERIFY leaves the test at that point.
        QVERIFY(stage);
        const PopoverStageInfo& info = stageInfo(*stage);
        QCOMPARE(QString(info.headline), headline);
        QCOMPARE(rawString(info.status), status);
        QCOMPARE(rawString(info.kind), kind);
        QCOMPARE(rawString(info.colorBucket), bucket);
        QCOMPARE(rawString(pillStyle(*stage)), pill);
        // Compares presence before text, so a stage without an action must hold no label at all. A
        // label that is present but empty fails here, because the row's empty action expects
        // has_value() to be false.
        QCOMPARE(info.actionLabel.has_value(), !action.isEmpty());
        if (info.actionLabel)
            QCOMPARE(QString(*info.actionLabel), action);
        // Texts are the desktop's words, never the other platform's.
        QVERIFY(!QString(info.subcopy).contains(u"Mac"_s));
    }

    void presentations()
    {
        const auto earning = WorkerStatusPresentation::forStage(PopoverStage::earning);
        QCOMPARE(earning.tooltip, u"Mirvo \u00B7 Earning"_s);
        QCOMPARE(earning.sub, u"Processing paid work"_s);
        QCOMPARE(WorkerStatusPresentation::forStage(PopoverStage::earning, {}, u"exact"_s).tooltip, u"exact"_s);
        // An empty sub given on purpose is kept and does not fall back to the stage's own
        // "Processing paid work".
        QCOMPARE(WorkerStatusPresentation::forStage(PopoverStage::earning, u""_s).sub, QString());
        // The limit belongs to the stage, not the status: startingUp, modelReadying and
        // downloadingModel are all "updating" in the table above, yet only the first two of them
        // carry 45 seconds.
        QCOMPARE(WorkerStatusPresentation::forStage(PopoverStage::startingUp).transientEscalationSeconds, 45.0);
        QCOMPARE(WorkerStatusPresentation::forStage(PopoverStage::modelReadying).transientEscalationSeconds, 45.0);
        QCOMPARE(WorkerStatusPresentation::forStage(PopoverStage::downloadingModel).transientEscalationSeconds,
                 std::nullopt);
        // Equality must take in the sub as well as the stage. The gate reason test relies on this
        // when it compares a whole presentation with the plain one for its stage.
        QVERIFY(earning != WorkerStatusPresentation::forStage(PopoverStage::earning, u"other"_s));
        QVERIFY(earning == WorkerStatusPresentation::forStage(PopoverStage::earning));
        // Each status stands for the stage whose status it is.
        for (WorkerStatus status : allCases<WorkerStatus>())
            QCOMPARE(WorkerStatusPresentation::defaultFor(status).status, status);
        // Seven stages in the table have the throttled status, so going back from status to stage
        // needs a fixed choice, and this pins it.
        QCOMPARE(WorkerStatusPresentation::defaultFor(WorkerStatus::throttled).stage, PopoverStage::backgroundLimited);
        // The overload taking a status does not always agree with the one taking a stage:
        // not_configured has the status notEnrolled but the pill offline in the table, while the
        // bare status gives paused.
        QCOMPARE(pillStyle(WorkerStatus::notEnrolled), PillStyle::paused);
    }

    void gateReasons_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("stage");  // empty: no presentation
        // Surrounding whitespace and letter case don't matter, so "  Schedule OFF \n" counts as
        // "schedule off".
        QTest::newRow("schedule, trimmed") << u"  Schedule OFF \n"_s << "outside_schedule";
        QTest::newRow("battery") << u"on battery"_s << "waiting_for_ac_power";
        QTest::newRow("idle") << u"waiting for idle"_s << "waiting_for_idle";
        QTest::newRow("ram budget") << u"ram budget exhausted"_s << "background_limited";
        QTest::newRow("ram_gated") << u"RAM_GATED"_s << "background_limited";
        QTest::newRow("headless upgrade") << u"headless upgrade"_s << "update_installing";
        QTest::newRow("meeting") << u"Meeting in progress"_s << "video_call_blocked";
        QTest::newRow("video call") << u"Video call"_s << "video_call_blocked";
        // Matching is by substring, not by word: "recalled" contains "call" and so counts as a
        // video call.
        QTest::newRow("call inside a word") << u"recalled"_s << "video_call_blocked";
        QTest::newRow("heavy cpu") << u"Paused \u2014 CPU heavy"_s << "background_limited";
        QTest::newRow("heavy memory") << u"Paused \u2014 low memory"_s << "background_limited";
        QTest::newRow("ram inside a word") << u"Paused \u2014 program running"_s << "background_limited";
        QTest::newRow("detector text") << u"Paused \u2014 Xcode is using 93% CPU"_s << "background_limited";
        QTest::newRow("heavy app") << u"Paused \u2014 Xcode busy"_s << "heavy_app_blocked";
        // The prefix has to be handled before the search for "video" and "call". Otherwise "Video
        // Converter" and "Callisto" would be shown as video calls.
        QTest::newRow("heavy app named video") << u"Paused \u2014 Video Converter busy"_s << "heavy_app_blocked";
        QTest::newRow("heavy app named call") << u"Paused \u2014 Callisto busy"_s << "heavy_app_blocked";
        // The prefix needs the em dash U+2014. With a plain hyphen the text is an unknown reason,
        // and "cpu" without the prefix doesn't count.
        QTest::newRow("hyphen is no prefix") << u"paused - cpu"_s << "needs_attention";
        // Unknown to this lookup, though heldWorkReason translates the same text to "you paused
        // Mirvo". The two functions accept different sets of reasons, so a new reason has to be
        // considered for both.
        QTest::newRow("owner's pause text") << u"manual pause"_s << "needs_attention";
        QTest::newRow("blank") << u"  \n "_s << "";
    }

    void gateReasons()
    {
        QFETCH(QString, reason);
        QFETCH(QString, stage);
        const auto p = presentationForGateReason(reason);
        QCOMPARE(p.has_value(), !stage.isEmpty());
        if (p) {
            QCOMPARE(rawString(p->stage), stage);
            // The presentation is the stage's standard one; the reason text itself must not leak
            // into its sub or tooltip.
            QCOMPARE(*p, WorkerStatusPresentation::forStage(p->stage));
        }
        QCOMPARE(presentationForGateReason(std::nullopt), std::nullopt);
    }

    // The worker's "Work paused: …" line names what holds work in the owner's words, never the gate's own
    // keys; an unknown reason (an outside caller's) is passed on as it is, and reported nowhere.
    void heldWorkReasons_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("words");  // empty: none
        QTest::newRow("owner") << u"manual pause"_s << u"you paused Mirvo"_s;
        QTest::newRow("owner, timed") << u" manual timed pause "_s << u"you paused Mirvo for a while"_s;
        QTest::newRow("schedule") << u"schedule off"_s << u"outside the hours you set"_s;
        QTest::newRow("battery") << u"on battery"_s << u"this computer is on battery"_s;
        QTest::newRow("idle") << u"waiting for idle"_s << u"waiting until this computer is idle"_s;
        QTest::newRow("meeting") << u"meeting in progress"_s << u"a video call is active"_s;
        QTest::newRow("memory") << u"ram budget exhausted"_s << u"Mirvo is at the memory limit you set"_s;
        QTest::newRow("update") << u"headless upgrade"_s << u"an update is being installed"_s;
        QTest::newRow("heavy app") << u"Paused \u2014 Xcode is using 93% CPU"_s
                                   << u"a demanding application is in front (Xcode is using 93% CPU)"_s;
        QTest::newRow("unknown") << u"lid closed"_s << u"lid closed"_s;
        QTest::newRow("blank") << u" \n"_s << QString();
    }
    void heldWorkReasons()
    {
        QFETCH(QString, reason);
        QFETCH(QString, words);
        // Must exist before the call under test, since it has to be listening when a report would
        // be logged.
        test::LogCapture log("WorkerStatus");
        QCOMPARE(heldWorkReason(reason), words.isEmpty() ? std::nullopt : std::optional(words));
        QVERIFY(log.lines().isEmpty());
    }

    void unknownReasonsAreReportedOnce()
    {
        test::LogCapture log("WorkerStatus");
        // The shared reporter remembers reasons for the life of the process and its file may hold
        // earlier lines. The time in milliseconds makes this reason new to both, so a count of
        // exactly 1 is meaningful.
        const QString text = u"wifi off "_s + QString::number(QDateTime::currentMSecsSinceEpoch());
        // Sent in upper case with leading spaces, but searched for below in lower case: the reason
        // is normalised before it is remembered and written. Three calls must still leave one
        // line.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(presentationForGateReason(u"  "_s + text.toUpper())->stage, PopoverStage::needsAttention);
        // Writes may still be pending when the call returns, so reading the file without this wait
        // could miss the line.
        UnknownEligibilityReasonReporter::shared().waitForWrites();
        QCOMPARE(log.count(u"error Unknown eligibility reason from daemon: "_s + text), 1);
        const QStringList lines = fileLines(AppSupportDirectories::logsDirectory() + u"/mirvo-app.log"_s);
        QCOMPARE(lines.filter(text).size(), 1);
    }

    void inlineExplanations_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("sub");
        // The marker keeps "no line" apart from an empty string; the test puts it in with
        // value_or.
        QTest::addColumn<QString>("expected");  // "<none>": no line
        QTest::newRow("not enrolled") << "notEnrolled" << "x" << "y" << "Sign in to start earning";
        QTest::newRow("earning, own sub") << "earning" << "Earning" << "Transcribing" << "Transcribing";
        // The label wins over the sub here: "polling for work" hides "Processing work".
        QTest::newRow("earning, polling") << "earning" << "polling for work" << "Processing work"
                                          << "Waiting for the next job";
        QTest::newRow("earning, nothing") << "earning" << "Earning" << "" << "Processing work";
        QTest::newRow("idle label") << "idle" << "Idle" << "anything" << "Waiting for work";
        // A sub that only repeats the label, ignoring case and outer spaces, would say the same
        // thing twice, so no line is given.
        QTest::newRow("idle repeats label") << "idle" << "Looking for work" << " looking for work " << "<none>";
        QTest::newRow("idle online") << "idle" << "Looking for work" << u"Online \u00B7 waiting for work"_s
                                     << "Waiting for work";
        QTest::newRow("paused by you") << "paused" << "Paused" << "Paused by you" << "Resume when you're ready";
        QTest::newRow("paused prefix") << "paused" << "Paused" << u"Paused \u2014 Zoom call"_s << "Zoom call";
        // With nothing after the prefix, stripping it would leave an empty line, so the trimmed
        // text is kept whole.
        QTest::newRow("prefix alone") << "paused" << "Paused" << u"Paused \u2014 "_s << u"Paused \u2014"_s;
        QTest::newRow("scheduled off-hours") << "scheduled" << "Off-hours" << "later" << "Outside schedule window";
        QTest::newRow("scheduled empty") << "scheduled" << "Outside schedule" << "" << "Outside schedule window";
        QTest::newRow("throttled power") << "throttled" << "Waiting for power" << "x" << "Plug in to start";
        QTest::newRow("throttled idle") << "throttled" << "Waiting for idle" << "x"
                                        << "Leave this computer untouched to start";
        QTest::newRow("throttled thermal") << "throttled" << "Thermal throttle active" << "x"
                                           << "Cooling down before resuming";
        // A blank label matches none of the known ones, and the sub is used as it is.
        QTest::newRow("throttled no label") << "throttled" << " " << "Busy" << "Busy";
        // The label decides even when the sub names another cause: signing in again is the advice,
        // not the connection.
        QTest::newRow("offline auth") << "offline" << "Authentication problem" << "No internet connection"
                                      << "Sign in again to start";
        QTest::newRow("offline plain") << "offline" << "Offline" << "" << "No internet connection";
        QTest::newRow("updating starting") << "updating" << "Starting up" << "" << "Getting Mirvo ready";
        QTest::newRow("updating model") << "updating" << "Model not available" << "Installing update"
                                        << "Download required before work can start";
        QTest::newRow("updating plain") << "updating" << "Updating" << "" << "Installing update";
    }

    void inlineExplanations()
    {
        QFETCH(QString, status);
        QFETCH(QString, label);
        QFETCH(QString, sub);
        QFETCH(QString, expected);
        const auto text = inlineExplanation(*fromRawValue<WorkerStatus>(status), label, sub);
        QCOMPARE(text.value_or(u"<none>"_s), expected);
    }

    // The notice of a closed dashboard says what Mirvo is doing, and a way back that needs no menu entry.
    void keepsWorkingNoticeSaysWhatMirvoDoes()
    {
        const QString wayBack =
            u" Start Mirvo again (from the applications menu, or the way you started it) to bring the dashboard back."_s;
        QCOMPARE(keepsWorkingNoticeBody(PopoverStage::earning), u"Mirvo is earning in the background."_s + wayBack);
        QCOMPARE(keepsWorkingNoticeBody(PopoverStage::waitingForIdle),
                 u"Mirvo is running in the background. Now: Waiting for idle \u2014 leave this computer idle to start "
                 "working."_s + wayBack);
        QCOMPARE(keepsWorkingNoticeBody(PopoverStage::pausedByUser),
                 u"Mirvo is running in the background. Now: Paused \u2014 resume when you're ready to earn."_s + wayBack);
        // Walks all stages, so a newly added one is checked without editing this test. Only the
        // earning stage may claim to be earning.
        for (PopoverStage stage : allCases<PopoverStage>()) {
            const QString body = keepsWorkingNoticeBody(stage);
            QVERIFY2(body.endsWith(wayBack), qPrintable(body));
            if (stage != PopoverStage::earning)
                QVERIFY2(!body.contains(u"earning in the background"_s), qPrintable(body));
        }
    }

    void dashPages()
    {
        const auto pages = allCases<DashPage>();
        QStringList raws;
        for (DashPage page : pages) {
            raws << rawString(page);
            // Each raw value must lead back to its own page, which also rules out two pages
            // sharing one.
            QCOMPARE(fromRawValue<DashPage>(rawString(page)), page);
        }
        // Fixes the order of the pages as well as their names. The outer parentheses keep the
        // preprocessor from splitting the list at its commas into separate macro arguments.
        QCOMPARE(raws, (QStringList{u"overview"_s, u"earnings"_s, u"models"_s, u"schedule"_s, u"settings"_s}));
        QCOMPARE(QString(title(DashPage::schedule)), u"Schedule & limits"_s);
        QCOMPARE(QString(sidebarIcon(DashPage::earnings)), u"chart"_s);
        // Unlike gate reasons, page names are matched exactly: a capital letter or a space on
        // either side is enough to be refused.
        for (const QString& text : {u"Overview"_s, u" overview"_s, u"overview "_s, QString()})
            QCOMPARE(fromRawValue<DashPage>(text), std::nullopt);
    }

    void reporterWritesOneLinePerReason()
    {
        // A fixed clock makes the expected lines exact. The 400 milliseconds show that fractions
        // are dropped: the time is written as 09:05:00Z.
        test::ManualClock clock(QDateTime(QDate(2026, 1, 31), QTime(9, 5, 0, 400), QTimeZone::UTC));
        // Nothing in this test creates these folders, so the reporter has to make them before its
        // first write.
        const QString path = m_env->root() + u"/fresh/Logs/mirvo-app.log"_s;
        test::LogCapture log("WorkerStatus");
        {
            UnknownEligibilityReasonReporter reporter(path, &clock);
            QVERIFY(reporter.reportIfNeeded(u"wifi off"_s));
            QVERIFY(!reporter.reportIfNeeded(u"wifi off"_s));
            QVERIFY(reporter.reportIfNeeded(u"lid closed"_s));
            reporter.waitForWrites();
        }
        QCOMPARE(fileLines(path),
                 (QStringList{u"2026-01-31T09:05:00Z [warning] Unknown eligibility reason from daemon: wifi off"_s,
                              u"2026-01-31T09:05:00Z [warning] Unknown eligibility reason from daemon: lid closed"_s}));
        // The captured log gets the reason at error level while the file line says [warning]. The
        // count is taken before the second reporter below sends the same reason again.
        QCOMPARE(log.count(u"error Unknown eligibility reason from daemon: wifi off"_s), 1);
        // A later run appends.
        UnknownEligibilityReasonReporter again(path, &clock);
        // What has been reported is remembered per reporter, not read back from the file, so a new
        // one accepts "wifi off" again and the file grows from 2 lines to 3.
        QVERIFY(again.reportIfNeeded(u"wifi off"_s));
        again.waitForWrites();
        QCOMPARE(fileLines(path).size(), 3);
    }

    // In the application the message handler writes warnings and errors to the same file: the reason is
    // in it once, in the log's own format.
    void reporterWritesTheApplicationsLogOnce()
    {
        const QString path = m_env->root() + u"/app/Logs/mirvo-app.log"_s;
        // Passing nullptr returns the handler in use, here kept so that it can be put back. The
        // handler is global to the process, and later tests need the earlier one.
        const QtMessageHandler before = qInstallMessageHandler(nullptr);
        log::installMessageHandler();
        QVERIFY(log::setLogFile(path));
        // A failing check further down leaves the function by return, so the cleanup sits in a
        // guard. The reporter lives in the inner block and is gone before the guard closes the log
        // file and swaps the handler.
        const auto restore = qScopeGuard([before] {
            log::setLogFile(QString());
            qInstallMessageHandler(before);
        });
        {
            // Gets the same path as the log file. Its own append on top of the handler's line
            // would make two lines, so it has to leave the writing to the handler.
            UnknownEligibilityReasonReporter reporter(path);
            QVERIFY(reporter.reportIfNeeded(u"lid closed"_s));
            reporter.waitForWrites();
        }
        const QStringList lines = fileLines(path);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.front().contains(u" computer.mirvo.WorkerStatus: Unknown eligibility reason from daemon: lid closed"_s),
                 qPrintable(lines.front()));
    }

    void reporterSurvivesAnUnwritableFolder()
    {
        // A plain file stands where a folder would be needed, so "blocker/Logs" can't be created.
        // This fails for every user, whereas permission bits would not stop root.
        const QString blocker = m_env->root() + u"/blocker"_s;
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        test::LogCapture log("WorkerStatus");
        UnknownEligibilityReasonReporter reporter(blocker + u"/Logs/mirvo-app.log"_s);
        // The result says that the reason is new, not that it reached the file: it is true
        // although the write fails.
        QVERIFY(reporter.reportIfNeeded(u"odd"_s));
        reporter.waitForWrites();
        QCOMPARE(log.count(u"error Failed to append worker-status warning log: "_s), 1);
        // A failed write doesn't make the reporter forget the reason, so a folder that stays
        // unwritable doesn't bring a fresh error for each repeat.
        QVERIFY(!reporter.reportIfNeeded(u"odd"_s));
    }
};

} // namespace

MIRVO_TEST_MAIN(VocabularyTest)
#include "tst_vocabulary.moc"
