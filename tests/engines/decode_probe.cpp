// Decodes one file, or a window of it, and prints the outcome: "samples <count>" or
// "error <code> <retryable>", then "read <bytes>": what the process and its decode process read, and "peak
// <KiB>": the larger of their largest resident memories; then the decode process's own limits and use, as
// "limits cpu=S data=BYTES wall=S" and "used cpu=S peak=BYTES". Run by the audio
// pipeline test in a process of its own, so that the test can bound the memory a decode may take.
// With --samples, the decoded 16 kHz mono samples also go to OUT as raw little-endian 32-bit floats, to
// compare with another decoder's (`ffmpeg -ss S -t D -i FILE -ac 1 -ar 16000 -f f32le OUT`).
//   mirvo-decode-probe FILE [START END] [--samples OUT]

#include "domain/ClaimedJob.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/AudioPipeline.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <bit>
#include <cstdio>

#include <sys/resource.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.*.debug=false"));
    QStringList args = app.arguments();
    QString samplesFile;
    if (const qsizetype at = args.indexOf(QStringLiteral("--samples")); at > 0) {
        if (at + 1 >= args.size())
            return 2;
        samplesFile = args[at + 1];
        args.remove(at, 2);
    }
    if (args.size() != 2 && args.size() != 4)
        return 2;
    std::optional<mirvo::AudioWindow> window;
    if (args.size() == 4)
        window = mirvo::AudioWindow::make(args[2].toDouble(), args[3].toDouble());
    mirvo::engines::DecodeUsage usage;
    const auto decoded = mirvo::engines::decodeInOwnProcess(args[1], window, {}, &usage);
    if (decoded) {
        std::printf("samples %zu\n", decoded->size());
        if (!samplesFile.isEmpty()) {
            static_assert(std::endian::native == std::endian::little, "samples are written as they are in memory");
            QFile out(samplesFile);
            const auto bytes = qint64(decoded->size() * sizeof(float));
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || out.write(reinterpret_cast<const char*>(decoded->data()), bytes) != bytes) {
                std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(samplesFile), qPrintable(out.errorString()));
                return 1;
            }
        }
    } else {
        const auto reason = decoded.error().failureReason();
        std::printf("error %s %s\n", qPrintable(reason.code), reason.isRetryable ? "true" : "false");
        std::fprintf(stderr, "%s\n", qPrintable(reason.message));
    }
    // What the process has read through read(2) and its like, the decode's reads among them.
    QFile io(QStringLiteral("/proc/self/io"));
    if (io.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : io.readAll().split('\n')) {
            if (line.startsWith("rchar:"))
                std::printf("read %s\n", line.mid(6).trimmed().constData());
        }
    }
    long peak = 0;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    // The decode process's own, as its launcher reaped it.
    peak = std::max<long>(peak, long(usage.peakBytes / 1024));
    std::printf("peak %ld\n", peak);
    std::printf("limits cpu=%lld data=%lld wall=%lld\n", qlonglong(usage.limits.processorSeconds),
                qlonglong(usage.limits.memoryBytes), qlonglong(usage.limits.wallSeconds));
    std::printf("used cpu=%.3f peak=%lld\n", usage.processorSeconds, qlonglong(usage.peakBytes));
    return 0;
}
