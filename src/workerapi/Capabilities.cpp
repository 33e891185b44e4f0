#include "workerapi/Capabilities.h"

#include "config/AppSupportDirectories.h"
#include "config/DiskBudgetPolicy.h"
#include "config/UserDefaults.h"
#include "config/WorkerBuildIdentity.h"
#include "platform/DiskUsage.h"
#include "platform/HardwareInfo.h"
#include "workerapi/ThreadCount.h"
#include "workerapi/WireJson.h"

#include <QDir>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace mirvo::workerapi {

using namespace Qt::StringLiterals;

namespace {

constexpr double bytesPerGB = 1073741824.0; // 2^30

} // namespace

QJsonObject WorkerCapabilities::toJson() const
{
    QJsonArray list;
    for (const Capability& c : capabilities) {
        QJsonObject o{{u"backend"_s, c.backend}, {u"model"_s, c.model}, {u"cached"_s, c.cached}};
        wire::putOptional(o, "quantization"_L1, c.quantization);
        list.append(o);
    }
    QJsonObject o{{u"capabilities"_s, list},
                  {u"catalog_version"_s, catalogVersion},
                  {u"chip_tier"_s, chipTier},
                  {u"ram_gb"_s, ramGB}};
    wire::putOptional(o, "build_identity"_L1, buildIdentity);
    wire::putOptional(o, "compute_user_percent"_L1, computeUserPercent);
    wire::putOptional(o, "compute_effective_percent"_L1, computeEffectivePercent);
    wire::putOptional(o, "compute_thread_limit"_L1, computeThreadLimit);
    wire::putOptional(o, "compute_max_shards_in_flight"_L1, computeMaxShardsInFlight);
    wire::putOptional(o, "compute_resource_mode"_L1, computeResourceMode);
    wire::putOptional(o, "compute_cpu_count_total"_L1, computeCpuCountTotal);
    wire::putOptional(o, "compute_cpu_count_perf"_L1, computeCpuCountPerf);
    wire::putOptional(o, "compute_cpu_count_efficiency"_L1, computeCpuCountEfficiency);
    if (installedModels) {
        QJsonArray models;
        for (const ModelIdentifier& id : *installedModels)
            models.append(id.toJson());
        o.insert(u"installed_models"_s, models);
    }
    if (activeModel)
        o.insert(u"active_model"_s, activeModel->toJson());
    wire::putOptional(o, "disk_free_gb"_L1, diskFreeGB);
    wire::putOptional(o, "disk_budget_gb"_L1, diskBudgetGB);
    return o;
}

ComputeBudgetSnapshot ComputeBudgetSnapshot::current(qint64 userPercent, qint64 effectivePercent,
                                                     const QString& resourceMode, qint64 maxShardsInFlight,
                                                     std::optional<qint64> cpuCountPerf,
                                                     std::optional<qint64> cpuCountEfficiency,
                                                     qint64 activeProcessors)
{
    const qint64 cores = activeProcessors > 0 ? activeProcessors : activeProcessorCount();
    ComputeBudgetSnapshot s;
    s.userPercent = userPercent;
    s.effectivePercent = effectivePercent;
    s.threadLimit = threadLimitFromCpuCeiling(double(effectivePercent), cores);
    s.maxShardsInFlight = std::clamp<qint64>(maxShardsInFlight, 1, 8);
    s.resourceMode = resourceMode;
    s.cpuCountTotal = cores;
    s.cpuCountPerf = cpuCountPerf;
    s.cpuCountEfficiency = cpuCountEfficiency;
    return s;
}

CapabilityAdvertiser::CapabilityAdvertiser(Providers providers) : m_providers(std::move(providers))
{
    if (!m_providers.capability)
        m_providers.capability = [] { return QList<WorkerCapabilities::Capability>{}; };
    if (!m_providers.chipTier)
        m_providers.chipTier = [] { return currentChipTier(); };
    if (!m_providers.ramGB)
        m_providers.ramGB = [] { return physicalRAMGB(); };
    if (!m_providers.buildIdentity)
        m_providers.buildIdentity = [] { return WorkerBuildIdentity::current().identity; };
    if (!m_providers.diskFreeGB)
        m_providers.diskFreeGB = [] { return currentDiskFreeGB(); };
    if (!m_providers.diskBudgetGB)
        m_providers.diskBudgetGB = [] { return currentDiskBudgetGB(); };
}

WorkerCapabilities CapabilityAdvertiser::snapshot() const
{
    const std::optional<ComputeBudgetSnapshot> budget =
        m_providers.computeBudget ? m_providers.computeBudget() : std::nullopt;
    WorkerCapabilities c;
    c.capabilities = m_providers.capability();
    c.chipTier = chipTierString(m_providers.chipTier());
    c.ramGB = m_providers.ramGB();
    if (m_providers.buildIdentity)
        c.buildIdentity = m_providers.buildIdentity();
    if (m_providers.installedModels)
        c.installedModels = m_providers.installedModels();
    if (m_providers.activeModel)
        c.activeModel = m_providers.activeModel();
    if (m_providers.diskFreeGB)
        c.diskFreeGB = m_providers.diskFreeGB();
    if (m_providers.diskBudgetGB)
        c.diskBudgetGB = m_providers.diskBudgetGB();
    c.catalogVersion = 1;
    if (budget) {
        c.computeUserPercent = budget->userPercent;
        c.computeEffectivePercent = budget->effectivePercent;
        c.computeThreadLimit = budget->threadLimit;
        c.computeMaxShardsInFlight = budget->maxShardsInFlight;
        c.computeResourceMode = budget->resourceMode;
        c.computeCpuCountTotal = budget->cpuCountTotal;
        c.computeCpuCountPerf = budget->cpuCountPerf;
        c.computeCpuCountEfficiency = budget->cpuCountEfficiency;
    }
    return c;
}

qint64 CapabilityAdvertiser::ramGBFromBytes(quint64 bytes)
{
    return *roundedToInteger(double(bytes) / bytesPerGB);
}

qint64 CapabilityAdvertiser::physicalRAMGB()
{
    return ramGBFromBytes(HardwareInfo::system().installedMemoryBytes().value_or(0));
}

qint64 CapabilityAdvertiser::diskGBFromFreeBytes(quint64 bytes)
{
    return qint64(bytes / quint64(bytesPerGB));
}

std::optional<qint64> CapabilityAdvertiser::currentDiskFreeGB()
{
    // The volume the models are downloaded to, as the model store's disk guard measures it.
    const auto volume = volumeSpace(AppSupportDirectories::modelsDirectory());
    return diskGBFromFreeBytes(volume ? volume->freeBytes : 0);
}

std::optional<qint64> CapabilityAdvertiser::currentDiskBudgetGB()
{
    return currentDiskBudgetGB(UserDefaults::standard());
}

std::optional<qint64> CapabilityAdvertiser::currentDiskBudgetGB(const UserDefaults& defaults)
{
    const auto policy = currentDiskBudgetPolicy(defaults);
    return diskBudgetGBFromCacheBytes(policy ? std::optional(policy->modelCacheBytes) : std::nullopt);
}

qint64 CapabilityAdvertiser::diskBudgetGBFromCacheBytes(std::optional<quint64> modelCacheBytes)
{
    if (!modelCacheBytes)
        return 20;
    return *roundedToInteger(double(*modelCacheBytes) / bytesPerGB);
}

QString CapabilityAdvertiser::chipTierString(ChipTier tier)
{
    return rawString(tier).toUpper();
}

} // namespace mirvo::workerapi
