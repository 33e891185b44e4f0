/*
 * Checks when a heavy foreground application pauses work and when it releases it again. Most tests
 * push hand-made samples straight into the detector through Fixture and then read the gate, the
 * status callback and the window. The clock test instead lets the detector pull samples from a
 * scripted sampler as a manual clock advances. The system sampler is tested on its own against
 * fake process data, and one last test joins the real parts under Xvfb. For that test the binary
 * starts itself a second time, and runTests sends the child to runBusyWindow instead of to the
 * test class.
 */
#include "ManualClock.h"
#include "TestEnvironment.h"

#include "platform/ForegroundApp.h"
#include "platform/HardwareInfo.h"
#include "platform/ProcessTable.h"
#include "sensing/EligibilityGate.h"
#include "sensing/HeavyAppDetector.h"
#include "TestMain.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

using namespace std::chrono_literals;
using mirvo::EligibilityGate;
using mirvo::HeavyAppDetector;
using mirvo::test::ManualClock;

namespace MIRVO_TEST_UNIT {

using Sample = HeavyAppDetector::ForegroundAppSample;
using Strategy = HeavyAppDetector::TriggerStrategy;

// Hands out the samples the test queued, one per call; none once they run out.
class ScriptedSampler final : public HeavyAppDetector::Sampling {
public:
    // The queue is borrowed, so it must outlive the sampler. That lets a test add samples after
    // the detector has taken ownership of the sampler.
    explicit ScriptedSampler(std::deque<std::optional<Sample>>* script) : m_script(script) {}
    std::optional<Sample> sampleForegroundApp() override
    {
        // Counted before the empty check, so a call that yields no sample still shows up in the
        // tests that count calls.
        ++calls;
        if (m_script->empty())
            return std::nullopt;
        auto next = m_script->front();
        m_script->pop_front();
        return next;
    }
    int calls = 0;

private:
    std::deque<std::optional<Sample>>* m_script;
};

// The fixed default process id makes successive samples count as one application; a test passes
// another id to look like a restart.
Sample app(double cpu, double memory, qint32 pid = 4242, Strategy strategy = Strategy::sustainedEverySample)
{
    return Sample{pid, QStringLiteral("Blender"), QStringLiteral("Blender"), cpu, memory, strategy};
}

// The detector is declared last and so destroyed first, while the gate, script, clock and status
// list it refers to still exist. Its callbacks capture this, so a Fixture must stay where it was
// built.
struct Fixture {
    EligibilityGate gate;
    bool settingOn = true;
    std::vector<std::optional<QString>> statuses;
    std::deque<std::optional<Sample>> script;
    // Not owned: it points into the sampler held by the detector and is valid only as long as the
    // detector is.
    ScriptedSampler* sampler = nullptr;
    ManualClock clock;
    std::unique_ptr<HeavyAppDetector> detector;

    Fixture()
    {
        auto owned = std::make_unique<ScriptedSampler>(&script);
        // The raw pointer has to be taken before the move below, which leaves owned empty.
        sampler = owned.get();
        // The setting is handed over as a function, so a test can flip settingOn later and the
        // detector sees the new value the next time it asks.
        detector = std::make_unique<HeavyAppDetector>(
            gate, [this] { return settingOn; }, std::move(owned),
            [this](const std::optional<QString>& status) { statuses.push_back(status); }, clock);
    }
    // Calls evaluate directly, so neither the clock nor the scripted sampler takes part and the
    // result is there on return.
    void feed(const std::vector<Sample>& samples)
    {
        for (const Sample& s : samples)
            detector->evaluate(s);
    }
};

std::vector<Sample> repeated(int count, double cpu, double memory, qint32 pid = 4242)
{
    return std::vector<Sample>(std::size_t(count), app(cpu, memory, pid));
}

// The text expected for app(80, 10), where CPU is the larger of the two figures.
const QString heavyBlender = QStringLiteral("Paused \u2014 Blender is using 80% CPU");

} // namespace

