// A shard's decode in its own process (made ahead by the launcher) against the same decode in this process: the
// process's start, limits and sandbox are what a shard pays for the isolation.
//   bench_decode_process [--audio FILE] [--seconds S] [--pairs N]
// Goal: the median of the pairs' ratios (own process / in process) at most 1.10.

#include "engines/AudioDecodeProcess.h"
#include "engines/AudioPipeline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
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
    // Warm both: the launcher starts once a launch, the libraries' pages are read once.
    if (timed(inProcess) < 0 || timed(ownProcess) < 0) {
        std::fprintf(stderr, "the clip does not decode\n");
        return 2;
    }
    std::vector<double> ratios, ours, theirs;
    const int pairs = parser.value(pairsOption).toInt();
    for (int i = 0; i < pairs; ++i) {
        // The order alternates, so neither side always runs on caches the other warmed.
        double own = 0, b = 0;
        if (i % 2) {
            own = timed(ownProcess);
            b = timed(inProcess);
        } else {
            b = timed(inProcess);
            own = timed(ownProcess);
        }
        ours.push_back(own);
        theirs.push_back(b);
        ratios.push_back(own / b);
        std::printf("pair %d: own process %.4f s, in process %.4f s, ratio %.3f\n", i + 1, own, b, own / b);
    }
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
