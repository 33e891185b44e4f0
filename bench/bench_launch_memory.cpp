// The resident peak of a launch with no model loaded: `mirvo` on a fresh profile of its own (not
// enrolled, so it opens setup and loads no model), offscreen, for a few seconds, then asked to quit.
// The peak is the kernel's high-water mark of the process's resident memory (VmHWM), read just before
// the quit, over several launches.
//
//   bench_launch_memory [launches=3] [seconds=8]
//
// Goal: a peak under 120 MiB. Exits 1 on a miss or when a launch fails.

#include "BenchFamily.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr double goalMiB = 120;

// VmHWM of a running process, in MiB; negative when unreadable.
double peakMiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    const int launches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 8;
    const QByteArray mirvo = QByteArrayLiteral(MIRVO_BENCH_MIRVO);

    std::vector<double> peaks;
    for (int launch = 0; launch < launches; ++launch) {
        QTemporaryDir profile;
        std::vector<QByteArray> env;
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            // A profile of its own, and no session bus: nothing of the owner's is read or touched.
            if (entry.startsWith("HOME=") || entry.startsWith("XDG_") || entry.startsWith("DBUS_SESSION_BUS_ADDRESS=")
                || entry.startsWith("QT_QPA_PLATFORM="))
                continue;
            env.push_back(entry);
        }
        const QString root = profile.path();
        for (const char* folder : {"home", "config", "data", "state", "cache", "runtime"})
            QDir().mkpath(root + u'/' + QLatin1StringView(folder));
        QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                     | QFileDevice::ExeOwner);
        env.push_back("HOME=" + QFile::encodeName(root + QStringLiteral("/home")));
        env.push_back("XDG_CONFIG_HOME=" + QFile::encodeName(root + QStringLiteral("/config")));
        env.push_back("XDG_DATA_HOME=" + QFile::encodeName(root + QStringLiteral("/data")));
        env.push_back("XDG_STATE_HOME=" + QFile::encodeName(root + QStringLiteral("/state")));
        env.push_back("XDG_CACHE_HOME=" + QFile::encodeName(root + QStringLiteral("/cache")));
        env.push_back("XDG_RUNTIME_DIR=" + QFile::encodeName(root + QStringLiteral("/runtime")));
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (QByteArray& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        QByteArray program = mirvo;
        char* args[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray log = QFile::encodeName(root + QStringLiteral("/mirvo.log"));
        posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, args, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            std::fprintf(stderr, "cannot start %s\n", program.constData());
            return 1;
        }
        double peak = -1;
        for (int tenth = 0; tenth < seconds * 10; ++tenth) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (const double now = peakMiB(pid); now >= 0)
                peak = std::max(peak, now);
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                QFile output(QFile::decodeName(log));
                (void)output.open(QIODevice::ReadOnly);
                std::fprintf(stderr, "mirvo ended early:\n%s\n", output.readAll().right(3000).constData());
                return 1;
            }
        }
        const mirvo::bench::FamilyMemory family = mirvo::bench::familyMemory(pid);
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (peak < 0) {
            std::fprintf(stderr, "could not read the launch's memory\n");
            return 1;
        }
        peaks.push_back(peak);
        std::printf("launch %d: peak %.1f MiB; at the end its family, %zu process(es): %.1f MiB by PSS (%s), %.1f MiB by "
                    "RSS\n",
                    launch + 1, peak, family.members.size(), family.pssMiB(), family.membersText().constData(),
                    family.rssMiB());
    }
    const double worst = *std::ranges::max_element(peaks);
    const bool met = worst < goalMiB;
    std::printf("launch with no model, %d launches of %d s: highest peak %.1f MiB (goal under %.0f MiB): %s\n", launches,
                seconds, worst, goalMiB, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
