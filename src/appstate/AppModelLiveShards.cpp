// Live shards from the worker bridge, the machine card, the electricity answers and the realtime factor.

#include "appstate/AppModel.h"
#include "appstate/AppModelSupport.h"
#include "appstate/DemoDataSource.h"
#include "config/KeychainStore.h"
#include "config/WorkerBuildIdentity.h"
#include "domain/DemoMachine.h"
#include "domain/HardwareModelIdentifier.h"
#include "platform/BuildConfig.h"
#include "platform/HardwareInfo.h"
#include "platform/ProcessorInfo.h"
#include "presentation/DummyDataProvider.h"
#include "presentation/EarningsModel.h"
#include "presentation/Electricity.h"
#include "presentation/ResourcePresentationModel.h"
#include "worker/WorkerControllerBridge.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

namespace {

// This build's version and number on the machine card.
void setBuildOf(MachineInfo& info)
{
    const QString version = WorkerBuildIdentity::appVersion();
    // Only the exact text "unknown" is replaced here. The build number is treated differently: it
    // is trimmed, and an empty or blank one becomes "1".
    info.appVersion = version == "unknown"_L1 ? u"0.2.0"_s : version;
    const QString buildNumber = QString::fromUtf8(build::buildNumber).trimmed();
    info.buildNumber = buildNumber.isEmpty() ? u"1"_s : buildNumber;
}

// The owner's full name from the account database, else the login name.
QString ownerFullName()
{
    // The entry points into storage that the C library may reuse on the next account lookup, so
    // its strings are copied into QStrings before returning.
    if (const passwd* entry = getpwuid(getuid())) {
        // This field may hold several comma-separated parts, of which the first is the name: "Full
        // Name,Room 4" gives "Full Name". An account with an empty first part falls through to the
        // login name.
        const QString gecos = QString::fromLocal8Bit(entry->pw_gecos).section(u',', 0, 0).trimmed();
        if (!gecos.isEmpty())
            return gecos;
        return QString::fromLocal8Bit(entry->pw_name);
    }
    return qEnvironmentVariable("USER");
}

// The values are matched to ActiveShard's fields by position, so the order here must follow the
// order of its declaration. Demo and live rows both come through here, which gives them the same
// progress rule.
AppModel::ActiveShard activeShard(QString id, QString jobID, std::optional<QString> shardID, QString jobType,
                                  QString modelName, std::optional<double> elapsed, std::optional<double> expected,
                                  bool isAudioReady)
{
    return {std::move(id),        std::move(jobID), std::move(shardID),
            std::move(jobType),   std::move(modelName), elapsed,
            expected,             AppModel::progressFraction(elapsed, expected), isAudioReady};
}

} // namespace

// ---- Live shards --------------------------------------------------------------------------------------

std::optional<double> AppModel::progressFraction(std::optional<double> elapsed, std::optional<double> expected)
{
    // Writing the test as !(x > 0) turns away NaN as well as zero and negative values, so the
    // division below always has a positive, finite divisor.
    if (!elapsed || !expected || !(*expected > 0) || !std::isfinite(*elapsed) || !std::isfinite(*expected))
        return std::nullopt;
    // An estimate alone never shows a shard as complete: 30 s of an expected 60 s gives 0.5, while
    // 90 s of 60 s stays at 0.97 instead of 1.5. A negative elapsed time gives 0.
    return std::clamp(*elapsed / *expected, 0.0, 0.97);
}

// Divides the audio length by the median realtime factor, that is, audio seconds handled per
// second of work. With factors 10, 60 and 20 the median is 20, so 600 s of audio is expected to
// take 30 s. Without a usable length or factor there is no estimate.
std::optional<double> AppModel::shardSecondsEstimate(std::optional<double> audioSeconds,
                                                     const QList<double>& realtimeFactors)
{
    if (!audioSeconds || !(*audioSeconds > 0) || !std::isfinite(*audioSeconds))
        return std::nullopt;
    // Sorting needs a list of its own, because the samples passed in are kept in order of arrival.
    // Filtering first also keeps NaN out of the sort, where it would break the ordering.
    QList<double> factors;
    for (double factor : realtimeFactors) {
        if (factor > 0 && std::isfinite(factor))
            factors.append(factor);
    }
    if (factors.isEmpty())
        return std::nullopt;
    std::ranges::sort(factors);
    const qsizetype middle = factors.size() / 2;
    // An even count averages the two middle values: 10, 20, 30 and 60 give 25. The median keeps
    // one unusually fast or slow shard from pulling the estimate far.
    const double median = factors.size() % 2 ? factors[middle] : (factors[middle - 1] + factors[middle]) / 2;
    return *audioSeconds / median;
}

