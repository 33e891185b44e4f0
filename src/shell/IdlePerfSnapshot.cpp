/*
 * Gathers facts about this machine and turns them into the body of a performance snapshot.
 * IdlePerfFacts::current() fills in what can be read at once; the caller adds the capture time,
 * idle figures and loaded models before idlePerfSnapshotBody maps it all, leaving optional fields
 * unset where a fact is unknown.
 */
#include "shell/IdlePerfSnapshot.h"

#include "domain/HardwareModelIdentifier.h"
#include "platform/BuildConfig.h"
#include "platform/ProcessorInfo.h"
#include "services/AppFacts.h"
#include "workerapi/BenchmarkBodies.h"
#include "workerapi/Capabilities.h"

namespace mirvo::shell {

using namespace Qt::StringLiterals;

IdlePerfFacts IdlePerfFacts::current()
{
    IdlePerfFacts facts;
    const QString version = QString::fromLatin1(build::version);
    if (!version.isEmpty())
        facts.appVersion = version;
    facts.osVersion = RunningAppFacts::current().osVersion;
    const auto description = HardwareModelIdentifier::describe(HardwareModelIdentifier::readSysctlString(u"hw.model"),
                                                               HardwareModelIdentifier::readSysctlString(
                                                                   u"machdep.cpu.brand_string"));
    facts.chip = description.chip.value_or(QString());
    LinuxProcessorInfo processors;
    facts.activeProcessors = processors.logicalCpuCount();
    // A processor without separate efficiency cores counts every core as a performance core.
    const auto split = processors.coreSplit();
    // The two counts come from separate reads, so nothing here ensures that the performance cores
    // fit within the logical CPUs; idlePerfSnapshotBody checks that.
    facts.perfCores = split ? qint64(split->performance.size()) : facts.activeProcessors;
    facts.ramGB = workerapi::CapabilityAdvertiser::physicalRAMGB();
    return facts;
}

workerapi::PerfSnapshotBody idlePerfSnapshotBody(const IdlePerfFacts& facts)
{
    workerapi::PerfSnapshotBody body;
    body.capturedAt = facts.capturedAt.toUTC().toString(Qt::ISODate);
    body.appVersion = facts.appVersion;
    body.macosVersion = facts.osVersion;
    // Keeps the efficiency count from going negative. With 8 processors and 6 performance cores,
    // the chip gets " (8-core)" and the counts are 6 and 2; with 12 performance cores against 8
    // processors, the suffix and both counts are left out.
    const bool coresKnown = facts.perfCores && *facts.perfCores >= 1 && *facts.perfCores <= facts.activeProcessors;
    QString chip = facts.chip;
    if (coresKnown) {
        chip += u" (%1-core)"_s.arg(facts.activeProcessors);
        body.cpuPerfCores = *facts.perfCores;
        body.cpuEffCores = facts.activeProcessors - *facts.perfCores;
    }
    if (!chip.isEmpty())
        body.chipIdentifier = chip;
    body.ramGb = facts.ramGB;
    body.idleCpuPct = facts.idleCpuPercent;
    body.idleRssMb = facts.idleRssMB;
    body.workerMode = u"away"_s;
    if (!facts.modelsLoaded.isEmpty())
        body.modelsLoaded = facts.modelsLoaded;
    return body;
}

} // namespace mirvo::shell
