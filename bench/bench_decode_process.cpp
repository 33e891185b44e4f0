// A shard's decode in its own process (made ahead by the launcher) against the same decode in this process: the
// process's start, limits and sandbox are what a shard pays for the isolation. As in the worker, where a shard's
// inference parts two decodes, each side starts once the next process is made (it is made after an answer is read),
// and the processor time that making takes off the shard's path is counted beside: the launcher's fork, the new
// process's set-up, its end.
//   bench_decode_process [--audio FILE] [--seconds S] [--pairs N]
// Goal: the median of the pairs' ratios (own process / in process) at most 1.10; the processor time a shard pays
// either way is printed.

#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/AudioPipeline.h"
#include "engines/audio/DecoderLauncher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <thread>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace mirvo;
using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption audio(u"audio"_s, u"Speech to decode"_s, u"file"_s,
                             u"/usr/share/sounds/debian/samples/en-Wikipedia-Ignore_All_Rules.wav"_s);
    QCommandLineOption seconds(u"seconds"_s, u"Window length"_s, u"s"_s, u"30"_s);
    QCommandLineOption pairsOption(u"pairs"_s, u"Pairs of runs"_s, u"n"_s, u"21"_s);
    parser.addOptions({audio, seconds, pairsOption});
    parser.process(app);
    const QString file = parser.value(audio);
    const auto window = AudioWindow::make(0.0, parser.value(seconds).toDouble());
    using Clock = std::chrono::steady_clock;
    const auto processorNow = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    // The launcher's own processor time (its forks), from its stat line.
    const auto launcherProcessor = [] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(engines::DecoderLauncher::instance().pid()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0.0;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? double(fields[11].toULongLong() + fields[12].toULongLong()) / double(sysconf(_SC_CLK_TCK))
                                  : 0.0;
    };
    const auto decodeProcessesProcessor = [] {
        const auto totals = engines::endedDecodeTotals();
        return totals.userSeconds + totals.systemSeconds;
    };
    const auto timed = [](auto&& decode) {
        const auto start = Clock::now();
        const bool ok = bool(decode());
        return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
    };
    const auto inProcess = [&] {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        auto decoded = engines::decodeStagedFile(fd, file, window);
        ::close(fd);
        return decoded;
    };
    const auto ownProcess = [&] { return engines::AudioPipeline::decodeSync(file, window); };
    // What a shard's inference gives the launcher: time to make the next process, and the last to end.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    // Warm both: the launcher starts once a launch, the libraries' pages are read once.
    if (timed(inProcess) < 0 || timed(ownProcess) < 0) {
        std::fprintf(stderr, "the clip does not decode\n");
        return 2;
    }
    settle();
    std::vector<double> ratios, ours, theirs;
    double ownProcessor = 0, launcherShare = 0, decodeShare = 0, inProcessor = 0;
    const int pairs = parser.value(pairsOption).toInt();
    for (int i = 0; i < pairs; ++i) {
        // The order alternates, so neither side always runs on caches the other warmed.
        double own = 0, b = 0;
        const auto runOwn = [&] {
            const double mirvo = processorNow(), launcher = launcherProcessor(), decodes = decodeProcessesProcessor();
            own = timed(ownProcess);
            settle();
            ownProcessor += processorNow() - mirvo;
            launcherShare += launcherProcessor() - launcher;
            decodeShare += decodeProcessesProcessor() - decodes;
        };
        const auto runIn = [&] {
            const double before = processorNow();
            b = timed(inProcess);
            inProcessor += processorNow() - before;
            settle();
        };
        if (i % 2) {
            runOwn();
            runIn();
        } else {
            runIn();
            runOwn();
        }
        ours.push_back(own);
        theirs.push_back(b);
        ratios.push_back(own / b);
        std::printf("pair %d: own process %.4f s, in process %.4f s, ratio %.3f\n", i + 1, own, b, own / b);
    }
    std::printf("processor a shard: own process %.2f ms (this process %.2f, the launcher %.2f, the decode processes "
                "%.2f) against %.2f ms in process: %.2f x\n",
                (ownProcessor + launcherShare + decodeShare) * 1e3 / pairs, ownProcessor * 1e3 / pairs,
                launcherShare * 1e3 / pairs, decodeShare * 1e3 / pairs, inProcessor * 1e3 / pairs,
                (ownProcessor + launcherShare + decodeShare) / inProcessor);
    const auto median = [](std::vector<double> v) {
        std::ranges::sort(v);
        return v[v.size() / 2];
    };
    const double ratio = median(ratios);
    std::printf("median: own process %.4f s, in process %.4f s; ratio %.3f (%.3f .. %.3f)\n", median(ours),
                median(theirs), ratio, *std::ranges::min_element(ratios), *std::ranges::max_element(ratios));
    std::printf("goal: ratio at most 1.10: %s\n", ratio <= 1.10 ? "met" : "MISSED");
    return ratio <= 1.10 ? 0 : 1;
}
