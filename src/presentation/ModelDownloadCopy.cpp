#include "presentation/ModelDownloadCopy.h"

#include <algorithm>
#include <cmath>

namespace mirvo::presentation {

QString ModelDownloadCopy::percentText(std::optional<double> fraction)
{
    // NaN fails the comparison and reads as 0; infinity is capped before the conversion.
    const double share = fraction && *fraction > 0 ? std::min(*fraction, 1.0) : 0.0;
    return QString::number(int(std::floor(share * 100))) + u'%';
}

} // namespace mirvo::presentation
