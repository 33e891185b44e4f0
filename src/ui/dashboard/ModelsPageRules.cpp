/*
 * Turns catalogue entries, account data, the current download and disk figures into the plain
 * values a models page shows. buildModelsCatalog drives the row rules: for each catalogue entry it
 * finds the service data and download that belong to it, then calls the helpers for status, last
 * use, hardware limits and hourly estimate. Separate rules decide which rows a filter keeps,
 * whether a model may be served, and how the disk is divided. The disk rules work in a chain, from
 * volume reading to slider bound to effective budget to allocation. Apart from the catalogue,
 * built once, nothing is remembered between calls, so results follow the arguments, the stored
 * defaults and the disk.
 */
#include "ui/dashboard/ModelsPageRules.h"

#include "account/AccountTypes.h"
#include "account/EarningsTypes.h"
#include "appstate/AppModelDateParser.h"
#include "appstate/ModelDownloadProgress.h"
#include "config/AppSupportDirectories.h"
#include "config/DiskBudgetPolicy.h"
#include "config/UserDefaults.h"
#include "domain/EngineFacts.h"
#include "platform/DiskUsage.h"
#include "presentation/ModelDownloadCopy.h"
#include "ui/dashboard/ModelsPageCopy.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace mirvo::dashboard {

using namespace Qt::StringLiterals;

// The list is a function-local static, built on the first call and shared by later ones, so the
// returned reference stays valid until static destruction. Its order is the order of the rows. An
// entry's display name is also a key: buildModelsCatalog compares it exactly with the name a
// download carries, so changing one alone would detach the progress from its row.
const QList<ModelsCatalogEntry>& modelsCatalog()
{
    static const QList<ModelsCatalogEntry> catalog{
        {u"whisper-large-v3-turbo"_s, u"Whisper large-v3-turbo"_s, &whisperEngineFacts, u"Q5_0"_s,
         // No speed is promised: it depends on the processor, and the throughput panel shows what was measured.
         u"Transcribes audio in 99 languages — strong on accented speech and noisy recordings. This is the model "
         u"Mirvo uses to earn you money from transcription jobs."_s,
         u"MIT · OpenAI"_s, u"Nov 2023"_s, u"~2 GB peak"_s, 30, u"very high"_s,
         {u"whisper-large-v3-turbo-q4"_s, u"whisper-large-v3-turbo"_s},
         {u"whisper large-v3 turbo"_s, u"whisper large-v3-turbo"_s}},
        {u"parakeet-tdt-0.6b-v2"_s, u"Parakeet TDT v2"_s, &parakeetEngineFacts, u"FP16"_s,
         u"Transcribes English audio. Faster than Whisper on the CPU and more accurate on English speech. "
         u"English-only — multilingual jobs route to Whisper instead."_s,
         u"Apache-2.0 · NVIDIA"_s, u"Jul 2024"_s, u"~2 GB peak"_s, std::nullopt, u"high"_s,
         {u"parakeet-tdt-0.6b-v2"_s}, {u"parakeet"_s}},
    };
    return catalog;
}

QString handInstallNote(const QString& folder)
{
    return u"No verified download of its weights is published, so Mirvo cannot fetch them: convert the model "
           "with the converter that ships with whisper.cpp and place the file as "
           "ggml-parakeet-tdt-0.6b-v2-q5_0.bin in %1. Mirvo checks it when it loads it."_s.arg(folder);
}

