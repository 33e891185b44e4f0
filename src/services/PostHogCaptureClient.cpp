/*
 * Turns events into JSON, holds them in a queue and posts them in batches. enqueue() either starts
 * a drain, once enough events wait, or arms the flush timer; drain() does the sending and lets one
 * run at a time. The work is done by free coroutines that hold the state through a shared pointer,
 * so a send under way survives the client. setup() has to come first: until then identify() and
 * capture() drop what they are given. The opt-out is tested before queuing and again after each
 * send.
 */
#include "services/PostHogCaptureClient.h"

#include "config/UserDefaults.h"
#include "domain/TransportSecurity.h"
#include "platform/Log.h"
#include "workerapi/HTTPTransport.h"

#include <QJsonDocument>
#include <QCoroFuture>
#include <QNetworkRequest>
#include <QPromise>
#include <QUuid>

#include <deque>

MIRVO_LOG_CATEGORY(lcCapture, "PostHogCaptureClient")

namespace mirvo {

using namespace Qt::StringLiterals;

namespace detail {

// Shared with a batch in flight, which may outlive the client.
struct CaptureClientState {
    PostHogCaptureClient::Options options;
    std::optional<ProductAnalyticsClientConfiguration> configuration;
    // Random for each client and not stored; identify() replaces it.
    QString distinctID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::deque<QJsonObject> queue;
    bool optedOut = false;
    // Both the lock that keeps a second drain out and what flush() waits on.
    std::shared_ptr<QPromise<void>> running;  // the drain under way, if any
    bool refusedLogged = false;
    Clock::Timer timer;
    QObject context;  // the flush timer's
    workerapi::ThreadNetworkManagers managers;

