/*
 * Turns payout records, release schedules and typed recipients into the texts, amounts and
 * verdicts the payouts panel shows. The functions work on their arguments and keep no state
 * between calls apart from the set of date texts already logged. For the two payment columns,
 * comingFridays picks the days first and fridayColumns then spreads the schedule over them. A
 * recipient goes through isRecipientValid, which trims it and hands it to the check of its method,
 * and recipientError words the outcome.
 */
#include "ui/dashboard/PayoutRules.h"

#include "account/PayoutTypes.h"
#include "domain/StringUtilities.h"
#include "appstate/AppModelDateParser.h"
#include "presentation/UpcomingFridays.h"
#include "ui/dashboard/OverviewPageCopy.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

// Defined at global scope because PayoutsPage.cpp declares the same category there and logs to it
// too.
Q_LOGGING_CATEGORY(lcPayoutsPage, "computer.mirvo.PayoutsPage")

using namespace Qt::StringLiterals;

namespace mirvo::dashboard::payouts {

namespace {

// Once per distinct text per run: a history redrawn every minute would repeat it forever.
void logUnreadableDate(const QString& text)
{
    static QSet<QString> logged;
    // After 256 distinct texts nothing new is logged, which bounds both the set and the log.
    if (logged.contains(text) || logged.size() >= 256)
        return;
    logged.insert(text);
    QString shown = text.left(64);
    QString escaped;
    // Unprintable characters are written as escapes, so a line break in the text cannot split the
    // log line.
    for (const QChar c : shown)
        escaped += c.isPrint() ? QString(c) : QString::asprintf("\\u%04x", c.unicode());
    qCWarning(lcPayoutsPage, "Failed to parse payout date: %s", qUtf8Printable(escaped));
}

enum class StatusGroup { paid, pending, rejected, other };

// Ignores case but does not trim: "Settled" is paid, while an unknown word is other and keeps its
// own wording in statusLabel.
StatusGroup statusGroup(const QString& status)
{
    const QString lower = status.toLower();
    static const QSet<QString> paid{u"paid"_s, u"settled"_s, u"completed"_s, u"sent"_s};
    static const QSet<QString> pending{u"pending"_s, u"processing"_s, u"requested"_s, u"approved"_s};
    if (paid.contains(lower))
        return StatusGroup::paid;
    if (pending.contains(lower))
        return StatusGroup::pending;
    if (lower == u"failed"_s || lower == u"rejected"_s)
        return StatusGroup::rejected;
    return StatusGroup::other;
}

} // namespace

// The day is taken in UTC: "2025-01-04T23:30:00-05:00" is 04:30 on the 5th there, so it reads "Jan
// 5, 2025". The C locale keeps the month names English whatever the system language.
QString displayDate(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return u"—"_s;
    // An internet date and time, else the coordinator's two older forms.
    if (const std::optional<QDateTime> date = appstate::AppModelDateParser::parseTimestamp(*text))
        return QLocale::c().toString(date->toUTC().date(), u"MMM d, yyyy"_s);
    logUnreadableDate(*text);
    return text->left(10);
}

QString statusLabel(const std::optional<QString>& status)
{
    if (!status)
        return u"—"_s;
    switch (statusGroup(*status)) {
    case StatusGroup::paid: return u"Paid"_s;
    case StatusGroup::pending: return u"Pending"_s;
    case StatusGroup::rejected: return u"Rejected"_s;
    case StatusGroup::other: break;
    }
    QStringList words = status->split(u' ');
    for (QString& word : words)
        word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(u' ');
}

PillStyle statusPillStyle(const std::optional<QString>& status)
{
    if (!status)
        return PillStyle::idle;
    switch (statusGroup(*status)) {
    case StatusGroup::paid: return PillStyle::info;
    case StatusGroup::rejected: return PillStyle::warn;
    case StatusGroup::pending:
    case StatusGroup::other: return PillStyle::idle;
    }
    return PillStyle::idle;
}

QString amountText(const account::PayoutDisbursement& payout)
{
    double amount = 0;
    // Presence decides, not size: dollars of 0 still win over the cents. Cents alone of 1250 give
    // "$12.50".
    if (payout.amountUSD)
        amount = *payout.amountUSD;
    else if (payout.amountCents)
        amount = double(*payout.amountCents) / 100.0;
    return QString::asprintf("$%.2f", amount);
}

std::pair<PayoutFriday, PayoutFriday> comingFridays(
    const QDateTime& now, const std::optional<account::WorkerDashboard::UpcomingDisbursements>& sent)
{
    if (sent) {
        const QDate first = QDate::fromString(sent->thisFriday.date, Qt::ISODate);
        QDate second = QDate::fromString(sent->nextFriday.date, Qt::ISODate);
        // The first date alone decides whether the sent pair is used. A second one that is
        // unreadable or not later is set a week after the first: 2025-01-10 gives 2025-01-17.
        if (first.isValid()) {
            if (!second.isValid() || second <= first)
                second = first.addDays(7);
            const QTimeZone zone(sent->timezone.toUtf8());
            // An unknown zone or an hour outside 0 to 23 leaves paysAt invalid, and fridayColumns
            // then goes by the day.
            const bool hour = zone.isValid() && sent->releaseHourLocal >= 0 && sent->releaseHourLocal < 24;
            const auto paysAt = [&](QDate day) {
                return hour ? QDateTime(day, QTime(int(sent->releaseHourLocal), 0), zone) : QDateTime();
            };
            return {{first, paysAt(first), sent->thisFriday.dateLabel},
                    {second, paysAt(second), sent->nextFriday.dateLabel}};
        }
    }
    const auto [first, second] = upcomingFridayDates(now);
    const auto [firstLabel, secondLabel] = presentation::upcomingFridays(now);
    return {{first, {}, firstLabel}, {second, {}, secondLabel}};
}

// With today 2025-01-06, Fridays on the 10th and 17th, and releases of 500 on the 8th (1500
// available after it), 200 on the 10th (1700) and 300 on the 15th (2000), the first column is 1700
// and the second 300. A release after the second Friday is in neither.
std::pair<FridayColumn, FridayColumn> fridayColumns(const QList<account::PayoutReleaseScheduleEntry>& schedule,
                                                    qint64 availableCents, qint64 pendingCents, QDate today,
                                                    const std::pair<PayoutFriday, PayoutFriday>& fridays)
{
    if (schedule.isEmpty())
        return {{availableCents, u"Available balance"_s}, {pendingCents, u"Pending balance"_s}};
    const auto& [first, second] = fridays;
    // Released by a Friday: by the moment where both name one, else by the day.
    const auto releasedBy = [](const account::PayoutReleaseScheduleEntry& entry, QDate date,
                               const PayoutFriday& friday) {
        // A holdUntil of ten characters is a bare date and names no moment. One at 20:00 on a
        // Friday that pays at 17:00 is not released by that Friday and falls to the next; an
        // unreadable one goes by the day.
        if (friday.paysAt.isValid() && entry.holdUntil && entry.holdUntil->size() > 10)
            if (const std::optional<QDateTime> at = appstate::AppModelDateParser::parseTimestamp(*entry.holdUntil))
                return *at <= friday.paysAt;
        return date <= friday.date;
    };
    FridayColumn firstColumn{std::max<qint64>(availableCents, 0), u"Payable by this date"_s};
    FridayColumn secondColumn{0, u"Estimated payment"_s};
    QDate latest;
    for (const account::PayoutReleaseScheduleEntry& entry : schedule) {
        // A date, or a timestamp whose first ten characters are one.
        const QDate date = QDate::fromString(entry.releaseDate.left(10), Qt::ISODate);
        if (!date.isValid() || date < today)
            continue;
        if (releasedBy(entry, date, first)) {
            // The latest release by then says what is available; the list is in release order.
            if (!latest.isValid() || date >= latest) {
                // On equal dates the later entry wins: running totals of 1500 and 1700 on one day
                // give 1700. The total replaces the column's amount and is not added to it, since
                // it already includes what was available before.
                latest = date;
                firstColumn.cents = std::max<qint64>(entry.runningAvailableCents, 0);
            }
        } else if (releasedBy(entry, date, second) && entry.amountCents > 0) {
            secondColumn.cents += entry.amountCents;
        }
    }
    return {firstColumn, secondColumn};
}

std::pair<QDate, QDate> upcomingFridayDates(const QDateTime& now)
{
    const QDate today = now.toLocalTime().date();
    // Qt counts Monday as 1 and Friday as 5. Saturday gives (5 - 6 + 7) % 7 = 6 days and Friday 0;
    // the + 7 keeps the remainder from going negative at the weekend.
    const QDate first = today.addDays((Qt::Friday - today.dayOfWeek() + 7) % 7);
    return {first, first.addDays(7)};
}

QString exportFileName(const QString& workerID, const QString& dateStamp)
{
    // Other characters are dropped, not replaced: "a/b c" becomes "abc". The ranges are spelled
    // out because QChar's letter tests also accept letters outside ASCII.
    QString kept;
    for (const QChar c : workerID) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.'
            || c == u'_' || c == u'-')
            kept += c;
    }
    return u"mirvo-payouts-"_s + kept + u'-' + dateStamp + u".csv"_s;
}

