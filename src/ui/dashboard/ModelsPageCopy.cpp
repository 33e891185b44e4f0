/*
 * Turns the models page's figures, row states and disk shares into display texts and style values.
 * Nothing here keeps state: each function works from its arguments alone. ICU writes the relative
 * times and dates, while plain numbers go through QString::number. The longer texts are put
 * together from the small formatters, so a change to one of those shows up in the summaries,
 * footers and facts as well.
 */
#include "ui/dashboard/ModelsPageCopy.h"

#include "appstate/AppModelDateParser.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace mirvo::dashboard {

using namespace Qt::StringLiterals;

namespace {

// Goes through the BCP 47 tag, a form both Qt and ICU read. A tag that ICU rejects falls back to
// US English, so callers have a locale to format with either way.
icu::Locale icuLocaleOf(const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale out = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    return U_FAILURE(status) ? icu::Locale::getUS() : out;
}

// Both sides hold UTF-16, so the units are copied without conversion. The length is passed because
// ICU's buffer need not end in a null.
QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString fixed2(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

QString ModelsPageCopy::lastServedLabel(const std::optional<QString>& completedAt, const QDateTime& now,
                                        const QLocale& locale)
{
    const QString none = u"No work yet"_s;
    if (!completedAt)
        return none;
    const auto at = appstate::AppModelDateParser::parseISO(*completedAt);
    if (!at || !now.isValid())
        return none;
    // The largest unit that fits, as a short relative time.
    const double seconds = double(now.msecsTo(*at)) / 1000.0;
    // The sign of seconds tells past (negative) from future, and the unit is chosen by size alone.
    // A job 2 h 50 min ago is -10200 s: it passes the 3600 step, and trunc(-2.83) gives -2 hours.
    const double magnitude = std::abs(seconds);
    struct Unit {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // Must stay largest first, as the loop stops at the first unit that fits. Months count 30 days
    // and years 365, so 360 days is 12 months, not a year.
    static constexpr Unit units[] = {
        {365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH}, {7 * 86400.0, UDAT_REL_UNIT_WEEK},
        {86400.0, UDAT_REL_UNIT_DAY},        {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE},
    };
    // Holds when no unit in the table fits, that is for less than a minute either way: -59.9 s
    // becomes -59 seconds.
    double amount = std::trunc(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const Unit& u : units) {
        if (magnitude >= u.seconds) {
            amount = std::trunc(seconds / u.seconds);
            unit = u.unit;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icuLocaleOf(locale), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // ICU calls do nothing once status holds an error, so the single check below covers both the
    // constructor and this call.
    formatter.formatNumeric(amount, unit, text, status);
    return U_FAILURE(status) ? none : fromIcu(text);
}

QString ModelsPageCopy::benchmarkDate(const QDateTime& at, const QLocale& locale, const QTimeZone& zone)
{
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icuLocaleOf(locale)));
    // ICU gives null when it cannot build a format; the ISO text stands in then.
    if (!format)
        return at.toString(Qt::ISODate);
    const QByteArray zoneId = zone.id();
    // The format takes ownership of the adopted zone, so nothing here deletes it.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId.toStdString())));
    icu::UnicodeString text;
    format->format(UDate(at.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

// Cuts toward zero, so 182.9 gives "182". NaN and the infinities give "0", because converting them
// to an integer is undefined behaviour.
QString ModelsPageCopy::wholeGB(double gigabytes)
{
    return std::isfinite(gigabytes) ? QString::number(qint64(std::trunc(gigabytes))) : u"0"_s;
}

QString ModelsPageCopy::gbText(double gigabytes)
{
    return fixed2(gigabytes) + u" GB"_s;
}

// The comparison is false for NaN too, so NaN prints "~$0.00" just as a negative does.
QString ModelsPageCopy::estimateText(double usd)
{
    return u"~$"_s + fixed2(usd > 0 ? usd : 0);
}

QString ModelsPageCopy::moneyText(double usd)
{
    return u"$"_s + fixed2(usd);
}

// Keeps "no figure" apart from a figure of zero: an absent amount is a dash, while 0 gives
// "$0.00".
QString ModelsPageCopy::optionalMoney(const std::optional<double>& usd)
{
    return usd ? moneyText(*usd) : u"—"_s;
}

QString ModelsPageCopy::optionalMinutes(const std::optional<qint64>& count)
{
    return count ? QString::number(*count) + u" min"_s : u"—"_s;
}

QString ModelsPageCopy::categoryTitle(ModelsPageCategory category)
{
    // Without a default label, a compiler that warns about switches can point out a category added
    // later. The empty return below serves only values outside the enumerators.
    switch (category) {
    case ModelsPageCategory::transcription: return u"Transcription"_s;
    case ModelsPageCategory::imagegen: return u"Image generation"_s;
    case ModelsPageCategory::embeddings: return u"Embeddings"_s;
    case ModelsPageCategory::textgen: return u"Text generation"_s;
    }
    return {};
}

// Two keys differ from their enumerators by a hyphen, "image-gen" and "text-gen". The page model
// uses them both as a row's functionTag and as a category's key.
QString ModelsPageCopy::categoryKey(ModelsPageCategory category)
{
    switch (category) {
    case ModelsPageCategory::transcription: return u"transcription"_s;
    case ModelsPageCategory::imagegen: return u"image-gen"_s;
    case ModelsPageCategory::embeddings: return u"embeddings"_s;
    case ModelsPageCategory::textgen: return u"text-gen"_s;
    }
    return {};
}

// The machine's memory is rounded to the nearest gigabyte, not cut as in wholeGB(): 15.6 reads as
// 16.
QString ModelsPageCopy::memoryReason(qint64 minRAMGB, double machineRAMGB)
{
    return u"Requires at least %1 GB RAM; this computer has %2 GB."_s.arg(minRAMGB).arg(qint64(std::round(machineRAMGB)));
}

ModelsPageCopy::StatusTagText ModelsPageCopy::statusTag(const ModelsPageRow& row)
{
    // The order decides what shows: an unsupported model reads "Disabled" whatever else holds, and
    // a queued one reads "Queued" even while its status is still available.
    if (row.unsupportedReason)
        return {u"Disabled"_s, std::nullopt, PillStyle::paused};
    if (row.isQueued)
        return {u"Queued"_s, std::nullopt, PillStyle::paused};
    switch (row.status) {
    case ModelStatus::serving: return {u"Serving now"_s, std::nullopt, PillStyle::earning};
    case ModelStatus::idle: return {u"Ready"_s, std::nullopt, PillStyle::idle};
    case ModelStatus::paused: return {u"Paused"_s, std::nullopt, PillStyle::paused};
    // In double arithmetic 0.29 * 100 comes out just below 29, so cutting would show 28 where
    // lround gives 29. Missing progress counts as 0 percent.
    case ModelStatus::downloading:
        // The row's progress already stands at a whole percent (the bar's): read it back, not floored again.
        return {u"Downloading"_s, int(std::lround(row.progress.value_or(0) * 100)), PillStyle::updating};
    case ModelStatus::update: return {u"Update available"_s, std::nullopt, PillStyle::warn};
    case ModelStatus::available: return {u"Not installed"_s, std::nullopt, PillStyle::paused};
    case ModelStatus::failed: return {u"Download failed"_s, std::nullopt, PillStyle::offline};
    }
    return {};
}

PillStyle ModelsPageCopy::tableDotStyle(const ModelsPageRow& row)
{
    if (row.unsupportedReason || row.isQueued)
        return PillStyle::paused;
    // A failed download is caught here because throughputDotStyle() maps failed to idle; the other
    // states share one mapping.
    return row.status == ModelStatus::failed ? PillStyle::offline : throughputDotStyle(row.status);
}

PillStyle ModelsPageCopy::throughputDotStyle(ModelStatus status)
{
    switch (status) {
    case ModelStatus::serving: return PillStyle::earning;
    case ModelStatus::idle: return PillStyle::idle;
    case ModelStatus::paused: return PillStyle::paused;
    case ModelStatus::downloading: return PillStyle::updating;
    case ModelStatus::update: return PillStyle::warn;
    case ModelStatus::available: return PillStyle::paused;
    case ModelStatus::failed: return PillStyle::idle;
    }
    return PillStyle::idle;
}

// The tests run from strongest to weakest, as in statusTag(). What falls through to "toggle" is
// serving, idle, paused, downloading and update.
QString ModelsPageCopy::trailingControl(const ModelsPageRow& row)
{
    if (row.unsupportedReason)
        return u"dash"_s;
    if (row.isQueued)
        return u"queued"_s;
    if (row.status == ModelStatus::failed)
        return u"retry"_s;
    if (row.status == ModelStatus::available)
        return u"install"_s;
    return u"toggle"_s;
}

// Reads like "0.53 GB · ~$0.24/hr · $3.10 7d · 2 hr. ago"; with no earnings figure the third part
// is "— 7d".
QString ModelsPageCopy::compactSummary(const ModelsPageRow& row)
{
    return gbText(row.sizeGB) + u" · "_s + estimateText(row.hourlyEstimateUSD) + u"/hr · "_s +
           optionalMoney(row.earnings7dUSD) + u" 7d · "_s + row.lastServed;
}

QString ModelsPageCopy::sectionSummary(int installedCount, int catalogCount)
{
    // Each arg() fills the lowest marker still left, so the calls must stay in the order count,
    // noun, catalogue size. Only exactly 1 takes the singular: none gives "0 models installed".
    return u"%1 %2 installed · %3 in catalog. Model selection, throughput, and downloads."_s.arg(installedCount)
        .arg(installedCount == 1 ? u"model"_s : u"models"_s)
        .arg(catalogCount);
}

// Queued is tested before support here, so a queued row gets "queued" as its action even if
// unsupported. firstAction stays empty for the states that offer nothing. Both labels are filled
// on every call and do not tell whether their button applies; firstAction and removeButton do.
ModelsPageCopy::DetailFooter ModelsPageCopy::detailFooter(const ModelsPageRow& row, bool managed)
{
    DetailFooter f;
    const bool unsupported = row.unsupportedReason.has_value();
    f.managedNote = managed && !unsupported;
    if (row.isQueued)
        f.firstAction = u"queued"_s;
    else if (!unsupported && row.status == ModelStatus::failed)
        f.firstAction = u"retry"_s;
    else if (!unsupported && row.status == ModelStatus::available)
        f.firstAction = u"install"_s;
    // Only weights on disk can be removed: a failed or unfinished download has nothing there.
    f.removeButton = !unsupported && row.installed;
    f.installLabel = (row.status == ModelStatus::failed ? u"Retry download · "_s : u"Install · "_s) + gbText(row.sizeGB);
    f.removeLabel = u"Remove · "_s + gbText(row.sizeGB);
    return f;
}

QList<std::pair<QString, QString>> ModelsPageCopy::detailFacts(const ModelsPageRow& row)
{
    QList<std::pair<QString, QString>> facts{
        // What a model not on disk would take there.
        {row.installed ? u"On disk"_s : u"Download size"_s, gbText(row.sizeGB) + u" · "_s + row.quant},
        {u"Peak memory"_s, row.vram},
        {u"Network demand"_s, row.demandTier},
        {u"Hourly estimate"_s, estimateText(row.hourlyEstimateUSD)},
    };
    // The audio window appears only for a model that has one, so the list holds six facts or
    // seven, and License moves down by one.
    if (row.contextSec)
        facts.append({u"Max input"_s, QString::number(*row.contextSec) + u"s audio window"_s});
    facts.append({u"License"_s, row.license});
    facts.append({u"Published"_s, row.published});
    return facts;
}

// The two Mirvo shares keep two decimals, since a share of 0.53 GB would be cut to 0 by wholeGB().
// The other figures are whole gigabytes.
QString ModelsPageCopy::fullDiskHoverText(const FullDiskAllocation& a)
{
    return u"Full disk: %1 GB Non Mirvo files, %2 GB Mirvo models/cache, %3 GB reserved headroom, %4 GB free."_s
        .arg(wholeGB(a.osUserGB), fixed2(a.mirvoGB), fixed2(a.reservedGB), wholeGB(a.freeGB));
}

QString ModelsPageCopy::fullDiskAccessibilityValue(const FullDiskAllocation& a)
{
    return u"%1 GB total. %2 GB Non Mirvo files. %3 GB Mirvo models and cache. %4 GB reserved headroom. %5 GB free."_s
        .arg(wholeGB(a.totalGB), wholeGB(a.osUserGB), fixed2(a.mirvoGB), fixed2(a.reservedGB), wholeGB(a.freeGB));
}

// Must keep the order of the fractions in ModelsPageModel::storageValue(): other files, Mirvo's
// files, reserve, free.
QStringList ModelsPageCopy::legendValues(const FullDiskAllocation& a)
{
    return {wholeGB(a.osUserGB) + u" GB"_s, gbText(a.mirvoGB), gbText(a.reservedGB), wholeGB(a.freeGB) + u" GB"_s};
}

QString ModelsPageAccessibilityCopy::diskBudgetSliderValue(double gigabytes)
{
    return ModelsPageCopy::wholeGB(gigabytes) + u" GB"_s;
}

// Both ends are cut to whole gigabytes, so an upper bound of 212.7 is given as 212.
QString ModelsPageAccessibilityCopy::diskBudgetSliderHint(double minimumGB, double maximumGB)
{
    return u"Between %1 and %2 GB."_s.arg(ModelsPageCopy::wholeGB(minimumGB), ModelsPageCopy::wholeGB(maximumGB));
}

} // namespace mirvo::dashboard
