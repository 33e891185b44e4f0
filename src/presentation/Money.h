#pragma once

#include <QString>

#include <algorithm>
#include <cmath>

namespace mirvo::presentation {

// Dollars rounded to whole cents, halves away from zero (0.125 → 0.13, −0.125 → −0.13); every amount
// the presentation derives goes through here. Non-finite values stay as they are.
inline double roundedToCents(double dollars)
{
    return std::round(dollars * 100.0) / 100.0;
}

// "$101,704": whole dollars, halves away from zero, thousands grouped; "$0" for what is not a finite
// number. A sign leads the "$": "-$1,200".
inline QString wholeDollarsText(double dollars)
{
    // Far beyond any real figure, and still exact in 64 bits.
    constexpr double limit = 9.0e15;
    const double rounded = std::isfinite(dollars) ? std::round(std::clamp(dollars, -limit, limit)) : 0.0;
    const QString digits = QString::number(qint64(std::abs(rounded)));
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += u',';
        grouped += digits[i];
    }
    return (rounded < 0 ? QStringLiteral("-$") : QStringLiteral("$")) + grouped;
}

} // namespace mirvo::presentation