// Produces one row per catalogue entry, in catalogue order, whether or not the account knows the
// model. Optional inputs may be null: without service entries the row keeps its default earnings
// and counts, and without jobs an empty list is searched.
QList<ModelsPageRow> buildModelsCatalog(const ModelsCatalogInputs& in)
{
    QList<ModelsPageRow> rows;
    for (const ModelsCatalogEntry& entry : modelsCatalog()) {
        const ModelIdentifier id = entry.engine->identifier();
        // Points into the caller's list and is used only while this row is built. The first entry
        // with the same backend wins; null means the account reports nothing for this model.
        const account::WorkerServiceEntry* service = nullptr;
        if (in.serviceEntries) {
            const auto it = std::ranges::find_if(*in.serviceEntries,
                                                 [&](const account::WorkerServiceEntry& e) { return e.backend == id.backend; });
            if (it != in.serviceEntries->end())
                service = &*it;
        }
        // A download belongs to one row at most, the one with its display name; the other rows get
        // null and show their resting state.
        const appstate::ModelDownloadProgress* download =
            in.download && in.download->modelDisplayName == entry.name ? in.download : nullptr;
        const RowStatus state = rowStatus(download, in.installed.contains(id));

        ModelsPageRow row;
        row.id = entry.id;
        row.name = entry.name;
        row.cat = ModelsPageCategory::transcription;
        row.modelIdentifier = id;
        // Divided by the same constant as the volume and folder figures, so that sizes and free
        // space can be compared directly.
        row.sizeGB = double(entry.engine->downloadSizeBytes) / modelsPageGiB;
        row.quant = entry.quant;
        row.status = state.status;
        row.progress = state.fraction;
        row.lastServed = lastServedLabel(service, in.jobs ? *in.jobs : QList<account::JobRecord>{}, entry.aliases,
                                         entry.needles, in.now, in.locale);
        row.desc = entry.desc;
        // The note is added only for models listed in handInstallFolders, whose value is the
        // folder to name in the text.
        if (const auto folder = in.handInstallFolders.constFind(entry.id); folder != in.handInstallFolders.cend())
            row.desc += u' ' + handInstallNote(*folder);
        row.license = entry.license;
        row.published = entry.published;
        row.vram = entry.vram;
        row.contextSec = entry.contextSec;
        row.demandTier = entry.demandTier;
        // An unrecognised chip counts as t1, which is also the tier asked for, so it is never
        // refused for its chip. The final true means the build reason cannot arise from here.
        row.unsupportedReason = modelsPageUnsupportedReason(entry.engine->minRAMGB, ChipTier::t1, in.machineRAMGB,
                                                            chipTierForBrandString(in.chipDisplay).value_or(ChipTier::t1),
                                                            true);
        row.hourlyEstimateUSD = hourlyEstimateUSD(service, in.estimate, in.chipDisplay, in.hourlyEstimate);
        if (service) {
            row.earnings7dUSD = service->earnings7dUSD;
            row.shardsTodayCount = service->shardsTodayCount;
            row.shards7dCount = service->shards7dCount;
            row.earningsTodayUSD = service->earningsTodayUSD;
            row.topPartners = service->topPartners;
        }
        row.isQueued = in.queued.contains(id);
        row.installed = in.installed.contains(id);
        rows.append(std::move(row));
    }
    return rows;
}

// The download's phase outranks the installed flag, except when it has not started. A ready
// download therefore shows as idle even if the installed set does not list the model yet, and a
// failed one shows as failed even if it does.
RowStatus rowStatus(const appstate::ModelDownloadProgress* progress, bool installed)
{
    using Kind = appstate::ModelDownloadProgress::Phase::Kind;
    const RowStatus resting{installed ? ModelStatus::idle : ModelStatus::available, std::nullopt};
    if (!progress)
        return resting;
    switch (progress->phase.kind) {
    case Kind::downloading:
        // The bar and the percent beside it round alike.
        if (const std::optional<double> fraction = progress->fractionComplete())
            return {ModelStatus::downloading, presentation::ModelDownloadCopy::barFraction(fraction)};
        // Without a known fraction the row still counts as downloading, but carries no progress.
        return {ModelStatus::downloading, std::nullopt};
    case Kind::failed:
        return {ModelStatus::failed, std::nullopt};
    case Kind::ready:
        return {ModelStatus::idle, std::nullopt};
    case Kind::notStarted:
        break;
    }
    return resting;
}

// Gathers every reason that applies and joins them with spaces; no value means the model can run.
// The limits are inclusive: with 16 required, 16 passes and 15.8 is refused.
std::optional<QString> modelsPageUnsupportedReason(qint64 minRAMGB, ChipTier minChipTier, double machineRAMGB,
                                                   ChipTier currentChipTier, bool buildSupportsModel)
{
    QStringList reasons;
    if (machineRAMGB < double(minRAMGB))
        reasons << ModelsPageCopy::memoryReason(minRAMGB, machineRAMGB);
    if (int(currentChipTier) < int(minChipTier))
        reasons << u"Requires a %1 chip or newer; this computer's is %2."_s.arg(
            rawValue(minChipTier).toString().toUpper(), rawValue(currentChipTier).toString().toUpper());
    if (!buildSupportsModel)
        reasons << u"This catalog model requires a newer Mirvo build before this computer can serve it."_s;
    if (reasons.isEmpty())
        return std::nullopt;
    return reasons.join(u' ');
}