QString dateStamp(const QDateTime& date)
{
    return date.toLocalTime().toString(u"yyyyMMdd"_s);
}

QString payPalMessage()
{
    return u"Enter a valid PayPal email ("_s + exampleEmail + u")."_s;
}

QString methodDisplayName(account::ManualPayoutMethodType method)
{
    // A method that is not venmo is treated as PayPal, here and in the other functions that take
    // one, so a new enumerator needs its own branch in each.
    return method == account::ManualPayoutMethodType::venmo ? u"Venmo"_s : u"PayPal"_s;
}

QString recipientPlaceholder(account::ManualPayoutMethodType method)
{
    return method == account::ManualPayoutMethodType::venmo ? u"@your-venmo-handle"_s : QString(exampleEmail);
}

bool isValidVenmo(const QString& text)
{
    // Code points, so a digit outside the basic plane counts once and not as two UTF-16 units.
    // all_of also holds for empty text; the length test below rules that out.
    const QList<uint> codePoints = text.toUcs4();
    const bool allNumeric = std::ranges::all_of(codePoints, [](uint c) {
        const QChar::Category category = QChar::category(char32_t(c));
        return category == QChar::Number_DecimalDigit || category == QChar::Number_Letter
            || category == QChar::Number_Other;
    });
    if (allNumeric && codePoints.size() == 10)
        return true;
    // One leading letter or digit and 4 to 29 more make the 5 to 30. Plain digits fit as well, so
    // "55512" passes as a handle.
    static const QRegularExpression handle(u"^@?[A-Za-z0-9][A-Za-z0-9_-]{4,29}$"_s);
    return handle.match(text).hasMatch();
}