namespace MIRVO_TEST_UNIT {

class HeavyAppTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the verdicts of both strategies for the same window. The sustained one needs
    // every sample to reach 50 in CPU or memory; the average one needs the mean of one measure to
    // reach 50. Neither may pause before ten samples are there.
    void shouldPause_data()
    {
        QTest::addColumn<QList<QPointF>>("window"); // (cpu, memory) per sample
        QTest::addColumn<bool>("sustained");
        QTest::addColumn<bool>("average");

        const auto times = [](int n, QPointF p) { return QList<QPointF>(n, p); };
        // The mean is 90, yet the average strategy refuses too, because the window is one sample
        // short.
        QTest::newRow("nine heavy samples") << times(9, {90, 0}) << false << false;
        QTest::newRow("ten heavy samples") << times(10, {90, 0}) << true << true;
        QTest::newRow("threshold itself counts") << times(10, {50, 0}) << true << true;
        // The mean CPU is (9 * 90 + 10) / 10 = 82, so one light sample stops only the sustained
        // strategy.
        QTest::newRow("nine heavy, then a light one") << times(9, {90, 0}) + times(1, {10, 10}) << false << true;
        QList<QPointF> alternating;
        for (int i = 0; i < 10; ++i)
            alternating << (i % 2 ? QPointF(10, 60) : QPointF(60, 10));
        // Every sample has one measure at 60, but each measure on its own averages (5 * 60 + 5 *
        // 10) / 10 = 35. The two are not added together or mixed in the mean.
        QTest::newRow("each sample heavy through one measure") << alternating << true << false;
        // (5 * 90 + 5 * 10) / 10 is exactly 50, which counts. The next row comes to 49.95 and does
        // not, so the mean must not be rounded before it is compared.
        QTest::newRow("bursts averaging 50") << times(5, {90, 5}) + times(5, {10, 5}) << false << true;
        QTest::newRow("bursts averaging just under 50") << times(5, {89.9, 5}) + times(5, {10, 5}) << false << false;
        QTest::newRow("memory on average") << times(5, {0, 100}) + times(5, {0, 0}) << false << true;
    }
    void shouldPause()
    {
        QFETCH(QList<QPointF>, window);
        QFETCH(bool, sustained);
        QFETCH(bool, average);
        std::vector<HeavyAppDetector::WindowSample> samples;
        for (const QPointF& p : window)
            samples.push_back({p.x(), p.y()});
        QCOMPARE(HeavyAppDetector::shouldPause(samples, Strategy::sustainedEverySample), sustained);
        QCOMPARE(HeavyAppDetector::shouldPause(samples, Strategy::averageWindow), average);
    }

    void pauseDescription_data()
    {
        QTest::addColumn<double>("cpu");
        QTest::addColumn<double>("memory");
        QTest::addColumn<QString>("text");
        QTest::newRow("CPU rounds half up") << 72.5 << 40.0 << "Paused \u2014 Blender is using 73% CPU";
        QTest::newRow("tie is CPU") << 40.0 << 40.0 << "Paused \u2014 Blender is using 40% CPU";
        QTest::newRow("memory larger") << 40.0 << 40.1 << "Paused \u2014 Blender is using 40% RAM";
        // A figure above 100 is shown as it is, not cut down to 100.
        QTest::newRow("several cores") << 0.0 << 312.4 << "Paused \u2014 Blender is using 312% RAM";
    }
    void pauseDescription()
    {
        QFETCH(double, cpu);
        QFETCH(double, memory);
        QFETCH(QString, text);
        QCOMPARE(HeavyAppDetector::pauseDescription(app(cpu, memory)), text);
    }

    void pausesAfterTenHeavySamplesAndReleasesOnALightOne()
    {
        Fixture f;
        f.feed(repeated(9, 80, 10));
        // Nine samples do not fill the window, so however heavy they are the gate must be
        // untouched.
        QVERIFY(!f.detector->isPausing());
        QVERIFY(f.gate.isEligible());

        f.feed(repeated(1, 80, 10));
        QVERIFY(f.detector->isPausing());
        QCOMPARE(f.gate.pauseReasons(), QStringList{heavyBlender});
        // A single entry proves that the nine samples before the pause sent no status at all.
        QCOMPARE(f.statuses, (std::vector<std::optional<QString>>{heavyBlender}));

        // Heavy through CPU alone keeps it; a changed figure updates the status, not the gate's entry.
        f.feed({app(30, 10)});
        // 30 would not be enough to start a pause, since that takes 50. Once pausing, a lower
        // limit applies, so a load hovering around 50 does not switch the pause on and off.
        QVERIFY(f.detector->isPausing());
        QCOMPARE(f.statuses.back(), std::optional(QStringLiteral("Paused \u2014 Blender is using 30% CPU")));
        QCOMPARE(f.gate.pauseReasons(), QStringList{heavyBlender});
        const std::size_t before = f.statuses.size();
        f.feed({app(30, 10)});
        QCOMPARE(f.statuses.size(), before); // no change, no call
        // Twelve samples have been fed by now; the oldest ones drop out so that the window stays
        // at ten.
        QCOMPARE(f.detector->window().size(), std::size_t(10));

        // Both measures have to be below the release limit. Together with the sample at 30 above,
        // this places that limit over 24.9 and at 30 or less.
        f.feed({app(24.9, 24.9)});
        QVERIFY(!f.detector->isPausing());
        QVERIFY(f.gate.isEligible());
        QCOMPARE(f.statuses.back(), std::nullopt);

        // The window goes on with the same application: one more heavy sample is not enough.
        f.feed({app(80, 0)});
        QVERIFY(!f.detector->isPausing());
    }

