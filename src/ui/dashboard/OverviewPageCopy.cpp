/*
 * Turns figures and states of the overview page into the texts, bar fractions and small records it
 * displays. Callers pass in plain values, and nothing is remembered between calls apart from
 * constant tables and notices, so the order of calls does not matter. Missing, infinite and
 * not-a-number inputs are settled here, by an empty text, a dash, a zero or an empty optional, so
 * that the callers need no checks of their own. Several functions build on one another: the
 * monthly pace depends on the hourly text, and the footnote completes the fragment that the hold
 * text supplies.
 */
#include "ui/dashboard/OverviewPageCopy.h"

#include "domain/ByteCountFormatter.h"
#include "platform/ThermalState.h"
#include "presentation/Money.h"
#include "presentation/ResourcePresentationModel.h"
#include "ui/dashboard/WeeklySummaryCopy.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard::OverviewPageCopy {

namespace {

// Large enough for any real count, small enough that the conversion to 64 bits is defined.
constexpr double castLimit = 9.0e15;

QString byteCount(quint64 bytes)
{
    // Capped at the largest signed 64-bit value before the cast, because a bigger count would come
    // out negative.
    const auto count = qint64(std::min<quint64>(bytes, quint64(std::numeric_limits<qint64>::max())));
    return ByteCountFormatter::format(count, ByteCountFormatter::megabytes | ByteCountFormatter::gigabytes);
}

} // namespace

HeroEarnings heroEarningsVariant(LoadCase state, std::optional<double> today)
{
    using V = HeroEarningsVariant;
    // NaN fails the comparison, so it counts as nothing earned.
    const bool earned = today && *today > 0;
    // A missing figure means different things by state: loaded without one is unavailable, while
    // stale without one stays staleAmount with an empty value. Callers therefore have to test the
    // value even for an amount variant. A loaded 0.0 gives noEarnings, a stale 0.0 gives
    // noEarningsStale.
    switch (state) {
    case LoadCase::loading: return {V::loading, std::nullopt};
    case LoadCase::empty: return {V::noEarnings, std::nullopt};
    case LoadCase::error: return {V::unavailable, std::nullopt};
    case LoadCase::loaded:
        if (!today)
            return {V::unavailable, std::nullopt};
        return earned ? HeroEarnings{V::amount, today} : HeroEarnings{V::noEarnings, std::nullopt};
    case LoadCase::stale:
        if (!today)
            return {V::staleAmount, std::nullopt};
        return earned ? HeroEarnings{V::staleAmount, today} : HeroEarnings{V::noEarningsStale, std::nullopt};
    }
    // Reached only by a value outside the enumerators; the default record is unavailable with no
    // figure.
    return {};
}

QString heroAmount(double value)
{
    return QString::asprintf("%.2f", value);
}

QString statusPillLabel(const QString& statusLabel, std::optional<qint64> activeMinutesToday)
{
    // Only the label is upper-cased, before joining, so the units in the time keep their case.
    // With no known minutes the middle part is a dash: "RUNNING · — WORKED".
    return statusLabel.toUpper() + u" · "_s + formatActiveTime(activeMinutesToday) + u" WORKED"_s;
}

QString paceHourlyText(std::optional<double> hourly)
{
    if (!hourly || !std::isfinite(*hourly))
        return {};
    return u"~"_s + QString::asprintf("$%.2f", *hourly) + u"/hr"_s;
}

QString paceMonthlyText(std::optional<double> hourly, std::optional<double> monthly)
{
    // Asks the hourly text rather than the number, so the two paces disappear together: an
    // infinite hourly rate hides a perfectly good monthly projection too.
    if (paceHourlyText(hourly).isEmpty() || !monthly || !std::isfinite(*monthly))
        return {};
    return u"~"_s + presentation::wholeDollarsText(*monthly) + u"/mo"_s;
}

QString cpuUsageText(double machinePercent)
{
    return presentation::ResourcePresentationModel::formattedMachinePercent(machinePercent) + u'%';
}

double cpuUsageFraction(double machinePercent)
{
    bool ok = false;
    // Parses the displayed text back into a number so that the bar cannot disagree with the label
    // beside it: a label of 38 gives 0.38, whatever the unrounded figure was. Text that does not
    // parse leaves the bar empty.
    const double shown = presentation::ResourcePresentationModel::formattedMachinePercent(machinePercent).toDouble(&ok);
    return ok ? shown / 100 : 0;
}

