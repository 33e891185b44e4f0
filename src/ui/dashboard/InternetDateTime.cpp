/*
 * Parses a timestamp in steps: a pattern checks the shape, range checks reject impossible fields,
 * and the fields are combined with their offset before conversion to UTC. A failed step returns
 * none. For example 2025-01-03T23:30:00.250-08:00 becomes 07:30:00.250 on January 4.
 */
#include "ui/dashboard/InternetDateTime.h"

#include <QRegularExpression>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

std::optional<QDateTime> readInternetDateTime(QStringView text)
{
    // Static, so the pattern is built once and shared by later calls.
    static const QRegularExpression pattern(
        u"^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?(?:(Z)|([+-])(\\d{2}):(\\d{2}))$"_s);
    const QRegularExpressionMatch m = pattern.matchView(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&m](int group) { return m.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const int hour = number(4), minute = number(5), second = number(6);
    // A leap second written as 60 is rejected too.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int millis = 0;
    // Extra digits are cut, not rounded: "5" becomes 500 ms and "1239" becomes 123.
    if (const QStringView fraction = m.capturedView(7); !fraction.isEmpty())
        millis = QString(fraction.toString() + u"00"_s).left(3).toInt();
    int offsetSeconds = 0;
    if (m.capturedView(8).isEmpty()) {
        const int offsetHours = number(10), offsetMinutes = number(11);
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // The sign follows seconds ahead of UTC, so "-08:00" gives -28800.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (m.capturedView(9) == u"-" ? -1 : 1);
    }
    const QDateTime local(date, QTime(hour, minute, second, millis), QTimeZone::fromSecondsAheadOfUtc(offsetSeconds));
    if (!local.isValid())
        return std::nullopt;
    return local.toUTC();
}

} // namespace mirvo::dashboard
