/*
 * Turns timestamp text into UTC instants in two stages: an anchored regular expression fixes the
 * shape, then the values are range-checked while the instant is built. Both parsers feed the same
 * builder, so their patterns must keep groups 1 to 6 for date and time and group 7 for the
 * fraction; each parser reads its own offset groups after that. Text that fails either stage
 * yields none.
 */
#include "appstate/AppModelDateParser.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace mirvo::appstate::AppModelDateParser {

namespace {

// Does not check its input: it relies on the patterns passing ASCII digit groups short enough for
// an int.
int number(QStringView digits)
{
    int value = 0;
    for (QChar c : digits)
        value = value * 10 + (c.unicode() - '0');
    return value;
}

// Date and time fields of a match (groups 1..6), the fraction (group 7, with its dot) and the offset in
// seconds; none when a field is out of range.
std::optional<QDateTime> build(const QRegularExpressionMatch& m, std::optional<int> offsetSeconds)
{
    // An impossible date such as 2026-02-30 matches the pattern and is only caught by isValid()
    // below.
    const QDate date(number(m.capturedView(1)), number(m.capturedView(2)), number(m.capturedView(3)));
    int milliseconds = 0;
    // ".5" is scaled from 5 to 500 ms; ".123456" is cut, not rounded, to 123 ms.
    if (const QStringView fraction = m.capturedView(7); fraction.size() > 1) {
        const QStringView digits = fraction.mid(1, 3);
        milliseconds = number(digits);
        for (qsizetype i = digits.size(); i < 3; ++i)
            milliseconds *= 10;
    }
    const QTime time(number(m.capturedView(4)), number(m.capturedView(5)), number(m.capturedView(6)), milliseconds);
    if (!date.isValid() || !time.isValid() || !offsetSeconds)
        return std::nullopt;
    return QDateTime(date, time, QTimeZone::fromSecondsAheadOfUtc(*offsetSeconds)).toUTC();
}

// "-", "03", "30" gives -(3 * 3600 + 30 * 60) = -12600 seconds.
std::optional<int> offset(QStringView sign, QStringView hours, QStringView minutes)
{
    const int h = number(hours);
    const int m = number(minutes);
    if (h > 23 || m > 59)
        return std::nullopt;
    const int seconds = h * 3600 + m * 60;
    return sign == u'-' ? -seconds : seconds;
}

const QString fields = QStringLiteral(R"((\d{4})-(\d{2})-(\d{2})%1(\d{2}):(\d{2}):(\d{2}))");

} // namespace

std::optional<QDateTime> parseISO(QStringView text)
{
    static const QRegularExpression pattern(
        QLatin1Char('^') + fields.arg(QLatin1Char('T')) + QStringLiteral(R"((\.\d+)?(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = pattern.matchView(text);
    if (!m.hasMatch())
        return std::nullopt;
    return build(m, m.hasCaptured(8) ? std::optional(0)
                                     : offset(m.capturedView(9), m.capturedView(10), m.capturedView(11)));
}

std::optional<QDateTime> parseCoordinatorPattern(QStringView text)
{
    // The empty group stands in for the fraction, so the offset's sign, hours and minutes are
    // groups 8 to 10.
    static const QRegularExpression pattern(
        QLatin1Char('^') + fields.arg(QLatin1Char(' ')) + QStringLiteral(R"(()(?:([+-])(\d{2})(\d{2}))?$)"));
    const QRegularExpressionMatch m = pattern.matchView(text);
    if (!m.hasMatch())
        return std::nullopt;
    return build(m, m.hasCaptured(8) ? offset(m.capturedView(8), m.capturedView(9), m.capturedView(10))
                                     : std::optional(0));
}

std::optional<QDateTime> parseTimestamp(QStringView text)
{
    if (auto iso = parseISO(text))
        return iso;
    return parseCoordinatorPattern(text);
}

} // namespace mirvo::appstate::AppModelDateParser