std::optional<qint64> wholeGigabytes(double gigabytes)
{
    // Written as a negated "above 0"; the fraction is then cut off, not rounded, so 15.9 gives 15,
    // and the cap keeps the conversion defined for huge values.
    if (!std::isfinite(gigabytes) || !(gigabytes > 0))
        return std::nullopt;
    return qint64(std::min(gigabytes, castLimit));
}

QString memoryUsageText(double mirvoGB, double totalGB)
{
    // A negative or non-finite usage reads as 0.0, whereas an unknown total drops the "/ 16" part
    // altogether.
    const QString used = QString::asprintf("%.1f", std::isfinite(mirvoGB) ? std::max(mirvoGB, 0.0) : 0.0);
    const std::optional<qint64> total = wholeGigabytes(totalGB);
    return total ? QString(used + u" / "_s + QString::number(*total) + u" GB"_s) : QString(used + u" GB"_s);
}

double trackFraction(double fraction)
{
    // Tested first because clamp compares with < and would hand a NaN straight back. Infinities
    // need no such care: they clamp to 0 or 1.
    if (std::isnan(fraction))
        return 1;
    return std::clamp(fraction, 0.0, 1.0);
}

JobType jobType(const QString& text)
{
    const QString lower = text.toLower();
    // The order matters, since the first word found wins: "Text-to-Image" contains both "image"
    // and "text" and becomes imageGen because "image" is tried first. Put a new word above any
    // broader one it can occur together with.
    static const std::pair<QLatin1StringView, JobType> rules[]{
        {"image"_L1, JobType::imageGen},        {"embed"_L1, JobType::embeddings},
        {"text"_L1, JobType::textGen},          {"llm"_L1, JobType::textGen},
        {"trans"_L1, JobType::transcription},   {"speech"_L1, JobType::transcription},
        {"audio"_L1, JobType::transcription},
    };
    for (const auto& [word, type] : rules)
        if (lower.contains(word))
            return type;
    return JobType::other;
}

QString jobTypeLabel(JobType type)
{
    switch (type) {
    case JobType::transcription: return u"Transcription"_s;
    case JobType::imageGen: return u"Image gen"_s;
    case JobType::embeddings: return u"Embeddings"_s;
    case JobType::textGen: return u"Text gen"_s;
    case JobType::other: return u"Job"_s;
    }
    return u"Job"_s;
}

QString formatActiveJobDuration(double seconds)
{
    // Rounds up, so a job that has run 0.2 s shows 1s rather than 0s, and 59.2 s becomes 60 and
    // shows as 1m. Clamping comes before the conversion to an integer, which would be undefined
    // for values out of range.
    const double up = std::isfinite(seconds) ? std::ceil(std::clamp(seconds, 0.0, castLimit)) : 0.0;
    const auto s = qint64(up);
    // Minutes are cut off after the rounding: 119 s is still 1m.
    return s > 59 ? QString(QString::number(s / 60) + u'm') : QString(QString::number(s) + u's');
}

QString formatActiveTime(std::optional<qint64> minutes)
{
    // Unknown time is a dash, kept apart from a known 0, which goes on to the formatter below.
    if (!minutes)
        return u"\u2014"_s;
    const qint64 m = *minutes;
    // Below a day, the weekly card's formatter: one way of writing worked time on the page.
    if (m < 1440)
        return WeeklySummaryCopy::formatWorkHours(m);
    // Works from whole hours: 1500 minutes give d = 1 and h = 25, and 25 % 24 = 1 makes "1 day 1
    // hr". Leftover minutes are dropped, so 1470 minutes read "1 day".
    const qint64 d = m / 1440;
    const qint64 h = m / 60;
    return h % 24 == 0 ? QString(QString::number(d) + u" day"_s)
                       : QString(QString::number(d) + u" day "_s + QString::number(h % 24) + u" hr"_s);
}

