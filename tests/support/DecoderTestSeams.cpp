// Linked into every test program and benchmark (never into Mirvo): they decode with the build's test helper,
// which acts out faults, under limits a test may lower.

#include "engines/audio/DecoderTestSeams.h"

#include <QList>
#include <QtGlobal>

namespace mirvo::engines::decoderProcess {

std::optional<TestSeams> testSeams()
{
    TestSeams seams;
    seams.executable = QStringLiteral(MIRVO_TEST_AUDIO_DECODER);
    seams.fault = qgetenv(faultVariable);
    if (seams.fault == "crash-always")
        seams.fault = seams.clipFault = "crash";
    for (const QByteArray& item : qgetenv(limitsVariable).split(',')) {
        const auto parts = item.split('=');
        if (parts.size() != 2)
            continue;
        bool ok = false;
        const qint64 value = parts[1].toLongLong(&ok);
        if (!ok || value <= 0)
            continue;
        if (parts[0] == "memory")
            seams.memoryBytes = value;
        else if (parts[0] == "cpu")
            seams.processorSeconds = value;
        else if (parts[0] == "wall")
            seams.wallSeconds = value;
    }
    return seams;
}

} // namespace mirvo::engines::decoderProcess