QString AppModel::modelDisplayName(const ModelIdentifier& model)
{
    // Backend, model and version must all match before a friendly name is used; a new version of
    // the same model shows its raw identifier until it is added here.
    if (model.backend == whisperBackendIdentifier && model.model == "whisper-large-v3-turbo-q4"_L1 &&
        model.version == "1"_L1)
        return u"Whisper large-v3-turbo"_s;
    if (model.backend == parakeetBackendIdentifier && model.model == "parakeet-tdt-0.6b-v2"_L1 &&
        model.version == "1"_L1)
        return u"Parakeet TDT v2"_s;
    return model.model;
}

// Gives the rows for the current status, and none unless it is earning. An empty list is a normal
// answer: liveShardSnapshot() and isLiveShardTranscribing() then look at the bridge's current job
// instead.
QList<AppModel::ActiveShard> AppModel::activeShards() const
{
    QList<ActiveShard> rows;
    if (m_status != WorkerStatus::earning)
        return rows;
    if (isDemo()) {
        if (!m_demoData)
            return rows;
        double elapsed = m_dummySessionElapsedOverride
                             ? *m_dummySessionElapsedOverride
                             : double(m_demoData->referenceDate().msecsTo(currentDate())) / 1000.0;
        // A clock standing before the demo's reference date would give a negative time; the demo
        // then begins at zero.
        elapsed = std::max(0.0, elapsed);
        // The shard and job identifiers stand in for each other when one is absent, so a row has
        // both an id and a job even if the demo data names only one.
        for (const DemoDataSource::LiveShard& shard : m_demoData->liveShards(elapsed))
            rows.append(activeShard(shard.shardID.value_or(shard.jobID.value_or(u"demo-job"_s)),
                                    shard.jobID.value_or(shard.shardID.value_or(u"demo-job"_s)), shard.shardID,
                                    shard.jobType, shard.modelName, shard.elapsedSeconds, shard.expectedSeconds,
                                    shard.isAudioReady));
        return rows;
    }
    if (!m_bridge)
        return rows;
    // An attempt still waiting for its audio or for the engine shows no running time or progress: only
    // the shards being transcribed advance. How long one takes comes from the shards that finished here
    // (the worker's own figure is the watchdog's generous bound).
    const QList<double>& factors = m_earnings->realtimeFactorSamples();
    // A waiting shard still gets its expected time, but with no elapsed time progressFraction()
    // leaves its progress empty.
    for (const worker::WorkerActiveShard& shard : m_bridge->snapshot().activeShards)
        rows.append(activeShard(shard.id, shard.jobID, shard.shardID, shard.jobType,
                                modelDisplayName(shard.modelIdentifier),
                                shard.isWaiting ? std::nullopt : std::optional(shard.elapsedSeconds),
                                shardSecondsEstimate(shard.audioSeconds, factors), shard.isAudioReady));
    return rows;
}

bool AppModel::isLiveShardTranscribing() const
{
    if (m_status != WorkerStatus::earning)
        return false;
    // The bridge can have a current job before it lists any shard, and that counts as transcribing
    // too.
    return !activeShards().isEmpty() || (m_bridge && m_bridge->snapshot().currentJobID);
}

std::optional<AppModel::LiveShardSnapshot> AppModel::liveShardSnapshot() const
{
    const QList<ActiveShard> rows = activeShards();
    if (!rows.isEmpty()) {
        // The first shard being transcribed, else the first of all.
        const auto running = std::ranges::find_if(rows, [](const ActiveShard& r) { return r.elapsedSeconds.has_value(); });
        const ActiveShard& first = running != rows.end() ? *running : rows.first();
        return LiveShardSnapshot{first.shardID.value_or(first.jobID), first.jobID, first.elapsedSeconds,
                                 first.expectedSeconds, first.progressFraction};
    }
    // This branch does not look at the status, unlike activeShards(), so a caller that wants only
    // earning time must check that itself, as liveShardStatusSubtitle() does.
    if (m_bridge && m_bridge->snapshot().currentJobID) {
        const worker::WorkerControllerSnapshot& s = m_bridge->snapshot();
        return LiveShardSnapshot{s.currentShardID.value_or(s.currentJobID.value_or(u"active-shard"_s)), s.currentJobID,
                                 std::nullopt, std::nullopt, std::nullopt};
    }
    return std::nullopt;
}

