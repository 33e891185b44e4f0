// The worker's process family: fake tables for the arithmetic, real child processes for /proc.
#include "ManualClock.h"

#include "platform/EndedChildren.h"
#include "platform/ProcessTable.h"
#include "sensing/ProcessTreeSampler.h"
#include "TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mirvo;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

constexpr int rootPid = 100;

std::shared_ptr<FakeProcessTable> fakeTable()
{
    auto table = std::make_shared<FakeProcessTable>();
    table->processes[1] = {.parentPid = 0, .cpuTicks = 5000, .residentBytes = 1 << 20, .executable = "/sbin/init"};
    table->processes[rootPid] = {.parentPid = 1, .cpuTicks = 0, .residentBytes = 100 << 20, .executable = "/usr/bin/mirvo"};
    return table;
}

bool contains(const std::vector<int>& pids, int pid)
{
    return std::ranges::find(pids, pid) != pids.end();
}

// A shell and whatever it starts; every process of it is ended by id when the test is done.
class ShellFamily {
public:
    explicit ShellFamily(const QString& script)
    {
        m_shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        QVERIFY(m_shell.waitForStarted());
    }
    ~ShellFamily()
    {
        for (int pid : descendants())
            ::kill(pid, SIGKILL);
        m_shell.kill();
        m_shell.waitForFinished();
    }
    int pid() const { return int(m_shell.processId()); }
    void say(const QByteArray& line) { m_shell.write(line + '\n'); }
    std::vector<int> descendants() const
    {
        LinuxProcessTable table;
        std::vector<int> found, pending{pid()};
        const auto pids = table.allPids().value_or(std::vector<int>{});
        while (!pending.empty()) {
            const int parent = pending.back();
            pending.pop_back();
            for (int p : pids)
                if (const auto st = table.stat(p); st && st->parentPid == parent) {
                    found.push_back(p);
                    pending.push_back(p);
                }
        }
        return found;
    }
    static std::uint64_t ticksOf(int pid)
    {
        const auto st = LinuxProcessTable().stat(pid);
        return st ? st->cpuTicks : 0;
    }

private:
    QProcess m_shell;
};

// A forked copy of this process that waits until the pipe `wait` ends ({-1, -1}: not at all), fills `bytes` of
// fresh memory and ends. Only system calls after the fork: this process has threads.
pid_t forkChild(std::array<int, 2> pipe, std::size_t bytes)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int wait = pipe[0];
    if (pipe[1] >= 0)
        ::close(pipe[1]);
    char byte;
    while (wait >= 0 && ::read(wait, &byte, 1) < 0 && errno == EINTR) {
    }
    if (bytes > 0) {
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            ::_exit(1);
        for (std::size_t at = 0; at < bytes; at += 4096)
            static_cast<volatile char*>(memory)[at] = 1;
    }
    ::_exit(0);
}

