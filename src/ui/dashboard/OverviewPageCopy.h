#pragma once

#include "appstate/AppModel.h"
#include "domain/LoadableValue.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace mirvo {
enum class ThermalState;
}

namespace mirvo::dashboard {

// The overview page's rules and texts, apart from any view: the hero, the active jobs, the balance
// card, the notices and footnote, the resource cards and the model download card.
namespace OverviewPageCopy {

using LoadCase = LoadableValue<std::monostate>::Case;

// ---- Hero ------------------------------------------------------------------------------------------
enum class HeroEarningsVariant { amount, staleAmount, loading, noEarnings, noEarningsStale, unavailable };
struct HeroEarnings {
    HeroEarningsVariant variant = HeroEarningsVariant::unavailable;
    std::optional<double> value;  // amount (above 0) and staleAmount (when known)
    bool operator==(const HeroEarnings&) const = default;
};
// What the hero shows of today's earnings; only a value strictly above 0 counts as earned.
HeroEarnings heroEarningsVariant(LoadCase state, std::optional<double> today);

// "12.40": the hero's figure after its "$".
QString heroAmount(double value);
// "RUNNING · 2 hr 5 min WORKED": the label in capitals, the time as it is.
QString statusPillLabel(const QString& statusLabel, std::optional<qint64> activeMinutesToday);
// "~$1.25/hr"; empty without an estimate. "~$1,038/mo" (thousands grouped); empty without a projection
// or an estimate.
QString paceHourlyText(std::optional<double> hourly);
QString paceMonthlyText(std::optional<double> hourly, std::optional<double> monthly);
// "0.4%", "38%"; the bar follows the rounded figure.
QString cpuUsageText(double machinePercent);
double cpuUsageFraction(double machinePercent);
// The installed memory as whole gigabytes; none when not finite or not above 0.
std::optional<qint64> wholeGigabytes(double gigabytes);
// "3.2 / 16 GB"; "3.2 GB" while the installed memory is unknown.
QString memoryUsageText(double mirvoGB, double totalGB);
// A track bar's share: 0 to 1, and 1 for a value that is not a number.
double trackFraction(double fraction);

// ---- Active jobs -----------------------------------------------------------------------------------
enum class JobType { transcription, imageGen, embeddings, textGen, other };
JobType jobType(const QString& text);
QString jobTypeLabel(JobType type);
// "43s" up to 59 s, then whole minutes: "2m".
QString formatActiveJobDuration(double seconds);
// "—", "45 min", "2 hr 5 min", "1 day 1 hr".
QString formatActiveTime(std::optional<qint64> minutes);

struct ActiveJobDisplay {
    QString id;
    JobType type = JobType::other;
    QString detail;
    double progress = 0;
    QString eta;  // empty: none
    bool operator==(const ActiveJobDisplay&) const = default;
};
ActiveJobDisplay activeJobDisplay(const appstate::AppModel::ActiveShard& shard);
// The feed's heading: its rows are shards, each a piece of a job.
inline constexpr QLatin1StringView activeShardsTitle{"ACTIVE SHARDS"};
// "12 jobs today"; "1 job today".
QString jobsTodayText(qint64 count);

// ---- Balance card and footnote ----------------------------------------------------------------------
struct PaymentColumn {
    QString dateLabel;
    std::optional<double> amount;
    bool emphasized = false;
    bool operator==(const PaymentColumn&) const = default;
};
struct DisbursementEntry {
    QString dateLabel;
    double amountUSD = 0;
};
// The coordinator's two Fridays when it sent them, else the local labels with the balances.
std::pair<PaymentColumn, PaymentColumn> paymentColumns(
    const std::optional<std::pair<DisbursementEntry, DisbursementEntry>>& disbursements,
    const std::pair<QString, QString>& localLabels, std::optional<double> available, std::optional<double> held);
// "$12.50"; absent or not finite reads as $0.00.
QString paymentAmountText(std::optional<double> amount);
QString paymentCaption(bool emphasized);
// The balance card never shows the loadable card's empty or error views.
LoadCase balanceCardState(LoadCase state);
// "your current hold is 7 days"; without a known hold the generic fragment.
QString holdCopy(std::optional<qint64> effectiveHoldDays);
QString footnoteText(const QString& holdCopy);

// ---- Notices ---------------------------------------------------------------------------------------
struct Notice {
    QString icon;
    QString title;
    QString body;
    QString closeTooltip;  // empty: none
    QString closeAccessibilityLabel;
};
const Notice& coolingTip();
const Notice& silentWorkerNudge();

// ---- Resource cards --------------------------------------------------------------------------------
struct ThermalIndicator {
    QString label;
    QString caption;
    QString accessibilityLabel;
    QString accessibilityValue;
    bool operator==(const ThermalIndicator&) const = default;
};
// None while nominal.
std::optional<ThermalIndicator> thermalIndicator(ThermalState state);
// The badge's colour tokens: the dot and tone, then the text.
std::pair<QString, QString> thermalBadgeColors(ThermalState state);
QString cpuChartAccessibilityValue(double mirvoPercent, double otherPercent);
QString ramChartAccessibilityValue(double mirvoGB, double otherGB, std::optional<qint64> totalGB);

// ---- Model download card -------------------------------------------------------------------------
QString downloadSentence(const QString& modelName);
QString downloadFailureExplanation(const QString& modelName);
// "512 MB of 1.6 GB downloaded"; no " of" part without a known total.
QString downloadBytesText(quint64 bytes, std::optional<quint64> total);
// Empty when there is no resume point or no speed above 0.
QString downloadResumedText(std::optional<quint64> resumedFromBytes);
QString downloadConnectionText(std::optional<double> bytesPerSecond);

} // namespace OverviewPageCopy
} // namespace mirvo::dashboard
