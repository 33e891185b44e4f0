#pragma once

#include <cmath>

namespace mirvo::presentation {

// Dollars rounded to whole cents, halves away from zero (0.125 → 0.13, −0.125 → −0.13); every amount
// the presentation derives goes through here. Non-finite values stay as they are.
inline double roundedToCents(double dollars)
{
    return std::round(dollars * 100.0) / 100.0;
}

} // namespace mirvo::presentation
