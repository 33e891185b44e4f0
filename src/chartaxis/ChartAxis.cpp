#include "chartaxis/ChartAxis.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace mirvo::ChartAxis {

namespace {

QString todayLabel()
{
    return u"Today"_s;
}

QDateTime startOfDay(const QDateTime& date, const QTimeZone& zone)
{
    return date.toTimeZone(zone).date().startOfDay(zone);
}

// now − k days or months in the zone's calendar; now itself when the calendar has no such date.
QDateTime daysBefore(const QDateTime& now, int k)
{
    const QDateTime d = now.addDays(-k);
    return d.isValid() ? d : now;
}

QDateTime monthsBefore(const QDateTime& now, int k)
{
    const QDateTime d = now.addMonths(-k);
    return d.isValid() ? d : now;
}

int roundedRatio(qint64 numerator, qint64 denominator)
{
    return int(std::round(double(numerator) / double(denominator))); // halves away from zero
}

// Formats dates for one locale: ICU picks each skeleton's pattern for the locale, in the Gregorian
// calendar whatever the locale prefers. Qt has already placed the date in its zone, so ICU formats
// that wall-clock date as if it were UTC and both agree on the day.
class DateFormatter {
public:
    explicit DateFormatter(const QLocale& locale)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_locale = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
        m_locale.setKeywordValue("calendar", "gregorian", status);
        m_generator.reset(icu::DateTimePatternGenerator::createInstance(m_locale, status));
        if (U_FAILURE(status))
            m_generator.reset();
    }

    QString format(const QDateTime& date, const QTimeZone& zone, const char* skeleton) const
    {
        const QDateTime local = date.toTimeZone(zone);
        const QDateTime wallClock(local.date(), local.time(), QTimeZone::UTC);
        if (m_generator) {
            UErrorCode status = U_ZERO_ERROR;
            const icu::UnicodeString pattern
                = m_generator->getBestPattern(icu::UnicodeString(skeleton, -1, US_INV), status);
            icu::SimpleDateFormat formatter(pattern, m_locale, status);
            if (U_SUCCESS(status)) {
                formatter.setTimeZone(*icu::TimeZone::getGMT());
                icu::UnicodeString text;
                formatter.format(UDate(wallClock.toMSecsSinceEpoch()), text, status);
                if (U_SUCCESS(status))
                    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
            }
        }
        return local.date().toString(Qt::ISODate); // no ICU data for the locale: still a date
    }

private:
    icu::Locale m_locale;
    std::unique_ptr<icu::DateTimePatternGenerator> m_generator;
};

// The quarter starts that the all-time range marks between its start and now.
QList<QDateTime> allRangeMarkers(const QDateTime& start, const QDateTime& now, const QTimeZone& zone)
{
    const QDateTime from = startOfDay(start, zone);
    const QDateTime to = startOfDay(now, zone);
    if (!(from < to))
        return {};
    return detail::selectIntermediateMarkers(detail::quarterStartsBetween(from, to, zone));
}

// An all-time range whose start is unknown starts now.
QDateTime allRangeStart(const Range& range, const QDateTime& now)
{
    return range.start().isValid() ? range.start() : now;
}

QStringList allRangeLabels(const QDateTime& start, const QDateTime& now, const DateFormatter& formatter,
                           const QTimeZone& zone)
{
    const bool sameYear = start.toTimeZone(zone).date().year() == now.toTimeZone(zone).date().year();
    const char* skeleton = sameYear ? "MMM d" : "MMM d yyyy";
    QStringList labels{formatter.format(start, zone, skeleton)};
    for (const QDateTime& marker : allRangeMarkers(start, now, zone))
        labels.append(formatter.format(marker, zone, skeleton));
    labels.append(todayLabel());
    return labels;
}

} // namespace

QStringList labels(const Range& range, const QDateTime& now, const QLocale& locale, const QTimeZone& zone)
{
    const QDateTime local = now.toTimeZone(zone);
    if (range.kind() == Range::Kind::hours24)
        return {u"00"_s, u"06"_s, u"12"_s, u"18"_s, u"24"_s};

    const DateFormatter formatter(locale);
    QStringList result;
    switch (range.kind()) {
    case Range::Kind::days7:
        for (int k : {4, 3, 2, 1})
            result.append(formatter.format(daysBefore(local, k), zone, "EEE"));
        break;
    case Range::Kind::days30:
        for (int k : {29, 21, 14, 7})
            result.append(formatter.format(daysBefore(local, k), zone, "MMM d"));
        break;
    case Range::Kind::days90:
        for (int k : {3, 2, 1, 0})
            result.append(formatter.format(monthsBefore(local, k), zone, "MMM"));
        break;
    case Range::Kind::all:
        return allRangeLabels(allRangeStart(range, local), local, formatter, zone);
    case Range::Kind::hours24:
        break;
    }
    result.append(todayLabel());
    return result;
}

