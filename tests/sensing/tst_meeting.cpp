/*
 * Checks when a meeting pauses the eligibility gate and when the pause is let go, and how the
 * signs of a meeting are gathered. The detector tests run on a manual clock: a test sets the
 * signs, moves the clock, waits for the detector's looked signal and then reads detector and gate.
 * The other tests feed process trees, device folders, sound streams and times straight to the
 * helpers behind those signs. A few use real child processes, and the camera test starts this same
 * executable again with an option that makes it hold a file open.
 */
#include "FixtureTree.h"
#include "ManualClock.h"

#include "platform/CaptureDevices.h"
#include "platform/PulseAudioCapture.h"
#include "sensing/EligibilityGate.h"
#include "sensing/GateReasons.h"
#include "sensing/MeetingDetector.h"
#include "sensing/MeetingSignals.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <ranges>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;
using mirvo::EligibilityGate;
using mirvo::MeetingDetector;
using mirvo::test::ManualClock;

namespace MIRVO_TEST_UNIT {

using Snapshot = MeetingDetector::Snapshot;

// The signs the test sets, read from the detector's probe thread.
class Signs {
public:
    // Called on the test's thread while the probe thread may be in get(), so the whole snapshot is
    // replaced under the lock and a reader can't see half of it.
    void set(Snapshot snapshot)
    {
        std::lock_guard lock(m_mutex);
        m_snapshot = snapshot;
    }
    // Hands out a copy made under the lock; a reference would be read after the lock is released.
    Snapshot get() const
    {
        std::lock_guard lock(m_mutex);
        return m_snapshot;
    }

private:
    // Mutable because get() is const and still has to lock it.
    mutable std::mutex m_mutex;
    Snapshot m_snapshot;
};

const Snapshot meeting{true, false, true};   // camera and a known application
const Snapshot noMeeting{false, false, true}; // the application alone
// Spelled out here instead of taken from GateReason, so a change to the text shown as pause reason
// makes a test fail.
const QString reason = QStringLiteral("meeting in progress");

// Member order matters: the detector is built from the members above it and is destroyed before
// them, and the spy goes before the detector. The lambdas capture this, so a Fixture must stay
// where it was made and not be copied or moved.
struct Fixture {
    EligibilityGate gate;
    ManualClock clock;
    Signs signs;
    // This flag and the next are read through the lambdas at the time of the call, so a test can
    // change them while the detector runs.
    bool enabled = true;
    bool workerActive = true;
    MeetingDetector detector{gate,
                             [this] { return enabled; },
                             [this] { return workerActive; },
                             [this] { return signs.get(); },
                             clock};
    // Connected before start(), so the very first look is counted too.
    QSignalSpy looks{&detector, &MeetingDetector::looked};

    // Lets the clock run by the given steps, waiting for the look each step brings.
    bool elapse(std::chrono::milliseconds total, std::chrono::milliseconds step = 5s)
    {
        // A total that is no multiple of the step is rounded up: 12 s in steps of 5 s gives three
        // steps and moves the clock by 15 s.
        for (auto passed = 0ms; passed < total; passed += step) {
            // Counted before the clock moves, so a look that arrives during advance() is not
            // missed.
            const qsizetype before = looks.count();
            clock.advance(step);
            // The wait runs the event loop in real time, which a result from another thread needs
            // to be delivered. The 30 s are a limit for a hung look, not a part of the tested
            // timing.
            if (!QTest::qWaitFor([&] { return looks.count() > before; }, 30000))
                return false;
        }
        return true;
    }
    // Works once per Fixture, since it waits for a count of exactly one. A test that restarts the
    // detector has to compare with its own earlier count.
    bool start()
    {
        detector.start();
        return QTest::qWaitFor([&] { return looks.count() == 1; }, 30000);
    }
};

} // namespace

