/*
 * Posts desktop notifications over D-Bus and turns clicks on their buttons back into request
 * identifiers. add() either parks a request with the scheduler or goes straight to deliver(),
 * which the scheduler's callback also calls once a request is due. deliver() files the server's id
 * for a post in m_sent, where the two signal handlers look it up. Whether a server answers is
 * cached in m_serverAnswers, set by askServer(), by a successful post and by a change of the bus
 * name's owner. A coroutine here may outlive the object, so members are touched after a wait only
 * behind a QPointer check.
 */
#include "services/SystemNotificationCenter.h"

#include "platform/Log.h"

#include <QCoroDBusPendingCall>
#include <QCoroFuture>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QPromise>
#include <QVariantMap>

MIRVO_LOG_CATEGORY(lcSystemNotifications, "SystemNotificationCenter")

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

// The server's interface has the same name as its service, so serviceName fills both places.
QDBusMessage method(const char* name)
{
    return QDBusMessage::createMethodCall(QString(SystemNotificationCenter::serviceName),
                                          QString(SystemNotificationCenter::objectPath),
                                          QString(SystemNotificationCenter::serviceName), QString::fromLatin1(name));
}

} // namespace

SystemNotificationCenter::SystemNotificationCenter(QDBusConnection bus, NotificationScheduler::Options scheduling,
                                                   QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // Nobody waits for a due request: a QCoro task starts at once and runs on after its handle is
    // dropped, so the result goes unread.
    m_scheduler = std::make_unique<NotificationScheduler>(
        [this](const NotificationRequest& request) {
            auto task = deliver(request);
            Q_UNUSED(task);
        },
        std::move(scheduling));
    // Naming the service restricts both to signals from its current owner.
    m_bus.connect(QString(serviceName), QString(objectPath), QString(serviceName), u"ActionInvoked"_s, this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QString(serviceName), QString(objectPath), QString(serviceName), u"NotificationClosed"_s, this,
                  SLOT(onNotificationClosed(uint, uint)));
    // Fires when a server arrives, leaves or is replaced by another; the new owner's name is empty
    // when it leaves.
    auto* watcher = new QDBusServiceWatcher(QString(serviceName), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { serverOwnerChanged(newOwner); });
}

SystemNotificationCenter::~SystemNotificationCenter() = default;

QCoro::Task<bool> SystemNotificationCenter::serverAnswers()
{
    if (m_serverAnswers)
        co_return *m_serverAnswers;
    co_return co_await askServer();
}

QCoro::Task<bool> SystemNotificationCenter::askServer()
{
    // Joins the call that is already out. The future is copied, so a reset of m_asking during the
    // wait doesn't matter.
    if (m_asking)
        co_return co_await QFuture<bool>(*m_asking);
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    // Set before the first suspension, so a caller that comes during the call finds it and sends
    // no second one.
    m_asking = promise->future();
    // Tells whether the server changed during the wait. If this is 3 and an owner change makes the
    // counter 4, the answer still goes to those who waited but is not cached, and m_asking, which
    // may by then belong to a newer call, is left alone.
    const quint64 generation = m_serverGeneration;
    QPointer<SystemNotificationCenter> self(this);
    QDBusPendingCall call = m_bus.asyncCall(method("GetServerInformation"), callTimeoutMs);
    const QDBusMessage reply = co_await call;
    // An error reply, a timeout included, counts as no server.
    const bool answers = reply.type() == QDBusMessage::ReplyMessage;
    if (self && generation == m_serverGeneration) {
        m_serverAnswers = answers;
        m_asking.reset();
    }
    // Done even when the centre is gone or the answer is stale: callers may be waiting on this
    // future, and a promise dropped unfinished would cancel it without a result.
    promise->addResult(answers);
    promise->finish();
    co_return answers;
}

void SystemNotificationCenter::serverOwnerChanged(const QString& newOwner)
{
    // The counter goes up before anything else so that a call still out can't overwrite the new
    // state. Clearing m_asking makes askServer() below send a fresh call instead of joining the
    // old one.
    ++m_serverGeneration;
    m_asking.reset();
    m_serverAnswers.reset();
    if (newOwner.isEmpty()) {
        m_serverAnswers = false;
        return;
    }
    // A server appeared: asked once now, so the next reader has its answer.
    auto asking = askServer();
    Q_UNUSED(asking);
}

QCoro::Task<NotificationAuthorizationStatus> SystemNotificationCenter::authorizationStatus()
{
    // A desktop grants every client that reaches its server; without one nothing was refused.
    co_return co_await serverAnswers() ? NotificationAuthorizationStatus::authorized
                                       : NotificationAuthorizationStatus::unavailable;
}

QCoro::Task<std::expected<bool, NotificationError>> SystemNotificationCenter::requestAuthorization()
{
    co_return co_await serverAnswers();
}