ActiveJobDisplay activeJobDisplay(const appstate::AppModel::ActiveShard& shard)
{
    ActiveJobDisplay row;
    row.id = shard.id;
    row.type = jobType(shard.jobType);
    // Elapsed time takes precedence over the audio state. A shard with no elapsed time whose audio
    // is ready shows just its model name.
    QStringList parts{shard.modelName};
    if (shard.elapsedSeconds)
        parts.append(formatActiveJobDuration(*shard.elapsedSeconds));
    else if (!shard.isAudioReady)
        parts.append(u"downloading audio"_s);
    row.detail = parts.join(u" · "_s);
    // Passed on unclamped; the caller limits it to the bar's range.
    row.progress = shard.progressFraction.value_or(0);
    // Shown only while time is left: expected 120 s and elapsed 77 s give "~43s". Once a job
    // reaches or overruns its expected time the text stays empty instead of counting below zero.
    if (shard.elapsedSeconds && shard.expectedSeconds && *shard.expectedSeconds > *shard.elapsedSeconds)
        row.eta = u"~"_s + formatActiveJobDuration(*shard.expectedSeconds - *shard.elapsedSeconds);
    return row;
}

QString jobsTodayText(qint64 count)
{
    return QString::number(count) + (count == 1 ? u" job today"_s : u" jobs today"_s);
}

std::pair<PaymentColumn, PaymentColumn> paymentColumns(
    const std::optional<std::pair<DisbursementEntry, DisbursementEntry>>& disbursements,
    const std::pair<QString, QString>& localLabels, std::optional<double> available, std::optional<double> held)
{
    // The two sources are never mixed: when the coordinator's entries exist, both labels and both
    // amounts come from them and the balances are ignored. Either way the first column is the
    // emphasized one.
    if (disbursements)
        return {{disbursements->first.dateLabel, disbursements->first.amountUSD, true},
                {disbursements->second.dateLabel, disbursements->second.amountUSD, false}};
    return {{localLabels.first, available, true}, {localLabels.second, held, false}};
}

QString paymentAmountText(std::optional<double> amount)
{
    return QString::asprintf("$%.2f", amount && std::isfinite(*amount) ? *amount : 0.0);
}

QString paymentCaption(bool emphasized)
{
    // The payouts panel's captions are the same where it reads its Fridays from the coordinator's schedule.
    return emphasized ? u"Payable by this date"_s : u"Estimated payment"_s;
}

LoadCase balanceCardState(LoadCase state)
{
    // Empty and error become loaded, so the payment columns stay visible and a missing amount
    // reads $0.00. Loading and stale pass through unchanged.
    return state == LoadCase::empty || state == LoadCase::error ? LoadCase::loaded : state;
}

QString holdCopy(std::optional<qint64> effectiveHoldDays)
{
    // Both results are lower-case fragments without a final period, because footnoteText
    // capitalizes the first letter and adds the period.
    if (!effectiveHoldDays)
        return u"completed work clears after your hold period"_s;
    return u"your current hold is "_s + QString::number(*effectiveHoldDays)
           + (*effectiveHoldDays == 1 ? u" day"_s : u" days"_s);
}

QString footnoteText(const QString& hold)
{
    // The hold fragment starts its own sentence here.
    QString sentence = hold;
    // Indexing the first character of an empty string is out of bounds, hence the check.
    if (!sentence.isEmpty())
        sentence[0] = sentence[0].toUpper();
    return u"Estimates only. Friday automation creates payout requests for operator review; an operator pays "
           u"externally and marks them sent. "_s
           + sentence + u'.';
}

const Notice& coolingTip()
{
    // Built on the first call and kept until the program ends, so the returned reference can be
    // held.
    static const Notice notice{
        u"wind"_s, u"Mirvo is working hard"_s,
        u"An external cooler or vented stand could improve your sustained throughput on this computer."_s,
        u"Dismiss cooling performance tip"_s, u"Dismiss cooling performance tip"_s};
    return notice;
}

const Notice& silentWorkerNudge()
{
    static const Notice notice{
        u"moon"_s, u"Mirvo has been quiet"_s,
        u"This computer has not checked in for work in a few days. Confirm it is plugged in, idle enough to earn, "
        u"and not paused \u2014 system sleep pauses earning; display sleep does not."_s,
        QString(), u"Dismiss silent worker tip"_s};
    return notice;
}

