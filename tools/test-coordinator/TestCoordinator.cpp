#include "TestCoordinator.h"

#include "ByteRange.h"
#include "Exchange.h"
#include "PathPattern.h"
#include "platform/Log.h"

#include <QAbstractHttpServer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QHttpServerConfiguration>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <exception>

MIRVO_LOG_CATEGORY(lcCoordinator, "TestCoordinator")

namespace mirvo::test {

// ---- RecordedRequest, Response, Script -------------------------------------------------------

QByteArray RecordedRequest::header(QAnyStringView name) const
{
    return headers.value(name).toByteArray();
}

QString RecordedRequest::queryItem(const QString& key) const
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QJsonObject RecordedRequest::jsonObject() const
{
    return QJsonDocument::fromJson(body).object();
}

Response Response::json(const QJsonObject& object, int status)
{
    return bytes(QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", status);
}

Response Response::json(const QJsonArray& array, int status)
{
    return bytes(QJsonDocument(array).toJson(QJsonDocument::Compact), "application/json", status);
}

Response Response::text(const QByteArray& body, int status)
{
    return bytes(body, "text/plain; charset=utf-8", status);
}

Response Response::bytes(const QByteArray& body, const QByteArray& contentType, int status)
{
    Response response{status, {}, body};
    response.headers.append(QHttpHeaders::WellKnownHeader::ContentType, contentType);
    return response;
}

Response Response::empty(int status)
{
    return Response{status, {}, {}};
}

Response Response::proxyNotFound()
{
    return bytes("<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n<center><h1>404 Not Found</h1></center>\r\n"
                 "<hr><center>proxy</center>\r\n</body>\r\n</html>\r\n",
                 "text/html", 404);
}

Response Response::objectStoreError(int status, const QString& code, const QString& message)
{
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code.toHtmlEscaped().toUtf8()
                            + "</Code><Message>" + message.toHtmlEscaped().toUtf8()
                            + "</Message><RequestId>4442587FB7D0A2F9</RequestId></Error>";
    return bytes(body, "application/xml", status);
}

Response Response::captivePortal()
{
    return bytes("<!DOCTYPE html>\r\n<html><head><title>Sign in to the network</title></head>\r\n"
                 "<body><h1>Welcome</h1><p>Accept the terms to use this network.</p>"
                 "<form method=\"post\" action=\"/portal/accept\"><button>Connect</button></form></body></html>\r\n",
                 "text/html; charset=utf-8", 200);
}

Response Response::textPage()
{
    return bytes("<!-- network notice -->\n# This network requires you to sign in before you can use it.\n"
                 "Open http://portal.example/ in a browser to continue.\n",
                 "text/plain; charset=utf-8", 200);
}

Response Response::withHeader(QAnyStringView name, QByteArrayView value) const
{
    Response copy = *this;
    copy.headers.replaceOrAppend(name, value);
    return copy;
}

Script Script::respond(Response response)
{
    Script step;
    step.response = std::move(response);
    return step;
}

Script Script::status(int status, const QByteArray& body)
{
    return respond(body.isEmpty() ? Response::empty(status) : Response::text(body, status));
}

Script Script::brokenJson(int status)
{
    return respond(Response::bytes(R"({"status": "ok", "items": [{"id": "job-1", "aud)", "application/json", status));
}

Script Script::delayed(Milliseconds delay)
{
    Script step;
    step.delay = delay;
    return step;
}

Script Script::drop()
{
    Script step;
    step.delivery = Delivery::Drop;
    return step;
}

Script Script::truncateBody(qint64 sentBytes)
{
    Script step;
    step.delivery = Delivery::Truncate;
    step.bytes = sentBytes;
    return step;
}

Script Script::stallBody(qint64 sentBytes)
{
    Script step;
    step.delivery = Delivery::Stall;
    step.bytes = sentBytes;
    return step;
}

Script Script::trickleBody(qint64 chunkBytes, Milliseconds interval)
{
    Script step;
    step.delivery = Delivery::Trickle;
    step.bytes = std::max<qint64>(1, chunkBytes);
    step.interval = std::max(interval, Milliseconds(1));
    return step;
}

Script Script::after(Milliseconds wait) const
{
    Script copy = *this;
    copy.delay = wait;
    return copy;
}

Script Script::with(Response fixed) const
{
    Script copy = *this;
    copy.response = std::move(fixed);
    return copy;
}

// ---- Server plumbing --------------------------------------------------------------------------

namespace {

// Accepts connections for QHttpServer and remembers each socket by its peer port, so that a
// request can be matched to its connection for the faults QHttpServer cannot express.
class ConnectionTracker final : public QTcpServer {
public:
    QTcpSocket* socketFor(quint16 peerPort) const { return m_sockets.value(peerPort).data(); }
    // Every open connection, kept alive or mid-answer, ends at once.
    void abortAll()
    {
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_sockets))
            if (socket)
                socket->abort();
        m_sockets.clear();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        m_sockets.insert(socket->peerPort(), socket);
        addPendingConnection(socket);
    }

private:
    QHash<quint16, QPointer<QTcpSocket>> m_sockets;
};

class HttpFront final : public QAbstractHttpServer {
public:
    using Handle = std::function<void(const QHttpServerRequest&, QHttpServerResponder&)>;
    explicit HttpFront(Handle handle)
        : m_handle(std::move(handle))
    {
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QHttpServerResponder& responder) override
    {
        m_handle(request, responder);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QHttpServerResponder& responder) override
    {
        responder.write(QHttpServerResponder::StatusCode::NotFound);
    }

private:
    Handle m_handle;
};

QByteArray methodName(QHttpServerRequest::Method method)
{
    using M = QHttpServerRequest::Method;
    switch (method) {
    case M::Get: return "GET";
    case M::Put: return "PUT";
    case M::Delete: return "DELETE";
    case M::Post: return "POST";
    case M::Head: return "HEAD";
    case M::Options: return "OPTIONS";
    case M::Patch: return "PATCH";
    case M::Connect: return "CONNECT";
    case M::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

bool methodMatches(const QByteArray& wanted, const QByteArray& method)
{
    return wanted.isEmpty() || wanted == method || (method == "HEAD" && wanted == "GET");
}

QByteArray guessContentType(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("json"))
        return "application/json";
    if (suffix == QLatin1String("txt"))
        return "text/plain; charset=utf-8";
    if (suffix == QLatin1String("wav"))
        return "audio/wav";
    if (suffix == QLatin1String("zip"))
        return "application/zip";
    return "application/octet-stream";
}

Answer textAnswer(int status, const QByteArray& text)
{
    return Answer::from(Response::text(text, status));
}

// A static body, honouring a single byte range unless told not to.
Answer staticAnswer(const RecordedRequest& request, const Body& whole, const QString& name,
                    const ServeOptions& options)
{
    Answer answer;
    answer.headers.append(QHttpHeaders::WellKnownHeader::ContentType,
                          options.contentType.isEmpty() ? guessContentType(name) : options.contentType);
    answer.body = whole;
    const QByteArray rangeHeader = request.header("Range");
    if (!options.honourRange)
        return answer;
    answer.headers.append(QHttpHeaders::WellKnownHeader::AcceptRanges, "bytes");
    if (rangeHeader.isEmpty())
        return answer;

    const qint64 size = whole.size();
    const RangeRequest wanted = parseRange(rangeHeader, size);
    if (std::holds_alternative<range::Unsatisfiable>(wanted)) {
        answer.status = 416;
        answer.headers.append(QHttpHeaders::WellKnownHeader::ContentRange, "bytes */" + QByteArray::number(size));
        answer.body = Body{};
    } else if (const auto* slice = std::get_if<range::Slice>(&wanted)) {
        answer.status = 206;
        answer.headers.append(QHttpHeaders::WellKnownHeader::ContentRange,
                              "bytes " + QByteArray::number(slice->first) + '-' + QByteArray::number(slice->last)
                                  + '/' + QByteArray::number(size));
        answer.body = whole.slice(slice->first, slice->length());
    }
    return answer;
}

} // namespace

// ---- TestCoordinator ----------------------------------------------------------------------------

struct TestCoordinator::Private {
    using AnswerFn = std::function<Answer(const RecordedRequest&)>;
    struct Route {
        QByteArray method;
        PathPattern pattern;
        AnswerFn answer;
        Service service = Service::other;
    };
    struct ScriptQueue {
        QByteArray method;
        PathPattern pattern;
        std::deque<Script> steps;
    };

    TestCoordinator* q;
    Clock* clock;
    QString error;
    quint64 sequence = 0;
    std::vector<Route> routes;
    std::vector<ScriptQueue> scripts;
    // Declared after the server so that in-flight answers give their responders back before it goes.
    std::unique_ptr<HttpFront> server;
    QPointer<ConnectionTracker> listener;
    quint16 port = 0; // kept while connections are refused
    std::vector<std::unique_ptr<Exchange>> exchanges;
    bool sweepQueued = false;
    std::map<Service, Outage> outages;
    std::vector<std::pair<PathPattern, Outage>> linkOutages;
    std::map<Service, int> metOutage;

    // A link's own outage first, then its service's.
    Outage outageOf(const Route& route, const QString& path) const
    {
        for (auto it = linkOutages.rbegin(); it != linkOutages.rend(); ++it)
            if (it->first.match(path))
                return it->second;
        const auto down = outages.find(route.service);
        return down == outages.end() ? Outage::none : down->second;
    }

    void addRoute(QByteArrayView method, const QString& pattern, AnswerFn answer, Service service)
    {
        const QByteArray name = method.toByteArray().toUpper();
        std::erase_if(routes, [&](const Route& r) { return r.method == name && r.pattern.text() == pattern; });
        routes.push_back(Route{name, PathPattern(pattern), std::move(answer), service});
    }

    // The latest matching route; `pathMatched` tells a wrong method from an unknown path.
    const Route* findRoute(const QByteArray& method, const QString& path, QMap<QString, QString>* params,
                           bool* pathMatched) const
    {
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            auto captures = it->pattern.match(path);
            if (!captures)
                continue;
            *pathMatched = true;
            if (methodMatches(it->method, method)) {
                *params = std::move(*captures);
                return &*it;
            }
        }
        return nullptr;
    }

    std::optional<Script> takeScript(const RecordedRequest& request)
    {
        for (auto& queue : scripts) {
            if (!queue.steps.empty() && methodMatches(queue.method, request.method)
                && queue.pattern.match(request.path)) {
                Script step = std::move(queue.steps.front());
                queue.steps.pop_front();
                return step;
            }
        }
        return std::nullopt;
    }

    Answer routeAnswer(RecordedRequest& request)
    {
        bool pathMatched = false;
        const Route* route = findRoute(request.method, request.path, &request.params, &pathMatched);
        if (!route) {
            if (pathMatched)
                return textAnswer(405, "method " + request.method + " not allowed on " + request.path.toUtf8());
            return textAnswer(404, "no route for " + request.method + ' ' + request.path.toUtf8());
        }
        const AnswerFn answer = route->answer;  // a handler may add routes while it runs
        try {
            return answer(request);
        } catch (const std::exception& e) {
            qCWarning(lcCoordinator) << "route handler for" << request.path << "threw:" << e.what();
            return textAnswer(500, QByteArray("handler threw: ") + e.what());
        }
    }

    // What answers for a service that is down, when something does.
    static std::optional<Response> outagePage(Outage outage)
    {
        switch (outage) {
        case Outage::proxy404: return Response::proxyNotFound();
        case Outage::store401:
            return Response::objectStoreError(401, QStringLiteral("AuthenticationRequired"), QStringLiteral("Authentication required."));
        case Outage::store403: return Response::objectStoreError(403, QStringLiteral("AccessDenied"), QStringLiteral("Request has expired"));
        case Outage::store404:
            return Response::objectStoreError(404, QStringLiteral("NoSuchKey"), QStringLiteral("The specified key does not exist."));
        case Outage::portal: return Response::captivePortal();
        case Outage::textPage: return Response::textPage();
        case Outage::none:
        case Outage::refuse:
        case Outage::hang: break;
        }
        return std::nullopt;
    }

    void handle(const QHttpServerRequest& httpRequest, QHttpServerResponder& responder)
    {
        RecordedRequest request;
        request.sequence = ++sequence;
        request.method = methodName(httpRequest.method());
        request.path = httpRequest.url().path(QUrl::FullyEncoded);
        if (request.path.isEmpty())
            request.path = QStringLiteral("/");
        request.query = httpRequest.query();
        request.headers = httpRequest.headers();
        request.body = httpRequest.body();
        request.receivedAt = clock->now();
        bool pathMatched = false;
        const Route* route = findRoute(request.method, request.path, &request.params, &pathMatched);
        if (route) {
            if (const Outage down = outageOf(*route, request.path); down != Outage::none) {
                ++metOutage[route->service];
                if (const auto page = outagePage(down)) {
                    respondNow(responder, Answer::from(*page));
                    return;
                }
                // Held for a day: far past any client's time-out.
                const Script step = down == Outage::refuse ? Script::drop() : Script::drop().after(Milliseconds(86'400'000));
                deliver(httpRequest, responder, Answer{}, false, step, request.path);
                return;
            }
        }

        q->m_requests.push_back(request);
        Q_EMIT q->requestReceived(request);

        const Script step = takeScript(request).value_or(Script{});
        Answer answer = step.response ? Answer::from(*step.response) : routeAnswer(request);
        deliver(httpRequest, responder, std::move(answer), request.method == "HEAD", step, request.path);
    }

    void deliver(const QHttpServerRequest& httpRequest, QHttpServerResponder& responder, Answer answer, bool headOnly,
                 const Script& step, const QString& path)
    {
        if (step.delivery == Script::Delivery::Normal && step.delay <= Milliseconds::zero() && !headOnly) {
            respondNow(responder, std::move(answer));
            return;
        }
        QTcpSocket* socket = listener ? listener->socketFor(httpRequest.remotePort()) : nullptr;
        if (!socket) {
            qCWarning(lcCoordinator) << "no connection found for" << path << "; answering at once";
            respondNow(responder, std::move(answer));
            return;
        }
        auto exchange = std::make_unique<Exchange>(std::move(responder), socket, std::move(answer), headOnly, step,
                                                   *clock);
        QObject::connect(exchange.get(), &Exchange::done, q, [this] { queueSweep(); });
        Exchange* started = exchange.get();
        exchanges.push_back(std::move(exchange));
        started->start();
    }

    // Finished exchanges are deleted later, never from inside their own signal.
    void queueSweep()
    {
        if (sweepQueued)
            return;
        sweepQueued = true;
        QMetaObject::invokeMethod(
            q,
            [this] {
                sweepQueued = false;
                std::erase_if(exchanges, [](const auto& e) { return e->isDone(); });
            },
            Qt::QueuedConnection);
    }
};

TestCoordinator::TestCoordinator(QObject* parent)
    : TestCoordinator(Options{}, parent)
{
}

TestCoordinator::TestCoordinator(Options options, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    d->clock = options.clock ? options.clock : &Clock::system();
    d->server = std::make_unique<HttpFront>(
        [this](const QHttpServerRequest& request, QHttpServerResponder& responder) { d->handle(request, responder); });
    // Tests may upload more than a public server would accept.
    QHttpServerConfiguration configuration = d->server->configuration();
    configuration.setMaximumBodySize(qint64(256) << 20);
    d->server->setConfiguration(configuration);

    auto* listener = new ConnectionTracker;
    if (!listener->listen(QHostAddress::LocalHost, options.port)) {
        d->error = listener->errorString();
        qCWarning(lcCoordinator) << "cannot listen on port" << options.port << ":" << d->error;
        delete listener;
        return;
    }
    d->server->bind(listener);  // the server now owns it
    d->listener = listener;
}

TestCoordinator::~TestCoordinator()
{
    d->exchanges.clear();
}

bool TestCoordinator::refuseConnections(bool refuse)
{
    if (!d->listener)
        return false;
    if (refuse) {
        d->port = d->listener->serverPort();
        d->listener->close();
        d->listener->abortAll();
        return true;
    }
    if (d->listener->isListening())
        return true;
    if (!d->listener->listen(QHostAddress::LocalHost, d->port)) {
        d->error = d->listener->errorString();
        return false;
    }
    return true;
}

bool TestCoordinator::isListening() const
{
    return d->listener && d->listener->isListening();
}

QString TestCoordinator::errorString() const
{
    return d->error;
}

QUrl TestCoordinator::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    if (d->listener)
        url.setPort(d->listener->isListening() ? d->listener->serverPort() : d->port);
    return url;
}