QCoro::Task<std::expected<void, NotificationError>> SystemNotificationCenter::add(NotificationRequest request)
{
    // Success here means only that the request was scheduled, not that it was shown.
    if (request.trigger) {
        m_scheduler->schedule(request);
        co_return std::expected<void, NotificationError>{};
    }
    co_return co_await deliver(std::move(request));
}

QCoro::Task<std::expected<void, NotificationError>> SystemNotificationCenter::deliver(NotificationRequest request)
{
    QPointer<SystemNotificationCenter> self(this);
    // Asked for each delivery, so a replaced server is judged by its own features. If the call
    // fails the list stays empty and the post is still tried.
    QDBusPendingCall capabilitiesCall = m_bus.asyncCall(method("GetCapabilities"), callTimeoutMs);
    const QDBusMessage capabilities = co_await capabilitiesCall;
    if (!self)
        co_return std::unexpected(NotificationError{u"The notification centre is gone."_s});
    const bool answered = capabilities.type() == QDBusMessage::ReplyMessage && !capabilities.arguments().isEmpty();
    const QStringList features = answered ? capabilities.arguments().constFirst().toStringList() : QStringList();

    // A flat list of pairs, key then label: an action "open" titled "Open" adds "open", "Open".
    // The key is what ActionInvoked brings back. No category, or one not registered, gives no
    // buttons.
    QStringList actions;
    if (request.categoryIdentifier) {
        for (const NotificationCategory& category : std::as_const(m_categories)) {
            if (category.identifier != *request.categoryIdentifier)
                continue;
            for (const NotificationAction& action : category.actions)
                actions << action.identifier << action.title;
        }
    }
    // The body may hold outside text (a payout method); a server that reads markup sees it escaped.
    const QString body = features.contains("body-markup"_L1) ? request.body.toHtmlEscaped() : request.body;
    const QVariantMap hints{{u"suppress-sound"_s, true}, {u"desktop-entry"_s, QString(desktopEntry)}};

    QDBusMessage notify = method("Notify");
    // Order and integer types must match the D-Bus signature of Notify. The 0 asks for a new
    // notification rather than replacing one, the empty text means no icon, and -1 leaves the
    // display time to the server.
    notify << QString(applicationName) << uint(0) << QString() << request.title << body << actions << hints << int(-1);
    QDBusPendingCall call = m_bus.asyncCall(notify, callTimeoutMs);
    const QDBusMessage reply = co_await call;
    if (!self)
        co_return std::unexpected(NotificationError{u"The notification centre is gone."_s});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        const QString error =
            reply.errorMessage().isEmpty() ? u"No notification server answered."_s : reply.errorMessage();
        co_return std::unexpected(NotificationError{error});
    }
    m_serverAnswers = true;
    const uint id = reply.arguments().constFirst().toUInt();
    m_sent[id] = request.identifier;
    // The map is ordered by id, so the 257th entry pushes out the lowest id, which is the oldest
    // as long as the server counts upwards. A click on a dropped one is ignored.
    while (m_sent.size() > rememberedNotifications)
        m_sent.erase(m_sent.begin());
    co_return std::expected<void, NotificationError>{};
}

void SystemNotificationCenter::removePendingNotificationRequests(const QStringList& identifiers)
{
    m_scheduler->remove(identifiers);
}

void SystemNotificationCenter::removeAllPendingNotificationRequests()
{
    m_scheduler->removeAll();
}

QCoro::Task<void> SystemNotificationCenter::removeAllDeliveredNotifications()
{
    QList<QDBusPendingCall> calls;
    // m_sent is emptied first, so the loop walks its own copy and a second call doesn't close the
    // same ids again. The calls all go out before the first wait.
    for (const auto& [id, identifier] : std::exchange(m_sent, {})) {
        QDBusMessage close = method("CloseNotification");
        close << id;
        calls.append(m_bus.asyncCall(close, callTimeoutMs));
    }
    // Awaited on copies: this centre may go while they are out.
    for (QDBusPendingCall call : calls)
        co_await call;
}

void SystemNotificationCenter::setNotificationCategories(const QList<NotificationCategory>& categories)
{
    m_categories = categories;
}

void SystemNotificationCenter::onActionInvoked(uint notificationID, const QString& actionKey)
{
    // The server's signals can also concern other programs' notifications; only ids in m_sent are
    // ours. The entry stays after a click and goes when the notification closes.
    const auto it = m_sent.find(notificationID);
    if (it == m_sent.end()) {
        qCDebug(lcSystemNotifications) << "Ignoring an action for notification" << notificationID << "(not ours)";
        return;
    }
    Q_EMIT actionInvoked(it->second, actionKey);
}

void SystemNotificationCenter::onNotificationClosed(uint notificationID, uint)
{
    // Erasing an id that isn't in the map does nothing, so foreign notifications need no check.
    m_sent.erase(notificationID);
}

} // namespace mirvo

