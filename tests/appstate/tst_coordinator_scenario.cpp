// The state model's coordinator loop end to end, on its own timers: three passes against the test
// coordinator, the account session in gnome-keyring, and payout notices through the desktop notification
// centre to a notification server on the same private bus.

#include "CoordinatorFixture.h"
#include "DBusSession.h"
#include "FakeNotificationServer.h"
#include "KeyringDaemon.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "services/SystemNotificationCenter.h"

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using P = test::AccountProtocol;
using Case = AppModel::LoadState::Case;

// Drives the coordinator loop through three refresh passes on a hand-moved clock and checks the
// requests made, the load state and the desktop notices. Notices travel from the bridge through a
// real notification centre over the private bus to a fake server. The passes build on each other:
// the first sets the baseline, the second adds a payout, and the third fails the dashboard and
// expects the second's data to survive. Each step waits until the loop has armed its next timer
// before moving the clock again.
class CoordinatorScenario : public QObject {
    Q_OBJECT

    std::unique_ptr<test::KeyringHome> m_home;

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<test::KeyringHome>();
        // A failure here makes Qt Test skip the test functions, so none of them runs without a
        // keyring.
        QVERIFY2(m_home->keyring.isRunning(), qPrintable(m_home->keyring.error()));
    }

    void cleanupTestCase() { m_home.reset(); }

    void threePasses()
    {
        // Server and client use separate connections to one bus, so a notice really crosses D-Bus.
        test::FakeNotificationServer server(m_home->keyring.bus().connection(u"server"_s));
        QVERIFY(server.isRegistered());
        test::ManualClock noticeClock;
        auto defaults = UserDefaults::inMemory();
        NotificationEventLog noticeLog(m_home->env.stateHome() + u"/Mirvo/Logs"_s, &noticeClock);
        auto center = std::make_shared<SystemNotificationCenter>(
            m_home->keyring.bus().connection(u"client"_s),
            NotificationScheduler::Options{&noticeClock, m_home->env.dataHome() + u"/Mirvo/scheduled.json"_s,
                                           [] { return QTimeZone::UTC; }});
        // The bridge is given the defaults, log and clock declared above it, and the model below
        // gets its address, so this declaration order keeps each one alive longer than its user.
        NotificationBridge notices(center, *defaults, noticeLog, &noticeClock);

        test::Live live(DataMode::real, true, &notices);
        QVERIFY(live.ready);
        test::ManualClock& clock = live.s.clock;
        const QStringList pass = test::passPaths + QStringList{P::accountMePath};

        // Pass 1 at once: every request in order; the old payout in the history notifies nothing.
        QVERIFY(live.coordinator.waitForRequests(P::accountMePath, 1));
        // An armed 60 s wait shows the pass is over; advancing earlier could move the clock before
        // there is a timer to fire.
        QTRY_COMPARE(clock.nextWake(), Milliseconds(60000));
        QCOMPARE(live.paths(), pass);
        QCOMPARE(live.model->balanceLoadState().state(), Case::loaded);
        QCOMPARE(live.starts, 1);

        // A payout is made between passes: pass 2 raises one notice for it.
        QJsonObject dashboard = P::defaultDashboard();
        QJsonArray history = dashboard[u"payout_history"_s].toArray();
        // Stamped 30 s ahead, the payout falls between pass 1 at 0 s and pass 2 at 60 s. The older
        // entries stay behind it, so a single notice means only the new one counted.
        history.prepend(QJsonObject{{u"payout_event_id"_s, 982},
                                    {u"amount_usd"_s, 7.25},
                                    {u"status"_s, u"sent"_s},
                                    {u"method"_s, u"paypal"_s},
                                    {u"created_at"_s, clock.now().addSecs(30).toString(Qt::ISODate)}});
        dashboard[u"payout_history"_s] = history;
        live.account.setDashboard(dashboard);
        std::size_t from = live.coordinator.requests().size();
        clock.advance(60s);
        QVERIFY(live.coordinator.waitForRequests(P::accountMePath, 2));
        QTRY_COMPARE(clock.nextWake(), Milliseconds(60000));
        QCOMPARE(live.paths(from), pass);
        QTRY_COMPARE(server.notifications().size(), 1);
        QCOMPARE(server.notifications().first().summary, u"Payout issued"_s);
        QCOMPARE(server.notifications().first().body, u"$7.25 released to paypal."_s);
        // Kept from the last good pass, since pass 3 must report this moment as the start of
        // staleness.
        const QDateTime good = *live.model->lastRefreshAt();

        // Pass 3: the dashboard fails through the client's retries; the balance card keeps its data as stale.
        live.coordinator.script(P::dashboardPath, test::Script::status(503), 3);
        from = live.coordinator.requests().size();
        clock.advance(60s);
        // Three scripted failures leave two pauses between attempts, 2 s and then 4 s; the third
        // failure ends the attempts.
        for (Milliseconds wait : {2000ms, 4000ms}) {
            QTRY_COMPARE(clock.nextWake(), wait);
            clock.advance(wait);
        }
        QVERIFY(live.coordinator.waitForRequests(P::accountMePath, 3));
        QTRY_COMPARE(clock.nextWake(), Milliseconds(60000));
        QCOMPARE(live.paths(from), (QStringList{P::latestVersionPath, P::legalAcceptancePath, P::dashboardPath,
                                                P::accountMePath}));
        // One request each in passes 1 and 2 plus three attempts in pass 3 make 5, although the
        // path list above shows the dashboard once.
        QCOMPARE(live.coordinator.count(P::dashboardPath), 5);
        const auto balance = live.model->balanceLoadState();
        QCOMPARE(balance.state(), Case::stale);
        QCOMPARE(balance.staleSince(), std::optional(good));
        QCOMPARE(live.earnings().availableBalance(), std::optional(18.5));
        // A repeated notice would arrive over the bus a little later, so an immediate check of the
        // count could miss it.
        QTest::qWait(50);
        QCOMPARE(server.notifications().size(), 1);
    }
};

} // namespace

MIRVO_TEST_MAIN(CoordinatorScenario)
#include "tst_coordinator_scenario.moc"
