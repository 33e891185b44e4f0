// Payout-issued notices: once per payout created after the model was made, the key forms, the memory's
// 200-key bound, and the live-data reset that empties it.

#include "AppStateTestSupport.h"
#include "TestEnvironment.h"
#include "TestMain.h"

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using account::PayoutDisbursement;

namespace MIRVO_TEST_UNIT {

// Feeds lists of payout rows to an AppModel and compares the notices that reach the notification
// centre with the keys the model remembers. A row passes if it was created after the model was
// made and its key is not yet in memory; the key is then stored, and the notice goes out if the
// owner's setting allows it. This helper fills in ordinary values, so a test names just what
// matters to it.
PayoutDisbursement payout(std::optional<QString> id, std::optional<QString> createdAt, std::optional<double> usd = 5,
                          std::optional<qint64> cents = std::nullopt, std::optional<QString> method = u"paypal"_s,
                          std::optional<QString> status = u"sent"_s)
{
    PayoutDisbursement p;
    // An empty id and a missing one are different inputs here, and the rows below use both.
    p.payoutEventId = std::move(id);
    p.createdAt = std::move(createdAt);
    p.amountUSD = usd;
    p.amountCents = cents;
    p.method = std::move(method);
    p.status = std::move(status);
    return p;
}

// The clock starts at 2026-01-05 12:00 UTC, when the model is made.
const QString afterStart = u"2026-01-05T12:00:01Z"_s;

// The model is made together with this struct, which fixes the start time that payouts are
// measured against. It is declared after s because it uses the gate and the sampler in there.
struct Notices {
    test::ModelSurroundings s;
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(s.gate, s.sampler, s.options());

    // Waits until the bridge is idle, moving the clock as it goes, and then lists the notices so
    // far. Nothing is cleared between calls, so the sizes compared in the tests are running
    // totals.
    QStringList bodies()
    {
        test::advanceUntil([this] { return s.notifications.isIdle(); }, s.clock);
        QStringList out;
        for (const NotificationRequest& r : s.center->withPrefix(u"payout-"_s))
            out << r.body;
        return out;
    }
};

class PayoutNoticeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // A non-empty id is the whole key. Otherwise the key is time, method, status and amount joined
    // by bars, with "unknown" for a missing method or status and the amount to two decimals.
    void keys_data()
    {
        QTest::addColumn<PayoutDisbursement>("row");
        QTest::addColumn<QString>("key");  // empty: none
        QTest::newRow("event id") << payout(u"981"_s, afterStart) << u"981"_s;
        QTest::newRow("event id, no time") << payout(u"981"_s, std::nullopt) << u"981"_s;
        QTest::newRow("empty id, nothing else") << payout(u""_s, afterStart, 12.5, std::nullopt, std::nullopt, std::nullopt)
                                                << afterStart + u"|unknown|unknown|12.50"_s;
        QTest::newRow("cents only") << payout(std::nullopt, afterStart, std::nullopt, 1234)
                                    << afterStart + u"|paypal|sent|12.34"_s;
        QTest::newRow("no amount") << payout(std::nullopt, afterStart, std::nullopt)
                                   << afterStart + u"|paypal|sent|0.00"_s;
        // The double nearest to 1.005 lies slightly below it, so two decimals give 1.00 and not
        // 1.01. The 99 cents are ignored because a dollar amount is there.
        QTest::newRow("dollars win over cents") << payout(std::nullopt, afterStart, 1.005, 99)
                                                << afterStart + u"|paypal|sent|1.00"_s;
        // Method, status and amount are filled in, but without an id or a time they do not make a
        // key.
        QTest::newRow("no id, no time") << payout(std::nullopt, std::nullopt) << QString();
    }

    void keys()
    {
        QFETCH(PayoutDisbursement, row);
        QFETCH(QString, key);
        // The table cannot hold a missing string, so an empty one stands for no key.
        QCOMPARE(AppModel::payoutNoticeKey(row), key.isEmpty() ? std::nullopt : std::optional(key));
    }