std::optional<double> bestChipRate(const QMap<QString, double>& rates, QStringView chip)
{
    const QString text = chip.toString().toLower();
    QStringList keys = rates.keys();
    // Longer keys are tried first because a short one may be part of a longer one. For "Apple M2
    // Pro" with the keys "M2" and "M2 Pro", the longer key is found first; in plain order "M2"
    // would match and give the wrong rate.
    std::ranges::stable_sort(keys, [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    for (const QString& key : keys)
        if (text.contains(key.toLower()))
            return rates.value(key);
    return std::nullopt;
}

// Takes the first source available, from the most specific to the most general: the account's own
// figure for the model, the average of the last seven days, the rates for this chip, the general
// payout rate, then fixed fallbacks.
double hourlyEstimateUSD(const account::WorkerServiceEntry* entry, const account::EarningsEstimate* estimate,
                         QStringView chipDisplay, std::optional<double> hourlyEstimate)
{
    const double value = [&] {
        if (entry && entry->hourlyEstimateUSD)
            return *entry->hourlyEstimateUSD;
        // Average earnings per shard times 60: 3.50 over 700 shards is 0.005 each, giving 0.30.
        // Requiring at least one shard also prevents a division by zero.
        if (entry && entry->shards7dCount >= 1)
            return entry->earnings7dUSD * 60 / double(entry->shards7dCount);
        if (estimate) {
            if (const auto rate = bestChipRate(estimate->chipHourlyRatesUsd, chipDisplay))
                return *rate;
            if (estimate->workerPayoutRatePerHourUsd)
                return *estimate->workerPayoutRatePerHourUsd;
            return estimate->chipHourlyRatesUsd.value(u"M2"_s, 0.24);
        }
        return hourlyEstimate.value_or(0.07);
    }();
    // Negative values become 0, and so does NaN, since it fails the comparison.
    return value > 0 ? value : 0;
}

// The account's own time wins outright; the job list is searched only when there is none.
QString lastServedLabel(const account::WorkerServiceEntry* entry, const QList<account::JobRecord>& jobs,
                        const QStringList& aliases, const QStringList& needles, const QDateTime& now,
                        const QLocale& locale)
{
    if (entry && entry->lastServedAt)
        return ModelsPageCopy::lastServedLabel(entry->lastServedAt, now, locale);
    QStringList lowAliases, lowNeedles;
    for (const QString& a : aliases)
        lowAliases << a.toLower();
    for (const QString& n : needles)
        lowNeedles << n.toLower();
    const auto matches = [&](const account::JobRecord& job) {
        // Identifiers match when either contains the other, so both a longer variant and a
        // shortened form are recognised. An empty identifier must be excluded, because every alias
        // contains the empty string. A job that fails here can still match by name below.
        if (job.modelIdentifier && !job.modelIdentifier->isEmpty()) {
            const QString id = job.modelIdentifier->toLower();
            if (std::ranges::any_of(lowAliases, [&](const QString& a) { return id.contains(a) || a.contains(id); }))
                return true;
        }
        if (job.modelName) {
            const QString name = job.modelName->toLower();
            if (std::ranges::any_of(lowNeedles, [&](const QString& n) { return name.contains(n); }))
                return true;
        }
        return false;
    };
    std::optional<QDateTime> latest;
    for (const account::JobRecord& job : jobs) {
        if (!job.completedAt || !matches(job))
            continue;
        // A date that cannot be parsed is skipped, so one bad record does not hide the other jobs.
        if (const auto at = appstate::AppModelDateParser::parseISO(*job.completedAt); at && (!latest || *at > *latest))
            latest = at;
    }
    if (!latest)
        return ModelsPageCopy::lastServedLabel(std::nullopt, now, locale);
    return ModelsPageCopy::lastServedLabel(latest->toUTC().toString(Qt::ISODate), now, locale);
}

// Only the exact text "manual" counts; an empty or unknown mode is treated as automatic.
bool isManualServing(const QString& servingMode)
{
    return servingMode == "manual"_L1;
}

// Outside manual mode the switches and blocks are ignored and everything is allowed. In manual
// mode the transcription switch comes first, then the block list; a row without an identifier has
// no key to be blocked by, so it is allowed.
bool computeModelAllow(const QString& servingMode, bool allowTranscription, const QSet<QString>& blockedKeys,
                       const ModelsPageRow& row)
{
    if (!isManualServing(servingMode))
        return true;
    if (row.cat != ModelsPageCategory::transcription || !allowTranscription)
        return false;
    if (!row.modelIdentifier)
        return true;
    return !blockedKeys.contains(modelKey(*row.modelIdentifier));
}

bool filterKeeps(ModelsPageFilter filter, const ModelsPageRow& row)
{
    switch (filter) {
    case ModelsPageFilter::all:
        return true;
    case ModelsPageFilter::installed:
        // Keeps everything that is not merely available, which includes models still downloading
        // and failed downloads.
        return row.status != ModelStatus::available;
    case ModelsPageFilter::available:
        return row.status == ModelStatus::available && !row.unsupportedReason;
    case ModelsPageFilter::update:
        return row.status == ModelStatus::update;
    }
    return true;
}

ModelsTableLayout modelsTableLayout(std::optional<double> width)
{
    // An unknown width gives the compact table; 900 itself is already full.
    return width && *width >= 900 ? ModelsTableLayout::full : ModelsTableLayout::compact;
}

std::optional<VolumeInfo> VolumeInfo::read(const QString& path)
{
    const auto volume = volumeSpace(path);
    if (!volume)
        return std::nullopt;
    return VolumeInfo{double(volume->totalBytes) / modelsPageGiB, double(volume->freeBytes) / modelsPageGiB};
}

std::optional<VolumeInfo> VolumeInfo::current()
{
    return read(AppSupportDirectories::modelsDirectory());
}

// No value stays no value, so an unmeasured size is not confused with 0.
std::optional<double> gigabytesOnDisk(std::optional<quint64> bytes)
{
    return bytes ? std::optional(double(*bytes) / modelsPageGiB) : std::nullopt;
}

std::optional<double> filesOnDiskGB(const QString& folder)
{
    return gigabytesOnDisk(folderSizeBytes(folder));
}

VolumeInfo VolumeInfo::demo(bool readyScreenshot)
{
    return {512, readyScreenshot ? 182.0 : 182.6};
}

double storedDiskBudgetGB(const UserDefaults& defaults)
{
    const auto stored = defaults.number(DiskBudgetPolicy::defaultsKey);
    return stored && std::isfinite(*stored) ? *stored : DiskBudgetPolicy::defaultGB;
}

// The minimum is applied before the bound, so on a nearly full disk the bound wins even when it is
// below the minimum.
double effectiveDiskBudgetGB(double storedGB, double boundGB)
{
    const double raised = storedGB <= DiskBudgetPolicy::minimumGB ? DiskBudgetPolicy::minimumGB : storedGB;
    return std::min(raised, boundGB);
}

// Splits the volume into four parts that are never negative and add up to the total. With 512
// total, 182 free, 10 used by Mirvo and an effective budget of 50: 320 goes to the system and
// user, 40 is reserved and 142 stays free.
FullDiskAllocation diskAllocation(const VolumeInfo& volume, double mirvoUsedGB, double storedBudgetGB, double boundGB)
{
    FullDiskAllocation a;
    // At least 1, so that shares computed from the total never divide by zero.
    a.totalGB = std::max(volume.totalGB, 1.0);
    a.mirvoGB = std::min(a.totalGB, std::max(mirvoUsedGB, 0.0));
    a.osUserGB = std::max(a.totalGB - std::min(a.totalGB, std::max(volume.freeGB, 0.0)) - a.mirvoGB, 0.0);
    const double rest = a.totalGB - a.osUserGB - a.mirvoGB;
    const double budget = effectiveDiskBudgetGB(storedBudgetGB, boundGB);
    // Only the unused part of the budget is reserved, and no more than the space that is left.
    a.reservedGB = std::min(std::max(rest, 0.0), std::max(budget - a.mirvoGB, 0.0));
    a.freeGB = std::max(rest - a.reservedGB, 0.0);
    return a;
}

// Returns the budget to store instead of the present one, or no value when nothing should change.
// Without a volume there is no bound to judge by, so the setting is left alone.
std::optional<double> correctedDiskBudgetGB(const UserDefaults& defaults, const std::optional<VolumeInfo>& volume,
                                            double mirvoUsedGB)
{
    if (!volume)
        return std::nullopt;
    const auto stored = defaults.number(DiskBudgetPolicy::defaultsKey);
    if (stored && !std::isfinite(*stored))
        return std::nullopt;
    const double budget = stored.value_or(DiskBudgetPolicy::defaultGB);
    const double bound = diskBudgetSliderUpperBoundGB(volume->freeGB);
    if (budget > bound)
        return bound;
    // A budget under the minimum is replaced by four times what Mirvo uses or the default,
    // whichever is larger, cut to the bound. With 30 in use the candidate is at least 120.
    if (budget < DiskBudgetPolicy::minimumGB)
        return std::min(bound, std::max(mirvoUsedGB * 4, DiskBudgetPolicy::defaultGB));
    return std::nullopt;
}

} // namespace mirvo::dashboard
