#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace mirvo::appstate {
enum class DashPage;
struct UpdatePhase;
} // namespace mirvo::appstate

// The dashboard frame's texts and choices, apart from any view: page selection, headers, the update
// notices and the sidebar's lines.
namespace mirvo::dashboard::DashboardCopy {

// The page a stored "qel.page" text names; anything else (absent, capitalised, padded) is the overview.
appstate::DashPage selectedPage(const std::optional<QString>& stored);

// The header's one line under the title; empty on the overview, which has no header.
QString pageSubtitle(appstate::DashPage page);
// Space above the header, and above the update banner (the overview has no header over it).
int headerTopPadding(appstate::DashPage page);
int bannerTopPadding(appstate::DashPage page);
// Space above the page itself: the overview's first card keeps the banner's 24 from the window's top
// edge when no banner or header stands above it (the column starts right under the title bar here).
int pageTopPadding(appstate::DashPage page, bool bannerShown);

// "mirvo-earnings-<worker>-<yyyyMMdd>.csv", the worker id kept to [A-Za-z0-9._-].
QString earningsExportName(const QString& workerID, const QDateTime& localNow);
QString exportTooltip(bool hasData);
// Whether the last 30 days hold anything to export: a day with earnings. Thirty days of nothing (a new
// worker's) are no history.
bool hasEarningsToExport(const QList<double>& last30);
inline constexpr QLatin1StringView exportFailedMessage{"Couldn't save the CSV file."};

// The update banner.
QString bannerHeadline(const std::optional<QString>& version);
QString bannerBody(const std::optional<appstate::UpdatePhase>& phase);
bool bannerShowsLater(const std::optional<appstate::UpdatePhase>& phase);
bool bannerInstallEnabled(const std::optional<appstate::UpdatePhase>& phase);
QString bannerInstallTooltip(const std::optional<appstate::UpdatePhase>& phase);

// The sidebar's update row: "v1.2 · downloading… 42%", or the version alone while the update is only offered.
QString updateRowPhase(const std::optional<appstate::UpdatePhase>& phase);
QString updateRowDetail(const std::optional<QString>& version, const std::optional<appstate::UpdatePhase>& phase);

// The machine card's second line: "<model> · <whole GB> GB" (memory truncated; absent or odd reads 0).
QString machineLine(const QString& modelDisplay, double totalRAM_GB);

// A download fraction as whole percent, truncated; none when it shows no number (0 or less, not finite).
std::optional<int> wholePercent(double fraction);

} // namespace mirvo::dashboard::DashboardCopy
