#pragma once

#include "platform/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QHttpHeaders>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace mirvo::test {

// One request as the coordinator received it.
struct RecordedRequest {
    quint64 sequence = 0;           // arrival order, from 1
    QByteArray method;              // "GET", "POST", ...
    QString path;                   // as sent, still percent-encoded ("/api/jobs/a%2Fb")
    QUrlQuery query;
    QHttpHeaders headers;
    QByteArray body;
    QDateTime receivedAt;           // from the coordinator's clock
    QMap<QString, QString> params;  // the matched route's {name} segments, decoded

    QByteArray header(QAnyStringView name) const;
    QString param(const QString& name) const { return params.value(name); }
    QString queryItem(const QString& key) const;  // decoded; empty when absent
    QJsonObject jsonObject() const;               // the body as a JSON object; empty when it is not one
};

// A complete answer. Content-Length is always computed from the body.
struct Response {
    int status = 200;
    QHttpHeaders headers;
    QByteArray body;

    static Response json(const QJsonObject& object, int status = 200);
    static Response json(const QJsonArray& array, int status = 200);
    static Response text(const QByteArray& body, int status = 200);
    static Response bytes(const QByteArray& body, const QByteArray& contentType, int status = 200);
    static Response empty(int status);
    // A reverse proxy's own 404 page, in HTML: what a client meets while the service behind the proxy
    // restarts or has not mounted the route.
    static Response proxyNotFound();
    // An object store's own error answer, as it words it: S3-style XML naming its code
    // ("<Error><Code>NoSuchKey</Code>…").
    static Response objectStoreError(int status, const QString& code, const QString& message);
    // A captive portal's sign-in page, in HTML with status 200: what a client meets on a network that
    // intercepts every request until someone signs in.
    static Response captivePortal();
    // A portal's or proxy's notice in plain text with status 200, opening with a comment: no web page by
    // its type or its first bytes, and no audio either.
    static Response textPage();

    Response withHeader(QAnyStringView name, QByteArrayView value) const;
};

// One scripted answer, consumed by the next matching request.
//   coordinator.script("/api/jobs/*", Script::status(503));
//   coordinator.script("/models/a.bin", Script::truncateBody(1000));   // the file's own answer, cut short
//   coordinator.script("/api/claim", Script::drop().after(200ms));
// A step with no fixed response uses what the route (or served file) would have answered: the route's
// handler runs when the request arrives, even when the answer goes out late, cut short or not at all.
// With a fixed response the route does not run (the request never "reached" the service).
struct Script {
    enum class Delivery {
        Normal,    // the whole answer
        Drop,      // close the connection without answering
        Truncate,  // headers (with the full Content-Length), `bytes` of the body, then close
        Stall,     // headers (with the full Content-Length), `bytes` of the body, then nothing
        Trickle,   // headers, then `bytes` of the body every `interval` until complete
    };

    std::optional<Response> response;  // none: the route's own answer
    Milliseconds delay{0};             // wait before answering (or dropping)
    Delivery delivery = Delivery::Normal;
    qint64 bytes = 0;
    Milliseconds interval{0};

    static Script respond(Response response);
    static Script status(int status, const QByteArray& body = {});
    // A 200 (or the given status) that claims JSON but ends mid-document.
    static Script brokenJson(int status = 200);
    static Script delayed(Milliseconds delay);  // the route's own answer, late
    // QNetworkAccessManager resends a GET, HEAD, PUT or DELETE once when the connection closes before
    // any answer, so such a client gives up only after two drops (a POST after one).
    static Script drop();
    static Script truncateBody(qint64 sentBytes);
    static Script stallBody(qint64 sentBytes);
    static Script trickleBody(qint64 chunkBytes, Milliseconds interval);

    Script after(Milliseconds wait) const;  // wait first
    Script with(Response fixed) const;      // a fixed answer instead of the route's own
};

struct ServeOptions {
    QByteArray contentType;    // empty: guessed from the name
    bool honourRange = true;   // false: every request gets 200 and the whole body
};

