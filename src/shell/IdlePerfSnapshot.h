#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo::workerapi {
struct PerfSnapshotBody;
}

namespace mirvo::shell {

// What the idle performance snapshot says about this machine.
struct IdlePerfFacts {
    QDateTime capturedAt;
    std::optional<QString> appVersion;
    QString osVersion;
    QString chip;                       // empty: unknown
    std::optional<qint64> perfCores;    // none: unreadable
    qint64 activeProcessors = 1;
    qint64 ramGB = 0;
    double idleCpuPercent = 0;
    qint64 idleRssMB = 0;
    QStringList modelsLoaded;

    // This machine now (everything but the time, the idle figures and the models).
    static IdlePerfFacts current();
};

workerapi::PerfSnapshotBody idlePerfSnapshotBody(const IdlePerfFacts& facts);

} // namespace mirvo::shell