    void averageStrategyComesWithTheSample()
    {
        Fixture f;
        // The mean is exactly 50, and the five samples at 10 rule out the sustained strategy, so a
        // pause here can only come from the strategy carried by the sample.
        for (double cpu : {90, 90, 90, 90, 90, 10, 10, 10, 10, 10})
            f.detector->evaluate(app(cpu, 5, 7, Strategy::averageWindow));
        QVERIFY(f.detector->isPausing());
        QCOMPARE(HeavyAppDetector::strategyFor(std::nullopt), Strategy::sustainedEverySample);
        QCOMPARE(HeavyAppDetector::strategyFor(QStringLiteral("Blender")), Strategy::sustainedEverySample);
    }

    // Step kinds: another process id, no sample, the setting off, syncConfiguration with it off.
    void resets_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("application restarted") << "restart";
        QTest::newRow("no foreground application") << "none";
        QTest::newRow("setting turned off") << "off";
        QTest::newRow("setting synced off") << "sync";
        QTest::newRow("stopped") << "stop";
    }
    void resets()
    {
        QFETCH(QString, step);
        Fixture f;
        f.feed(repeated(10, 80, 10));
        QVERIFY(f.detector->isPausing());

        if (step == u"restart") {
            // Still a heavy sample, but from a new process id. It drops the old window and becomes
            // the first entry of the next one, hence the size of one below.
            f.feed({app(80, 10, 4343)});
            QCOMPARE(f.detector->window().size(), std::size_t(1));
        } else if (step == u"none") {
            f.detector->evaluate(std::nullopt);
        } else if (step == u"off") {
            f.settingOn = false;
            // The sample is as heavy as those before it, so only the setting can be what ends the
            // pause.
            f.feed({app(80, 10)});
        } else if (step == u"sync") {
            f.settingOn = false;
            // No sample is fed here: syncing must lift the pause by itself rather than wait for
            // the next one.
            f.detector->syncConfiguration();
        } else {
            f.detector->stop();
        }
        QVERIFY(!f.detector->isPausing());
        QVERIFY(f.gate.isEligible());
        QCOMPARE(f.statuses.back(), std::nullopt);
        // After a restart the window already holds the new process's first sample; the other steps
        // must leave it empty.
        if (step != u"restart")
            QVERIFY(f.detector->window().empty());

        // A fresh window: nine more heavy samples do not pause again.
        f.settingOn = true;
        // After a restart these eight make nine with the sample already held; after the other
        // steps they are only eight. Either way the window is not full, so any leftover from
        // before the reset would show up as a pause.
        f.feed(repeated(8, 80, 10, 4343));
        QVERIFY(!f.detector->isPausing());
    }

    void syncWithTheSettingOnKeepsThePause()
    {
        Fixture f;
        // Heavy through memory alone, so this also covers a pause that CPU has no part in.
        f.feed(repeated(10, 0, 90));
        f.detector->syncConfiguration();
        QVERIFY(f.detector->isPausing());
        QCOMPARE(f.detector->window().size(), std::size_t(10));
    }

    void samplesOnTheClock()
    {
        Fixture f;
        // Two more than the ten needed, so the script never runs dry, which would itself end the
        // pause.
        for (int i = 0; i < 12; ++i)
            f.script.push_back(app(80, 10));
        f.detector->start();
        QCOMPARE(f.sampler->calls, 1); // at once
        // A second start must neither sample again nor set up a second series of wake-ups.
        f.detector->start();
        QCOMPARE(f.sampler->calls, 1);
        for (int tick = 2; tick <= 10; ++tick) {
            // Checked before each advance, so a pause on any sample before the tenth fails here.
            QVERIFY(!f.detector->isPausing());
            f.clock.advance(HeavyAppDetector::samplingInterval);
            // The wake-up is delivered through the event loop, so the count is polled. Waiting for
            // it also keeps the clock from moving on before the sample has been taken.
            QTRY_COMPARE(f.sampler->calls, tick);
        }
        QVERIFY(f.detector->isPausing());

        f.clock.advance(29s);
        // There is no event to wait for when nothing should happen, so a short real wait gives a
        // stray sample the chance to appear.
        QTest::qWait(20);
        QCOMPARE(f.sampler->calls, 10);

        f.detector->stop();
        QVERIFY(!f.detector->isPausing());
        // Three whole intervals pass after the stop; a sleep that was not cancelled would raise
        // the count.
        f.clock.advance(HeavyAppDetector::samplingInterval * 3);
        QTest::qWait(20);
        QCOMPARE(f.sampler->calls, 10);
    }

    void systemSamplerMeasures()
    {
        auto foreground = std::make_shared<mirvo::FakeForegroundAppSource>();
        auto processes = std::make_shared<mirvo::FakeProcessTable>();
        // With 100 ticks a second, the 500 ticks added further down stand for 5 seconds of CPU
        // time.
        processes->tickRate = 100;
        processes->processes[500] = {1, 1000, 4ull << 30, {}};
        ManualClock clock;
        // Two cores and 16 GiB of memory are the divisors; the 4 GiB of process 500 therefore read
        // as 25%.
        HeavyAppDetector::SystemSampler sampler(foreground, processes, 2, double(16ull << 30), clock);

        QCOMPARE(sampler.sampleForegroundApp(), std::nullopt); // nothing in front

        foreground->app = mirvo::ForegroundApp{500, QStringLiteral("Gimp"), QStringLiteral("Gimp")};
        auto first = sampler.sampleForegroundApp();
        QVERIFY(first);
        QCOMPARE(first->cpuPercent, 0.0); // no earlier reading
        QCOMPARE(first->memoryPercent, 25.0);
        QCOMPARE(first->localizedName, QStringLiteral("Gimp"));
        QCOMPARE(first->strategy, Strategy::sustainedEverySample);

        // 5 s of CPU in 10 s on two cores.
        clock.advance(10s);
        processes->processes[500].cpuTicks += 500;
        // 500 ticks are 5 s; 5 s over 10 s is half a core, and divided by two cores that is 25%.
        QCOMPARE(sampler.sampleForegroundApp()->cpuPercent, 25.0);
        // A counter that went backwards is no use, not negative use.
        clock.advance(10s);
        processes->processes[500].cpuTicks = 0;
        QCOMPARE(sampler.sampleForegroundApp()->cpuPercent, 0.0);
        // No time between two samples: 0.
        QCOMPARE(sampler.sampleForegroundApp()->cpuPercent, 0.0);

        foreground->app = mirvo::ForegroundApp{500, QStringLiteral("gimp-2.10"), std::nullopt};
        // Without a display name the application id is used, and without either a fixed text, so
        // the status always has something to name.
        QCOMPARE(sampler.sampleForegroundApp()->localizedName, QStringLiteral("gimp-2.10"));
        foreground->app = mirvo::ForegroundApp{500, std::nullopt, std::nullopt};
        QCOMPARE(sampler.sampleForegroundApp()->localizedName, QStringLiteral("Foreground app"));

        // The window's process is gone.
        foreground->app = mirvo::ForegroundApp{501, std::nullopt, std::nullopt};
        QCOMPARE(sampler.sampleForegroundApp(), std::nullopt);
    }

    void systemSamplerForgetsProcessesThatAreGone()
    {
        auto foreground = std::make_shared<mirvo::FakeForegroundAppSource>();
        auto processes = std::make_shared<mirvo::FakeProcessTable>();
        ManualClock clock;
        HeavyAppDetector::SystemSampler sampler(foreground, processes, 2, double(16ull << 30), clock);
        // A long session: many short-lived windows come to the front and go.
        for (int pid = 1000; pid < 1200; ++pid) {
            processes->processes[pid] = {1, 100, 1ull << 20, {}};
            foreground->app = mirvo::ForegroundApp{pid, std::nullopt, std::nullopt};
            // Sampled while the process still exists, so that there is a stored reading to forget
            // once it is erased.
            QVERIFY(sampler.sampleForegroundApp());
            // Every tenth process stays: 1000, 1010 and so on up to 1190, which makes 20 of the
            // 200.
            if (pid % 10 != 0)
                processes->processes.erase(pid);
            clock.advance(1s);
        }
        processes->processes[2000] = {1, 100, 1ull << 20, {}};
        foreground->app = mirvo::ForegroundApp{2000, std::nullopt, std::nullopt};
        QVERIFY(sampler.sampleForegroundApp());
        // The 20 still running, and the one in front.
        QCOMPARE(sampler.trackedProcessCount(), std::size_t(21));

        // One that is still running keeps its reading for when it comes back.
        clock.advance(10s);
        // Process 1010 was read long ago. Had its reading been dropped with the others, this would
        // count as a first sample and give 0% CPU.
        processes->processes[1010].cpuTicks += 500;
        foreground->app = mirvo::ForegroundApp{1010, std::nullopt, std::nullopt};
        QVERIFY(sampler.sampleForegroundApp()->cpuPercent > 0);
    }

    void foregroundSourceFollowsTheSession()
    {
        mirvo::test::TestEnvironment env;
        env.setEnv("DISPLAY", QByteArray(":0"));
        env.setEnv("XDG_SESSION_TYPE", QByteArray("x11"));
        env.setEnv("WAYLAND_DISPLAY", std::nullopt);
        // Asks for the source anew on each call, so it reflects the environment as set at that
        // moment. The pointer is only compared with null and never used after the temporary is
        // gone.
        const auto isX11 = [] {
            return dynamic_cast<mirvo::X11ForegroundAppSource*>(mirvo::systemForegroundAppSource().get()) != nullptr;
        };
        QVERIFY(isX11());
        // Wayland tells no client which window has the focus, not even through XWayland.
        env.setEnv("WAYLAND_DISPLAY", QByteArray("wayland-0"));
        QVERIFY(!isX11());
        env.setEnv("WAYLAND_DISPLAY", std::nullopt);
        env.setEnv("XDG_SESSION_TYPE", QByteArray("wayland"));
        QVERIFY(!isX11());
        env.setEnv("XDG_SESSION_TYPE", QByteArray("x11"));
        env.setEnv("DISPLAY", std::nullopt);
        QVERIFY(!isX11());
    }

    // A real X server, a real busy process owning the active window, and the real /proc.
    void pausesForABusyWindowUnderX11()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        // Skipped rather than failed, since a missing X server says nothing about the detector.
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed, so the X11 foreground probe cannot be run");
        QProcess server;
        // With -displayfd 1 the server picks a free display itself and writes its number to
        // standard output, so parallel runs do not collide. With -noreset it keeps its state when
        // the last client disconnects.
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("320x240x24")});
        QVERIFY2(server.waitForStarted(5000), qPrintable(server.errorString()));
        QByteArray number;
        // The number may arrive in pieces, so output is gathered until the newline. A read that
        // times out ends the loop, and the check below reports it.
        while (!number.contains('\n') && server.waitForReadyRead(10000))
            number += server.readAllStandardOutput();
        QVERIFY2(!number.trimmed().isEmpty(), server.readAllStandardError().constData());
        const QByteArray display = ':' + number.trimmed();

        mirvo::X11ForegroundAppSource foreground(display);
        QCOMPARE(foreground.foregroundApp(), std::nullopt); // no window manager has named a window yet

        QProcess busy;
        // Starts this same test binary again; the flag and the display name are the arguments
        // runTests looks for.
        busy.start(QCoreApplication::applicationFilePath(),
                   mirvo::test::selfArguments({QStringLiteral("--busy-window"), QString::fromLatin1(display)}));
        QVERIFY(busy.waitForStarted(5000));
        // The child never ends by itself, so it has to be killed on every way out, failed checks
        // included. SIGKILL also works on a process that is stopped, as this one is by the end.
        // Declared after the server, the guard runs before the server goes away.
        const auto cleanup = qScopeGuard([&busy] {
            ::kill(pid_t(busy.processId()), SIGKILL);
            busy.waitForFinished(5000);
        });
        QByteArray ready;
        // The child prints this line only after the X server has handled its requests, so the
        // window can be looked up right after it.
        while (!ready.contains('\n') && busy.waitForReadyRead(10000))
            ready += busy.readAllStandardOutput();
        QCOMPARE(ready.trimmed(), QByteArray("ready"));

        const auto app = foreground.foregroundApp();
        QVERIFY(app);
        QCOMPARE(app->processID, qint32(busy.processId()));
        // The id is the second string of the WM_CLASS property the child sets, not the lower-case
        // first one.
        QCOMPARE(app->applicationID, std::optional(QStringLiteral("BusyTool")));

        // One core as the divisor, so that the child's threads read as heavy however many cores this
        // machine has; the measuring itself is real.
        EligibilityGate gate;
        auto sampler = std::make_unique<HeavyAppDetector::SystemSampler>(
            std::make_shared<mirvo::X11ForegroundAppSource>(display), std::make_shared<mirvo::LinuxProcessTable>(), 1,
            double(mirvo::HardwareInfo::system().installedMemoryBytes().value_or(0)));
        std::vector<std::optional<QString>> statuses;
        // The real clock with 150 ms between samples keeps the test short. The first sample has no
        // earlier CPU reading and counts 0%, so ten heavy ones need about 1.5 s; the 30 s limit
        // below leaves room for a slow machine.
        HeavyAppDetector detector(
            gate, [] { return true; }, std::move(sampler),
            [&statuses](const std::optional<QString>& s) { statuses.push_back(s); }, mirvo::Clock::system(), 150ms);
        detector.start();
        QTRY_VERIFY_WITH_TIMEOUT(detector.isPausing(), 30000);
        QVERIFY(!gate.isEligible());
        QVERIFY2(gate.pauseReasons().constFirst().startsWith(QStringLiteral("Paused \u2014 BusyTool is using ")),
                 qPrintable(gate.pauseReasons().constFirst()));
        // The figure depends on the machine, so only the text around it is checked. Ending in CPU
        // shows that the measured load, not memory, was the larger value.
        QVERIFY(gate.pauseReasons().constFirst().endsWith(QStringLiteral("% CPU")));

        // Stopped, the process is light at once.
        ::kill(pid_t(busy.processId()), SIGSTOP);
        QTRY_VERIFY_WITH_TIMEOUT(!detector.isPausing(), 30000);
        QVERIFY(gate.isEligible());
        QCOMPARE(statuses.back(), std::nullopt);
        detector.stop();
    }
};

} // namespace MIRVO_TEST_UNIT

