#include "domain/ByteCountFormatter.h"

#include <array>
#include <cmath>

namespace mirvo::ByteCountFormatter {

using namespace Qt::StringLiterals;

namespace {

struct Step {
    Unit unit;
    double size;
    int decimals;
    QLatin1StringView name;
};

constexpr std::array steps{
    Step{bytes, 1, 0, "bytes"_L1},
    Step{kilobytes, 1e3, 0, "KB"_L1},
    Step{megabytes, 1e6, 1, "MB"_L1},
    Step{gigabytes, 1e9, 2, "GB"_L1},
    Step{terabytes, 1e12, 2, "TB"_L1},
    Step{petabytes, 1e15, 2, "PB"_L1},
};

QString number(double value, int decimals, const QLocale& locale)
{
    QString text = locale.toString(value, 'f', decimals);
    if (decimals > 0) {
        // "1.60" reads as "1.6", "2.00" as "2".
        const QString point = locale.decimalPoint();
        const qsizetype at = text.lastIndexOf(point);
        if (at >= 0) {
            qsizetype end = text.size();
            while (end > at + point.size() && text.at(end - 1) == locale.zeroDigit().front())
                --end;
            if (end == at + point.size())
                end = at;
            text.truncate(end);
        }
    }
    return text;
}

} // namespace

QString format(qint64 byteCount, unsigned units, const QLocale& locale)
{
    if ((units & allUnits) == 0)
        units = allUnits;
    const Step* smallest = nullptr;
    for (const Step& step : steps) {
        if (units & step.unit) {
            smallest = &step;
            break;
        }
    }
    // A figure like any other: "0 MB of 7.9 MB" reads as a count, where "Zero MB" would not.
    if (byteCount == 0)
        return "0 "_L1 + (smallest->unit == bytes ? "bytes"_L1 : smallest->name);

    const double magnitude = std::abs(double(byteCount));
    // The largest allowed unit the count reaches, else the smallest allowed one.
    const Step* chosen = smallest;
    for (const Step& step : steps) {
        if ((units & step.unit) && magnitude >= step.size)
            chosen = &step;
    }
    double value = magnitude / chosen->size;
    // Rounding up to 1,000 of a unit reads as 1 of the next allowed one.
    const double scale = std::pow(10.0, chosen->decimals);
    if (std::round(value * scale) / scale >= 1000) {
        for (const Step* next = chosen + 1; next != steps.data() + steps.size(); ++next) {
            if (units & next->unit) {
                chosen = next;
                value = magnitude / chosen->size;
                break;
            }
        }
    }
    const QString sign = byteCount < 0 ? locale.negativeSign() : QString();
    if (chosen->unit == bytes)
        return sign + locale.toString(qint64(magnitude)) + (magnitude == 1 ? " byte"_L1 : " bytes"_L1);
    return sign + number(value, chosen->decimals, locale) + u' ' + chosen->name;
}

} // namespace mirvo::ByteCountFormatter
