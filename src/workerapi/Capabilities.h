#pragma once

#include "domain/ChipTier.h"
#include "domain/ModelIdentifier.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace mirvo {
class UserDefaults;
}

namespace mirvo::workerapi {

// What this machine offers the coordinator, sent with every poll.
struct WorkerCapabilities {
    struct Capability {
        QString backend;
        QString model;
        bool cached = false;
        std::optional<QString> quantization;
        bool operator==(const Capability&) const = default;
    };

    QList<Capability> capabilities;
    qint64 catalogVersion = 1;
    QString chipTier; // "T1" ... "T4"
    qint64 ramGB = 0;
    std::optional<QString> buildIdentity;
    std::optional<qint64> computeUserPercent;
    std::optional<qint64> computeEffectivePercent;
    std::optional<qint64> computeThreadLimit;
    std::optional<qint64> computeMaxShardsInFlight;
    std::optional<QString> computeResourceMode;
    std::optional<qint64> computeCpuCountTotal;
    std::optional<qint64> computeCpuCountPerf;
    std::optional<qint64> computeCpuCountEfficiency;
    std::optional<QList<ModelIdentifier>> installedModels;
    std::optional<ModelIdentifier> activeModel;
    std::optional<qint64> diskFreeGB;
    std::optional<qint64> diskBudgetGB;

    bool operator==(const WorkerCapabilities&) const = default;
    QJsonObject toJson() const;
};

// The owner's compute budget at one moment.
struct ComputeBudgetSnapshot {
    qint64 userPercent = 0;
    qint64 effectivePercent = 0;
    qint64 threadLimit = 1;
    qint64 maxShardsInFlight = 1;
    QString resourceMode; // "away" or "in_use"
    qint64 cpuCountTotal = 1;
    std::optional<qint64> cpuCountPerf;
    std::optional<qint64> cpuCountEfficiency;

    bool operator==(const ComputeBudgetSnapshot&) const = default;

    // Works out the thread limit (effectivePercent of the active processors), clamps the shard limit
    // to 1...8 and records the processor total.
    static ComputeBudgetSnapshot current(qint64 userPercent, qint64 effectivePercent, const QString& resourceMode,
                                         qint64 maxShardsInFlight, std::optional<qint64> cpuCountPerf,
                                         std::optional<qint64> cpuCountEfficiency,
                                         qint64 activeProcessors = -1 /* -1: ask the system */);
};

// Gathers a fresh WorkerCapabilities from its providers on demand; holds no data of its own.
// Every provider may be called from any thread.
class CapabilityAdvertiser {
public:
    struct Providers {
        std::function<QList<WorkerCapabilities::Capability>()> capability; // required
        std::function<ChipTier()> chipTier;                                // default: this machine's tier
        std::function<qint64()> ramGB;                                     // default: physicalRAMGB()
        std::function<std::optional<QString>()> buildIdentity;             // default: this build's identity
        std::function<std::optional<ComputeBudgetSnapshot>()> computeBudget;
        std::function<std::optional<QList<ModelIdentifier>>()> installedModels;
        std::function<std::optional<ModelIdentifier>()> activeModel;
        std::function<std::optional<qint64>()> diskFreeGB;   // default: currentDiskFreeGB()
        std::function<std::optional<qint64>()> diskBudgetGB; // default: currentDiskBudgetGB()
    };

    explicit CapabilityAdvertiser(Providers providers);

    WorkerCapabilities snapshot() const;

    // Physical memory in GB (2^30 bytes), rounded halves away from zero.
    static qint64 physicalRAMGB();
    static qint64 ramGBFromBytes(quint64 bytes);
    // Free GB (rounded down) on the volume of the home folder; 0 when it cannot be read.
    static std::optional<qint64> currentDiskFreeGB();
    static qint64 diskGBFromFreeBytes(quint64 bytes);
    // The owner's model-store budget in GB (the standard user defaults unless given); 20 when the stored
    // budget is invalid.
    static std::optional<qint64> currentDiskBudgetGB();
    static std::optional<qint64> currentDiskBudgetGB(const UserDefaults& defaults);
    // GB of a model-store budget in bytes, rounded; 20 when the stored budget is invalid (nullopt).
    static qint64 diskBudgetGBFromCacheBytes(std::optional<quint64> modelCacheBytes);
    // "T1" ... "T4".
    static QString chipTierString(ChipTier tier);

private:
    Providers m_providers;
};

} // namespace mirvo::workerapi