QUrl TestCoordinator::url(const QString& pathAndQuery) const
{
    const QString path = pathAndQuery.startsWith(QLatin1Char('/')) ? pathAndQuery : QLatin1Char('/') + pathAndQuery;
    return QUrl::fromEncoded(QByteArray(baseUrl().toEncoded() + path.toUtf8()));
}

void TestCoordinator::route(QByteArrayView method, const QString& pattern, Handler handler, Service service)
{
    d->addRoute(
        method, pattern,
        [handler = std::move(handler)](const RecordedRequest& request) { return Answer::from(handler(request)); },
        service);
}

void TestCoordinator::setOutage(Service service, Outage outage)
{
    d->outages[service] = outage;
}

void TestCoordinator::setOutage(const QString& pattern, Outage outage)
{
    std::erase_if(d->linkOutages, [&](const auto& link) { return link.first.text() == pattern; });
    if (outage != Outage::none)
        d->linkOutages.emplace_back(PathPattern(pattern), outage);
}

TestCoordinator::Outage TestCoordinator::outage(Service service) const
{
    const auto found = d->outages.find(service);
    return found == d->outages.end() ? Outage::none : found->second;
}

int TestCoordinator::requestsMetOutage(Service service) const
{
    const auto found = d->metOutage.find(service);
    return found == d->metOutage.end() ? 0 : found->second;
}