QString AppModel::formatDurationCompact(double seconds)
{
    // The value is bounded before the cast, since converting a double too large for the integer
    // type is undefined. Fractions are dropped: 59.9 counts as 59.
    const qint64 whole = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds, 1e15)) : 0;
    // Only the two largest units are shown: 3725 s reads "1h 2m", 125 s reads "2m 5s" and 45 s
    // reads "45s".
    const qint64 h = whole / 3600, m = (whole % 3600) / 60, s = whole % 60;
    if (whole >= 3600)
        return u"%1h %2m"_s.arg(h).arg(m);
    if (whole >= 60)
        return u"%1m %2s"_s.arg(m).arg(s);
    return u"%1s"_s.arg(s);
}

std::optional<QString> AppModel::liveShardStatusSubtitle() const
{
    if (m_status != WorkerStatus::earning)
        return std::nullopt;
    const std::optional<LiveShardSnapshot> live = liveShardSnapshot();
    if (!live)
        return std::nullopt;
    if (!live->elapsedSeconds)
        return u"Transcribing"_s;
    // At 45 s of an expected 90 s this reads "Transcribing 45s / about 1m 30s". At 45.2 s of 45.8
    // s both sides would read "45s", so the estimate is dropped.
    QString text = u"Transcribing "_s + formatDurationCompact(*live->elapsedSeconds);
    // An estimate the shard has already outrun says nothing true: it is left out.
    if (live->expectedSeconds && *live->expectedSeconds > 0
        && formatDurationCompact(*live->elapsedSeconds) != formatDurationCompact(*live->expectedSeconds)
        && *live->elapsedSeconds < *live->expectedSeconds)
        text += u" / about "_s + formatDurationCompact(*live->expectedSeconds);
    return text;
}

std::optional<QString> AppModel::sidebarShardIndicator() const
{
    if (!isLiveShardTranscribing())
        return std::nullopt;
    // Without a worker (demo data) the shards on show are the ones in progress.
    const qint64 n = m_bridge ? m_bridge->snapshot().inFlightShardCount
                              : std::max<qint64>(1, activeShards().size());
    // Shards, not jobs: a job is several shards, and "jobs today" beside it counts whole jobs.
    return u"%1 %2 in progress"_s.arg(n).arg(n == 1 ? u"shard"_s : u"shards"_s);
}

// Keeps a window of the latest valid samples, oldest first, which shardSecondsEstimate() later
// reads through activeShards(). An invalid sample changes nothing.
void AppModel::recordRealtimeFactorSample(std::optional<double> sample)
{
    if (!sample || !std::isfinite(*sample) || !(*sample > 0))
        return;
    QList<double> samples = m_earnings->realtimeFactorSamples();
    samples.append(*sample);
    while (samples.size() > maxRealtimeFactorSamples)
        samples.removeFirst();
    const int count = int(samples.size());
    // The mean stays empty until there are three samples, and setting it empty also clears an
    // earlier one. Samples of 10, 20 and 60 give a mean of 30, whereas the shard estimate uses
    // their median, 20.
    std::optional<double> mean;
    if (count >= 3)
        mean = std::accumulate(samples.begin(), samples.end(), 0.0) / count;
    // The list is moved away here, so the count and the mean have to be worked out before this
    // line.
    m_earnings->setRealtimeFactorSamples(std::move(samples));
    m_earnings->setRollingRealtimeFactor(mean);
    m_earnings->setRollingRealtimeFactorSampleCount(count);
}

// ---- Machine facts ----------------------------------------------------------------------------------------

