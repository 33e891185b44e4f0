#include "presentation/UpcomingFridays.h"

#include <QDateTime>

namespace mirvo::presentation {

std::pair<QString, QString> upcomingFridays(const QDateTime& from, const QTimeZone& zone, const QLocale& locale)
{
    // Whole calendar days in the owner's zone: a daylight-saving change between the two Fridays moves
    // no label, and only the day is shown.
    const QDate today = from.toTimeZone(zone).date();
    if (!today.isValid())
        return {};
    const int toFriday = (Qt::Friday - today.dayOfWeek() + 7) % 7;
    const QDate first = today.addDays(toFriday);
    const QDate second = first.addDays(7);
    const QString pattern = QStringLiteral("dddd MMM d");
    return {locale.toString(first, pattern), locale.toString(second, pattern)};
}

} // namespace mirvo::presentation
