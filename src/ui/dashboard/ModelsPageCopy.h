#pragma once

#include "domain/PillStyle.h"
#include "ui/dashboard/ModelsPageRules.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// The models page's texts made from figures. Money and sizes use a point in every locale; whole
// gigabytes are truncated toward zero; relative times and dates follow the given locale.
namespace mirvo::dashboard::ModelsPageCopy {

inline const QString manualModeAlertTitle = QStringLiteral("Switch to manual model selection?");
inline const QString estimateNote = QStringLiteral(
    "Hourly estimates assume this computer runs that model for a full hour at current settings. Actual earnings "
    "vary with hardware, demand, partner rates, and available work.");

// "No work yet" for none or an unreadable time; else the short relative time ("2 hr. ago").
QString lastServedLabel(const std::optional<QString>& completedAt, const QDateTime& now, const QLocale& locale);
// The medium date and short time of the locale, in the zone.
QString benchmarkDate(const QDateTime& at, const QLocale& locale, const QTimeZone& zone);

QString wholeGB(double gigabytes);   // "182" (truncated)
QString gbText(double gigabytes);    // "0.53 GB"
QString estimateText(double usd);    // "~$0.24", 0 for negatives
QString moneyText(double usd);       // "$3.10"
QString optionalMoney(const std::optional<double>& usd);     // "—" when absent
QString optionalMinutes(const std::optional<qint64>& count);  // "12 min", "—" when absent

QString categoryTitle(ModelsPageCategory category);
QString categoryKey(ModelsPageCategory category);  // the function tag's text
QString memoryReason(qint64 minRAMGB, double machineRAMGB);

struct StatusTagText {
    QString label;
    std::optional<int> percent;
    PillStyle style = PillStyle::paused;
    bool operator==(const StatusTagText&) const = default;
};
StatusTagText statusTag(const ModelsPageRow& row);
// The models table's state dot; the throughput table's follows the status alone.
PillStyle tableDotStyle(const ModelsPageRow& row);
PillStyle throughputDotStyle(ModelStatus status);

// The table's last column: "dash", "queued", "retry", "install" or "toggle".
QString trailingControl(const ModelsPageRow& row);
QString compactSummary(const ModelsPageRow& row);
// "1 model installed · 2 in catalog. …"
QString sectionSummary(int installedCount, int catalogCount);

// The inline detail's footer.
struct DetailFooter {
    bool managedNote = false;
    QString firstAction;  // "queued", "install", "retry" or empty
    bool removeButton = false;
    QString installLabel; // "Install · 0.53 GB" / "Retry download · 0.53 GB"
    QString removeLabel;  // "Remove · 0.53 GB"
    bool operator==(const DetailFooter&) const = default;
};
DetailFooter detailFooter(const ModelsPageRow& row, bool managed);
// The detail's fact cells in order, as (title, value) pairs.
QList<std::pair<QString, QString>> detailFacts(const ModelsPageRow& row);

// The full-disk bar's hover text and accessibility value, and the legend's four values.
QString fullDiskHoverText(const FullDiskAllocation& a);
QString fullDiskAccessibilityValue(const FullDiskAllocation& a);
QStringList legendValues(const FullDiskAllocation& a);

} // namespace mirvo::dashboard::ModelsPageCopy

namespace mirvo::dashboard::ModelsPageAccessibilityCopy {

QString diskBudgetSliderValue(double gigabytes);
QString diskBudgetSliderHint(double minimumGB, double maximumGB);

} // namespace mirvo::dashboard::ModelsPageAccessibilityCopy
