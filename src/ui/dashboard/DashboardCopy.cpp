/*
 * Free functions without state that turn a page, an update phase or machine figures into the
 * frame's texts, paddings and button states. The update functions share one convention: an absent
 * phase means the update is offered and nothing is under way. Banner and sidebar word the same
 * phases separately, but both take their percentage from wholePercent(). Values outside the known
 * cases end in an empty text, a disabled button or the overview.
 */
#include "ui/dashboard/DashboardCopy.h"

#include "appstate/DashPage.h"
#include "appstate/UpdateState.h"
#include "engines/ShardInput.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard::DashboardCopy {

using appstate::DashPage;
using appstate::UpdatePhase;
using Kind = UpdatePhase::Kind;

DashPage selectedPage(const std::optional<QString>& stored)
{
    if (!stored)
        return DashPage::overview;
    // A text that names no page becomes the overview, so a stale or mistyped setting still opens
    // the dashboard.
    return fromRawValue<DashPage>(*stored).value_or(DashPage::overview);
}

QString pageSubtitle(DashPage page)
{
    switch (page) {
    case DashPage::overview: return {};
    case DashPage::earnings: return u"Earnings history and recent pace."_s;
    case DashPage::models: return u"Installed models, disk usage, throughput, and serving controls."_s;
    case DashPage::schedule: return u"When Mirvo runs and how much of your computer it can use."_s;
    case DashPage::settings: return u"App preferences and account."_s;
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets the
    // compiler warn when a new page lacks its line.
    return {};
}

int headerTopPadding(DashPage page)
{
    return page == DashPage::schedule ? 48 : 24;
}

int bannerTopPadding(DashPage page)
{
    return page == DashPage::overview ? 24 : 0;
}

int pageTopPadding(DashPage page, bool bannerShown)
{
    // With a banner shown, bannerTopPadding() already gives the overview its 24, so adding 24 here
    // would double the gap. The other pages get their top space from headerTopPadding().
    return page == DashPage::overview && !bannerShown ? 24 : 0;
}

QString earningsExportName(const QString& workerID, const QDateTime& localNow)
{
    // The date is formatted in whatever zone localNow carries, so the caller must convert to local
    // time first.
    return u"mirvo-earnings-"_s + engines::safeFileNameComponent(workerID) + u'-' + localNow.toString(u"yyyyMMdd"_s)
           + u".csv"_s;
}

bool hasEarningsToExport(const QList<double>& last30)
{
    // An empty list gives false, and so does one holding only zeros, negatives or NaN, since none
    // of them compares greater than 0.
    return std::ranges::any_of(last30, [](double amount) { return amount > 0; });
}

QString exportTooltip(bool hasData)
{
    return hasData ? u"Export earnings as CSV"_s : u"No data available yet"_s;
}

std::optional<int> wholePercent(double fraction)
{
    // Exactly 0 counts as no number, so a download that has not reported progress reads
    // "Downloading update…". A small positive fraction does count: 0.004 gives 0 and shows "0%".
    // 0.429 gives 42, and 1.7 gives 100.
    if (!std::isfinite(fraction) || fraction <= 0)
        return std::nullopt;
    // The updater clamps to 1; a larger value still reads as a sane percentage.
    return int(std::trunc(std::min(fraction, 1.0) * 100));
}

QString bannerHeadline(const std::optional<QString>& version)
{
    // Without a version the sentence still reads whole: "Mirvo update is available."
    return u"Mirvo "_s + version.value_or(u"update"_s) + u" is available."_s;
}

QString bannerBody(const std::optional<UpdatePhase>& phase)
{
    if (!phase)
        return u"Download and install when you're ready."_s;
    switch (phase->kind) {
    case Kind::downloading:
        if (const auto percent = wholePercent(phase->fraction))
            return u"Downloading… %1%"_s.arg(*percent);
        return u"Downloading update…"_s;
    case Kind::deferredUntilIdle:
        return phase->canForceInstall ? u"Update ready — will install when idle. Force install is available."_s
                                      : u"Update ready — will install when idle"_s;
    case Kind::extracting: return u"Preparing update…"_s;
    case Kind::readyToInstall: return u"Ready to relaunch when you choose Install now."_s;
    case Kind::installing: return u"Installing update…"_s;
    }
    return {};
}

bool bannerShowsLater(const std::optional<UpdatePhase>& phase)
{
    // Later is offered in every phase except waiting for idle, and also before any phase has
    // begun.
    return !phase || phase->kind != Kind::deferredUntilIdle;
}

bool bannerInstallEnabled(const std::optional<UpdatePhase>& phase)
{
    if (!phase)
        return true;
    switch (phase->kind) {
    case Kind::readyToInstall: return true;
    // Waiting for idle is the one phase whose button depends on a flag, because only a forced
    // install can go ahead before then.
    case Kind::deferredUntilIdle: return phase->canForceInstall;
    case Kind::downloading:
    case Kind::extracting:
    case Kind::installing: return false;
    }
    return false;
}

QString bannerInstallTooltip(const std::optional<UpdatePhase>& phase)
{
    // Derived from the button's own rule, so the tooltip and the enabled state cannot disagree.
    return bannerInstallEnabled(phase) ? u"Install and relaunch"_s : u"Update applies on next idle or quit"_s;
}

QString updateRowPhase(const std::optional<UpdatePhase>& phase)
{
    // Offered and nothing under way: the row's title, "Update available", says it all.
    if (!phase)
        return {};
    switch (phase->kind) {
    case Kind::downloading:
        if (const auto percent = wholePercent(phase->fraction))
            return u"downloading… %1%"_s.arg(*percent);
        return u"downloading…"_s;
    case Kind::deferredUntilIdle:
        return phase->canForceInstall ? u"Update ready — will install when idle · force available"_s
                                      : u"Update ready — will install when idle"_s;
    case Kind::extracting: return u"preparing…"_s;
    case Kind::readyToInstall: return u"ready to install"_s;
    case Kind::installing: return u"installing…"_s;
    }
    return {};
}

QString updateRowDetail(const std::optional<QString>& version, const std::optional<UpdatePhase>& phase)
{
    // Version "1.2" downloading at 0.425 gives "v1.2 · downloading… 42%"; with neither version nor
    // phase the row reads "New version".
    const QString label = version ? u"v"_s + *version : u"New version"_s;
    const QString phaseText = updateRowPhase(phase);
    return phaseText.isEmpty() ? label : label + u" · "_s + phaseText;
}

QString machineLine(const QString& modelDisplay, double totalRAM_GB)
{
    // Truncated toward zero; nothing odd (negative, not finite, beyond a 64-bit count) reaches the text.
    qint64 gigabytes = 0;
    // 31.9 gives 31. The 64-bit maximum rounds up to 2^63 as a double, so the >= test also catches
    // the first value that the conversion could not hold.
    if (std::isfinite(totalRAM_GB) && totalRAM_GB > 0)
        gigabytes = totalRAM_GB >= double(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                               : qint64(totalRAM_GB);
    return modelDisplay + u" · "_s + QString::number(gigabytes) + u" GB"_s;
}

} // namespace mirvo::dashboard::DashboardCopy
