#include "workerapi/HTTPTransport.h"
#include "domain/StringUtilities.h"

#include "workerapi/ReplyGuard.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace mirvo::workerapi {

using namespace Qt::StringLiterals;

namespace {

// A transport failure rather than an HTTP answer: Qt reports HTTP statuses as content, server or
// "invalid operation" (400) errors, and everything below 200 as connection, proxy or redirect trouble.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::NoError)
        return false;
    return int(error) < 200 || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

QNetworkReply* send(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& method,
                    const std::optional<QByteArray>& body)
{
    if (method == "GET")
        return manager.get(request);
    if (method == "POST")
        return manager.post(request, body.value_or(QByteArray()));
    if (method == "PUT")
        return manager.put(request, body.value_or(QByteArray()));
    return manager.sendCustomRequest(request, method, body.value_or(QByteArray()));
}

} // namespace

std::optional<QByteArray> HTTPAnswer::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

QCoro::Task<std::expected<HTTPAnswer, NetworkFailure>> exchange(QNetworkAccessManager& manager,
                                                                QNetworkRequest request, QByteArray method,
                                                                std::optional<QByteArray> body,
                                                                TransferLimits limits, std::stop_token stop)
{
    if (stop.stop_requested())
        co_return std::unexpected(NetworkFailure{NetworkFailure::Reason::Cancelled,
                                                 QNetworkReply::OperationCanceledError,
                                                 u"The request was cancelled."_s});

    QNetworkReply* reply = send(manager, request, method, body);
    ReplyGuard guard{reply};

    // Shared with callbacks that may still be queued when this frame is gone.
    struct Watch {
        bool timedOut = false;
        bool cancelled = false;
        bool tooLarge = false;
    };
    auto watch = std::make_shared<Watch>();
    auto abortFor = [reply, watch](bool Watch::* flag) {
        if (reply->isFinished())
            return;
        watch.get()->*flag = true;
        reply->abort();
    };

    QTimer idle;
    idle.setSingleShot(true);
    QObject::connect(&idle, &QTimer::timeout, reply, [abortFor] { abortFor(&Watch::timedOut); });
    idle.start(limits.transfer);
    auto stillMoving = [&idle] { idle.start(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, stillMoving);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &idle, stillMoving);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &idle, stillMoving);
    // An answer announced or grown beyond the limit is cut off before it fills memory.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, abortFor] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxAnswerBytes)
            abortFor(&Watch::tooLarge);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [abortFor](qint64 received, qint64) {
        if (received > maxAnswerBytes)
            abortFor(&Watch::tooLarge);
    });

    QTimer total;
    total.setSingleShot(true);
    QObject::connect(&total, &QTimer::timeout, reply, [abortFor] { abortFor(&Watch::timedOut); });
    total.start(limits.total);

    // A stop may come from any thread; the abort runs on the reply's own.
    std::stop_callback onStop(stop, [reply = QPointer<QNetworkReply>(reply), abortFor] {
        if (reply)
            QMetaObject::invokeMethod(reply, [abortFor] { abortFor(&Watch::cancelled); }, Qt::QueuedConnection);
    });

    co_await reply;

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (watch->cancelled)
        co_return std::unexpected(NetworkFailure{NetworkFailure::Reason::Cancelled, int(error),
                                                 u"The request was cancelled."_s});
    if (watch->timedOut)
        co_return std::unexpected(NetworkFailure{NetworkFailure::Reason::TimedOut, int(error),
                                                 u"The request timed out."_s});
    if (watch->tooLarge)
        co_return std::unexpected(NetworkFailure{
            NetworkFailure::Reason::TooLarge, int(error),
            u"The coordinator's answer is larger than %1 MiB."_s.arg(maxAnswerBytes / (1024 * 1024))});
    if (!status.isValid() || isTransportFailure(error))
        co_return std::unexpected(NetworkFailure{NetworkFailure::Reason::Transport, int(error), withoutAddressSecrets(reply->errorString())});

    HTTPAnswer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    // A close that races the last bytes can end the reply without an error: the announced length decides.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && method != "HEAD" && answer.status != 204 && answer.status != 304
        && !reply->hasRawHeader("Content-Encoding") && answer.body.size() < announced.toLongLong())
        co_return std::unexpected(NetworkFailure{NetworkFailure::Reason::Transport,
                                                 int(QNetworkReply::RemoteHostClosedError),
                                                 u"The connection closed before the whole answer arrived."_s});
    answer.headers = reply->rawHeaderPairs();
    co_return answer;
}

ThreadNetworkManagers::~ThreadNetworkManagers()
{
    std::map<QThread*, QPointer<QNetworkAccessManager>> managers;
    {
        std::lock_guard lock(m_mutex);
        managers.swap(m_managers);
    }
    for (auto& [thread, manager] : managers) {
        if (!manager)
            continue;
        if (thread == QThread::currentThread())
            delete manager.data();
        else
            QMetaObject::invokeMethod(manager, &QObject::deleteLater, Qt::QueuedConnection);
    }
}

QNetworkAccessManager& ThreadNetworkManagers::forCurrentThread()
{
    std::lock_guard lock(m_mutex);
    QThread* thread = QThread::currentThread();
    auto& slot = m_managers[thread];
    if (!slot) {
        slot = new QNetworkAccessManager;
        slot->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        slot->setAutoDeleteReplies(false);
        // A worker thread that ends takes its manager with it.
        QObject::connect(thread, &QThread::finished, slot, &QObject::deleteLater);
    }
    return *slot.data();
}

} // namespace mirvo::workerapi
