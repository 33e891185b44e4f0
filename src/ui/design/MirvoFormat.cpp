#include "ui/design/MirvoFormat.h"

#include <algorithm>
#include <cmath>

namespace mirvo::MirvoFormat {

QString formatGBValue(double value, int precision, bool trimNearInteger)
{
    if (trimNearInteger && std::isfinite(value)) {
        const double whole = std::round(value); // halves away from zero
        constexpr double limit = 9.2e18;         // within a 64-bit whole number
        if (std::fabs(value - whole) < 0.05 && std::fabs(whole) < limit)
            return QString::number(static_cast<qint64>(whole)); // -0.0 becomes "0"
    }
    // QString::number ignores the process locale, as "%.Nf" under the C locale would.
    return QString::number(value, 'f', std::clamp(precision, 0, 6));
}

} // namespace mirvo::MirvoFormat
