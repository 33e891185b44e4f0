/*
 * Turns settings, permission states, hardware readings and errors into the short strings a
 * settings page shows, and reads a typed time of day back. Nothing is stored between calls: a
 * result follows from the arguments, the locale data and the helpers called. Clock times take one
 * path in both directions: the Qt locale becomes an ICU locale, an ICU formatter is built for it
 * in GMT, and text crosses between the two string types as UTF-16. The remaining functions choose
 * fixed English sentences or print numbers after replacing figures that are not finite.
 */
#include "ui/dashboard/SettingsPageCopy.h"

#include "account/CoordinatorAPIError.h"
#include "appstate/UpdateState.h"
#include "domain/ByteCountFormatter.h"
#include "onboarding/OnboardingPageCopy.h"
#include "presentation/Electricity.h"
#include "sensing/MachineHealth.h"
#include "services/NotificationCenter.h"

#include <QLocale>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace mirvo::dashboard::SettingsPageCopy {

using namespace Qt::StringLiterals;

namespace {

// Times are formatted and read on 1 January 1970 in GMT: the clock alone, no zone, no DST.
constexpr double millisecondsPerMinute = 60000;

// Goes through the BCP 47 tag; a tag ICU refuses falls back to US English, so callers get a usable
// locale in either case.
icu::Locale icuLocaleOf(const QLocale& locale, std::optional<bool> uses24Hour)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale out = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    if (U_FAILURE(status))
        out = icu::Locale::getUS();
    // ICU's keyword for the hour cycle; every pattern of the locale follows it.
    if (uses24Hour) {
        // ICU calls return at once when handed a failed status, so without this reset a refused
        // tag would also lose the hour-cycle choice.
        status = U_ZERO_ERROR;
        out.setKeywordValue("hours", *uses24Hour ? "h23" : "h12", status);
    }
    return out;
}

// A formatter for the locale's best pattern of a skeleton, in GMT; none when ICU has none.
std::unique_ptr<icu::SimpleDateFormat> clockFormatter(const icu::Locale& locale, const icu::UnicodeString& skeleton,
                                                      bool fromSkeleton)
{
    UErrorCode status = U_ZERO_ERROR;
    // With `fromSkeleton` false the text is already a finished pattern, such as "H:mm", and skips
    // the generator.
    icu::UnicodeString pattern = skeleton;
    if (fromSkeleton) {
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status))
            return nullptr;
        pattern = generator->getBestPattern(skeleton, status);
        if (U_FAILURE(status))
            return nullptr;
    }
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status))
        return nullptr;
    // Formatting and parsing must share this zone, since both sides count minutes from midnight
    // GMT.
    formatter->setTimeZone(*icu::TimeZone::getGMT());
    formatter->setLenient(true);
    return formatter;
}

