#pragma once

#include <QString>

namespace mirvo::MirvoFormat {

// A quantity of gigabytes as text, without a unit and not localised: with trimming, a value within
// 0.05 of a whole number is that whole number ("12"); otherwise `precision` decimals (clamped to 0…6).
QString formatGBValue(double value, int precision, bool trimNearInteger);

} // namespace mirvo::MirvoFormat
