#pragma once

#include "domain/ChipTier.h"
#include "domain/ModelIdentifier.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mirvo {
struct EngineFacts;
class UserDefaults;
namespace account {
struct EarningsEstimate;
struct JobRecord;
struct WorkerServiceEntry;
} // namespace account
namespace appstate {
struct ModelDownloadProgress;
}
} // namespace mirvo

// The models page's data and rules, apart from any view: the two-model catalogue, row states and
// estimates, serving permission, the volume and the storage budget's figures. Gigabytes are 2^30 bytes.
namespace mirvo::dashboard {

enum class ModelStatus { serving, idle, paused, downloading, update, available, failed };
enum class ModelsPageCategory { transcription, imagegen, embeddings, textgen };
enum class ModelsPageFilter { all, installed, available, update };
enum class ModelsTableLayout { full, compact };

inline constexpr double modelsPageGiB = 1073741824.0;

struct ModelsPageRow {
    QString id;
    QString name;
    ModelsPageCategory cat = ModelsPageCategory::transcription;
    std::optional<ModelIdentifier> modelIdentifier;
    double sizeGB = 0;
    QString quant;
    ModelStatus status = ModelStatus::available;
    QString lastServed;
    QString desc;
    QString license;
    QString published;
    QString vram;
    std::optional<int> contextSec;
    QString demandTier;
    std::optional<double> progress;
    std::optional<QString> unsupportedReason;
    double hourlyEstimateUSD = 0;
    std::optional<double> earnings7dUSD;
    std::optional<qint64> shardsTodayCount;
    std::optional<qint64> shards7dCount;
    std::optional<double> earningsTodayUSD;
    QStringList topPartners;
    bool isQueued = false;
    // The weights are on disk and verified: what the page counts as installed and as able to serve
    // (a row that is downloading or whose download failed is not).
    bool installed = false;
};

// One catalogue entry's fixed facts; the rest of its row is derived.
struct ModelsCatalogEntry {
    QString id;
    QString name;
    const EngineFacts* engine = nullptr;
    QString quant;
    QString desc;
    QString license;
    QString published;
    QString vram;
    std::optional<int> contextSec;
    QString demandTier;
    QStringList aliases;  // model identifiers that name it in the job list
    QStringList needles;  // display-name words that name it there
};

const QList<ModelsCatalogEntry>& modelsCatalog();

// What the catalogue's rows are derived from, read once per build.
struct ModelsCatalogInputs {
    const appstate::ModelDownloadProgress* download = nullptr;
    QSet<ModelIdentifier> installed;
    QList<ModelIdentifier> queued;
    const QList<account::WorkerServiceEntry>* serviceEntries = nullptr;  // none: no summary
    const QList<account::JobRecord>* jobs = nullptr;
    const account::EarningsEstimate* estimate = nullptr;
    std::optional<double> hourlyEstimate;
    QString chipDisplay;
    double machineRAMGB = 0;
    QDateTime now;
    QLocale locale;
    // Rows (by id) whose weights the catalogue offers no verified download for: the folder the owner
    // places them in by hand, which the row's description names.
    QHash<QString, QString> handInstallFolders;
};

QList<ModelsPageRow> buildModelsCatalog(const ModelsCatalogInputs& in);
// What a row's description adds when its weights go in by hand.
QString handInstallNote(const QString& folder);

struct RowStatus {
    ModelStatus status = ModelStatus::available;
    std::optional<double> fraction;
    bool operator==(const RowStatus&) const = default;
};
RowStatus rowStatus(const appstate::ModelDownloadProgress* progress, bool installed);

std::optional<QString> modelsPageUnsupportedReason(qint64 minRAMGB, ChipTier minChipTier, double machineRAMGB,
                                                   ChipTier currentChipTier, bool buildSupportsModel);

// The rate of the longest chip key (ties in text order) that the lower-cased chip text contains.
std::optional<double> bestChipRate(const QMap<QString, double>& rates, QStringView chip);
// Never negative.
double hourlyEstimateUSD(const account::WorkerServiceEntry* entry, const account::EarningsEstimate* estimate,
                         QStringView chipDisplay, std::optional<double> hourlyEstimate);

// The entry's own time when it has one (parsed or not); else the latest matching job's.
QString lastServedLabel(const account::WorkerServiceEntry* entry, const QList<account::JobRecord>& jobs,
                        const QStringList& aliases, const QStringList& needles, const QDateTime& now,
                        const QLocale& locale);

bool isManualServing(const QString& servingMode);
bool computeModelAllow(const QString& servingMode, bool allowTranscription, const QSet<QString>& blockedKeys,
                       const ModelsPageRow& row);

bool filterKeeps(ModelsPageFilter filter, const ModelsPageRow& row);
// The full table from 900 pt; an open width is narrow.
ModelsTableLayout modelsTableLayout(std::optional<double> width);

// The volume that holds the models folder; none when it cannot be read.
struct VolumeInfo {
    double totalGB = 0;
    double freeGB = 0;
    bool operator==(const VolumeInfo&) const = default;

    using Probe = std::function<std::optional<VolumeInfo>()>;
    // The models folder's volume, free as the model store's disk guard counts it.
    static std::optional<VolumeInfo> current();
    static std::optional<VolumeInfo> read(const QString& path);
    // The demo's volume; 182.0 GB free for the "ready" screenshot.
    static VolumeInfo demo(bool readyScreenshot);
};

// What the files under `folder` take on disk, in GB (hidden entries and links left out); none when the
// folder does not exist or cannot be read.
std::optional<double> filesOnDiskGB(const QString& folder);
// Bytes in the page's GB; none stays none.
std::optional<double> gigabytesOnDisk(std::optional<quint64> bytes);

struct FullDiskAllocation {
    double totalGB = 0;
    double osUserGB = 0;
    double mirvoGB = 0;
    double reservedGB = 0;
    double freeGB = 0;
    bool operator==(const FullDiskAllocation&) const = default;
};

// The stored budget, 20 when absent or not a finite number.
double storedDiskBudgetGB(const UserDefaults& defaults);
// The stored budget raised to 5, then lowered to the bound.
double effectiveDiskBudgetGB(double storedGB, double boundGB);
FullDiskAllocation diskAllocation(const VolumeInfo& volume, double mirvoUsedGB, double storedBudgetGB, double boundGB);
// What the page stores on appearance: a budget above the bound becomes the bound; one below 5 becomes
// min(bound, max(4 × models on disk, 20)); none when nothing is to be written (also for an unreadable
// volume, whose zero figures say nothing about the disk).
std::optional<double> correctedDiskBudgetGB(const UserDefaults& defaults, const std::optional<VolumeInfo>& volume,
                                            double mirvoUsedGB);

} // namespace mirvo::dashboard