std::optional<ThermalIndicator> thermalIndicator(ThermalState state)
{
    const QString a11y = u"Thermal state"_s;
    // Nominal is the one state without an indicator. Unknown leaves the switch and gets the
    // general wording below, as would a value outside the enumerators.
    switch (state) {
    case ThermalState::Nominal: return std::nullopt;
    case ThermalState::Fair: return ThermalIndicator{u"Warm"_s, u"This computer is running warm."_s, a11y, u"Warm"_s};
    case ThermalState::Serious:
        return ThermalIndicator{u"Hot"_s, u"This computer is hot and may reduce sustained performance."_s, a11y,
                                u"Hot"_s};
    case ThermalState::Critical:
        return ThermalIndicator{u"Throttling"_s, u"The system reports critical thermal pressure."_s, a11y,
                                u"Throttling"_s};
    case ThermalState::Unknown: break;
    }
    return ThermalIndicator{u"Thermal pressure"_s, u"The system reports elevated thermal pressure."_s, a11y,
                            u"Elevated thermal pressure"_s};
}

std::pair<QString, QString> thermalBadgeColors(ThermalState state)
{
    switch (state) {
    // Nominal has colours although it has no indicator, so this function answers for each state by
    // itself. At Fair only the dot warns, while the text keeps its ordinary colour.
    case ThermalState::Nominal: return {u"earningText"_s, u"earningText"_s};
    case ThermalState::Fair: return {u"warnColor"_s, u"fg2"_s};
    case ThermalState::Serious: return {u"warnColor"_s, u"warnColor"_s};
    case ThermalState::Critical: return {u"errorColor"_s, u"errorColor"_s};
    case ThermalState::Unknown: break;
    }
    return {u"fg3"_s, u"fg2"_s};
}

QString cpuChartAccessibilityValue(double mirvoPercent, double otherPercent)
{
    using presentation::ResourcePresentationModel;
    return u"Mirvo "_s + ResourcePresentationModel::formattedMachinePercent(mirvoPercent)
           + u"% of computer CPU, other apps "_s + ResourcePresentationModel::formattedMachinePercent(otherPercent)
           + u"% of computer CPU."_s;
}

QString ramChartAccessibilityValue(double mirvoGB, double otherGB, std::optional<qint64> totalGB)
{
    // Non-finite figures read as 0.0, but negative ones are not raised to zero as they are in
    // memoryUsageText.
    const auto gb = [](double v) { return QString::asprintf("%.1f", std::isfinite(v) ? v : 0.0); };
    const QString head = u"Mirvo "_s + gb(mirvoGB) + u" GB, all other measured memory "_s + gb(otherGB) + u" GB"_s;
    return totalGB ? QString(head + u", on a "_s + QString::number(*totalGB) + u" GB computer."_s)
                   : QString(head + u'.');
}

QString downloadSentence(const QString& modelName)
{
    return u"Downloading "_s + modelName
           + u" transcription model so Mirvo can earn on this computer. This usually happens once."_s;
}

QString downloadFailureExplanation(const QString& modelName)
{
    return u"Mirvo can't start earning on this computer until the "_s + modelName + u" weights download completes."_s;
}

QString downloadBytesText(quint64 bytes, std::optional<quint64> total)
{
    QString text = byteCount(bytes);
    // A total of 0 is treated like an unknown one, which avoids "512 MB of 0". The two sizes are
    // formatted separately, so each may get its own unit.
    if (total && *total != 0)
        text += u" of "_s + byteCount(*total);
    return text + u" downloaded"_s;
}

QString downloadResumedText(std::optional<quint64> resumedFromBytes)
{
    // Resuming from byte 0 is a fresh start, so nothing is said about it.
    if (!resumedFromBytes || *resumedFromBytes == 0)
        return {};
    return u"Resumed from "_s + byteCount(*resumedFromBytes);
}

QString downloadConnectionText(std::optional<double> bytesPerSecond)
{
    if (!bytesPerSecond || !std::isfinite(*bytesPerSecond) || !(*bytesPerSecond > 0))
        return {};
    // Capped before rounding, so that the conversion to an integer stays defined for absurdly high
    // speeds.
    return u"Connection: ~"_s + byteCount(quint64(std::round(std::min(*bytesPerSecond, castLimit)))) + u"/s"_s;
}

} // namespace mirvo::dashboard::OverviewPageCopy