// Both string types hold UTF-16 code units, so the cast changes no data; the QString takes its own
// copy and may outlive `text`.
QString fromUnicode(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toUnicode(QStringView text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

// Negative figures become 0 as well, as do infinities and not-a-number.
double finiteOrZero(double value)
{
    return std::isfinite(value) && value > 0 ? value : 0;
}

} // namespace

// Provisional permission reads as allowed. The switch has no default, so a compiler can warn about
// an enumerator left out, and the last return covers a value outside the enumeration.
QString permissionText(NotificationAuthorizationStatus status)
{
    switch (status) {
    case NotificationAuthorizationStatus::notDetermined:
        return u"System permission: not requested"_s;
    case NotificationAuthorizationStatus::denied:
        return u"System permission: denied"_s;
    case NotificationAuthorizationStatus::authorized:
    case NotificationAuthorizationStatus::provisional:
        return u"System permission: allowed"_s;
    case NotificationAuthorizationStatus::ephemeral:
        return u"System permission: temporary"_s;
    case NotificationAuthorizationStatus::unavailable:
        return u"No notification service on this desktop"_s;
    }
    return u"System permission: unknown"_s;
}

// The checks run from the strongest reason to the weakest: a summary switched off says so whatever
// the permission is, and a denied permission hides the time. The states left, "not requested"
// among them, show the scheduled time.
QString permissionLine(NotificationAuthorizationStatus status, bool dailySummaryOn, QTime time, const QLocale& locale,
                       std::optional<bool> uses24Hour)
{
    if (!dailySummaryOn)
        return permissionText(status) + u". Daily summary: off."_s;
    // A summary the system will not show is not scheduled, whatever its time.
    if (status == NotificationAuthorizationStatus::denied)
        return permissionText(status) + u". Daily summary: not scheduled while notifications are not allowed."_s;
    QString shown = localizedTime(time, locale, "jmm", uses24Hour);
    shown.replace(QChar(0x202F), u' ').replace(QChar(0x00A0), u' ');
    // Scheduled all the same; it shows if a service runs when it fires.
    if (status == NotificationAuthorizationStatus::unavailable)
        return permissionText(status) + u". Daily summary: scheduled for "_s + shown
               + u", shown only if a notification service runs then."_s;
    return permissionText(status) + u". Daily summary: scheduled for "_s + shown + u'.';
}

// An invalid time gives an empty string; a locale ICU has no formatter for gives plain "HH:mm".
// Seconds are dropped.
QString localizedTime(QTime time, const QLocale& locale, const char* skeleton, std::optional<bool> uses24Hour)
{
    if (!time.isValid())
        return {};
    const auto formatter =
        clockFormatter(icuLocaleOf(locale, uses24Hour), icu::UnicodeString(skeleton, -1, US_INV), true);
    if (!formatter)
        return time.toString(u"HH:mm"_s);
    icu::UnicodeString text;
    // 20:00 is 20 * 60 = 1200 minutes, or 72,000,000 ms after midnight GMT.
    formatter->format(UDate((time.hour() * 60 + time.minute()) * millisecondsPerMinute), text);
    return fromUnicode(text);
}

// Gives the first reading that uses up the whole text. Both attempts share one ICU locale, and a
// pattern without a formatter is passed over rather than ending the search.
std::optional<QTime> parseTime(QStringView text, const QLocale& locale, std::optional<bool> uses24Hour)
{
    const QStringView typed = text.trimmed();
    if (typed.isEmpty())
        return std::nullopt;
    const icu::Locale icuLocale = icuLocaleOf(locale, uses24Hour);
    const icu::UnicodeString input = toUnicode(typed);
    // The locale's own form first, then the 24-hour clock that every locale understands.
    for (const auto& [pattern, fromSkeleton] : {std::pair{"j:mm", true}, std::pair{"H:mm", false}}) {
        const auto formatter = clockFormatter(icuLocale, icu::UnicodeString(pattern, -1, US_INV), fromSkeleton);
        if (!formatter)
            continue;
        icu::ParsePosition position(0);
        const UDate parsed = formatter->parse(input, position);
        // A parse may stop early and still succeed, so trailing words are caught by comparing the
        // end position with the length.
        if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
            continue;
        const double minutes = std::floor(parsed / millisecondsPerMinute);
        // Lenient parsing can leave the day: 1500 minutes wraps to 60, which is 01:00, and -30
        // wraps to 1410, which is 23:30. The second modulo is needed because C++ keeps the sign of
        // a negative remainder. QTime then gets values within its range.
        const qint64 ofDay = (qint64(minutes) % 1440 + 1440) % 1440;
        return QTime(int(ofDay / 60), int(ofDay % 60));
    }
    return std::nullopt;
}

// A charge that is not a number compares false and so does not count as above the limit.
bool batteryAboveLimit(const BatteryCharge& charge)
{
    return charge.currentPercent > batteryLimitPercent && charge.isOnACPower;
}

// Rounds to a whole percent, so 81.5 reads 82%; a charge that is not finite reads 0%.
QString batteryStatText(const std::optional<BatteryCharge>& charge)
{
    if (!charge)
        return u"Battery --"_s;
    const double percent = std::isfinite(charge->currentPercent) ? charge->currentPercent : 0;
    return u"Battery %1% · %2%3"_s.arg(qint64(std::round(percent)))
        .arg(charge->isOnACPower ? u"plugged in"_s : u"on battery"_s, charge->isCharging ? u" · charging"_s : QString());
}

QString taskbarHint(bool trayAvailable)
{
    return onboarding::taskbarRowHint(trayAvailable);
}

QString trayHint(bool trayAvailable)
{
    return onboarding::trayRowHint(trayAvailable);
}

// The combined case has to come first, because each single test below would also match it.
QString runConditionsText(bool hasBattery, bool waitsForIdle)
{
    if (hasBattery && waitsForIdle)
        return u"Mirvo runs only while plugged in and idle."_s;
    if (hasBattery)
        return u"Mirvo runs only while plugged in."_s;
    if (waitsForIdle)
        return u"Mirvo runs only while this computer is idle."_s;
    return u"Mirvo runs whenever the schedule allows."_s;
}

// Both ceilings must be above 0 before use-time work counts as allowed: with a CPU ceiling of 50,
// a memory ceiling of 0 and 10 idle minutes, Mirvo still waits.
bool waitsForIdle(const QString& runMode, double idleMinutes, double inUseCpuCeiling, double inUseRamCeilingGB)
{
    const bool inUseAllowed = inUseCpuCeiling > 0 && inUseRamCeilingGB > 0;
    return runMode != u"always"_s && !inUseAllowed && std::isfinite(idleMinutes) && idleMinutes > 0;
}

QString memoryStatText(double mirvoGB, double otherGB)
{
    return u"Mirvo "_s + QString::asprintf("%.1f GB", finiteOrZero(mirvoGB)) + u" · other "_s
        + QString::asprintf("%.1f GB", finiteOrZero(otherGB));
}

QString diagnosticExportStatus(qint64 sizeBytes, const QString& filename)
{
    return u"Exported "_s + ByteCountFormatter::format(sizeBytes) + u" to "_s + filename + u'.';
}

// Kinds without a sentence of their own end in the general line with the HTTP status, followed by
// the coordinator's detail where there is one.
QString disclosureErrorText(const account::CoordinatorAPIError& error)
{
    using Kind = account::CoordinatorAPIError::Kind;
    switch (error.kind()) {
    case Kind::unauthorized:
        return u"The coordinator no longer accepts this computer's account session. Sign in again, then try again."_s;
    case Kind::decodingError:
        return u"The coordinator's answer could not be read. Try again later."_s;
    case Kind::networkError:
    case Kind::encodingError:
        return error.isTimedOut() ? u"The coordinator did not answer in time. Try again."_s
                                  : u"Mirvo couldn't reach the coordinator. Check your connection and try again."_s;
    default:
        break;
    }
    const QString detail = error.detail().value_or(QString()).simplified();
    // The status is filled in before the detail is appended, so a "%1" inside the detail stays as
    // it is. Line breaks in the detail are already collapsed to single spaces, and at most 300
    // UTF-16 units of it are shown.
    QString text = u"The coordinator couldn't load this computer's disclosure (HTTP %1)."_s.arg(error.statusCode());
    if (!detail.isEmpty())
        text += u' ' + detail.left(300);
    return text;
}

// An error shows the message carried by the status unchanged, which may be empty.
QString updateStatusText(const appstate::UpdateCheckStatus& status)
{
    using Kind = appstate::UpdateCheckStatus::Kind;
    switch (status.kind) {
    case Kind::idle:
        return {};
    case Kind::checking:
        return u"Checking for updates..."_s;
    case Kind::upToDate:
        return u"You're up to date"_s;
    case Kind::updateAvailable:
        return u"Update available"_s;
    case Kind::error:
        return status.message;
    }
    return {};
}

// Infinite or not-a-number watts read "0.0 W"; a negative figure is printed as it is.
QString workPowerText(double watts)
{
    return QString::asprintf("%.1f W", std::isfinite(watts) ? watts : 0.0);
}

QString costPerHourText(double watts, double ratePerKWh)
{
    return QString::asprintf("$%.4f/hr", presentation::PowerMonitor::costPerHourUSD(watts, ratePerKWh));
}

} // namespace mirvo::dashboard::SettingsPageCopy
