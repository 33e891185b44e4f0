/*
 * Turns hours, day indexes, instants and grids into the words the schedule views show.
 * Clock-dependent texts start from a locale id that may carry an ICU hour-cycle keyword;
 * shortTime() hands it to ICU's formatter, while the hour labels ask uses24HourTime(), which
 * inspects the pattern ICU picks. The functions keep no state of their own, so a caller must pass
 * the same locale and zone to each call whose texts should agree.
 */
#include "ui/dashboard/SchedulePageCopy.h"

#include "domain/ScheduleGrid.h"
#include "platform/DesktopClockFormat.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <memory>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

namespace {

constexpr std::array<QStringView, 7> scheduleDayNames{u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
                                                      u"Friday", u"Saturday", u"Sunday"};

// Both sides hold UTF-16, so the units are copied as they are; passing the length keeps embedded
// nulls.
icu::UnicodeString toIcuText(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
}

QString fromIcuText(const icu::UnicodeString& text)
{
    // ICU's buffer need not end in a null, so the length has to go along.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::Locale icuLocale(const QString& locale)
{
    return icu::Locale(locale.toUtf8().constData());
}

QString zoneID(const QTimeZone& zone)
{
    // An invalid zone, or one without an id, becomes the system's, in step with the local time
    // dayIn() falls back to.
    const QByteArray id = zone.isValid() ? zone.id() : QByteArray();
    return QString::fromUtf8(id.isEmpty() ? QTimeZone::systemTimeZoneId() : id);
}

QDate dayIn(const QDateTime& at, const QTimeZone& zone)
{
    return zone.isValid() ? at.toTimeZone(zone).date() : at.toLocalTime().date();
}

int twelveHourDial(int hour)
{
    // 0 and 12 both give 12, and 13 gives 1.
    const int h = hour % 12;
    return h == 0 ? 12 : h;
}

} // namespace

QString SchedulePageCopy::currentLocale()
{
    const auto cycle = DesktopClockFormat::shared().hourCycle();
    return withHourCycle(QLocale().name(), cycle ? std::optional(*cycle == DesktopClockFormat::HourCycle::twentyFourHour)
                                                  : std::nullopt);
}

QString SchedulePageCopy::withHourCycle(const QString& locale, std::optional<bool> uses24Hour)
{
    if (!uses24Hour)
        return locale;
    // ICU's keyword for the Unicode "hc" extension; every pattern of the locale follows it.
    QString base = locale.section(u'@', 0, 0);
    // Keywords already present are cut off first, so "en_US@hours=h12" becomes "en_US@hours=h23"
    // and never carries two.
    return base + (*uses24Hour ? u"@hours=h23"_s : u"@hours=h12"_s);
}

QString SchedulePageCopy::bestPattern(const QString& skeleton, const QString& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale(locale), status));
    if (U_FAILURE(status) || !generator)
        return {};
    const icu::UnicodeString pattern = generator->getBestPattern(toIcuText(skeleton), status);
    return U_FAILURE(status) ? QString() : fromIcuText(pattern);
}

QString SchedulePageCopy::shortTime(const QDateTime& at, const QTimeZone& zone, const QString& locale)
{
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale(locale)));
    // Without an ICU formatter Qt's short format stands in, and an invalid zone then leaves the
    // time as it is in the value.
    if (!format)
        return QLocale(locale).toString(zone.isValid() ? at.toTimeZone(zone).time() : at.time(), QLocale::ShortFormat);
    // The formatter takes ownership of the raw zone pointer. Without this call it would format in
    // ICU's default zone.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(toIcuText(zoneID(zone))));
    icu::UnicodeString text;
    format->format(UDate(at.toMSecsSinceEpoch()), text);
    return fromIcuText(text);
}

QString SchedulePageCopy::timedPauseResumeDescription(const QDateTime& resumeAt, const QDateTime& now,
                                                      const QTimeZone& zone, const QString& locale)
{
    const QString time = shortTime(resumeAt, zone, locale);
    const QDate resumeDay = dayIn(resumeAt, zone);
    const QDate today = dayIn(now, zone);
    // Calendar days count, not elapsed hours: at 23:50 a resume at 00:10 is already "tomorrow".
    if (resumeDay == today.addDays(1))
        return u"Resumes tomorrow at "_s + time;
    if (resumeDay == today)
        return u"Resumes today at "_s + time;
    // The month stays English whatever the locale.
    return u"Resumes "_s + QLocale::c().toString(resumeDay, u"MMM d"_s) + u" at "_s + time;
}

std::optional<QString> SchedulePageCopy::lowAllowedHoursWarning(const ScheduleGrid& grid)
{
    const int hours = WeeklySchedule::allowedHoursPerWeek(grid);
    if (hours > 99)
        return std::nullopt;
    // Zero needs its own text, as nothing can run at all; 1 to 99 fall through to the one with the
    // number.
    if (hours == 0)
        return u"No hours are allowed, so Mirvo cannot earn until you add time."_s;
    return u"Only "_s + QString::number(hours) + u" hours are allowed. That may noticeably reduce earnings."_s;
}

bool SchedulePageCopy::uses24HourTime(const QString& locale)
{
    // ICU replaces "j" with the locale's preferred hour field. "h a" contains the day period "a"
    // and means 12-hour; "HH" does not. If ICU gives no pattern, the 24-hour clock is assumed.
    QString pattern = bestPattern(u"j"_s, locale);
    if (pattern.isEmpty())
        pattern = u"HH"_s;
    return !pattern.contains(u'a');
}

QString SchedulePageCopy::scheduleHourLabel(int hour, const QString& locale)
{
    // 24 is tested before the clamp, which would turn it into 23. So 24 gives "00:00" or "12 AM",
    // while 30 gives "23:00" or "11 PM".
    const int h = hour == 24 ? 0 : std::clamp(hour, 0, 23);
    if (uses24HourTime(locale))
        return u"%1:00"_s.arg(h, 2, 10, QChar(u'0'));
    return QString::number(twelveHourDial(h)) + (h < 12 ? u" AM"_s : u" PM"_s);
}

QString SchedulePageCopy::scheduleAxisHourLabel(int hour, const QString& locale)
{
    // Here 24 is simply clamped to 23, unlike in scheduleHourLabel().
    const int h = std::clamp(hour, 0, 23);
    if (uses24HourTime(locale))
        return u"%1"_s.arg(h, 2, 10, QChar(u'0'));
    return QString::number(twelveHourDial(h)) + (h < 12 ? u"a"_s : u"p"_s);
}

QString SchedulePageCopy::heatmapAccessibilityValue(const QString& locale)
{
    // 168 is 7 days of 24 hours. The range ends with the label of the last cell's start, 23:00 or
    // 11 PM.
    return u"168 cells, Monday through Sunday, "_s + scheduleHourLabel(0, locale) + u" through "_s
        + scheduleHourLabel(23, locale) + u". Quiet means Mirvo never runs. May run means Mirvo can run."_s;
}

QString SchedulePageCopy::heatmapAccessibilityHint()
{
    return u"Each cell toggles whether Mirvo may run during that hour."_s;
}

QString SchedulePageCopy::dayName(int index)
{
    if (index >= 0 && index < int(scheduleDayNames.size()))
        return scheduleDayNames[size_t(index)].toString();
    // Widened before adding, so the largest int cannot overflow; index 7 gives "Day 8".
    return u"Day "_s + QString::number(qint64(index) + 1);
}

} // namespace mirvo::dashboard