MachineInfo AppModel::buildMachineInfo()
{
    const HardwareInfo& hardware = HardwareInfo::system();
    const HardwareModelIdentifier::Description described = HardwareModelIdentifier::describe(
        HardwareModelIdentifier::readSysctlString(u"hw.model", hardware),
        HardwareModelIdentifier::readSysctlString(u"machdep.cpu.brand_string", hardware));
    MachineInfo info;
    info.name = HardwareModelIdentifier::computerName();
    info.chipDisplay = described.chip.value_or(described.raw);
    info.modelDisplay = described.family ? *described.family + u" \u00B7 "_s + info.chipDisplay : info.chipDisplay;
    info.totalCores = std::max(1, QThread::idealThreadCount());
    // Bytes become binary gigabytes: 17179869184 bytes give 16. An unreadable size shows as 0.
    info.totalRAM_GB = double(hardware.installedMemoryBytes().value_or(0)) / double(1ull << 30);
    info.region = u"us-west \u00B7 Pacific"_s;
    const std::optional<WorkerConfig> config = WorkerConfig::load();
    info.workerID = config ? config->workerID : u"wk_local"_s;
    setBuildOf(info);
    info.signedInAs = ownerFullName();
    info.batteryCharge = BatteryCharge::current();
    return info;
}

MachineInfo AppModel::demoMachineInfo()
{
    MachineInfo info;
    info.name = QString(DemoMachine::name);
    info.chipDisplay = QString(DemoMachine::chip);
    info.modelDisplay = info.chipDisplay;
    info.totalCores = DemoMachine::cores;
    info.totalRAM_GB = DemoMachine::memoryGB;
    info.region = u"us-west \u00B7 Pacific"_s;
    info.workerID = QString(presentation::DummyDataProvider::demoWorkerID);
    // The demo card describes an invented machine but shows the real version and build number of
    // the running application.
    setBuildOf(info);
    info.signedInAs = QString(DemoMachine::ownerName);
    info.batteryCharge = BatteryCharge{DemoMachine::batteryPercent, DemoMachine::onACPower, false};
    return info;
}

// ---- Electricity ------------------------------------------------------------------------------------------

bool AppModel::shouldRecordElectricityWorkCPUSample() const
{
    if (m_phase != AppPhase::enrolled)
        return false;
    if ((m_bridge && m_bridge->snapshot().currentJobID) || coordinatorReportsBusy() ||
        m_statusStage == PopoverStage::earning)
        return true;
    // Work seen up to 15 seconds ago still counts, so sampling carries on across a short gap
    // between jobs. If no busy moment was ever noted, the answer is false.
    return m_lastObservedBusyAt && m_lastObservedBusyAt->msecsTo(currentDate()) <= 15000;
}

QString AppModel::electricityCostSummaryCaption() const
{
    double rate = m_resources->electricityRatePerKWh();
    // NaN would pass through the clamp unchanged, so it is caught first and the default rate is
    // shown. A rate of 5 is shown as 2.000.
    rate = std::isfinite(rate) ? std::clamp(rate, 0.0, 2.0) : presentation::defaultElectricityRatePerKWh;
    return u"$%1/kWh \u00B7 CPU/TDP estimate"_s.arg(rate, 0, 'f', 3);
}

std::optional<double> AppModel::estimatedElectricityCostToday() const
{
    // Unknown minutes give no cost at all, which keeps "not known" apart from a day with zero
    // minutes.
    const std::optional<qint64> minutes = m_earnings->activeMinutesToday();
    if (!minutes)
        return std::nullopt;
    const double cost = presentation::PowerMonitor::costForDurationUSD(m_resources->mirvoWorkPowerDrawEstimate().estimatedWatts,
                                                         m_resources->electricityRatePerKWh(),
                                                         double(std::max<qint64>(0, *minutes)) * 60.0);
    // Rounds to whole cents: 0.126 becomes 0.13, and a cost under half a cent becomes 0.
    return std::round(cost * 100.0) / 100.0;
}

std::optional<double> AppModel::grossEarningsPerWorkHourUSD() const
{
    // A positive hourly estimate wins; today's own figures are used only without one.
    if (const auto hourly = m_earnings->hourlyEstimate(); hourly && *hourly > 0)
        return hourly;
    const auto today = m_earnings->todayEarnings();
    const auto minutes = m_earnings->activeMinutesToday();
    // Requiring a full minute avoids dividing by zero. Earnings of 1.50 over 45 minutes give 2.00
    // an hour, and a day without earnings gives no rate instead of zero.
    if (today && *today > 0 && minutes && *minutes >= 1)
        return *today / (double(*minutes) / 60.0);
    return std::nullopt;
}

} // namespace mirvo::appstate