    Clock& clock() const { return options.clock ? *options.clock : Clock::system(); }
};

} // namespace detail

using detail::CaptureClientState;

namespace {

// Keeps a path prefix but not its trailing slashes: "/ingest//" becomes "/ingest/batch/" and an
// empty path "/batch/".
QUrl batchURL(const QString& host)
{
    QUrl url(host.trimmed());
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + "/batch/"_L1);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QCoro::Task<bool> sendBatch(std::shared_ptr<CaptureClientState> d, QJsonArray batch)
{
    const QUrl url = batchURL(d->configuration->host);
    // Tested before the body with the project key is built. The batch goes back to the queue and
    // is tried again, so the warning is given once, not at each try.
    if (!isHttpsOrLoopbackHttp(url)) {
        if (!d->refusedLogged)
            qCWarning(lcCapture).noquote() << "Analytics host refused (https or a loopback address only):"
                                           << url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        d->refusedLogged = true;
        co_return false;
    }
    QNetworkRequest request(url);
    // A redirect to another scheme, host or port is not followed, so the key in the body stays
    // with the configured one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Content-Type", "application/json");
    const QJsonObject body{{"api_key"_L1, d->configuration->projectToken}, {"batch"_L1, batch}};
    const Milliseconds timeout = d->options.requestTimeout.value_or(PostHogCaptureClient::requestTimeout);
    const auto answer = co_await workerapi::exchange(
        d->managers.forCurrentThread(), std::move(request), "POST", QJsonDocument(body).toJson(QJsonDocument::Compact),
        workerapi::TransferLimits{timeout, timeout}, {});
    if (!answer) {
        qCDebug(lcCapture).noquote() << "Analytics batch not sent:" << answer.error().description;
        co_return false;
    }
    // Any other status is a failure, a 4xx as much as a 5xx, and the same events are sent again
    // later.
    if (answer->status < 200 || answer->status > 299) {
        qCDebug(lcCapture) << "Analytics batch refused with HTTP" << answer->status;
        co_return false;
    }
    co_return true;
}

QCoro::Task<> drain(std::shared_ptr<CaptureClientState> d)
{
    // Returns at once while another drain runs, without waiting for it. Nothing suspends between
    // this test and setting `running`, so two calls on the main thread can't both pass.
    if (d->running || !d->configuration)
        co_return;
    d->running = std::make_shared<QPromise<void>>();
    d->running->start();
    d->timer.cancel();
    // Takes in events queued during a send as well. 120 waiting events go out as 50, 50 and 20.
    while (!d->queue.empty() && !d->optedOut) {
        QJsonArray batch;
        std::vector<QJsonObject> taken;
        while (!d->queue.empty() && batch.size() < PostHogCaptureClient::maxBatch) {
            batch.append(d->queue.front());
            // The originals are kept beside the batch, to be put back if it fails.
            taken.push_back(std::move(d->queue.front()));
            d->queue.pop_front();
        }
        if (co_await sendBatch(d, batch))
            continue;
        // Back to the front for the next try, unless the owner opted out meanwhile.
        if (!d->optedOut) {
            // Pushed in reverse, so A, B, C stand in that order again, ahead of anything queued
            // during the send.
            for (auto it = taken.rbegin(); it != taken.rend(); ++it)
                d->queue.push_front(std::move(*it));
            // The queue may have grown during the send: 980 waiting plus 50 put back makes 1,030,
            // and the 30 oldest, all from the returned batch, are dropped.
            while (int(d->queue.size()) > PostHogCaptureClient::maxQueued)
                d->queue.pop_front();
        }
        break;
    }
    // Emptied before the future finishes, so a flush() that wakes finds no drain under way and can
    // start its own.
    const auto finished = std::move(d->running);
    finished->finish();
}

void armTimer(const std::shared_ptr<CaptureClientState>& d);

// Sends what waits; whatever stays (a failed batch) waits for the timer.
QCoro::Task<> drainAndRearm(std::shared_ptr<CaptureClientState> d)
{
    co_await drain(d);
    armTimer(d);
}

void armTimer(const std::shared_ptr<CaptureClientState>& d)
{
    // A pending timer is not pushed back: events at 0 s and 20 s both go out at 30 s.
    if (d->timer.isActive() || d->queue.empty())
        return;
    // The state owns the timer, so a strong pointer in its callback would keep the state alive
    // through itself.
    std::weak_ptr<CaptureClientState> weak = d;
    d->timer = d->clock().callAfter(PostHogCaptureClient::flushInterval, &d->context, [weak] {
        if (auto d = weak.lock()) {
            d->timer.cancel();  // it has fired: no longer pending
            // Dropping the task doesn't stop it: a QCoro coroutine starts when called and runs on,
            // its parameter holding the state.
            auto task = drainAndRearm(d);
            Q_UNUSED(task);
        }
    });
}

void enqueue(const std::shared_ptr<CaptureClientState>& d, QJsonObject event)
{
    if (!d->configuration || d->optedOut)
        return;
    d->queue.push_back(std::move(event));
    while (int(d->queue.size()) > PostHogCaptureClient::maxQueued)
        d->queue.pop_front();
    // While a failed batch keeps the queue at this size, each new event starts another try without
    // waiting for the timer.
    if (int(d->queue.size()) >= d->configuration->flushAt) {
        auto task = drainAndRearm(d);
        Q_UNUSED(task);
    } else {
        armTimer(d);
    }
}

// Identity, time and uuid are fixed here, so an event sent late or twice still carries its
// original ones. A "distinct_id" or "$lib" among the caller's properties is overwritten.
QJsonObject makeEvent(const CaptureClientState& d, const QString& name, QJsonObject properties)
{
    properties.insert("distinct_id"_L1, d.distinctID);
    properties.insert("$lib"_L1, "mirvo"_L1);
    return QJsonObject{{"event"_L1, name},
                       {"distinct_id"_L1, d.distinctID},
                       {"properties"_L1, properties},
                       {"timestamp"_L1, d.clock().now().toUTC().toString(Qt::ISODateWithMs)},
                       {"uuid"_L1, QUuid::createUuid().toString(QUuid::WithoutBraces)}};
}

} // namespace

PostHogCaptureClient::PostHogCaptureClient(Options options) : d(std::make_shared<CaptureClientState>())
{
    d->options = options;
    if (d->options.defaults)
        d->optedOut = d->options.defaults->boolValue(optOutKey);
}

PostHogCaptureClient::~PostHogCaptureClient()
{
    // A drain under way carries on with its own hold on the state; without one, queued events go
    // with the client, so await flush() first.
    d->timer.cancel();
}

void PostHogCaptureClient::setup(const ProductAnalyticsClientConfiguration& configuration)
{
    d->configuration = configuration;
    if (d->configuration->flushAt < 1)
        d->configuration->flushAt = 1;
}

void PostHogCaptureClient::identify(const QString& distinctID, const QJsonObject& userProperties)
{
    if (!d->configuration || d->optedOut || distinctID.isEmpty())
        return;
    const QString previous = d->distinctID;
    d->distinctID = distinctID;
    QJsonObject properties{{"$set"_L1, userProperties}};
    // Names the former identity beside the new one; a repeated call with the same ID has nothing
    // to link and leaves it out.
    if (previous != distinctID)
        properties.insert("$anon_distinct_id"_L1, previous);
    enqueue(d, makeEvent(*d, u"$identify"_s, properties));
}

void PostHogCaptureClient::capture(const QString& event, const QJsonObject& properties)
{
    if (!d->configuration || d->optedOut)
        return;
    enqueue(d, makeEvent(*d, event, properties));
}

void PostHogCaptureClient::optIn()
{
    d->optedOut = false;
    if (d->options.defaults)
        d->options.defaults->setBool(optOutKey, false);
}

void PostHogCaptureClient::optOut()
{
    // A drain waiting for an answer sees this flag when it resumes and discards its batch instead
    // of putting it back. The request already sent is not called off.
    d->optedOut = true;
    d->queue.clear();
    d->timer.cancel();
    if (d->options.defaults)
        d->options.defaults->setBool(optOutKey, true);
}

QCoro::Task<> PostHogCaptureClient::flush()
{
    // The state is a parameter, not a capture: the lambda object is gone after this statement,
    // while the coroutine's parameters last as long as it does.
    return [](std::shared_ptr<CaptureClientState> d) -> QCoro::Task<> {
        // A drain under way may have taken its batch before the latest events came.
        while (d->running) {
            QFuture<void> running = d->running->future();
            co_await running;
        }
        co_await drainAndRearm(d);
    }(d);
}

bool PostHogCaptureClient::isOptedOut() const
{
    return d->optedOut;
}

int PostHogCaptureClient::queuedCount() const
{
    // Events in a batch being sent are not counted; they return if it fails.
    return int(d->queue.size());
}

QString PostHogCaptureClient::distinctID() const
{
    return d->distinctID;
}

} // namespace mirvo
