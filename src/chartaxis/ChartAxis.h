#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QLocale;
class QTimeZone;

// Which date labels stand under the samples of the earnings chart, and at which sample each one stands.
// Pure functions of their arguments: safe on any thread and concurrently. Dates are reckoned in the
// Gregorian calendar of the given time zone; month and weekday names come from the locale (ICU).
namespace mirvo::ChartAxis {

// The time span the chart shows.
class Range {
public:
    enum class Kind { all, hours24, days7, days30, days90 };

    static Range all(const QDateTime& start) { return Range(Kind::all, start); }
    static Range hours24() { return Range(Kind::hours24); }
    static Range days7() { return Range(Kind::days7); }
    static Range days30() { return Range(Kind::days30); }
    static Range days90() { return Range(Kind::days90); }

    Kind kind() const { return m_kind; }
    // The start of the earnings history; only for `all`.
    QDateTime start() const { return m_start; }

    friend bool operator==(const Range& a, const Range& b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::all || a.m_start == b.m_start);
    }

private:
    explicit Range(Kind kind, const QDateTime& start = {}) : m_kind(kind), m_start(start) {}
    Kind m_kind;
    QDateTime m_start;
};

// The range's labels in order ("00" … "24" for hours24; dates, then "Today", otherwise).
QStringList labels(const Range& range, const QDateTime& now, const QLocale& locale, const QTimeZone& zone);

// One entry per sample (index 0 the oldest): the label that stands under it, or none. Empty for a
// sample count of 0 or less.
QList<std::optional<QString>> positionedLabels(const Range& range, int sampleCount, const QDateTime& now,
                                               const QLocale& locale, const QTimeZone& zone);

// The steps of the two above, for tests.
namespace detail {
QList<int> positions(const Range& range, int sampleCount, const QDateTime& now, const QTimeZone& zone);
QList<int> normalizedPositions(const QList<int>& raw, int sampleCount);
// The first days of January, April, July and October strictly between a and b, at the start of day.
QList<QDateTime> quarterStartsBetween(const QDateTime& a, const QDateTime& b, const QTimeZone& zone);
// The first, the middle (the later of two) and the last of four or more; fewer come back unchanged.
QList<QDateTime> selectIntermediateMarkers(const QList<QDateTime>& markers);
// Calendar days from the day of `start` to the day of `end`; negative when `end` is earlier.
qint64 daysBetween(const QDateTime& start, const QDateTime& end, const QTimeZone& zone);
// A date through a skeleton such as "MMM d yyyy", in the locale's own order and words.
QString format(const QDateTime& date, const char* skeleton, const QLocale& locale, const QTimeZone& zone);
} // namespace detail

} // namespace mirvo::ChartAxis