QList<std::optional<QString>> positionedLabels(const Range& range, int sampleCount, const QDateTime& now,
                                               const QLocale& locale, const QTimeZone& zone)
{
    if (sampleCount <= 0)
        return {};
    const QList<int> at = detail::positions(range, sampleCount, now, zone);
    const QStringList texts = labels(range, now, locale, zone);
    QList<std::optional<QString>> placed(sampleCount);
    for (qsizetype i = 0; i < std::min(at.size(), texts.size()); ++i) {
        if (at[i] >= 0 && at[i] < sampleCount)
            placed[at[i]] = texts[i]; // a later label replaces an earlier one
    }
    return placed;
}

namespace detail {

QList<int> positions(const Range& range, int sampleCount, const QDateTime& now, const QTimeZone& zone)
{
    const int l = sampleCount - 1;
    switch (range.kind()) {
    case Range::Kind::hours24:
        return normalizedPositions({0, 6, 12, 18, 23}, sampleCount);
    case Range::Kind::days7: {
        const int first = std::max(sampleCount - 5, 0);
        return normalizedPositions({first, first + 1, first + 2, first + 3, first + 4}, sampleCount);
    }
    case Range::Kind::days30:
        return {std::max(l - 29, 0), std::max(l - 21, 0), std::max(l - 14, 0), std::max(l - 7, 0), l};
    case Range::Kind::days90:
        return {0, roundedRatio(qint64(l) * 1, 4), roundedRatio(qint64(l) * 2, 4), roundedRatio(qint64(l) * 3, 4), l};
    case Range::Kind::all: {
        const QDateTime local = now.toTimeZone(zone);
        const QDateTime start = allRangeStart(range, local);
        const qint64 total = std::max<qint64>(daysBetween(start, local, zone), 1);
        QList<int> raw{0};
        for (const QDateTime& marker : allRangeMarkers(start, local, zone)) {
            const qint64 days = daysBetween(start, marker, zone);
            const qint64 clamped = days < 1 ? 0 : std::min(days, total);
            raw.append(roundedRatio(qint64(l) * clamped, total));
        }
        raw.append(l);
        return normalizedPositions(raw, sampleCount);
    }
    }
    return {};
}

QList<int> normalizedPositions(const QList<int>& raw, int sampleCount)
{
    const qsizetype count = raw.size();
    const int l = sampleCount - 1;
    QList<int> result;
    result.reserve(count);
    if (count == 0)
        return result;
    if (sampleCount >= count) {
        // Strictly increasing, each leaving room for the ones after it.
        for (qsizetype k = 0; k < count; ++k) {
            int p = std::clamp(raw[k], 0, l);
            p = std::max(p, k == 0 ? 0 : std::min(l, result.back() + 1));
            p = std::min(p, int(l - (count - 1 - k)));
            result.append(p);
        }
        return result;
    }
    const auto [lo, hi] = std::ranges::minmax(raw);
    if (sampleCount < 2 || hi - lo < 1)
        return QList<int>(count, 0);
    for (int r : raw)
        result.append(std::clamp(roundedRatio(qint64(l) * (qint64(r) - lo), qint64(hi) - lo), 0, l));
    return result;
}

QList<QDateTime> quarterStartsBetween(const QDateTime& a, const QDateTime& b, const QTimeZone& zone)
{
    const QDate dayA = a.toTimeZone(zone).date();
    const QDate dayB = b.toTimeZone(zone).date();
    if (!dayA.isValid() || !dayB.isValid())
        return {};
    const QDate monthA(dayA.year(), dayA.month(), 1);
    const int months = std::max(0, (dayB.year() - dayA.year()) * 12 + dayB.month() - monthA.month());
    QList<QDateTime> result;
    for (int i = 0; i <= months; ++i) {
        const QDate d = monthA.addMonths(i);
        if (!d.isValid() || (d.month() - 1) % 3 != 0)
            continue;
        const QDateTime z = d.startOfDay(zone);
        if (a < z && z < b)
            result.append(z);
    }
    return result;
}

QList<QDateTime> selectIntermediateMarkers(const QList<QDateTime>& markers)
{
    const qsizetype c = markers.size();
    if (c < 4)
        return markers;
    return {markers.front(), markers[roundedRatio(c - 1, 2)], markers.back()};
}

qint64 daysBetween(const QDateTime& start, const QDateTime& end, const QTimeZone& zone)
{
    const QDate from = start.toTimeZone(zone).date();
    const QDate to = end.toTimeZone(zone).date();
    return from.isValid() && to.isValid() ? from.daysTo(to) : 0;
}

QString format(const QDateTime& date, const char* skeleton, const QLocale& locale, const QTimeZone& zone)
{
    return DateFormatter(locale).format(date, zone, skeleton);
}

} // namespace detail

} // namespace mirvo::ChartAxis