std::optional<TestCoordinator::Service> TestCoordinator::serviceNamed(QStringView name)
{
    if (name == u"worker")
        return Service::worker;
    if (name == u"account")
        return Service::account;
    if (name == u"files")
        return Service::files;
    return std::nullopt;
}

std::optional<TestCoordinator::Outage> TestCoordinator::outageNamed(QStringView name)
{
    if (name == u"refuse")
        return Outage::refuse;
    if (name == u"hang")
        return Outage::hang;
    if (name == u"proxy404")
        return Outage::proxy404;
    if (name == u"store401")
        return Outage::store401;
    if (name == u"store403")
        return Outage::store403;
    if (name == u"store404")
        return Outage::store404;
    if (name == u"portal")
        return Outage::portal;
    if (name == u"textPage")
        return Outage::textPage;
    if (name == u"none")
        return Outage::none;
    return std::nullopt;
}

void TestCoordinator::serveBytes(const QString& path, const QByteArray& data, ServeOptions options)
{
    d->addRoute(
        "GET", path,
        [data, path, options](const RecordedRequest& request) {
            return staticAnswer(request, Body{data, {}, 0, 0}, path, options);
        },
        Service::files);
}

void TestCoordinator::serveFile(const QString& path, const QString& filePath, ServeOptions options)
{
    d->addRoute(
        "GET", path,
        [filePath, options](const RecordedRequest& request) {
            const QFileInfo info(filePath);
            if (!info.isFile())
                return textAnswer(404, "no file " + filePath.toUtf8());
            return staticAnswer(request, Body::ofFile(filePath, info.size()), filePath, options);
        },
        Service::files);
}

