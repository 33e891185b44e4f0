// Local notifications end to end on a private bus: the bridge, the desktop centre and a notification
// server double; the scheduler on a manual clock; the attempt log and its rotation.

#include "DBusSession.h"
#include "FakeNotificationServer.h"
#include "ManualClock.h"
#include "ServicesTestSupport.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "config/UserDefaults.h"
#include "services/NotificationBridge.h"
#include "services/NotificationEventLog.h"
#include "services/NotificationScheduler.h"
#include "services/SystemNotificationCenter.h"

#include <QCoroDBusPendingCall>
#include <QCoroFuture>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPromise>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// Upper-case groups only, so an identifier made from a lower-case UUID fails to match. The pattern
// has no anchors of its own; callers wrap it in ^ and $.
const QString uuidPattern = u"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"_s;

// The log's lines without their time stamps.
QStringList logLines(NotificationEventLog& log)
{
    // Reading waits for writes still in flight, so lines appended before the call are in the
    // result.
    log.waitForIdle();
    QStringList lines;
    // The cut is at the first "] " only: "[2026-01-05T12:00:00.000Z] send-attempt id=x" becomes
    // "send-attempt id=x", and a later "] " inside the message stays.
    for (const QString& line : QString::fromUtf8(readBytes(log.fileName())).split(u'\n', Qt::SkipEmptyParts))
        lines << line.section(u"] "_s, 1);
    return lines;
}

// A private bus with a notification server, the desktop centre on it and a bridge over that.
struct Desktop {
    // Member order matters: the folders, bus and clock are built before the server, log and centre
    // that use them, and the bridge, which is given the defaults and the log by reference, is
    // destroyed first.
    TestEnvironment env;
    DBusSession bus;
    ManualClock clock;
    // Read through a function and not copied into the scheduler's options, so a test can change
    // the zone while the centre is running.
    QTimeZone zone = QTimeZone::UTC;
    std::unique_ptr<FakeNotificationServer> server = std::make_unique<FakeNotificationServer>(bus.connection(u"server"_s));
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    NotificationEventLog log{env.stateHome() + u"/Mirvo/Logs"_s, &clock};
    QString store = env.dataHome() + u"/Mirvo/scheduled-notifications.json"_s;
    std::shared_ptr<SystemNotificationCenter> center;
    std::unique_ptr<NotificationBridge> bridge;

    Desktop() { open(); }

    // Serves both the first launch and a simulated restart: the bus, clock, defaults, log and
    // store file carry over, and only the centre and the bridge are new.
    void open()
    {
        // The old bridge goes before the centre it was given. The new centre is built from the
        // store before the assignment below releases the old one.
        bridge.reset();
        center = std::make_shared<SystemNotificationCenter>(
            bus.connection(u"client"_s), NotificationScheduler::Options{&clock, store, [this] { return zone; }});
        bridge = std::make_unique<NotificationBridge>(center, *defaults, log, &clock);
    }

    // Needs a server: a test that has reset the server must install another before it calls this.
    QList<FakeNotificationServer::Notification> shown() const { return server->notifications(); }
    // Every task of the bridge has ended and its lines are written.
    bool settle()
    {
        // The wait keeps the event loop running, which the bridge's tasks need to finish. After
        // ten seconds it gives up and returns false, so callers must check the result.
        const bool idle = QTest::qWaitFor([this] { return bridge->isIdle(); }, 10000);
        log.waitForIdle();
        return idle;
    }
};

// A centre whose permission is undecided until the test answers.
struct UndecidedCenter final : NotificationCentering {
    // Tests set this directly; a granted or declined prompt does not change it, so the centre goes
    // on reporting notDetermined until a test says otherwise.
    NotificationAuthorizationStatus status = NotificationAuthorizationStatus::notDetermined;
    int prompts = 0;
    // Empty until the first prompt. Each prompt replaces the promise, because a finished one
    // cannot take a second answer.
    std::optional<QPromise<bool>> answer;

    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override { co_return status; }
    QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization() override
    {
        // Counted before the promise is made, with no suspension in between, so a test that sees
        // the count rise also finds the new promise ready to answer.
        ++prompts;
        answer.emplace();
        answer->start();
        // Suspends until the test calls finish() on the promise; every caller waiting for
        // permission hangs until then.
        const bool granted = co_await answer->future();
        co_return granted;
    }
    // Additions succeed and go nowhere, because this double is only for the permission exchange.
    QCoro::Task<std::expected<void, NotificationError>> add(NotificationRequest) override
    {
        co_return std::expected<void, NotificationError>{};
    }
    void removePendingNotificationRequests(const QStringList&) override {}
    void setNotificationCategories(const QList<NotificationCategory>&) override {}
};

class NotificationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachKindIsOneExactNotify_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("idPrefix");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        // The flat list of the Notify call: an action key followed by its label, then the next
        // pair. An empty list means no buttons.
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("payout") << u"payout"_s << u"payout-"_s << u"Payout issued"_s << u"$12.40 released to PayPal."_s
                                << QStringList();
        QTest::newRow("offline") << u"offline"_s << u"offline-"_s << u"Worker offline"_s
                                 << u"This computer has been offline or unplugged for 12 minutes. Check power and network "
                                    u"to resume earning."_s
                                 << QStringList{u"diagnose"_s, u"Diagnose"_s};
        QTest::newRow("test") << u"test"_s << u"test-notification-"_s << u"Mirvo notifications are on"_s
                              << u"Test delivered. Payouts, worker status, and daily summaries can now reach this "
                                 u"computer."_s
                              << QStringList();
    }
    void eachKindIsOneExactNotify()
    {
        QFETCH(QString, kind);
        QFETCH(QString, idPrefix);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QStringList, actions);
        Desktop d;
        QVERIFY2(d.bus.isRunning(), qPrintable(d.bus.error()));
        QVERIFY(d.server->isRegistered());

        // Empty until the callback runs, which tells "not called yet" apart from "called with
        // false".
        std::optional<bool> confirmed;
        if (kind == "payout"_L1) {
            d.bridge->sendPayoutIssued(12.4, u"PayPal"_s);
        } else if (kind == "offline"_L1) {
            d.bridge->sendWorkerOffline(12);
        } else {
            d.bridge->requestAuthorizationAndTestFire([&](bool granted) { confirmed = granted; });
            // The sleep has to be registered before the clock moves. If the clock were advanced
            // first, the half second would count from the later time and never run out.
            QTRY_COMPARE(d.clock.pendingSleeps(), 1);  // half a second before it fires
            QVERIFY(d.shown().isEmpty());
            d.clock.advance(500ms);
            QTRY_COMPARE(confirmed, std::optional(true));
        }
        QTRY_COMPARE(d.shown().size(), 1);
        // The notification can be on the server before its attempt is logged, so the bridge must
        // be idle before the log is read.
        QVERIFY(d.settle());

        const auto n = d.shown().front();
        QCOMPARE(n.appName, u"Mirvo"_s);
        // Zero asks the server for a new notification rather than the replacement of an earlier
        // one.
        QCOMPARE(n.replacesID, 0u);
        QCOMPARE(n.appIcon, QString());
        QCOMPARE(n.summary, title);
        QCOMPARE(n.body, body);
        QCOMPARE(n.actions, actions);
        // The whole map is compared, so an added hint fails the test as surely as a missing one.
        QCOMPARE(n.hints, (QVariantMap{{u"suppress-sound"_s, true}, {u"desktop-entry"_s, u"mirvo"_s}}));
        // Minus one leaves the time on screen to the server.
        QCOMPARE(n.expireTimeout, -1);

        const QStringList lines = logLines(d.log);
        // The log says would-have-fired even though the server did receive the notification. Only
        // the prefix is escaped for the expression, so a new row's title must not hold characters
        // with a meaning there.
        QVERIFY2(QRegularExpression(u"^send-attempt id=%1%2 title=\"%3\" outcome=would-have-fired$"_s.arg(
                                        QRegularExpression::escape(idPrefix), uuidPattern, title))
                     .match(lines.last())
                     .hasMatch(),
                 qPrintable(lines.join(u'\n')));
    }

    void bodiesAreEscapedForMarkupServers()
    {
        Desktop d;
        // With this capability the server reads the body as markup, so "<", ">" and "&" in a
        // payee's name have to arrive as entities or they would be taken for tags.
        d.server->capabilities << u"body-markup"_s;
        d.bridge->sendPayoutIssued(1, u"<b>Bank & Co</b>"_s);
        QTRY_COMPARE(d.shown().size(), 1);
        QCOMPARE(d.shown().front().body, u"$1.00 released to &lt;b&gt;Bank &amp; Co&lt;/b&gt;."_s);
        // The same bridge and centre send both payouts, so the second post has to notice the
        // changed capability. A server without markup would show the entities literally, hence the
        // raw text.
        d.server->capabilities.removeAll(u"body-markup"_s);
        d.bridge->sendPayoutIssued(1, u"<b>Bank</b>"_s);
        QTRY_COMPARE(d.shown().size(), 2);
        QCOMPARE(d.shown().back().body, u"$1.00 released to <b>Bank</b>."_s);
    }

    void mutedAndSuppressedKinds_data()
    {
        QTest::addColumn<QString>("key");  // stored false, or empty for none
        QTest::addColumn<QString>("kind");
        // A wildcard in which * stands for the UUID. The daily summary and the reminder have fixed
        // identifiers, which is how a later call finds the entry to replace or remove.
        QTest::addColumn<QString>("line");
        QTest::newRow("payout muted") << u"notify.payout"_s << u"payout"_s
                                      << u"send-attempt id=payout-* title=\"Payout issued\" outcome=muted-by-pref"_s;
        QTest::newRow("offline muted") << u"notify.offline"_s << u"offline"_s
                                       << u"send-attempt id=offline-* title=\"Worker offline\" outcome=muted-by-pref"_s;
        QTest::newRow("daily muted") << u"notify.daily"_s << u"daily"_s
                                     << u"send-attempt id=daily-summary title=\"Daily summary\" outcome=muted-by-pref"_s;
        QTest::newRow("paused muted") << u"notify.paused"_s << u"paused"_s
                                      << u"send-attempt id=paused-reminder title=\"Mirvo is paused\" outcome=muted-by-pref"_s;
        QTest::newRow("no earnings") << QString() << u"daily-zero"_s
                                     << u"send-attempt id=daily-summary title=\"Daily summary\" outcome=suppressed-no-earnings"_s;
        // NaN is neither equal to zero nor less than it, so a plain "amount <= 0" test would let
        // it through; this row holds it to the same outcome as no earnings.
        QTest::newRow("not a number") << QString() << u"daily-nan"_s
                                      << u"send-attempt id=daily-summary title=\"Daily summary\" outcome=suppressed-no-earnings"_s;
    }
    void mutedAndSuppressedKinds()
    {
        QFETCH(QString, key);
        QFETCH(QString, kind);
        QFETCH(QString, line);
        Desktop d;
        // Something pending first, which muting must take away.
        d.bridge->scheduleDailySummary(3, 60, 2);
        d.bridge->schedulePausedReminder();
        QVERIFY(d.settle());
        // The starting point for the checks below: one daily summary and one paused reminder, both
        // pending.
        QCOMPARE(d.center->scheduler().entries().size(), 2);

        // The preference changes under a running bridge, so it has to be read at each call and not
        // just once at start.
        if (!key.isEmpty())
            d.defaults->setBool(key, false);
        if (kind == "payout"_L1)
            d.bridge->sendPayoutIssued(5, u"PayPal"_s);
        else if (kind == "offline"_L1)
            d.bridge->sendWorkerOffline(15);
        else if (kind == "daily"_L1)
            d.bridge->scheduleDailySummary(3, 60, 2);
        else if (kind == "paused"_L1)
            d.bridge->schedulePausedReminder();
        else if (kind == "daily-zero"_L1)
            d.bridge->scheduleDailySummary(0, 60, 2);
        else
            d.bridge->scheduleDailySummary(qQNaN(), 60, 2);
        QVERIFY(d.settle());

        // The last line belongs to the call just made, because the two set-up calls had settled
        // and written theirs before it.
        QVERIFY2(QRegularExpression::fromWildcard(line, Qt::CaseSensitive, QRegularExpression::UnanchoredWildcardConversion)
                     .match(logLines(d.log).last())
                     .hasMatch(),
                 qPrintable(logLines(d.log).last()));
        QStringList pending;
        for (const auto& entry : d.center->scheduler().entries())
            pending << entry.request.identifier;
        // A refused call also withdraws its own pending entry, so a day without earnings does not
        // fire the earlier figures. The other kind stays, and muting payouts or offline notices
        // leaves both entries alone.
        if (kind.startsWith("daily"_L1))
            QCOMPARE(pending, QStringList{u"paused-reminder"_s});
        else if (kind == "paused"_L1)
            QCOMPARE(pending, QStringList{u"daily-summary"_s});
        else
            QCOMPARE(pending.size(), 2);

        // What the server shows comes only from an explicit override of the stored preference.
        d.bridge->sendPayoutIssued(6, u"PayPal"_s, true);
        // Exactly one also proves that the refused call above never reached the server. In the
        // "payout muted" row the stored preference is still false, and the override alone lets
        // this one through.
        QTRY_COMPARE(d.shown().size(), 1);
        QCOMPARE(d.shown().front().body, u"$6.00 released to PayPal."_s);
    }

    void withoutAServerNothingIsSent()
    {
        Desktop d;
        // The centre was opened while the server was present, so it has to notice the loss by
        // itself.
        d.server.reset();
        d.bridge->sendPayoutIssued(1, u"PayPal"_s);
        d.bridge->schedulePausedReminder();
        // Starts as true so that only a callback with false can satisfy the check; a callback that
        // never ran would fail it.
        bool answered = true;
        d.bridge->requestAuthorizationAndTestFire([&](bool granted) { answered = granted; });
        QVERIFY(d.settle());
        QVERIFY(!answered);
        QCOMPARE(run(d.bridge->currentAuthorizationStatus()), NotificationAuthorizationStatus::unavailable);
        const QStringList lines = logLines(d.log);
        // One line for the payout and one for the reminder. The test notification stops earlier,
        // at the permission step, and logs a notification-auth line instead.
        QCOMPARE(lines.filter(u"outcome=aborted-unauthorized"_s).size(), 2);
        QVERIFY(lines.contains(u"notification-auth source=\"Settings toggle\" status=unavailable outcome=abort-no-service"_s));
        // The reminder is refused at the time of the call and not stored for a server that may
        // come later.
        QVERIFY(d.center->scheduler().entries().isEmpty());

        // Test programs get the centre that never notifies.
        QVERIFY(!isRunningAsApplication());
        QVERIFY(std::dynamic_pointer_cast<NoopNotificationCenter>(defaultNotificationCenter()));
        // Each trigger runs against the live bridge, and the comparison below shows that none of
        // them adds even a log line in a test program.
        for (const DevNotificationEntry& entry : DevNotificationCatalog::entries())
            entry.trigger(*d.bridge);
        QVERIFY(d.settle());
        QCOMPARE(logLines(d.log), lines);
    }

    // The server is asked whether it answers once, and again only when one comes back: readers of the
    // permission (the settings page, at each activation of its window) and posts do not ask it again.
    void theServerIsAskedOnceAndWhenItAppears()
    {
        Desktop d;
        // Five reads and the post that follows must share one answer; the count of questions is
        // compared after all six.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(run(d.bridge->currentAuthorizationStatus()), NotificationAuthorizationStatus::authorized);
        d.bridge->sendPayoutIssued(1, u"PayPal"_s, true);
        QVERIFY(d.settle());
        QCOMPARE(d.shown().size(), 1);
        QCOMPARE(d.server->serverInformationCalls(), 1);

        // Gone from the bus: unavailable without a question. Back: asked once as it appears.
        d.server.reset();
        // Word that the name has left the bus arrives asynchronously, so the status is polled
        // until it changes.
        QTRY_COMPARE(run(d.bridge->currentAuthorizationStatus()), NotificationAuthorizationStatus::unavailable);
        // A new double starts its count at zero. The count reaches one before the test reads the
        // permission again, so the reappearance itself caused the question.
        d.server = std::make_unique<FakeNotificationServer>(d.bus.connection(u"server-again"_s));
        QVERIFY(d.server->isRegistered());
        QTRY_COMPARE(d.server->serverInformationCalls(), 1);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(run(d.bridge->currentAuthorizationStatus()), NotificationAuthorizationStatus::authorized);
        QCOMPARE(d.server->serverInformationCalls(), 1);
    }

    void onePromptForTwoCallers()
    {
        // No bus or desktop centre is needed here. The log runs on its default clock, and logLines
        // strips the stamps, so the comparisons do not depend on the time.
        TestEnvironment env;
        auto defaults = UserDefaults::inMemory();
        NotificationEventLog log(env.root() + u"/logs"_s);
        auto center = std::make_shared<UndecidedCenter>();
        NotificationBridge bridge(center, *defaults, log);

        // Both calls are made before the prompt is answered, so the second has to join the one
        // already open. Were they awaited in turn, the first would wait for ever.
        auto first = bridge.ensureAuthorizationIfNeeded(NotificationAuthorizationSource::settingsToggle);
        auto second = bridge.ensureAuthorizationIfNeeded(NotificationAuthorizationSource::settingsToggle);
        QTRY_VERIFY(center->answer.has_value());
        QCOMPARE(center->prompts, 1);
        // A single answer releases both callers; finish() is needed as well as the result, since
        // the centre waits for the future to end.
        center->answer->addResult(true);
        center->answer->finish();
        QCOMPARE(run(std::move(first)), true);
        QCOMPARE(run(std::move(second)), true);
        QCOMPARE(center->prompts, 1);
        // Two callers, yet one request line and one result line: the log follows the prompt and
        // not the calls.
        QCOMPARE(logLines(log), QStringList({u"requestAuthorization source=\"Settings toggle\""_s,
                                             u"requestAuthorization source=\"Settings toggle\" granted=true error=\"nil\""_s}));

        // Declined: said once, and never asked again.
        auto declined = bridge.ensureAuthorizationIfNeeded(NotificationAuthorizationSource::settingsToggle);
        // The centre still reports notDetermined, so this call prompts again. The wait is on the
        // count because the promise of the first prompt is still in place and would satisfy a
        // check for a value at once.
        QTRY_VERIFY(center->prompts == 2);
        center->answer->addResult(false);
        center->answer->finish();
        QCOMPARE(run(std::move(declined)), false);
        // From here the centre reports a refusal, so the next call has to return false without
        // raising the prompt count.
        center->status = NotificationAuthorizationStatus::denied;
        QCOMPARE(run(bridge.ensureAuthorizationIfNeeded(NotificationAuthorizationSource::settingsToggle)), false);
        QCOMPARE(center->prompts, 2);
        // Skips the two lines of the granted prompt. The refusal itself logs three lines, and the
        // later call under denied logs the fourth.
        QCOMPARE(logLines(log).mid(2),
                 QStringList({u"requestAuthorization source=\"Settings toggle\""_s,
                              u"requestAuthorization source=\"Settings toggle\" granted=false error=\"nil\""_s,
                              u"notification-auth source=\"Settings toggle\" status=not-determined outcome=denied-abort"_s,
                              u"notification-auth source=\"Settings toggle\" status=denied outcome=abort-no-reprompt"_s}));
    }

    void onlyOurOwnActionsPass()
    {
        Desktop d;
        // Attached before anything is sent, so no click can slip by uncounted.
        QSignalSpy clicks(d.center.get(), &SystemNotificationCenter::actionInvoked);
        d.bridge->sendWorkerOffline(11);
        QTRY_COMPARE(d.shown().size(), 1);
        QVERIFY(d.settle());
        const uint ours = d.shown().front().id;

        // Someone else's notification, and a sender that is not the server.
        d.server->invokeAction(ours + 100, u"diagnose"_s);
        QDBusConnection intruder = d.bus.connection(u"intruder"_s);
        QDBusMessage forged = QDBusMessage::createSignal(u"/org/freedesktop/Notifications"_s,
                                                         u"org.freedesktop.Notifications"_s, u"ActionInvoked"_s);
        // The identifier is real, so nothing but the sender gives this signal away; a centre that
        // checked only the identifier would pass it on.
        forged << ours << u"resume-now"_s;
        QVERIFY(intruder.send(forged));
        // A round trip from the intruder through the server, so its signal is ahead of the real click.
        QDBusPendingCall roundTrip = intruder.asyncCall(QDBusMessage::createMethodCall(
            u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s, u"org.freedesktop.Notifications"_s,
            u"GetCapabilities"_s));
        // The bus keeps one sender's messages in order, so once the reply is back the forged
        // signal has already been routed. The call is a coroutine parameter, which keeps it alive
        // in the coroutine's frame across the suspension.
        QCoro::waitFor([](QDBusPendingCall call) -> QCoro::Task<> { co_await call; }(roundTrip));
        d.server->invokeAction(ours, u"diagnose"_s);

        // Both rejected signals travel ahead of the real click, so a count of one when it arrives
        // shows that they were dropped and not merely late.
        QTRY_COMPARE(clicks.size(), 1);
        QVERIFY(QRegularExpression(u"^offline-%1$"_s.arg(uuidPattern)).match(clicks.front().at(0).toString()).hasMatch());
        QCOMPARE(clicks.front().at(1).toString(), u"diagnose"_s);

        // Once closed, its id is forgotten.
        d.server->close(ours);
        d.server->invokeAction(ours, u"diagnose"_s);
        d.bridge->sendWorkerOffline(12);
        // The double keeps closed notifications in its list, so the new one makes two.
        QTRY_COMPARE(d.shown().size(), 2);
        d.server->invokeAction(d.shown().back().id, u"diagnose"_s);
        QTRY_COMPARE(clicks.size(), 2);
        // A click let through for the closed notification would carry the first identifier, so a
        // different one shows that the second click came from the new notification.
        QVERIFY(clicks.back().at(0) != clicks.front().at(0));
    }

    void summaryAndReminderFireOnTheClock()
    {
        Desktop d;  // 2026-01-05 12:00 UTC
        d.bridge->scheduleDailySummary(4.82, 217, 14);
        d.bridge->schedulePausedReminder();
        QVERIFY(d.settle());
        // With no hour given or stored, the summary is due at 20:00 in the current zone, here
        // eight hours after the starting time.
        QCOMPARE(d.center->scheduler().nextDelivery(u"daily-summary"_s),
                 QDateTime(QDate(2026, 1, 5), QTime(20, 0), QTimeZone::UTC));

        d.clock.advance(8h);
        QTRY_COMPARE(d.shown().size(), 1);
        QCOMPARE(d.shown().front().summary, u"Daily summary"_s);
        // 217 minutes are 3 × 60 + 37, hence 3h 37m.
        QCOMPARE(d.shown().front().body, u"$4.82 · 3h 37m · 14 jobs"_s);
        QVERIFY(d.shown().front().actions.isEmpty());

        d.clock.advance(4h);  // 12 h after it was added
        QTRY_COMPARE(d.shown().size(), 2);
        QCOMPARE(d.shown().back().summary, u"Mirvo is paused"_s);
        QCOMPARE(d.shown().back().body,
                 u"Mirvo is open but paused — resume it whenever you're ready to start earning again."_s);
        QCOMPARE(d.shown().back().actions, QStringList({u"resume-now"_s, u"Resume now"_s, u"pause-1h"_s,
                                                        u"Pause 1 hour"_s, u"pause-4h"_s, u"Pause 4 hours"_s}));

        // The next day's summary; the reminder has ended.
        d.bridge->cancelPausedReminder();
        // From midnight to 20:00 on January 6. The reminder repeats every twelve hours, so without
        // the cancellation it would also have fired at noon and the count would be four.
        d.clock.advance(20h);
        QTRY_COMPARE(d.shown().size(), 3);
        QCOMPARE(d.shown().back().summary, u"Daily summary"_s);
        d.clock.advance(4h);
        // Midnight would be the reminder's next turn. Absence cannot be polled for, so the event
        // loop gets a short while in which a wrong delivery could show up.
        QTest::qWait(20);
        QCOMPARE(d.shown().size(), 3);
    }

    void deliveryTime_data()
    {
        QTest::addColumn<std::optional<int>>("hour");
        QTest::addColumn<std::optional<int>>("minute");
        QTest::addColumn<qint64>("storedHour");  // -100: nothing stored
        QTest::addColumn<QTime>("expected");
        // Arguments come before the stored hour, and the stored hour before 20:00. Values out of
        // range are clamped and not wrapped: hour 25 becomes 23 and not 1, and minute -3 becomes
        // 0.
        QTest::newRow("nothing stored") << std::optional<int>() << std::optional<int>() << qint64(-100) << QTime(20, 0);
        QTest::newRow("hour 25") << std::optional(25) << std::optional(10) << qint64(-100) << QTime(23, 10);
        QTest::newRow("minute -3") << std::optional(7) << std::optional(-3) << qint64(-100) << QTime(7, 0);
        QTest::newRow("stored hour") << std::optional<int>() << std::optional<int>() << qint64(6) << QTime(6, 0);
        QTest::newRow("stored hour out of range") << std::optional<int>() << std::optional<int>() << qint64(99)
                                                  << QTime(23, 0);
    }
    void deliveryTime()
    {
        QFETCH(std::optional<int>, hour);
        QFETCH(std::optional<int>, minute);
        QFETCH(qint64, storedHour);
        QFETCH(QTime, expected);
        Desktop d;
        if (storedHour != -100)
            d.defaults->setInteger(NotificationBridge::dailyHourKey, storedHour);
        d.bridge->scheduleDailySummary(1, 0, 0, std::nullopt, hour, minute);
        QVERIFY(d.settle());
        const QDateTime next = *d.center->scheduler().nextDelivery(u"daily-summary"_s);
        QCOMPARE(next.toUTC().time(), expected);
        // The clock stands at 12:00, so a stored hour of 6 has passed and means tomorrow at 06:00,
        // while 23:10 is still today. Each row falls within the next 24 hours.
        QVERIFY(next > d.clock.now());
        QVERIFY(next <= d.clock.now().addDays(1));
    }

    void summaryLine()
    {
        QCOMPARE(NotificationBridge::summaryBody(4.82, 217, 14), u"$4.82 · 3h 37m · 14 jobs"_s);
        // Negative minutes count as zero; dividing -5 directly would give "0h -5m".
        QCOMPARE(NotificationBridge::summaryBody(1, -5, 0), u"$1.00 · 0h 0m · 0 jobs"_s);
    }

    void scheduleSurvivesARestart()
    {
        Desktop d;
        d.bridge->scheduleDailySummary(2.5, 30, 3);
        d.bridge->schedulePausedReminder();
        QVERIFY(d.settle());
        d.open();  // a new launch: a new centre over the same store
        // Checked without returning to the event loop, so the store has to be loaded by the time
        // the centre is constructed.
        QCOMPARE(d.center->scheduler().entries().size(), 2);
        d.clock.advance(8h);
        QTRY_COMPARE(d.shown().size(), 1);
        QCOMPARE(d.shown().front().body, u"$2.50 · 0h 30m · 3 jobs"_s);

        // Launched again long after: what fell due meanwhile is skipped, the cycle goes on.
        d.open();
        // Two days and an hour after the delivery at 20:00 on January 5. Two summaries and several
        // reminders fell due in between, and none of them may appear after the launch.
        d.clock.setNow(d.clock.now().addDays(2).addSecs(3600));  // 2026-01-07 21:00
        d.open();
        QTest::qWait(20);
        QCOMPARE(d.shown().size(), 1);
        QCOMPARE(d.center->scheduler().nextDelivery(u"daily-summary"_s),
                 QDateTime(QDate(2026, 1, 8), QTime(20, 0), QTimeZone::UTC));
        // The reminder keeps its original rhythm, every twelve hours from noon on January 5, so
        // midnight is next. Restarting the interval at launch would give 09:00.
        QCOMPARE(d.center->scheduler().nextDelivery(u"paused-reminder"_s),
                 QDateTime(QDate(2026, 1, 8), QTime(0, 0), QTimeZone::UTC));
    }

    void aZoneChangeMovesTheSummary()
    {
        Desktop d;
        d.zone = QTimeZone("Europe/Berlin");
        d.bridge->scheduleDailySummary(1, 0, 0);
        QVERIFY(d.settle());
        // Berlin is one hour ahead of UTC in January, so 20:00 there is 19:00 UTC.
        QCOMPARE(d.center->scheduler().nextDelivery(u"daily-summary"_s)->toUTC(),
                 QDateTime(QDate(2026, 1, 5), QTime(19, 0), QTimeZone::UTC));
        d.zone = QTimeZone("America/New_York");
        // The pending sleep was worked out for Berlin; rearming computes the delivery again in the
        // new zone. New York is five hours behind UTC, which puts 20:00 there at 01:00 UTC on the
        // next day.
        d.center->scheduler().rearm();
        d.clock.advance(7h);  // 19:00 UTC: 20:00 in Berlin, 14:00 in New York
        QTest::qWait(20);
        QVERIFY(d.shown().isEmpty());
        d.clock.advance(6h);  // 01:00 UTC: 20:00 in New York
        QTRY_COMPARE(d.shown().size(), 1);
    }

    void logRotatesAtOneMebibyte()
    {
        TestEnvironment env;
        ManualClock clock;
        const QString folder = env.root() + u"/Logs"_s;
        NotificationEventLog log(folder, &clock);
        QVERIFY(QFileInfo::exists(log.fileName()));  // made at creation, empty
        QCOMPARE(QFileInfo(log.fileName()).size(), 0);

        // 1,048,500 bytes, then a 76-byte line: exactly the limit, no rotation.
        QVERIFY(writeText(log.fileName(), QByteArray(1048500, 'a')));
        // The stamp with its brackets and space takes 27 bytes; with 48 letters and the newline
        // that makes 76, and 1,048,500 + 76 = 1,048,576. The limit itself is still allowed.
        log.append(QString(48, u'b'));
        log.waitForIdle();
        QCOMPARE(QFileInfo(log.fileName()).size(), 1048576);
        QVERIFY(!QFileInfo::exists(log.rotatedFileName()));

        // One byte more starts a new file; the old one replaces the previous generation.
        QVERIFY(writeText(log.rotatedFileName(), "older generation"));
        QVERIFY(writeText(log.fileName(), QByteArray(1048500, 'a')));
        // Now 27 + 49 + 1 = 77 bytes would give 1,048,577. The size is checked before writing, so
        // the full file moves aside without this line, which opens the new one.
        log.append(QString(49, u'c'));
        log.waitForIdle();
        QCOMPARE(QFileInfo(log.rotatedFileName()).size(), 1048500);
        QCOMPARE(readBytes(log.fileName()), "[2026-01-05T12:00:00.000Z] " + QByteArray(49, 'c') + '\n');

        // A line longer than the limit rotates even an empty file and is written whole.
        QVERIFY(writeText(log.fileName(), QByteArray()));
        log.append(QString(1048600, u'd'));
        log.waitForIdle();
        QCOMPARE(QFileInfo(log.rotatedFileName()).size(), 0);
        // The extra 28 bytes are the 27 of the stamp and the newline.
        QCOMPARE(QFileInfo(log.fileName()).size(), 1048600 + 28);

        // Removed while running: lines are lost until the next rotation.
        QFile::remove(log.fileName());
        // An append does not create a missing file; creating the log or rotating it does.
        log.append(u"lost"_s);
        log.waitForIdle();
        QVERIFY(!QFileInfo::exists(log.fileName()));

        log.logAuthorization(false, u"no server"_s);
        log.waitForIdle();
        // A second log over the same folder makes the file again. Its line is the only one found
        // there, so the refusal logged just before was lost like the line above it.
        NotificationEventLog again(folder, &clock);
        again.logAuthorization(true, std::nullopt);
        again.waitForIdle();
        QCOMPARE(logLines(again), QStringList{u"requestAuthorization source=\"Settings toggle\" granted=true error=\"nil\""_s});
    }
};

} // namespace

// The generated moc source is included at the end because the Q_OBJECT class is defined in this
// source file, and the generated code needs the complete class before it.
MIRVO_TEST_MAIN(NotificationsTest)
#include "tst_notifications.moc"