    void oncePerPayout()
    {
        Notices n;
        AppModel& model = *n.model;
        // Eight rows give two notices: p-1 once, and the row without an id. A time equal to the
        // start is not after it, and a time without a zone is skipped even though its digits are
        // later.
        const QList<PayoutDisbursement> history{
            payout(u"p-1"_s, afterStart, 12.4),
            payout(u"p-1"_s, afterStart, 12.4),                                              // again in one list
            payout(u""_s, afterStart, 12.5, std::nullopt, std::nullopt, std::nullopt),       // no method
            payout(u"p-old"_s, u"2026-01-05T12:00:00Z"_s),                                   // made at start
            payout(u"p-before"_s, u"2025-12-26T17:00:00Z"_s),
            payout(u"p-bad"_s, u"2026-01-05 12:00:05"_s),                                    // not ISO: skipped
            payout(u"p-zoneless"_s, u"2026-01-05T12:00:05"_s),
            payout(std::nullopt, std::nullopt),
        };
        model.handlePayoutHistoryUpdate(history);
        QCOMPARE(n.bodies(), (QStringList{u"$12.40 released to paypal."_s, u"$12.50 released to your payout method."_s}));
        // Rows that were skipped for their time leave no key behind.
        QCOMPARE(model.notifiedPayoutKeys(), (QStringList{u"p-1"_s, afterStart + u"|unknown|unknown|12.50"_s}));

        // The next dashboard brings the same rows: nothing new; a new payout: one notice.
        model.handlePayoutHistoryUpdate(history + QList{payout(u"p-2"_s, u"2026-01-05T13:00:00+01:00"_s, 3)});
        QCOMPARE(n.bodies().size(), 2);  // 13:00+01:00 is the start itself
        // Half a second after the start is enough, so fractions of a second count in the
        // comparison.
        model.handlePayoutHistoryUpdate(history + QList{payout(u"p-3"_s, u"2026-01-05T12:00:00.5Z"_s, 3)});
        QCOMPARE(n.bodies().size(), 3);

        // The live-data reset forgets them.
        model.handlePayoutHistoryUpdate({});
        QCOMPARE(model.notifiedPayoutKeys().size(), 3);
        model.resetLiveData();
        QVERIFY(model.notifiedPayoutKeys().isEmpty());
        model.handlePayoutHistoryUpdate(history);
        // Three notices before the reset and two again from the same history make five. The old
        // rows stay silent, so the reset has not moved the start time back.
        QCOMPARE(n.bodies().size(), 5);
    }

    // 201 rows, p-0 to p-200, all give a notice, but the memory then drops its oldest key, p-0.
    void theMemoryKeepsTheLatest200()
    {
        Notices n;
        AppModel& model = *n.model;
        QList<PayoutDisbursement> history;
        for (int i = 0; i < 201; ++i)
            history << payout(u"p-%1"_s.arg(i), afterStart);
        model.handlePayoutHistoryUpdate(history);
        QCOMPARE(n.bodies().size(), 201);
        const QStringList& keys = model.notifiedPayoutKeys();
        QCOMPARE(keys.size(), 200);
        QCOMPARE(keys.first(), u"p-1"_s);
        QCOMPARE(keys.last(), u"p-200"_s);
        // The first has been forgotten, so it would notify again; the rest would not.
        model.handlePayoutHistoryUpdate({history.at(0), history.at(150)});
        QCOMPARE(n.bodies().size(), 202);
        QCOMPARE(model.notifiedPayoutKeys().size(), 200);
        // The repeated notice puts p-0 at the end of the list, and that pushes out p-1, now the
        // oldest. p-150 was still remembered, so the total rises by one, from 201 to 202.
        QCOMPARE(model.notifiedPayoutKeys().last(), u"p-0"_s);
        QVERIFY(!model.notifiedPayoutKeys().contains(u"p-1"_s));
    }

    void theOwnersSettingHolds()
    {
        Notices n;
        // The model already exists at this point, so the setting has to be looked up when the
        // payouts arrive and not when the model is made.
        n.s.defaults->setBool(QString(NotificationBridge::payoutKey), false);
        n.model->handlePayoutHistoryUpdate({payout(u"p-1"_s, afterStart)});
        QVERIFY(n.bodies().isEmpty());
        // Looked at and remembered all the same: switching the setting on does not bring it back.
        QCOMPARE(n.model->notifiedPayoutKeys(), QStringList{u"p-1"_s});
    }
};

} // namespace

MIRVO_TEST_MAIN(PayoutNoticeTest)
#include "tst_payouts.moc"