void TestCoordinator::serveFolder(const QString& prefix, const QString& directory, ServeOptions options)
{
    const QString base = prefix.endsWith(QLatin1Char('/')) ? prefix : prefix + QLatin1Char('/');
    const QString root = QDir(directory).canonicalPath();
    d->addRoute("GET", base + QLatin1Char('*'), [base, root, options](const RecordedRequest& request) {
        const QString relative = QUrl::fromPercentEncoding(request.path.mid(base.size()).toUtf8());
        const QFileInfo info(QDir(root).filePath(relative));
        const QString found = info.canonicalFilePath();
        // Nothing outside the folder, whatever the path says.
        if (root.isEmpty() || relative.isEmpty() || found.isEmpty() || !found.startsWith(root + QLatin1Char('/'))
            || !info.isFile())
            return textAnswer(404, "no file " + request.path.toUtf8());
        return staticAnswer(request, Body::ofFile(found, info.size()), found, options);
    }, Service::files);
}

void TestCoordinator::script(const QString& pattern, Script step, int times, QByteArrayView method)
{
    const QByteArray name = method.toByteArray().toUpper();
    auto queue = std::find_if(d->scripts.begin(), d->scripts.end(), [&](const Private::ScriptQueue& q) {
        return q.method == name && q.pattern.text() == pattern;
    });
    if (queue == d->scripts.end())
        queue = d->scripts.insert(d->scripts.end(), Private::ScriptQueue{name, PathPattern(pattern), {}});
    for (int i = 0; i < times; ++i)
        queue->steps.push_back(step);
}

