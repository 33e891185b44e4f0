// Payout-issued notices: one per payout that appears while the application runs.

#include "appstate/AppModel.h"
#include "appstate/AppModelDateParser.h"
#include "services/NotificationBridge.h"

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

namespace {

// Turns payout history into notices. handlePayoutHistoryUpdate asks payoutNoticeKey for an
// identity, passes over keys it remembers and payouts created no later than m_appStartedAt, then
// sends the amount from amountInDollars and remembers the key. A set answers the lookup and a list
// keeps the order of arrival, so the two must change together.
double amountInDollars(const account::PayoutDisbursement& payout)
{
    if (payout.amountUSD)
        return *payout.amountUSD;
    if (payout.amountCents)
        return double(*payout.amountCents) / 100.0;
    return 0;
}

} // namespace

std::optional<QString> AppModel::payoutNoticeKey(const account::PayoutDisbursement& payout)
{
    if (payout.payoutEventId && !payout.payoutEventId->isEmpty())
        return *payout.payoutEventId;
    if (!payout.createdAt)
        return std::nullopt;
    // With no event id the fields make the identity: 1250 cents by "bank" with no status gives
    // createdAt|bank|unknown|12.50.
    return QStringList{*payout.createdAt, payout.method.value_or(u"unknown"_s), payout.status.value_or(u"unknown"_s),
                       QString::asprintf("%.2f", amountInDollars(payout))}
        .join(u'|');
}

void AppModel::handlePayoutHistoryUpdate(const QList<account::PayoutDisbursement>& history)
{
    for (const account::PayoutDisbursement& payout : history) {
        const std::optional<QString> key = payoutNoticeKey(payout);
        if (!key || m_notifiedPayoutKeys.contains(*key) || !payout.createdAt)
            continue;
        // Payouts made before this run are looked at again on every refresh and never notify.
        const std::optional<QDateTime> created = AppModelDateParser::parseISO(*payout.createdAt);
        if (!created || *created <= m_appStartedAt)
            continue;
        if (m_notifications)
            m_notifications->sendPayoutIssued(amountInDollars(payout), payout.method.value_or(u"your payout method"_s));
        m_notifiedPayoutKeysOrder.append(*key);
        m_notifiedPayoutKeys.insert(*key);
        // Bounds the memory by dropping the oldest keys: two over the limit removes list entries 0
        // and 1 from the set first, then from the list.
        if (const qsizetype excess = m_notifiedPayoutKeysOrder.size() - maxNotifiedPayoutKeys; excess > 0) {
            for (qsizetype i = 0; i < excess; ++i)
                m_notifiedPayoutKeys.remove(m_notifiedPayoutKeysOrder.at(i));
            m_notifiedPayoutKeysOrder.remove(0, excess);
        }
    }
}

} // namespace mirvo::appstate