// A local stand-in for the service's HTTP endpoints on 127.0.0.1, for tests and local runs.
// Everything runs on the thread that made it.
class TestCoordinator : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<Response(const RecordedRequest&)>;

    // The services behind the one address, each of which can fail alone.
    enum class Service { other, worker, account, files };
    // How a service fails: its requests' connections close without an answer (as a refused connection
    // looks to a client), they are held and never answered, or a proxy in front of it answers each with
    // its own 404 page in HTML (as while the service behind restarts or its routes are not mounted yet),
    // or an object store answers with its own error body: a 401, a 403 for a link that has expired, a 404
    // for a key it does not hold; or a captive portal answers each with its sign-in page (200, HTML), or
    // with a notice in plain text (200).
    enum class Outage { none, refuse, hang, proxy404, store401, store403, store404, portal, textPage };

    struct Options {
        quint16 port = 0;        // 0: any free port
        Clock* clock = nullptr;  // request times, delays and trickle intervals; none: the system clock
    };

    explicit TestCoordinator(QObject* parent = nullptr);
    explicit TestCoordinator(Options options, QObject* parent = nullptr);
    ~TestCoordinator() override;

    bool isListening() const;
    // A coordinator that is down: true closes the port and every open connection, so requests are
    // refused; false listens again on the same port. False when the port cannot be had again.
    bool refuseConnections(bool refuse);
    QString errorString() const;
    QUrl baseUrl() const;                         // "http://127.0.0.1:<port>"
    QUrl url(const QString& pathAndQuery) const;  // baseUrl() + "/path?query", taken as already encoded

    // Routes. A pattern is a path whose segments may be {name} (one segment, given to the handler
    // decoded in params) and whose last segment may be * (anything below, or nothing). method is
    // "GET", "POST", ... or empty for any; a GET route also answers HEAD. The latest registration
    // that matches wins, so a test can override a protocol module's route.
    void route(QByteArrayView method, const QString& pattern, Handler handler, Service service = Service::other);

    // One service down while the others answer. Requests it refuses, holds or leaves to the proxy are not
    // recorded and reach no route. Static files are the files service.
    void setOutage(Service service, Outage outage);
    Outage outage(Service service) const;
    // One link down (a path pattern, as for routes: one audio file, or "/audio/*") while the rest of its
    // service answers; it comes before the service's own outage. `none` lifts it.
    void setOutage(const QString& pattern, Outage outage);
    // "worker", "account", "files"; "refuse", "hang", "proxy404", "store401", "store403", "store404", "portal", "textPage", "none".
    static std::optional<Service> serviceNamed(QStringView name);
    static std::optional<Outage> outageNamed(QStringView name);
    // Requests that met an outage, per service.
    int requestsMetOutage(Service service) const;

    // Static files, also as routes (GET and HEAD), with Range support unless told otherwise.
    // Files are read when requested and streamed, never held whole.
    void serveBytes(const QString& path, const QByteArray& data, ServeOptions options = {});
    void serveFile(const QString& path, const QString& filePath, ServeOptions options = {});
    // Every regular file under directory, at prefix + its relative path ("/files/" + "a/b.wav").
    void serveFolder(const QString& prefix, const QString& directory, ServeOptions options = {});

    // Scripted answers, queued per method and pattern (same syntax as routes) and consumed in order
    // by matching requests; `times` queues the same step that many times. Scripts come before routes.
    void script(const QString& pattern, Script step, int times = 1, QByteArrayView method = {});
    int pendingScripts() const;
    void clearScripts();

    // The record of every request, in arrival order.
    const std::vector<RecordedRequest>& requests() const { return m_requests; }
    std::vector<RecordedRequest> requests(const QString& pattern, QByteArrayView method = {}) const;
    int count(const QString& pattern, QByteArrayView method = {}) const;
    std::optional<RecordedRequest> lastRequest(const QString& pattern, QByteArrayView method = {}) const;
    void clearRequests();
    // Runs the event loop until `count` matching requests have arrived in all (true) or the
    // timeout passes (false).
    bool waitForRequests(const QString& pattern, int count = 1, Milliseconds timeout = Milliseconds(5000),
                         QByteArrayView method = {});

    // Answers still being delivered (delayed, trickling, stalled).
    int activeExchanges() const;

    // State kept for protocol modules: one T per coordinator, made on first use, gone with it.
    //   auto& jobs = coordinator.state<JobBoard>();
    template <typename T>
    T& state()
    {
        auto& slot = m_state[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

Q_SIGNALS:
    // Emitted on arrival, before the request is answered (a slot may still script its answer).
    void requestReceived(const mirvo::test::RecordedRequest& request);

private:
    struct Private;
    friend struct Private;
    std::unique_ptr<Private> d;
    std::vector<RecordedRequest> m_requests;
    std::map<std::type_index, std::shared_ptr<void>> m_state;
};

} // namespace mirvo::test
