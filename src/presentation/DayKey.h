#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <optional>

namespace mirvo::presentation {

// The coordinator's day keys: "yyyy-MM-dd" in ASCII digits on the Gregorian calendar.
QString dayKey(QDate day);
// Exactly "yyyy-MM-dd" naming a real day; anything else (other digits, other lengths) is none.
std::optional<QDate> parseDayKey(QStringView key);

// Reads and writes day keys in one time zone: an instant's key is the day it falls on there, and a
// key reads as the start of its day there.
class EarningsDateFormatter {
public:
    explicit EarningsDateFormatter(QTimeZone zone = QTimeZone::systemTimeZone()) : m_zone(std::move(zone)) {}

    const QTimeZone& timeZone() const { return m_zone; }
    QDate day(const QDateTime& instant) const { return instant.toTimeZone(m_zone).date(); }
    QString string(const QDateTime& instant) const { return dayKey(day(instant)); }
    std::optional<QDateTime> date(QStringView key) const;

private:
    QTimeZone m_zone;
};

inline EarningsDateFormatter earningsDateFormatter(const QTimeZone& zone = QTimeZone::systemTimeZone())
{
    return EarningsDateFormatter(zone);
}

} // namespace mirvo::presentation
