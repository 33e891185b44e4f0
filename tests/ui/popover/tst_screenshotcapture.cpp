// Capture mode: the command line it reads (and a build without demo data ignoring it), the scenario
// applied and the wait on the injected clock, the PNG's size and folder, the exact lines and exit
// statuses; and every popover scenario rendered in light and dark with no QML warning.

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "appstate/ScreenshotScenario.h"
#include "shell/LaunchOptions.h"
#include "ui/capture/CaptureProfile.h"
#include "platform/DesktopClockFormat.h"
#include "platform/BatterySettingsDestination.h"
#include "ui/capture/ScreenshotController.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/SettingsPageModel.h"
#include "ui/design/ColorTokens.h"
#include "ui/tooling/ScreenshotCatalog.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <ctime>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using capture::ScreenshotController;
using shell::LaunchOptions;
using shell::ScreenshotLaunchArgs;

namespace MIRVO_TEST_UNIT {

// A demo model, and a controller whose outcome is recorded instead of ending the process.
struct Capture {
    // The controller comes last so that it is destroyed first, before the model it refers to and
    // the lists and status its callbacks write to.
    test::DemoModel demo;
    QStringList out;
    QStringList err;
    // Empty until the controller reports an exit code, so a test can tell "still waiting" from
    // "ended with 0".
    std::optional<int> status;
    std::unique_ptr<ScreenshotController> controller;

    // The callbacks hold this, so a Capture has to stay where it was built. Passing the demo's
    // clock puts the wait before the picture under the test's control, and no test has to sit
    // through it.
    explicit Capture(ScreenshotLaunchArgs args)
    {
        ScreenshotController::Options options;
        options.clock = &demo.s.clock;
        options.writeOut = [this](const QString& line) { out << line; };
        options.writeErr = [this](const QString& line) { err << line; };
        options.exit = [this](int code) { status = code; };
        controller = std::make_unique<ScreenshotController>(std::move(args), *demo.model, std::move(options));
    }
    // Runs it through the whole wait.
    void run()
    {
        // run() starts the capture, and the clock is then moved on until an exit code arrives.
        // Tests that look at the state before the wait is over call controller->run() themselves
        // instead.
        controller->run();
        test::advanceUntil([this] { return status.has_value(); }, demo.s.clock);
    }
};

// Without a file name the capture reports and writes nothing. Width, minimum height and appearance
// keep the defaults of ScreenshotLaunchArgs unless a test sets them.
ScreenshotLaunchArgs argsFor(const QString& scenario, std::optional<QString> to = std::nullopt)
{
    ScreenshotLaunchArgs args;
    args.scenario = scenario;
    args.captureTo = std::move(to);
    return args;
}

class ScreenshotCaptureTest : public QObject {
    Q_OBJECT

