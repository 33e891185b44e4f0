#pragma once

#include <QString>

#include <optional>

namespace mirvo::presentation {

// Texts of a model download shared by the popover and the dashboard.
namespace ModelDownloadCopy {

// The whole percent a download shows: min(fraction, 1) × 100 to the nearest, halves up, but at most 99
// until it is done; 0 when the fraction is absent, not a number or not above 0.
int shownPercent(std::optional<double> fraction);
// "42%": the shown percent.
QString percentText(std::optional<double> fraction);
// Where its bar ends: at the percent beside it (0.42 for "42%"), one rounding for both.
double barFraction(std::optional<double> fraction);
// "About 1 min remaining" below 90 s, "About 12 min remaining", "About 2 hr 1 min remaining" (60 min
// carry into the hour); none when the seconds are absent, not finite or not above 0.
std::optional<QString> remainingTimeLine(std::optional<double> secondsRemaining);

} // namespace ModelDownloadCopy
} // namespace mirvo::presentation
