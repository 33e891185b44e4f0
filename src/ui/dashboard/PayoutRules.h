#pragma once

// The payouts panel's rules without a view: the history's dates, statuses and amounts, the export's
// file name, the recipient checks of the payment method card and its error texts.

#include "account/DashboardTypes.h"
#include "domain/PillStyle.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace mirvo::account {
struct PayoutDisbursement;
struct PayoutReleaseScheduleEntry;
enum class ManualPayoutMethodType;
} // namespace mirvo::account

namespace mirvo::dashboard::payouts {

// "Jan 4, 2025" in UTC from an internet date and time or the two older forms ("yyyy-MM-dd HH:mm:ss"
// and the same with a "+0000" zone); "—" when absent or empty; otherwise the first ten characters, and
// the text is logged once per run.
QString displayDate(const std::optional<QString>& text);
// "Paid", "Pending", "Rejected", "—", or the status capitalised word by word.
QString statusLabel(const std::optional<QString>& status);
PillStyle statusPillStyle(const std::optional<QString>& status);
// One of the hero's two Fridays: its amount in cents and the caption that says what the amount is.
struct FridayColumn {
    qint64 cents = 0;
    QString caption;
    bool operator==(const FridayColumn&) const = default;
};
// A payout Friday: its day, and the moment it pays where the coordinator named its hour and zone.
struct PayoutFriday {
    QDate date;
    QDateTime paysAt;  // invalid: the day is all that is known
    QString label;
    bool operator==(const PayoutFriday&) const = default;
};
// The coming Friday and the one after, one rule for the overview's card and the panel: the two the
// coordinator's dashboard names where it sent them (after a Friday's payout hour the coming one is next
// week's), else the local calendar's (on a Friday, that day), in the local zone.
std::pair<PayoutFriday, PayoutFriday> comingFridays(
    const QDateTime& now, const std::optional<account::WorkerDashboard::UpcomingDisbursements>& sent);
// The two Fridays' columns from one answer of the coordinator. With a release schedule (the releases of
// held money, each with the cents available after it): the first pays what is available after the last
// release by then (the available balance when none comes first), the second what is released after
// the first and by its own day, so no amount is counted on both. A release counts by its moment where
// the entry and the Friday both have one, else by its day; releases before today are past.
// Without a schedule: the available balance, then what waits in pending requests.
std::pair<FridayColumn, FridayColumn> fridayColumns(const QList<account::PayoutReleaseScheduleEntry>& schedule,
                                                    qint64 availableCents, qint64 pendingCents, QDate today,
                                                    const std::pair<PayoutFriday, PayoutFriday>& fridays);
// The coming Friday (today on a Friday) and the one after it, in the local zone.
std::pair<QDate, QDate> upcomingFridayDates(const QDateTime& now);
// "$%.2f" of the dollars, else the cents / 100, else 0.
QString amountText(const account::PayoutDisbursement& payout);
// "mirvo-payouts-<worker id kept to [A-Za-z0-9._-]>-<dateStamp>.csv"
QString exportFileName(const QString& workerID, const QString& dateStamp);
// yyyyMMdd in the local zone.
QString dateStamp(const QDateTime& date);

inline constexpr QLatin1StringView exampleEmail{"name@example.com"};
inline constexpr QLatin1StringView venmoMessage{"Enter a Venmo handle (@username) or 10-digit phone number."};
QString payPalMessage();
QString methodDisplayName(account::ManualPayoutMethodType method);
QString recipientPlaceholder(account::ManualPayoutMethodType method);
// Ten numeric code points, or a handle of 5 to 30 letters, digits, "_" and "-" after an optional "@".
bool isValidVenmo(const QString& text);
bool isValidPayPal(const QString& text);
// Whether the trimmed recipient may be saved for the method.
bool isRecipientValid(account::ManualPayoutMethodType method, const QString& recipient);
// The inline message for the recipient as typed; none when it is empty or valid.
std::optional<QString> recipientError(account::ManualPayoutMethodType method, const QString& recipient);
// The server's detail when it holds more than blanks, else "Couldn't save your payment method (HTTP 409).".
QString coordinatorHTTPError(int statusCode, const std::optional<QString>& detail);
// The panel's footnote; its hold sentence is the overview's, from the hold the coordinator names (none:
// no number, which a short or unknown hold would contradict).
QString footnote(std::optional<qint64> effectiveHoldDays);

} // namespace mirvo::dashboard::payouts
