// Decodes one file, or a window of it, and prints the outcome: "samples <count>" or
// "error <code> <retryable>", then "read <bytes>": what the process read from files, and "peak <KiB>": its
// largest resident memory. Run by the audio
// pipeline test in a process of its own, so that the test can bound the memory a decode may take.
//   mirvo-decode-probe FILE [START END]

#include "domain/ClaimedJob.h"
#include "engines/AudioPipeline.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.*.debug=false"));
    const QStringList args = app.arguments();
    if (args.size() != 2 && args.size() != 4)
        return 2;
    std::optional<mirvo::AudioWindow> window;
    if (args.size() == 4)
        window = mirvo::AudioWindow::make(args[2].toDouble(), args[3].toDouble());
    const auto decoded = mirvo::engines::AudioPipeline::decodeSync(args[1], window);
    if (decoded) {
        std::printf("samples %zu\n", decoded->size());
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
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                std::printf("peak %s\n", line.mid(6).trimmed().split(' ').front().constData());
        }
    }
    return 0;
}
