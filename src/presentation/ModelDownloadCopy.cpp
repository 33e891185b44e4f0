#include "presentation/ModelDownloadCopy.h"

#include <algorithm>
#include <cmath>

namespace mirvo::presentation {

int ModelDownloadCopy::shownPercent(std::optional<double> fraction)
{
    // NaN fails the comparison and reads as 0; infinity is capped before the conversion.
    const double share = fraction && *fraction > 0 ? std::min(*fraction, 1.0) : 0.0;
    const int nearest = int(std::floor(share * 100 + 0.5));
    return share < 1 ? std::min(nearest, 99) : 100;
}

QString ModelDownloadCopy::percentText(std::optional<double> fraction)
{
    return QString::number(shownPercent(fraction)) + u'%';
}

double ModelDownloadCopy::barFraction(std::optional<double> fraction)
{
    return shownPercent(fraction) / 100.0;
}

std::optional<QString> ModelDownloadCopy::remainingTimeLine(std::optional<double> secondsRemaining)
{
    if (!secondsRemaining || !std::isfinite(*secondsRemaining) || !(*secondsRemaining > 0))
        return std::nullopt;
    const double s = *secondsRemaining;
    if (s < 90)
        return QStringLiteral("About 1 min remaining");
    if (s < 3600)
        return QStringLiteral("About %1 min remaining").arg(std::max<long long>(1, std::llround(s / 60)));
    // Whole minutes, then hours: 3570 s and more of remainder make the next hour, not "60 min". A
    // finite double of years still fits: the minutes stay far below the 64-bit range at any real rate.
    const double minutesTotal = std::round(std::min(s, 1e15) / 60);
    const auto hours = static_cast<long long>(minutesTotal / 60);
    const auto minutes = static_cast<long long>(minutesTotal - double(hours) * 60);
    if (minutes == 0)
        return QStringLiteral("About %1 hr remaining").arg(hours);
    return QStringLiteral("About %1 hr %2 min remaining").arg(hours).arg(minutes);
}

} // namespace mirvo::presentation