int TestCoordinator::pendingScripts() const
{
    int pending = 0;
    for (const auto& queue : d->scripts)
        pending += int(queue.steps.size());
    return pending;
}

void TestCoordinator::clearScripts()
{
    d->scripts.clear();
}

std::vector<RecordedRequest> TestCoordinator::requests(const QString& pattern, QByteArrayView method) const
{
    const PathPattern wanted(pattern);
    const QByteArray name = method.toByteArray().toUpper();
    std::vector<RecordedRequest> found;
    for (const auto& request : m_requests) {
        if ((name.isEmpty() || request.method == name) && wanted.match(request.path))
            found.push_back(request);
    }
    return found;
}

int TestCoordinator::count(const QString& pattern, QByteArrayView method) const
{
    return int(requests(pattern, method).size());
}

std::optional<RecordedRequest> TestCoordinator::lastRequest(const QString& pattern, QByteArrayView method) const
{
    auto found = requests(pattern, method);
    if (found.empty())
        return std::nullopt;
    return std::move(found.back());
}

void TestCoordinator::clearRequests()
{
    m_requests.clear();
}

bool TestCoordinator::waitForRequests(const QString& pattern, int wanted, Milliseconds timeout, QByteArrayView method)
{
    if (count(pattern, method) >= wanted)
        return true;
    QEventLoop loop;
    const QByteArray name = method.toByteArray();
    connect(this, &TestCoordinator::requestReceived, &loop, [&] {
        if (count(pattern, name) >= wanted)
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return count(pattern, method) >= wanted;
}

int TestCoordinator::activeExchanges() const
{
    return int(std::count_if(d->exchanges.begin(), d->exchanges.end(), [](const auto& e) { return !e->isDone(); }));
}

} // namespace mirvo::test