    test::TestEnvironment m_env;

private Q_SLOTS:
    void launchOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("demoBuild");
        QTest::addColumn<QVariant>("expected"); // ScreenshotLaunchArgs, none, or the error text
        const auto full = [] {
            ScreenshotLaunchArgs a = argsFor(u"popover-earning"_s, u"shots/a.png"_s);
            a.captureWidth = 400;
            a.captureMinimumHeight = 600;
            a.appearance = Qt::ColorScheme::Dark;
            return QVariant::fromValue(a);
        }();
        // The list mixes "--out=value" with "--width value" on purpose, so both ways of writing an
        // option are read.
        const QStringList all{u"--screenshot"_s,  u"popover-earning"_s, u"--out=shots/a.png"_s, u"--width"_s,
                              u"400"_s,           u"--min-height"_s,   u"600"_s,               u"--appearance"_s,
                              u"dark"_s};
        QTest::newRow("all options") << all << true << full;
        // The same arguments as the row above, in a build that does not admit demo data: parsing
        // must still succeed, but no screenshot request comes out of it.
        QTest::newRow("build without demo data reads and ignores them") << all << false << QVariant();
        QTest::newRow("id alone") << QStringList{u"--screenshot=status-offline"_s} << true
                                  << QVariant::fromValue(argsFor(u"status-offline"_s));
        QTest::newRow("no capture") << QStringList{u"--coordinator"_s, u"https://api.example.org"_s} << true
                                    << QVariant();
        QTest::newRow("bad appearance") << QStringList{u"--screenshot"_s, u"x"_s, u"--appearance"_s, u"blue"_s}
                                        << true << QVariant(u"--appearance is light or dark (got \"blue\")"_s);
        QTest::newRow("bad width") << QStringList{u"--screenshot"_s, u"x"_s, u"--width=wide"_s} << true
                                   << QVariant(u"--width needs a number (got \"wide\")"_s);
        QTest::newRow("no id") << QStringList{u"--screenshot"_s} << true
                               << QVariant(u"--screenshot needs a value"_s);
        // The options that shape a picture mean nothing without a scenario, so giving one alone is
        // an error and not silently ignored.
        QTest::newRow("out alone") << QStringList{u"--out"_s, u"a.png"_s} << true
                                   << QVariant(u"--out, --width, --min-height and --appearance go with --screenshot"_s);
    }
    void launchOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, demoBuild);
        QFETCH(QVariant, expected);
        const auto options = LaunchOptions::parse(arguments, demoBuild);
        // The kind of expectation is read from the variant. A string has to be picked out first,
        // as it is a valid variant too; an invalid one then means parsing succeeds with no
        // capture, and anything else is the full set of arguments.
        if (expected.typeId() == QMetaType::QString) {
            QVERIFY(!options);
            QCOMPARE(options.error(), expected.toString());
            return;
        }
        // The conditional keeps error() from being read when parsing succeeded and there is none.
        QVERIFY2(options, options ? "" : qPrintable(options.error()));
        if (!expected.isValid())
            QVERIFY(!options->screenshot);
        else
            QCOMPARE(options->screenshot, expected.value<ScreenshotLaunchArgs>());
    }

    void profileOnlyWhereDemoDataIsAdmitted()
    {
        const QStringList arguments{u"mirvo"_s, u"--screenshot"_s, u"popover-earning"_s};
        // Two ways to get no profile: a capture asked for where demo data is not admitted, and
        // demo data admitted but no capture asked for.
        QVERIFY(!capture::CaptureProfile::enterIfRequested(arguments, false));
        QVERIFY(!capture::CaptureProfile::enterIfRequested({u"mirvo"_s}, true));
        // The demo mode goes first, so a later data-mode argument cannot turn capture into a real run.
        QCOMPARE(capture::CaptureProfile::demoArguments({u"mirvo"_s, u"--data-mode=real"_s}),
                 (QStringList{u"mirvo"_s, u"--data-mode=dummy"_s, u"--data-mode=real"_s}));
    }

    // A capture draws the same picture on every machine: it runs in one zone, whatever the machine's.
    void profilePinsTheTimeZone()
    {
        // Entering the profile rewrites the environment of this very process, which the later
        // tests share, so these variables are saved here and put back at the end.
        const QList<QByteArray> names{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                                      "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "TZ", "PATH"};
        QHash<QByteArray, std::optional<QByteArray>> saved;
        // The optional keeps an unset variable apart from one set to an empty string; the first is
        // unset again later, not set to nothing.
        for (const QByteArray& name : names)
            saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        // A zone far from UTC is set first. On a machine already running in UTC the check below
        // would pass even if the profile did nothing.
        qputenv("TZ", "Pacific/Auckland");
        {
            // The inner block ends the profile's life before the environment is restored, so its
            // destructor cannot run after the old values are back.
            const auto profile = capture::CaptureProfile::enterIfRequested(
                {u"mirvo"_s, u"--screenshot"_s, u"payouts-default"_s}, true);
            QVERIFY(profile);
            QCOMPARE(qgetenv("TZ"), QByteArray(capture::CaptureProfile::captureTimeZone));
            QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("UTC"));
            // No program of this machine is found: no page offers what another machine lacks.
            QVERIFY(!BatterySettingsDestination::find());
            // The search path has been pointed into the profile's own folder, which is why the
            // lookup above finds no program.
            QVERIFY(QFile::decodeName(qgetenv("PATH")).startsWith(profile->root()));
        }
        // TZ is among the variables restored, and tzset() after the loop makes the C library read
        // it again.
        for (const QByteArray& name : names) {
            if (const std::optional<QByteArray>& value = saved.value(name))
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
        ::tzset();
    }

    void unknownScenarioFailsAtOnce()
    {
        Capture c(argsFor(u"no-such-scenario"_s));
        // The clock is not moved here: an unknown id has to be reported straight away, before any
        // wait begins.
        c.controller->run();
        QCOMPARE(c.status, 1);
        QCOMPARE(c.err, QStringList{u"ERROR: unknown scenario id: no-such-scenario"_s});
        QVERIFY(c.out.isEmpty());
    }

    void popoverPngAfterTheWaitIntoANewFolder()
    {
        QTemporaryDir dir;
        // Neither "nested" nor "deeper" exists, so the capture has to create the missing folders
        // before it can write.
        const QString path = dir.path() + u"/nested/deeper/popover.png"_s;
        Capture c(argsFor(u"popover-earning"_s, path));
        c.controller->run();
        // The scenario is in the model at once; the picture waits 1.4 s on the injected clock.
        QCOMPARE(c.demo.model->statusStage(), PopoverStage::earning);
        QVERIFY(!c.demo.model->screenshotMode());
        // 1399 ms is one short of the 1400 ms wait, and the next step adds the last one. Events
        // are processed in between, so that the missing status proves nothing was due and not
        // merely that it had yet to be delivered.
        c.demo.s.clock.advance(1399ms);
        QCoreApplication::processEvents();
        QVERIFY(!c.status);
        c.demo.s.clock.advance(1ms);
        // The picture is made through the event loop, so the result is polled for and not expected
        // right after the clock moves.
        QTRY_VERIFY(c.status.has_value());

        QCOMPARE(c.status, 0);
        QCOMPARE(c.out, QStringList{path});
        QVERIFY(c.err.isEmpty());
        const QImage image(path);
        QCOMPARE(image.width(), 360);
        QVERIFY2(image.height() >= 560, qPrintable(QString::number(image.height())));
    }

    void sizes_data()
    {
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<QVariant>("minimumHeight");
        QTest::addColumn<int>("expectedWidth");
        QTest::addColumn<int>("atLeast");
        QTest::addColumn<bool>("exactlyMinimum");
        // The two rows cover both sides of the minimum height. At the default width the content
        // fits, and the picture is exactly 560 high; with a minimum of 100 the content decides, so
        // any height from 101 up will do, and the content's own height is left open.
        QTest::newRow("defaults") << QVariant() << QVariant() << 360 << 560 << true;
        QTest::newRow("content taller than the minimum") << QVariant(420.0) << QVariant(100.0) << 420 << 101 << false;
    }
    void sizes()
    {
        QFETCH(QVariant, width);
        QFETCH(QVariant, minimumHeight);
        QTemporaryDir dir;
        ScreenshotLaunchArgs args = argsFor(u"popover-downloading-model"_s, dir.filePath(u"p.png"_s));
        // An invalid cell leaves the field untouched, so the "defaults" row tests the values that
        // ScreenshotLaunchArgs starts with.
        if (width.isValid())
            args.captureWidth = width.toDouble();
        if (minimumHeight.isValid())
            args.captureMinimumHeight = minimumHeight.toDouble();
        Capture c(args);
        c.run();
        QCOMPARE(c.status, 0);
        const QImage image(dir.filePath(u"p.png"_s));
        QTEST(image.width(), "expectedWidth");
        QFETCH(int, atLeast);
        QVERIFY(image.height() >= atLeast);
        QFETCH(bool, exactlyMinimum);
        if (exactlyMinimum)
            QCOMPARE(image.height(), atLeast);
    }

    void withoutFileItOnlyReports()
    {
        Capture c(argsFor(u"popover-not-enrolled"_s));
        c.run();
        QCOMPARE(c.status, 0);
        // With a file the line printed is its path; without one it is "OK" and the scenario's id.
        QCOMPARE(c.out, QStringList{u"OK popover-not-enrolled"_s});
    }

    // A setup scenario draws the setup window at its step, on its own model.
    void setupScenarioDrawsTheSetupWindow()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"setup.png"_s);
        ScreenshotLaunchArgs args = argsFor(u"onboarding-identity-connect"_s, path);
        // Dark is asked for so that the corner pixel below shows the appearance was applied: the
        // colour compared is the dark scheme's background.
        args.appearance = Qt::ColorScheme::Dark;
        Capture c(args);
        c.run();
        QCOMPARE(c.status, 0);
        QCOMPARE(c.out, QStringList{path});
        const QImage image(path);
        // The window's width, as tall as the page needs to show whole.
        QCOMPARE(image.width(), 880);
        QVERIFY(image.height() >= 660);
        QCOMPARE(image.pixelColor(2, 2), ColorTokens::color(ColorToken::bg1, Qt::ColorScheme::Dark));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<QString>("message");
        // This id is known, so it gets past the check that unknownScenarioFailsAtOnce() covers and
        // fails later, when the picture is made. The two errors have different texts for that
        // reason.
        QTest::newRow("dashboard page not built yet") << u"overview-earning"_s << QVariant()
                                                      << u"snapshot failed for scenario overview-earning"_s;
        QTest::newRow("zero width") << u"popover-earning"_s << QVariant(0.0)
                                    << u"snapshot failed for scenario popover-earning"_s;
    }
    void failures()
    {
        QFETCH(QString, scenario);
        QFETCH(QVariant, width);
        // No file is named, so the failure comes from making the picture and not from writing it.
        ScreenshotLaunchArgs args = argsFor(scenario);
        if (width.isValid())
            args.captureWidth = width.toDouble();
        Capture c(args);
        c.run();
        QCOMPARE(c.status, 1);
        QFETCH(QString, message);
        QCOMPARE(c.err, QStringList{u"ERROR: "_s + message});
        QVERIFY(c.out.isEmpty());
    }

    void dashboardScenarioAsksForItsPage()
    {
        Capture c(argsFor(u"earnings-default"_s));
        const quint64 before = c.demo.model->requestedPageSequence();
        c.controller->run();
        // Screenshot mode goes on for a dashboard scenario, while the popover capture above leaves
        // it off. The scenario is applied within run(), so the clock need not move.
        QVERIFY(c.demo.model->screenshotMode());
        QCOMPARE(c.demo.model->requestedPage(), std::optional(DashPage::earnings));
        // The sequence number rises by exactly one, so the page is asked for once and a request is
        // seen even where the page itself stays the same.
        QCOMPARE(c.demo.model->requestedPageSequence(), before + 1);
    }

    // A capture reads times on the 24-hour clock its other times show: Settings' too, whatever the locale.
    void captureTimesAreOnOneClock()
    {
        // This locale writes times with AM and PM, and the hour cycle is cleared as well, so the
        // 24-hour form can come from nothing but the capture.
        QLocale::setDefault(QLocale(u"en_US"_s));
        DesktopClockFormat::shared().setHourCycle(std::nullopt);
        Capture c(argsFor(u"settings-notifications"_s));
        c.controller->run();
        dashboard::DashboardContext context(*c.demo.model, {});
        dashboard::SettingsPageModel page;
        page.setContext(&context);
        // The text is taken before the shared clock format is reset below, since it depends on
        // what the capture set there.
        const QString shown = page.dailySummaryTimeText();
        // Both process-wide settings are put back before the check: a failing QVERIFY2 leaves the
        // function at once and would pass them on to the tests that follow.
        DesktopClockFormat::shared().setHourCycle(std::nullopt);
        QLocale::setDefault(QLocale::c());
        // Nothing may follow the minutes, so "21:00" matches and "9:00 PM" does not.
        QVERIFY2(QRegularExpression(u"^\\d{1,2}:\\d{2}$"_s).match(shown).hasMatch(), qPrintable(shown));
    }

    void unwritableTargetFails()
    {
        QTemporaryDir dir;
        // An ordinary file stands where the path needs a folder. This makes the write fail
        // whatever rights the user running the tests has, which a read-only folder would not do
        // for root.
        QFile blocker(dir.filePath(u"taken"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString path = dir.filePath(u"taken/popover.png"_s);
        Capture c(argsFor(u"popover-earning"_s, path));
        c.run();
        QCOMPARE(c.status, 1);
        // Just the start of the message is fixed; the reason after the colon is left open.
        QVERIFY2(c.err.value(0).startsWith(u"ERROR: write failed for "_s + path + u": "_s), qPrintable(c.err.value(0)));
    }

    void everyPopoverScenarioRenders_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("appearance");
        // The rows come from the catalogue itself, two for each popover scenario, so a scenario
        // added there is rendered in both appearances without a change here.
        for (const ScreenshotScenario& scenario : tooling::ScreenshotCatalog::popover()) {
            QTest::addRow("%s light", qPrintable(scenario.id)) << scenario.id << int(Qt::ColorScheme::Light);
            QTest::addRow("%s dark", qPrintable(scenario.id)) << scenario.id << int(Qt::ColorScheme::Dark);
        }
    }
    void everyPopoverScenarioRenders()
    {
        QFETCH(QString, id);
        QFETCH(int, appearance);
        test::DemoModel demo;
        // The demo data is asked for before the scenario is applied, so that the scenario's values
        // go on top.
        demo.model->refreshFromAPI();
        // The id was read from the catalogue by the data function, so the lookup is used without a
        // check for a missing scenario.
        tooling::ScreenshotCatalog::named(id)->apply(*demo.model);
        // Calls the renderer directly, without controller, clock or file, because the result also
        // carries the QML warnings. The checks below fail on a warning even when a picture was
        // produced.
        const RenderResult result = ScreenshotController::renderPopover(*demo.model, 360, 560,
                                                                        Qt::ColorScheme(appearance));
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY2(result.warnings.isEmpty(), qPrintable(result.warnings.join(u'\n')));
        QCOMPARE(result.image.width(), 360);
        QVERIFY(result.image.height() >= 560);
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(ScreenshotCaptureTest)
#include "tst_screenshotcapture.moc"