namespace MIRVO_TEST_UNIT {

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name. The class has Q_OBJECT in a .cpp file, hence the .moc include at the end.
class MeetingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void verdict_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("app");
        QTest::addColumn<bool>("meeting");
        // The three low bits of the counter are the three signs, which covers every combination.
        // For example 5 is binary 101: video and application, a sum of 2, so a meeting; 4 is the
        // application alone, a sum of 1, so none.
        for (int bits = 0; bits < 8; ++bits) {
            // The conversion to bool turns the masked values 2 and 4 into 1, which the sum in the
            // next line relies on.
            const bool v = bits & 1, a = bits & 2, k = bits & 4;
            QTest::addRow("video %d audio %d app %d", v, a, k) << v << a << k << (int(v) + int(a) + int(k) >= 2);
        }
    }
    void verdict()
    {
        QFETCH(bool, video);
        QFETCH(bool, audio);
        QFETCH(bool, app);
        QFETCH(bool, meeting);
        // The outer parentheses keep the commas inside the braces from being taken as separators
        // of macro arguments.
        QCOMPARE((Snapshot{video, audio, app}).isMeeting(), meeting);
    }

    // Every look would otherwise scan every process (and every open file, with a camera) even when
    // nothing captures. The verdict must be the one all three signs give.
    void signsReadAsTheVerdictNeeds_data()
    {
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("app");
        QTest::addColumn<QString>("read"); // a audio, c camera present, k known application, v video
        // Without audio and without a camera, the application is the one sign left, and one sign
        // can't make a meeting. So it isn't read, although it would be true here.
        QTest::newRow("nothing captures, no camera") << false << false << false << true << "ac";
        // With no audio, both video and application are needed. The application is missing, so the
        // costly video scan can be left out.
        QTest::newRow("nothing captures, camera idle, no app") << false << true << false << false << "ack";
        QTest::newRow("camera and app") << false << true << true << true << "ackv";
        QTest::newRow("camera idle, app") << false << true << false << true << "ackv";
        // Audio and application already make two signs; video could not change the verdict.
        QTest::newRow("microphone and app") << true << true << true << true << "ack";
        QTest::newRow("microphone, no camera, no app") << true << false << false << false << "ack";
        // Audio is there and the application is not, so video decides and has to be read.
        QTest::newRow("microphone and camera") << true << true << true << false << "ackv";
        QTest::newRow("microphone alone, camera idle") << true << true << false << false << "ackv";
    }
    void signsReadAsTheVerdictNeeds()
    {
        QFETCH(bool, audio);
        QFETCH(bool, camera);
        QFETCH(bool, video);
        QFETCH(bool, app);
        QFETCH(QString, read);
        QString reads;
        // Builds a reader that notes its letter when called and then returns the fixed value. It
        // refers to the local string, so it must not be called after this test returns.
        const auto reader = [&reads](char name, bool value) {
            return [&reads, name, value] {
                reads += QLatin1Char(name);
                return value;
            };
        };
        // The readers go in as audio, camera, video, application, which is not the field order of
        // Snapshot. Video is combined with camera because a missing camera can't be capturing.
        const Snapshot signs = mirvo::MeetingSignals::readSigns(
            {reader('a', audio), reader('c', camera), reader('v', camera && video), reader('k', app)});
        // Sorting leaves the order of the reads open but still catches a sign read twice, which
        // would give "aack" instead of "ack".
        std::ranges::sort(reads);
        QCOMPARE(reads, read);
        // Only the verdicts are compared: a sign that was skipped need not hold its real value in
        // the result.
        QCOMPARE(signs.isMeeting(), (Snapshot{camera && video, audio, app}).isMeeting());
    }

    void pausesForAMeetingWhileTheWorkerRuns()
    {
        Fixture f;
        f.signs.set({true, false, true});
        // The look made by start() itself has to bring the pause, as the clock is not moved in
        // this test.
        QVERIFY(f.start());
        QVERIFY(f.detector.isMeetingActive());
        QVERIFY(f.detector.isPausing());
        // Comparing the whole list also proves that the detector adds no second reason.
        QCOMPARE(f.gate.pauseReasons(), QStringList{reason});
        QCOMPARE(f.gate.pauseReasons().constFirst(), QString(mirvo::GateReason::meetingInProgress));
    }

    void oneSignIsNoMeeting()
    {
        Fixture f;
        f.signs.set({false, true, false});
        QVERIFY(f.start());
        QVERIFY(!f.detector.isMeetingActive());
        QVERIFY(!f.detector.isPausing());
        QVERIFY(f.gate.isEligible());
    }

    // Seeing a meeting and pausing for it are separate states: the meeting is reported, but with
    // no work running there is nothing to pause.
    void idleWorkerTakesNoPause()
    {
        Fixture f;
        f.workerActive = false;
        f.signs.set(meeting);
        QVERIFY(f.start());
        QVERIFY(f.detector.isMeetingActive());
        QVERIFY(!f.detector.isPausing());
        QVERIFY(!f.detector.isResumePending());
        QVERIFY(f.gate.isEligible());
    }

    void pauseEndsAfterTheGracePeriodAndAFreshLook()
    {
        Fixture f;
        f.signs.set(meeting);
        QVERIFY(f.start());
        // Once held, the pause follows the meeting even when the worker stops meanwhile.
        f.workerActive = false;
        f.signs.set(noMeeting);
        QVERIFY(f.elapse(5s));
        QVERIFY(f.detector.isResumePending());
        QVERIFY(f.detector.isPausing());
        // Later looks without a meeting do not start the wait again.
        QVERIFY(f.elapse(25s));
        // The wait began at the look at 5 s and the clock now stands at 30 s, so 25 s of the grace
        // period have passed.
        QVERIFY(f.detector.isPausing());
        QVERIFY(f.detector.isResumePending());
        // 30 s after the first look without a meeting: the grace period's own fresh look lets go.
        const qsizetype before = f.looks.count();
        // The clock is moved directly because elapse() returns after one look. At 35 s two are
        // due, the regular one and the one that ends the grace period, and the second is what lets
        // go.
        f.clock.advance(5s);
        QTRY_VERIFY(f.looks.count() >= before + 2);
        QTRY_VERIFY(!f.detector.isPausing());
        QVERIFY(f.gate.isEligible());
        QVERIFY(!f.detector.isResumePending());
    }

    void meetingSeenAgainDuringTheWait()
    {
        Fixture f;
        f.signs.set(meeting);
        QVERIFY(f.start());
        f.signs.set(noMeeting);
        QVERIFY(f.elapse(5s));
        QVERIFY(f.detector.isResumePending());
        // The first wait began at 5 s and would end at 35 s. The look at 10 s sees the meeting and
        // must cancel it; the 60 s further down then carry the clock to 70 s, well past that end.
        f.signs.set(meeting);
        QVERIFY(f.elapse(5s));
        QVERIFY(!f.detector.isResumePending());
        QVERIFY(f.detector.isPausing());
        // Long after the first wait would have ended, the pause is still held.
        QVERIFY(f.elapse(60s));
        QVERIFY(f.detector.isPausing());
        QCOMPARE(f.gate.pauseReasons(), QStringList{reason}); // one entry, never a second
    }

    void meetingBackAtTheFreshLook()
    {
        Fixture f;
        f.signs.set(meeting);
        QVERIFY(f.start());
        f.signs.set(noMeeting);
        QVERIFY(f.elapse(25s));
        QVERIFY(f.detector.isResumePending());
        // The meeting is back exactly when the grace period ends: the fresh look keeps the pause.
        f.signs.set(meeting);
        f.clock.advance(5s);
        QTRY_VERIFY(!f.detector.isResumePending());
        // Gives events still in the queue time to arrive, so that a late release of the pause
        // would show in the next check.
        QTest::qWait(50);
        QVERIFY(f.detector.isPausing());
        // The next look without a meeting starts a new wait.
        f.signs.set(noMeeting);
        QVERIFY(f.elapse(5s));
        QVERIFY(f.detector.isResumePending());
    }

    void settingTurnedOffEndsThePauseWithoutGrace()
    {
        Fixture f;
        f.signs.set(meeting);
        QVERIFY(f.start());
        // The signs still report a meeting, so the setting alone must end the pause. Looks have to
        // go on while it is off, or elapse() would time out.
        f.enabled = false;
        QVERIFY(f.elapse(5s));
        QVERIFY(!f.detector.isPausing());
        QVERIFY(!f.detector.isResumePending());
        QVERIFY(f.gate.isEligible());
    }

    void settingTurnedOffDuringTheWait()
    {
        Fixture f;
        f.signs.set(meeting);
        QVERIFY(f.start());
        f.signs.set(noMeeting);
        QVERIFY(f.elapse(5s));
        QVERIFY(f.detector.isResumePending());
        // The wait has most of its 30 s left, and the next look must drop both the wait and the
        // pause.
        f.enabled = false;
        QVERIFY(f.elapse(5s));
        QVERIFY(!f.detector.isResumePending());
        QVERIFY(!f.detector.isPausing());
    }

    void stopKeepsThePauseAndStartLooksAtOnce()
    {
        Fixture f;
        f.signs.set(meeting);
        QVERIFY(f.start());
        f.signs.set(noMeeting);
        QVERIFY(f.elapse(5s));
        QVERIFY(f.detector.isResumePending());

        // Stopping cancels the running wait but not the pause, so a stopped detector still holds
        // the gate.
        f.detector.stop();
        QVERIFY(!f.detector.isResumePending());
        const qsizetype before = f.looks.count();
        // This would cover both the grace period and many regular looks if the detector were still
        // running.
        f.clock.advance(60s);
        // A look that must not happen can't be waited for, so the event loop gets a short real
        // time in which a stray one would be counted.
        QTest::qWait(50);
        QCOMPARE(f.looks.count(), before);
        QVERIFY(f.detector.isPausing());

        // The clock stays still from here on, so the look counted next comes from start() and not
        // from a timer step. It finds a held pause without a meeting and begins a new wait.
        f.detector.start();
        QTRY_COMPARE(f.looks.count(), before + 1);
        QVERIFY(f.detector.isResumePending());
    }

    void droppingTheDetectorGivesThePauseBack()
    {
        // Gate and clock live outside the inner block because the detector uses them until its
        // end, and the gate is examined afterwards.
        EligibilityGate gate;
        ManualClock clock;
        {
            MeetingDetector detector(
                gate, [] { return true; }, [] { return true; }, [] { return meeting; }, clock);
            QSignalSpy looks(&detector, &MeetingDetector::looked);
            detector.start();
            QTRY_COMPARE(looks.count(), 1);
            QVERIFY(!gate.isEligible());
        }
        // Polled instead of checked once, which leaves room for a release that arrives through the
        // event loop.
        QTRY_VERIFY(gate.isEligible());
    }

    void knownApplications_data()
    {
        QTest::addColumn<QString>("comm");
        QTest::addColumn<QString>("flatpak");
        QTest::addColumn<bool>("known");
        QTest::newRow("zoom") << "zoom" << QString() << true;
        // Names are matched with their case, as "zoom" in the row above is known and "Zoom" is
        // not.
        QTest::newRow("Zoom in other letter case") << "Zoom" << QString() << false;
        QTest::newRow("Discord") << "Discord" << QString() << true;
        QTest::newRow("slack") << "slack" << QString() << true;
        QTest::newRow("skype") << "skypeforlinux" << QString() << true;
        // This name and the next are 15 characters long, the most Linux keeps of a process name. A
        // longer program name would have to be listed in its cut form.
        QTest::newRow("Webex") << "CiscoCollabHost" << QString() << true;
        QTest::newRow("teams-for-linux") << "teams-for-linux" << QString() << true;
        QTest::newRow("a browser is not an application of its own") << "firefox" << QString() << false;
        // The sandbox helper's process name says nothing, so the Flatpak ID must be enough.
        QTest::newRow("flatpak Zoom under another name") << "bwrap" << "us.zoom.Zoom" << true;
        // "zoomer" begins with a known name, but a process name has to match as a whole.
        QTest::newRow("flatpak of something else") << "zoomer" << "org.gnome.Maps" << false;
    }
    void knownApplications()
    {
        QFETCH(QString, comm);
        QFETCH(QString, flatpak);
        QFETCH(bool, known);
        // An empty table value becomes nullopt, so those rows are judged by the process name
        // alone.
        mirvo::ProcessIdentity process{1, comm, flatpak.isEmpty() ? std::nullopt : std::optional(flatpak)};
        QCOMPARE(mirvo::MeetingSignals::isKnownMeetingApp(process), known);
    }

    void flatpakFromCgroup_data()
    {
        QTest::addColumn<QByteArray>("cgroup");
        QTest::addColumn<QString>("id");
        // The ID is what stands between "app-flatpak-" and the dash before the instance number:
        // "app-flatpak-us.zoom.Zoom-4242.scope" gives "us.zoom.Zoom".
        QTest::newRow("flatpak scope")
            << QByteArray("0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                          "app-flatpak-us.zoom.Zoom-4242.scope\n")
            << "us.zoom.Zoom";
        // The scope is also followed by a further folder here, so it must be found in the middle
        // of the path too.
        QTest::newRow("dashes in the id")
            << QByteArray("0::/user.slice/app-flatpak-com.github.IsmaelMartinez.teams_for_linux-77.scope/sub\n")
            << "com.github.IsmaelMartinez.teams_for_linux";
        // It has the same form of name and number, but without the Flatpak prefix it must give no
        // ID.
        QTest::newRow("a desktop launcher's scope") << QByteArray("0::/app.slice/app-gnome-slack-1234.scope\n")
                                                    << QString();
        QTest::newRow("no instance number") << QByteArray("0::/app-flatpak-us.zoom.Zoom.scope\n") << QString();
        QTest::newRow("nothing") << QByteArray("0::/init.scope\n") << QString();
    }
    void flatpakFromCgroup()
    {
        QFETCH(QByteArray, cgroup);
        QFETCH(QString, id);
        const auto found = mirvo::flatpakAppIDFromCgroup(std::string_view(cgroup.constData(), cgroup.size()));
        // A missing ID is compared as an empty string, which is how the table writes "none".
        QCOMPARE(found.value_or(QString()), id);
    }

    void userProcessesFromProc()
    {
        FixtureTree tree;
        tree.write(QStringLiteral("proc/10/comm"), "zoom\n");
        tree.write(QStringLiteral("proc/11/comm"), "bash\n");
        tree.write(QStringLiteral("proc/11/cgroup"), "0::/app.slice/app-flatpak-com.slack.Slack-9.scope\n");
        tree.write(QStringLiteral("proc/12/comm"), "zoom\n"); // this process: left out
        tree.mkdir(QStringLiteral("proc/13"));              // gone meanwhile
        // A folder whose name is not a number, so it must not show up as a process.
        tree.write(QStringLiteral("proc/self/comm"), "x\n");
        auto processes = mirvo::userProcessIdentities(tree.root(), 12);
        // Folders are listed in no fixed order; sorting makes the comparison, and the removal of
        // the first entry further down, dependable.
        std::ranges::sort(processes, {}, &mirvo::ProcessIdentity::pid);
        QCOMPARE(processes,
                 (std::vector<mirvo::ProcessIdentity>{{10, QStringLiteral("zoom"), std::nullopt},
                                                      {11, QStringLiteral("bash"), QStringLiteral("com.slack.Slack")}}));
        QVERIFY(mirvo::MeetingSignals::hasKnownMeetingAppRunning(processes));
        // Removes process 10, the one known by its name, and leaves the "bash" that runs inside a
        // Flatpak.
        processes.erase(processes.begin());
        // Known through its Flatpak alone.
        QVERIFY(mirvo::MeetingSignals::hasKnownMeetingAppRunning(processes));
        // Without its ID the last process is a plain "bash", which is not known.
        processes.front().flatpakAppID.reset();
        QVERIFY(!mirvo::MeetingSignals::hasKnownMeetingAppRunning(processes));
    }

    // Odd /proc trees: names beyond the process-id range are skipped, not thrown over, and a name is
    // taken as the kernel gives it, without trimming.
    void oddProcFolders()
    {
        FixtureTree tree;
        // Twenty digits are too large even for 64 bits, so the conversion itself has to cope with
        // the overflow.
        tree.write(QStringLiteral("proc/99999999999999999999/comm"), "zoom\n");
        // One more than the largest 32-bit signed number; 2147483647 below is the largest itself
        // and must be accepted.
        tree.write(QStringLiteral("proc/2147483648/comm"), "zoom\n");
        tree.write(QStringLiteral("proc/0/comm"), "zoom\n");
        tree.write(QStringLiteral("proc/-5/comm"), "zoom\n");
        tree.write(QStringLiteral("proc/2147483647/comm"), "bash\n");
        // Only the line end is taken off, so the space stays and the name is not "zoom". The next
        // entry has a leading space and no line end at all.
        tree.write(QStringLiteral("proc/20/comm"), "zoom \n");
        tree.write(QStringLiteral("proc/21/comm"), " zoom");
        auto processes = mirvo::userProcessIdentities(tree.root(), 1);
        std::ranges::sort(processes, {}, &mirvo::ProcessIdentity::pid);
        QCOMPARE(processes, (std::vector<mirvo::ProcessIdentity>{{20, QStringLiteral("zoom "), std::nullopt},
                                                                 {21, QStringLiteral(" zoom"), std::nullopt},
                                                                 {2147483647, QStringLiteral("bash"), std::nullopt}}));
        QVERIFY(!mirvo::MeetingSignals::hasKnownMeetingAppRunning(processes));
    }

    void knownApplicationRunningForReal()
    {
        const QString sleeper = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        QVERIFY(!sleeper.isEmpty());
        QTemporaryDir dir;
        // Linux names a process after the file name it was started by, so a link called "zoom"
        // makes a harmless sleep appear under that name.
        const QString zoom = dir.filePath(QStringLiteral("zoom"));
        QVERIFY(QFile::link(sleeper, zoom));
        QProcess process;
        process.start(zoom, {QStringLiteral("60")});
        QVERIFY(process.waitForStarted(5000));
        // A failed check returns from the test at once; the guard ends the child on that path as
        // well.
        const auto cleanup = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished(5000);
        });
        QTRY_VERIFY(mirvo::MeetingSignals::hasKnownMeetingAppRunning(mirvo::userProcessIdentities()));
        process.kill();
        process.waitForFinished(5000);
        QVERIFY(!std::ranges::any_of(mirvo::userProcessIdentities(), [&process](const mirvo::ProcessIdentity& p) {
            return p.pid == int(process.processId()) && p.commandName == u"zoom";
        }));
    }

    // A device node stands in as a plain file; another process holding it open is what counts.
    void cameraHeldOpenByAnotherProcess()
    {
        QTemporaryDir dev;
        const QString video = dev.filePath(QStringLiteral("video0"));
        // Only the video node counts as a camera; the media node is there to show that the probe
        // tells them apart.
        for (const QString& name : {QStringLiteral("video0"), QStringLiteral("media0")}) {
            QFile file(dev.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const mirvo::CameraUsageProbe probe(dev.path());
        QVERIFY(!probe.isInUseByAnotherProcess());

        // Held by this process: not another's.
        QFile own(video);
        QVERIFY(own.open(QIODevice::ReadOnly));
        QVERIFY(!probe.isInUseByAnotherProcess());
        own.close();

        // Another device than a camera, held by another process.
        QProcess holder;
        // Starts this same executable, where runTests() sees the option and calls holdOpen().
        holder.start(QCoreApplication::applicationFilePath(),
                     mirvo::test::selfArguments({QStringLiteral("--hold-open"), dev.filePath(QStringLiteral("media0"))}));
        QVERIFY(holder.waitForStarted(5000));
        // The child prints a line once the file is open. Having started is not enough, as the
        // probe could then look too early.
        QVERIFY(holder.waitForReadyRead(5000));
        QVERIFY(!probe.isInUseByAnotherProcess());
        holder.kill();
        // The same QProcess is started again below, which needs the first child to have ended.
        holder.waitForFinished(5000);

        holder.start(QCoreApplication::applicationFilePath(),
                     mirvo::test::selfArguments({QStringLiteral("--hold-open"), video}));
        QVERIFY(holder.waitForStarted(5000));
        const auto cleanup = qScopeGuard([&holder] {
            holder.kill();
            holder.waitForFinished(5000);
        });
        QVERIFY(holder.waitForReadyRead(5000));
        QVERIFY(probe.isInUseByAnotherProcess());
        // The same, reached through a link to the folder.
        QTemporaryDir links;
        const QString linked = links.filePath(QStringLiteral("dev"));
        QVERIFY(QFile::link(dev.path(), linked));
        // The child opened the file under the folder's real path, so the probe must recognise it
        // although it was given a different path to the same folder.
        QVERIFY(mirvo::CameraUsageProbe(linked).isInUseByAnotherProcess());

        holder.kill();
        holder.waitForFinished(5000);
        QVERIFY(!probe.isInUseByAnotherProcess());

        QTemporaryDir empty;
        // A folder without video nodes means no camera in use, not an error.
        QVERIFY(!mirvo::CameraUsageProbe(empty.path()).isInUseByAnotherProcess());
    }

    void microphone_data()
    {
        using mirvo::PulseCaptureStream;
        using mirvo::PulseClient;
        using mirvo::PulseSource;
        QTest::addColumn<std::vector<PulseCaptureStream>>("streams");
        QTest::addColumn<std::vector<PulseClient>>("clients");
        QTest::addColumn<bool>("inUse");

        // The first two must match the source numbers set in microphone(). Number 9 is missing
        // there on purpose, and noClient matches none of the clients below.
        constexpr std::uint32_t mic = 1, monitor = 2, unknownSource = 9, noClient = 0xffffffffu;
        // The value of self has to equal the process ID that microphone() passes as our own.
        constexpr qint64 self = 1000, other = 2000;
        const std::vector<PulseClient> clients{{7, other, QStringLiteral("Firefox")},
                                               {8, self, QStringLiteral("Mirvo")},
                                               {9, std::nullopt, QStringLiteral("pipewire")}};
        using Streams = std::vector<PulseCaptureStream>;
        QTest::newRow("nothing recording") << Streams{} << clients << false;
        QTest::newRow("another application on the microphone")
            << Streams{{1, mic, 7, other, QStringLiteral("Firefox"), false}} << clients << true;
        QTest::newRow("recording what plays is no microphone")
            << Streams{{1, monitor, 7, other, QStringLiteral("OBS"), false}} << clients << false;
        QTest::newRow("paused stream") << Streams{{1, mic, 7, other, QStringLiteral("Firefox"), true}} << clients
                                       << false;
        QTest::newRow("our own stream") << Streams{{1, mic, 8, self, QStringLiteral("Mirvo"), false}} << clients
                                        << false;
        // The stream names no process, so its client 8 is looked up, which belongs to process
        // 1000, our own.
        QTest::newRow("our own, known only through the client")
            << Streams{{1, mic, 8, std::nullopt, QString(), false}} << clients << false;
        QTest::newRow("another's, known only through the client")
            << Streams{{1, mic, 7, std::nullopt, QString(), false}} << clients << true;
        // When neither stream nor client tells the process, the stream counts as another's: the
        // doubt goes towards the microphone being in use.
        QTest::newRow("no process known at all") << Streams{{1, mic, noClient, std::nullopt, QString(), false}}
                                                 << clients << true;
        // An unlisted source can't be shown to be a monitor, so it is taken for a microphone.
        QTest::newRow("source not listed counts")
            << Streams{{1, unknownSource, 7, other, QString(), false}} << clients << true;
        // The first three are ignored for one reason each: monitor, our own, paused. The fourth
        // has client 9, which has no process ID, so it counts and decides the result.
        QTest::newRow("one real stream among ignored ones")
            << Streams{{1, monitor, 7, other, QString(), false},
                       {2, mic, 8, self, QString(), false},
                       {3, mic, 7, other, QString(), true},
                       {4, mic, 9, std::nullopt, QString(), false}}
            << clients << true;
    }
    void microphone()
    {
        QFETCH(std::vector<mirvo::PulseCaptureStream>, streams);
        QFETCH(std::vector<mirvo::PulseClient>, clients);
        QFETCH(bool, inUse);
        mirvo::PulseCaptureState state;
        state.sources = {{1, QStringLiteral("alsa_input.pci-0000_00_1f.3.analog-stereo"), false},
                         {2, QStringLiteral("alsa_output.pci-0000_00_1f.3.analog-stereo.monitor"), true}};
        state.streams = streams;
        state.clients = clients;
        QCOMPARE(mirvo::hasForeignCaptureStream(state, 1000), inUse);
    }

    void noSoundServer()
    {
        QTemporaryDir dir;
        // Points to a socket that does not exist. The 60 s timeout is twice the limit checked
        // below, so a reader that sat out its timeout would fail the test.
        const mirvo::PulseAudioCaptureReader reader(("unix:" + dir.filePath(QStringLiteral("none"))).toUtf8(), 60s);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(reader.read().has_value(), false);
        QVERIFY(timer.elapsed() < 30000); // refused at once, not after the timeout
    }

    // A sound server that did not answer is asked again after a growing wait, or at once when its
    // socket appears.
    void missingServerAskedAgainLessOften()
    {
        QTemporaryDir dir;
        const QByteArray savedServer = qgetenv("PULSE_SERVER"), savedPath = qgetenv("PULSE_RUNTIME_PATH");
        // An explicit server address would lead away from the test's own folder, so it is removed
        // and the runtime path set to a folder that has no socket yet.
        qunsetenv("PULSE_SERVER");
        qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(dir.path()));
        // The variables belong to the whole process and would reach later tests. A null value
        // means the variable was not set before, so it is removed again instead of being set to
        // nothing.
        const auto restore = qScopeGuard([&] {
            savedServer.isNull() ? qunsetenv("PULSE_SERVER") : qputenv("PULSE_SERVER", savedServer);
            savedPath.isNull() ? qunsetenv("PULSE_RUNTIME_PATH") : qputenv("PULSE_RUNTIME_PATH", savedPath);
        });
        using mirvo::PulseServerRetry;
        PulseServerRetry retry;
        // Time is handed in as a value, so the long waits below cost no real time.
        auto now = std::chrono::steady_clock::time_point{} + 1h;
        QVERIFY(retry.mayAsk(now));
        // Each failure waits twice as long as the one before, up to the longest wait.
        std::chrono::milliseconds wait = PulseServerRetry::firstWait;
        for (int failure = 0; failure < 10; ++failure) {
            retry.record(false, now);
            // The two checks pin the limit to the millisecond: still refused 1 ms before the wait
            // is over, allowed exactly at its end.
            QVERIFY(!retry.mayAsk(now + wait - 1ms));
            QVERIFY(retry.mayAsk(now + wait));
            now += wait;
            // Repeats the expected rule: first wait, twice, four times and so on, cut off at the
            // longest wait.
            wait = std::min(wait * 2, PulseServerRetry::longestWait);
        }
        // Makes sure that ten doublings reach the cap, so the longest wait may be at most 1024
        // times the first.
        QCOMPARE(wait, PulseServerRetry::longestWait);
        retry.record(false, now);
        // The same moment is asked about again below, so the socket file alone makes the
        // difference there.
        QVERIFY(!retry.mayAsk(now + 1s));
        // A server starts: its socket is asked for at once.
        QFile socket(dir.filePath(QStringLiteral("native")));
        // Opening for writing creates the file. An ordinary file will do, since it is the file's
        // appearance that ends the wait and nothing connects to it here.
        QVERIFY(socket.open(QIODevice::WriteOnly));
        socket.close();
        QVERIFY(retry.mayAsk(now + 1s));
        // An answer ends the waits.
        retry.record(true, now + 1s);
        QVERIFY(retry.mayAsk(now + 1s));
        retry.record(false, now + 2s);
        // After an answer the next failure starts from the first wait again, not from the longest
        // one reached before.
        QVERIFY(retry.mayAsk(now + 2s + PulseServerRetry::firstWait));
    }
};

} // namespace MIRVO_TEST_UNIT

namespace MIRVO_TEST_UNIT {

// The child of cameraHeldOpenByAnotherProcess: holds a file open until killed.
int holdOpen(const char* path)
{
    std::FILE* file = std::fopen(path, "r");
    // Ends without printing, so the parent's wait for output fails instead of testing a file that
    // is not held.
    if (!file)
        return 2;
    std::puts("open");
    // Output into a pipe is buffered, and without the flush the parent would wait for a line that
    // never leaves this process.
    std::fflush(stdout);
    while (true)
        std::this_thread::sleep_for(1h);
}

} // namespace

namespace MIRVO_TEST_UNIT {

// A child started by a test runs the helper its arguments name; otherwise the tests run.
int runTests(int argc, char** argv)
{
    // Decided before Qt Test sees the arguments, because it would reject the option as unknown.
    // The string_view compares the text, where two plain char pointers would compare addresses.
    if (argc == 3 && std::string_view(argv[1]) == "--hold-open")
        return holdOpen(argv[2]);
    // Needed before the tests run: timed waits and signals from other threads depend on its event
    // handling, and the camera test asks it for the path of this executable.
    QCoreApplication app(argc, argv);
    MeetingTest test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_ENTRY(runTests)

#include "tst_meeting.moc"
