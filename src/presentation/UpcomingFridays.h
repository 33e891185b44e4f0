#pragma once

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <utility>

class QDateTime;

namespace mirvo::presentation {

// Labels of the coming Friday (today when it is one) and the Friday after it, as "Friday Jul 17" in
// the locale and time zone given; a local fallback for the coordinator's payout day labels.
std::pair<QString, QString> upcomingFridays(const QDateTime& from, const QTimeZone& zone = QTimeZone::systemTimeZone(),
    const QLocale& locale = QLocale());

} // namespace mirvo::presentation