namespace MIRVO_TEST_UNIT {

// The child of pausesForABusyWindowUnderX11: a window that says it is this process's and the active
// one, then every core kept busy until killed.
int runBusyWindow(const char* display)
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    // xcb_connect returns an object even when it fails, so the error has to be asked for. The
    // different exit codes tell the failing steps apart.
    if (xcb_connection_has_error(c))
        return 2;
    xcb_ewmh_connection_t ewmh;
    // The replies fill ewmh with the atoms and the screen list, both of which are needed below.
    if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(c, &ewmh), nullptr))
        return 3;
    const xcb_screen_t* screen = ewmh.screens[screenNumber];
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // WM_CLASS holds two strings, each with its own terminator. sizeof counts the embedded and the
    // final null, 18 bytes in all; strlen would stop after the first name.
    const char wmClass[] = "busytool\0BusyTool";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    // This property is what ties the window to a process; the parent compares the id it finds with
    // that of the child.
    xcb_ewmh_set_wm_pid(&ewmh, window, std::uint32_t(::getpid()));
    xcb_map_window(c, window);
    // Normally a window manager sets this property on the root window. None runs here, so the
    // child does it itself.
    xcb_ewmh_set_active_window(&ewmh, screenNumber, window);
    // A round trip, so that everything above has reached the server.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::puts("ready");
    // Standard output is a pipe here and therefore fully buffered; without the flush the line
    // would stay in this process and the parent would wait in vain.
    std::fflush(stdout);

    std::atomic<unsigned long> sink{0};
    // hardware_concurrency may return 0 when the number is unknown, so at least two threads are
    // started.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < threads; ++i)
        spinners.emplace_back([&sink] {
            // The shared atomic gives the endless loop a visible effect, so it remains real work.
            for (unsigned long n = 0;; ++n)
                sink.fetch_add(n, std::memory_order_relaxed);
        });
    // The spinners never return, so the join holds the process here with its X connection open;
    // closing that would destroy the window.
    for (std::thread& t : spinners)
        t.join();
    return 0;
}

} // namespace

namespace MIRVO_TEST_UNIT {

// A child started by a test runs the helper its arguments name; otherwise the tests run.
int runTests(int argc, char** argv)
{
    // Decided before the application object and QTest see the arguments, as QTest would reject the
    // unknown flag.
    if (argc == 3 && std::string_view(argv[1]) == "--busy-window")
        return runBusyWindow(argv[2]);
    QCoreApplication app(argc, argv);
    HeavyAppTest test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_ENTRY(runTests)

#include "tst_heavyapp.moc"
