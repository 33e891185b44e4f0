#pragma once

#include <QString>

#include <optional>

class QDateTime;
class QTimeZone;

namespace mirvo {
class ScheduleGrid;
}

namespace mirvo::dashboard {

// The texts of the weekly schedule and of a timed pause, shared by the schedule page and the setup's
// schedule step so both read alike. The texts are English; only the clock format and the time of day
// follow the locale (an ICU locale id such as "en_US"), which callers pass in. Nothing is cached: a
// locale change shows at the next call.
class SchedulePageCopy {
public:
    SchedulePageCopy() = delete;

    // The locale the views use now: the application's default locale, with the desktop's 12- or 24-hour
    // clock where the desktop publishes one ("en_US@hours=h23").
    static QString currentLocale();
    // The locale with the hour cycle as its ICU keyword; unchanged without one.
    static QString withHourCycle(const QString& locale, std::optional<bool> uses24Hour);

    // "Resumes today at 3:00 PM", "Resumes tomorrow at …" or "Resumes Jan 5 at …"; days are compared in
    // the zone.
    static QString timedPauseResumeDescription(const QDateTime& resumeAt, const QDateTime& now,
                                               const QTimeZone& zone, const QString& locale);
    // None above 99 allowed hours a week.
    static std::optional<QString> lowAllowedHoursWarning(const ScheduleGrid& grid);
    // Whether the locale's preferred hour pattern ("j") has no day period.
    static bool uses24HourTime(const QString& locale);
    // "09:00" or "9 AM"; 24 is midnight, other hours are kept within 0…23.
    static QString scheduleHourLabel(int hour, const QString& locale);
    // "09" or "9a"; hours are kept within 0…23.
    static QString scheduleAxisHourLabel(int hour, const QString& locale);
    static QString heatmapAccessibilityValue(const QString& locale);
    // What acting on the grid does, read after its value.
    static QString heatmapAccessibilityHint();
    // "Monday" … "Sunday"; "Day N" outside 0…6.
    static QString dayName(int index);

    // The locale's pattern for a skeleton ("j", "jmm", "j:mm"); empty when ICU has none.
    static QString bestPattern(const QString& skeleton, const QString& locale);
    // The locale's short time of the instant in the zone ("3:00\u202fPM", "15:00").
    static QString shortTime(const QDateTime& at, const QTimeZone& zone, const QString& locale);
};

} // namespace mirvo::dashboard