// Waits for the child as the decode processes are waited for: with its usage, recorded.
bool waitAndRecord(pid_t pid)
{
    rusage usage{};
    int status = 0;
    pid_t r;
    do
        r = ::wait4(pid, &status, 0, &usage);
    while (r < 0 && errno == EINTR);
    if (r != pid)
        return false;
    recordEndedChild(pid, usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Bounded, so a crashed test cannot leave it spinning for long.
const QString busyLoop = QStringLiteral("i=0; while [ $i -lt 400000000 ]; do i=$((i+1)); done");

} // namespace

namespace MIRVO_TEST_UNIT {

class ProcessTreeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstCallHasNoCpuAndNoIdForgets()
    {
        test::ManualClock clock;
        auto table = fakeTable();
        ProcessTreeSampler sampler(table, {}, clock);
        auto first = sampler.sample(rootPid);
        QCOMPARE(first.cpuPercent, 0.0);
        QCOMPARE(first.rssMB, 100.0);

        clock.advance(2s);
        table->processes[rootPid].cpuTicks = 100; // 1 s of CPU in 2 s
        QCOMPARE(sampler.sample(rootPid).cpuPercent, 50.0);

        for (const auto none : {std::optional<int>(), std::optional<int>(0), std::optional<int>(-4)}) {
            const auto empty = sampler.sample(none);
            QCOMPARE(empty.cpuPercent, 0.0);
            QCOMPARE(empty.rssMB, 0.0);
        }
        clock.advance(2s);
        table->processes[rootPid].cpuTicks = 300;
        QCOMPARE(sampler.sample(rootPid).cpuPercent, 0.0); // measured afresh
    }

    void newAndReusedIds()
    {
        test::ManualClock clock;
        auto table = fakeTable();
        ProcessTreeSampler sampler(table, {}, clock);
        sampler.sample(rootPid);

        // A child that appeared during a 2 s interval with 3 s of CPU counts as 2 s.
        clock.advance(2s);
        table->processes[200] = {.parentPid = rootPid, .cpuTicks = 300, .residentBytes = 10 << 20};
        auto s = sampler.sample(rootPid);
        QCOMPARE(s.cpuPercent, 100.0);
        QCOMPARE(s.rssMB, 110.0);

        // The id is reused by a process with fewer ticks: nothing this time, measured from there on.
        clock.advance(2s);
        table->processes[200].cpuTicks = 40;
        QCOMPARE(sampler.sample(rootPid).cpuPercent, 0.0);
        clock.advance(2s);
        table->processes[200].cpuTicks = 140;
        QCOMPARE(sampler.sample(rootPid).cpuPercent, 50.0);

        // A member that ended drops out of both figures.
        clock.advance(2s);
        table->processes.erase(200);
        s = sampler.sample(rootPid);
        QCOMPARE(s.cpuPercent, 0.0);
        QCOMPARE(s.rssMB, 100.0);
    }

    void familyIsDescendantsAndRuntimeExecutables_data()
    {
        QTest::addColumn<bool>("childLists");
        QTest::newRow("from child lists") << true;
        QTest::newRow("from a scan of parents") << false;
    }
    void familyIsDescendantsAndRuntimeExecutables()
    {
        QFETCH(bool, childLists);
        QTemporaryDir dir;
        const QString real = dir.path() + "/real";
        QVERIFY(QDir().mkpath(real + "/runtime/bin"));
        QVERIFY(QDir().mkpath(real + "/runtime-old"));
        QVERIFY(QFile::link(real, dir.path() + "/link"));
        // The folder is named through a symbolic link; the kernel reports resolved paths.
        const QString runtime = dir.path() + "/link/runtime/";
        const std::string canonical = QFile::encodeName(QDir(real).canonicalPath()).toStdString();

        auto table = fakeTable();
        table->childListsReadable = childLists;
        table->processes[201] = {.parentPid = rootPid, .executable = "/usr/bin/ffmpeg"};
        table->processes[202] = {.parentPid = 201, .executable = "/usr/bin/whatever"};        // grandchild
        table->processes[300] = {.parentPid = 1, .executable = canonical + "/runtime/bin/helper"};
        table->processes[301] = {.parentPid = 1, .executable = canonical + "/runtime"};        // the folder itself
        table->processes[302] = {.parentPid = 1, .executable = canonical + "/runtime-old/helper"}; // sibling
        table->processes[303] = {.parentPid = 1, .executable = canonical + "/runtimehelper"};
        table->processes[304] = {.parentPid = 300, .executable = "/usr/bin/sleep"}; // child of a runtime one
        table->processes[305] = {.parentPid = 1}; // executable not ours to see

        ProcessTreeSampler sampler(table, {}, Clock::system());
        auto pids = sampler.mirvoPIDs(rootPid, runtime);
        std::ranges::sort(pids);
        QCOMPARE(pids, (std::vector<int>{rootPid, 201, 202, 300, 301}));

        // Without a readable process list the runtime folder cannot be searched; without child
        // lists either, only the root remains.
        table->listReadable = false;
        pids = sampler.mirvoPIDs(rootPid, runtime);
        std::ranges::sort(pids);
        QCOMPARE(pids, (childLists ? std::vector<int>{rootPid, 201, 202} : std::vector<int>{rootPid}));
    }

    // Every tick would otherwise read the executable of every process on the machine.
    void missingRuntimeFolderReadsNoExecutables()
    {
        QTemporaryDir dir;
        const QString runtime = dir.path() + "/runtime";
        const std::string canonical = QFile::encodeName(QDir(dir.path()).canonicalPath()).toStdString();
        auto table = fakeTable();
        table->processes[201] = {.parentPid = rootPid, .executable = "/usr/bin/ffmpeg"};
        table->processes[300] = {.parentPid = 1, .executable = canonical + "/runtime/helper"};
        ProcessTreeSampler sampler(table, {}, Clock::system());

        auto pids = sampler.mirvoPIDs(rootPid, runtime);
        std::ranges::sort(pids);
        QCOMPARE(pids, (std::vector<int>{rootPid, 201}));
        QCOMPARE(table->executableReads, 0);

        QVERIFY(QDir().mkpath(runtime));
        pids = sampler.mirvoPIDs(rootPid, runtime);
        std::ranges::sort(pids);
        QCOMPARE(pids, (std::vector<int>{rootPid, 201, 300}));
        QVERIFY(table->executableReads > 0);
    }

    void runtimeFolderFallsBackToTheOlderName()
    {
        QTemporaryDir data;
        QCOMPARE(ProcessTreeSampler::runtimeDirectoryIn(data.path()), data.path() + "/MirvoCompute/runtime");
        QVERIFY(QDir().mkpath(data.path() + "/Mirvo/runtime"));
        QCOMPARE(ProcessTreeSampler::runtimeDirectoryIn(data.path()), data.path() + "/Mirvo/runtime");
    }

    // Children that ended between two calls: their time (in the root's record once waited for) counts, less what
    // they were seen using alive; in the memory of the interval one ended in, the most one of them added at its
    // own peak (what it shared when first seen is its parent's). Memory is each member's proportional share.
    void endedChildrenCountInTheirOwnInterval()
    {
        test::ManualClock clock;
        auto table = fakeTable();
        table->reaped[rootPid] = {};
        ProcessTreeSampler sampler(table, {}, clock);
        sampler.sample(rootPid);

        // A decode process runs, 1 s of processor time so far: 40 MiB resident, 30 of it shared with the
        // process it was forked from, 16 its share.
        clock.advance(2s);
        table->processes[200] = {.parentPid = rootPid, .cpuTicks = 100, .residentBytes = 40 << 20,
                                 .shares = MemoryShares{40 << 20, 16 << 20, 30 << 20}};
        auto s = sampler.sample(rootPid);
        QCOMPARE(s.cpuPercent, 50.0);
        QCOMPARE(s.rssMB, 116.0);

        // It ends after 1.5 s in all and is waited for: at its peak 80 MiB resident, 50 of them its own.
        clock.advance(2s);
        table->processes.erase(200);
        table->reaped[rootPid] = {.cpuNanoseconds = 1'500'000'000};
        auto& ended = table->ended[rootPid];
        ended.push_back({.serial = 1, .pid = 200, .peakResidentBytes = 80 << 20, .cpuNanoseconds = 1'500'000'000});
        s = sampler.sample(rootPid);
        QCOMPARE(s.cpuPercent, 25.0);
        QCOMPARE(s.rssMB, 150.0);

        // Nothing ended since.
        clock.advance(2s);
        s = sampler.sample(rootPid);
        QCOMPARE(s.cpuPercent, 0.0);
        QCOMPARE(s.rssMB, 100.0);

        // One that started and ended between two calls, never seen alive: all of its time counts, and of its
        // peak what it added beyond the start its kind shares. A small one is small: no earlier peak returns.
        clock.advance(2s);
        table->reaped[rootPid].cpuNanoseconds += 400'000'000;
        ended.push_back({.serial = 2, .pid = 201, .peakResidentBytes = 32 << 20, .cpuNanoseconds = 400'000'000});
        s = sampler.sample(rootPid);
        QCOMPARE(s.cpuPercent, 20.0);
        QCOMPARE(s.rssMB, 102.0);

        // Two ended in one interval, whether at once is not known: the larger counts.
        clock.advance(2s);
        ended.push_back({.serial = 3, .pid = 202, .peakResidentBytes = 40 << 20});
        ended.push_back({.serial = 4, .pid = 203, .peakResidentBytes = 50 << 20});
        QCOMPARE(sampler.sample(rootPid).rssMB, 120.0);

        // A sampler that starts after children ended counts none of them.
        ProcessTreeSampler later(table, {}, clock);
        QCOMPARE(later.sample(rootPid).rssMB, 100.0);
        clock.advance(2s);
        QCOMPARE(later.sample(rootPid).rssMB, 100.0);
    }

    // The launcher waits for the decodes: a decode seen alive and then waited for is in the launcher's children's
    // time, of which what was seen alive was counted already.
    void aDecodeSeenAliveCountsOnce()
    {
        test::ManualClock clock;
        auto table = fakeTable();
        table->reaped[rootPid] = {};
        table->processes[150] = {.parentPid = rootPid, .cpuTicks = 10, .residentBytes = 8 << 20};
        ProcessTreeSampler sampler(table, {}, clock);
        sampler.sample(rootPid);

        // Seen alive with 1 s used (the tick rate is 100 a second).
        clock.advance(2s);
        table->processes[250] = {.parentPid = 150, .cpuTicks = 100, .residentBytes = 8 << 20};
        QCOMPARE(sampler.sample(rootPid).cpuPercent, 50.0);

        // It ends at 1.5 s and the launcher waits for it; the launcher itself used 0.2 s more.
        clock.advance(2s);
        table->processes.erase(250);
        table->processes[150].cpuTicks += 20;
        table->processes[150].reapedChildTicks = 150;
        QCOMPARE(sampler.sample(rootPid).cpuPercent, 35.0);

        // One never seen alive counts whole.
        clock.advance(2s);
        table->processes[150].reapedChildTicks += 80;
        QCOMPARE(sampler.sample(rootPid).cpuPercent, 40.0);
    }

    // A large member's proportional share is read when it is first seen and again every 30 s (the kernel walks every
    // page to say it); between two reads its resident size carries the change.
    void proportionalShareIsReadNowAndThen()
    {
        test::ManualClock clock;
        auto table = fakeTable();
        auto& root = table->processes[rootPid];
        root.shares = MemoryShares{100 << 20, 60 << 20, 50 << 20};
        ProcessTreeSampler sampler(table, {}, clock);
        QCOMPARE(sampler.sample(rootPid).rssMB, 60.0);

        root.residentBytes = 120 << 20;
        root.shares = MemoryShares{120 << 20, 90 << 20, 40 << 20};
        clock.advance(2s);
        QCOMPARE(sampler.sample(rootPid).rssMB, 80.0);
        clock.advance(30s);
        QCOMPARE(sampler.sample(rootPid).rssMB, 90.0);

        // Where the kernel does not say, the resident size.
        root.shares.reset();
        clock.advance(30s);
        QCOMPARE(sampler.sample(rootPid).rssMB, 90.0);
        ProcessTreeSampler fresh(table, {}, clock);
        QCOMPARE(fresh.sample(rootPid).rssMB, 120.0);
    }

    // Real children of this process, waited for by code that records their usage as the decode processes' is: each
    // counts in the interval it ended in with its own peak, and a small one that ends after a large one is small.
    void realChildrenCountTheirOwnPeak()
    {
        test::ManualClock clock;
        auto table = std::make_shared<LinuxProcessTable>();
        const int self = int(QCoreApplication::applicationPid());
        const auto shares = table->memoryShares(self);
        QVERIFY2(shares && shares->proportionalBytes > 0 && shares->proportionalBytes <= shares->residentBytes
                     && shares->sharedBytes <= shares->residentBytes,
                 "this kernel shares out memory");
        ProcessTreeSampler sampler(table, {}, clock);
        const double before = sampler.sample(self).rssMB;
        const std::uint64_t reapedBefore = table->reapedChildren(self).value().cpuNanoseconds;

        // Forked, not run from a file, as a decode process is: it fills 64 MiB and ends, never seen alive.
        const pid_t large = forkChild({-1, -1}, 64 << 20);
        QVERIFY(large > 0);
        QVERIFY(waitAndRecord(large));
        const std::uint64_t childNs = table->reapedChildren(self).value().cpuNanoseconds - reapedBefore;
        QVERIFY2(childNs > 0, "the child's time is in this process's record");
        clock.advance(1s);
        const auto after = sampler.sample(self);
        QVERIFY2(after.cpuPercent / 100 * 1e9 >= double(childNs),
                 qPrintable(u"%1 % for %2 ns"_s.arg(after.cpuPercent).arg(childNs)));
        QVERIFY2(after.rssMB >= before + 60, qPrintable(u"%1 MiB after %2"_s.arg(after.rssMB).arg(before)));

        clock.advance(1s);
        const auto quiet = sampler.sample(self);
        QVERIFY2(quiet.rssMB < before + 20, qPrintable(u"%1 MiB after %2"_s.arg(quiet.rssMB).arg(before)));

        // A small one, seen alive, then one never seen: each interval is that interval's.
        std::array<int, 2> go{};
        QVERIFY(::pipe2(go.data(), O_CLOEXEC) == 0);
        const pid_t seen = forkChild(go, 0);
        ::close(go[0]);
        QVERIFY(seen > 0);
        clock.advance(1s);
        sampler.sample(self);
        ::close(go[1]);
        QVERIFY(waitAndRecord(seen));
        clock.advance(1s);
        const auto small = sampler.sample(self);
        QVERIFY2(small.rssMB < before + 20, qPrintable(u"%1 MiB after %2"_s.arg(small.rssMB).arg(before)));

        const pid_t unseen = forkChild({-1, -1}, 0);
        QVERIFY(unseen > 0);
        QVERIFY(waitAndRecord(unseen));
        clock.advance(1s);
        const auto smallUnseen = sampler.sample(self);
        QVERIFY2(smallUnseen.rssMB < before + 20, qPrintable(u"%1 MiB after %2"_s.arg(smallUnseen.rssMB).arg(before)));
    }

    void busyRealChildIsCappedWhenNewThenMeasured()
    {
        test::ManualClock clock;
        auto table = std::make_shared<LinuxProcessTable>();
        const std::uint64_t hz = table->ticksPerSecond();
        // The shell idles until told, then starts a busy child.
        ShellFamily family(QStringLiteral("read go; (%1) & wait").arg(busyLoop));
        ProcessTreeSampler sampler(table, {}, clock);
        sampler.sample(family.pid());

        family.say("go");
        std::vector<int> busy;
        QTRY_VERIFY((busy = family.descendants()).size() == 1);
        // Half a second of CPU, in an interval the clock calls 200 ms: counted as at most 200 ms (uncapped it
        // would read 250 % or more). The shell's own ticks come on top: starting a child on a loaded machine
        // takes it several.
        QTRY_VERIFY_WITH_TIMEOUT(ShellFamily::ticksOf(busy[0]) >= hz / 2, 30000);
        clock.advance(200ms);
        const double capped = sampler.sample(family.pid()).cpuPercent;
        QVERIFY2(capped >= 100 && capped < 200, qPrintable(QString::number(capped)));

        // From the next call on the child is measured by its ticks.
        const auto before = ShellFamily::ticksOf(busy[0]);
        QTRY_VERIFY_WITH_TIMEOUT(ShellFamily::ticksOf(busy[0]) >= before + hz / 3, 30000);
        clock.advance(1s);
        const auto measured = sampler.sample(family.pid());
        QVERIFY2(measured.cpuPercent >= 30, qPrintable(QString::number(measured.cpuPercent)));
        QVERIFY(measured.rssMB > 0);
    }

    void membersCountTheChildrenTheyWaitedFor()
    {
        test::ManualClock clock;
        auto table = std::make_shared<LinuxProcessTable>();
        const std::uint64_t hz = table->ticksPerSecond();
        // The inner shell stands for the decode launcher: a busy child of its own starts and ends, and is waited
        // for, between two calls, never seen alive.
        ShellFamily family(u"sh -c 'read go; (i=0; while [ $i -lt 400000 ]; do i=$((i+1)); done); sleep 60'"_s);
        std::vector<int> inner;
        QTRY_VERIFY((inner = family.descendants()).size() == 1);
        ProcessTreeSampler sampler(table, {}, clock);
        sampler.sample(family.pid());
        family.say("go");
        std::optional<ProcessStat> st;
        QTRY_VERIFY_WITH_TIMEOUT((st = table->stat(inner[0])) && st->reapedChildTicks > 0, 60000);
        clock.advance(1s);
        const double counted = sampler.sample(family.pid()).cpuPercent / 100.0;
        const double waited = double(st->reapedChildTicks) / double(hz);
        QVERIFY2(counted >= 0.9 * waited, qPrintable(u"%1 s counted of %2 s"_s.arg(counted).arg(waited)));
    }

    void realProcessesUnderTheRuntimeFolder()
    {
        QTemporaryDir dir;
        const QString runtime = dir.path() + "/runtime";
        QVERIFY(QDir().mkpath(runtime + "/bin"));
        QVERIFY(QDir().mkpath(dir.path() + "/runtime-old"));
        QVERIFY(QFile::copy("/bin/sleep", runtime + "/bin/sleep"));
        QVERIFY(QFile::copy("/bin/sleep", dir.path() + "/runtime-old/sleep"));
        const auto exec = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        QVERIFY(QFile::setPermissions(runtime + "/bin/sleep", exec));
        QVERIFY(QFile::setPermissions(dir.path() + "/runtime-old/sleep", exec));

        // Detached: started by us but not our descendants, as if something else had started them.
        qint64 inside = 0, sibling = 0, plain = 0;
        QVERIFY(QProcess::startDetached(runtime + "/bin/sleep", {"30"}, {}, &inside));
        QVERIFY(QProcess::startDetached(dir.path() + "/runtime-old/sleep", {"30"}, {}, &sibling));
        QVERIFY(QProcess::startDetached("/bin/sleep", {"30"}, {}, &plain));
        const auto cleanup = qScopeGuard([&] {
            for (qint64 pid : {inside, sibling, plain})
                ::kill(pid_t(pid), SIGKILL);
        });
        ShellFamily child(QStringLiteral("sleep 30 & wait"));
        QTRY_VERIFY(child.descendants().size() == 1);

        LinuxProcessTable table;
        // Both detached starts have reached exec(), so the sibling's path is really the sibling's.
        QTRY_VERIFY(table.executablePath(int(sibling)).value_or("").ends_with("/runtime-old/sleep"));
        QTRY_VERIFY(table.executablePath(int(inside)).value_or("").ends_with("/runtime/bin/sleep"));
        ProcessTreeSampler sampler(std::make_shared<LinuxProcessTable>(), {}, Clock::system());
        const int self = int(QCoreApplication::applicationPid());
        const auto pids = sampler.mirvoPIDs(self, runtime);
        QVERIFY(contains(pids, int(inside)));
        QVERIFY(contains(pids, self));
        QVERIFY(contains(pids, child.pid()));
        QVERIFY(contains(pids, child.descendants().front()));
        QVERIFY(!contains(pids, int(sibling)));
        QVERIFY(!contains(pids, int(plain)));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ProcessTreeTest)
#include "tst_processtree.moc"