bool isValidPayPal(const QString& text)
{
    static const QRegularExpression email(u"^[A-Z0-9a-z._%+\\-]+@[A-Z0-9a-z.\\-]+\\.[A-Za-z]{2,}$"_s);
    return email.match(text).hasMatch();
}

bool isRecipientValid(account::ManualPayoutMethodType method, const QString& recipient)
{
    const QString trimmed = recipient.trimmed();
    if (trimmed.isEmpty())
        return false;
    return method == account::ManualPayoutMethodType::venmo ? isValidVenmo(trimmed) : isValidPayPal(trimmed);
}

std::optional<QString> recipientError(account::ManualPayoutMethodType method, const QString& recipient)
{
    if (recipient.trimmed().isEmpty() || isRecipientValid(method, recipient))
        return std::nullopt;
    return method == account::ManualPayoutMethodType::venmo ? QString(venmoMessage) : payPalMessage();
}

QString coordinatorHTTPError(int statusCode, const std::optional<QString>& detail)
{
    if (detail && nonBlank(*detail))
        return *detail;
    return u"Couldn't save your payment method (HTTP "_s + QString::number(statusCode) + u")."_s;
}

QString footnote(std::optional<qint64> effectiveHoldDays)
{
    QString hold = OverviewPageCopy::holdCopy(effectiveHoldDays);
    // The phrase opens a sentence in this text, hence the capital; the test keeps hold[0] off an
    // empty string.
    if (!hold.isEmpty())
        hold[0] = hold[0].toUpper();
    return u"Friday automation creates payout requests for operator review. An operator pays externally and marks "
           u"them sent. "_s
        + hold + u". Upcoming amounts are eligible or estimated, not arrival promises."_s;
}

} // namespace mirvo::dashboard::payouts
