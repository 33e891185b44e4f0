#pragma once

// The one way our coordinator clients exchange a request for an answer: limits on every exchange, a
// stop token that aborts it. Where a bearer token may go: domain/TransportSecurity.h.

#include "workerapi/WorkerHTTPError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QPointer>

#include <chrono>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;
class QNetworkRequest;
class QThread;

namespace mirvo::workerapi {

// An exchange ends as timed out when no bytes have moved for `transfer`, or when it has taken `total`.
struct TransferLimits {
    std::chrono::milliseconds transfer;
    std::chrono::milliseconds total;
};

// The media type of every coordinator request and answer body.
inline constexpr char jsonContentType[] = "application/json";

// Answers larger than this are aborted before they fill memory: no coordinator answer needs more.
inline constexpr qint64 maxAnswerBytes = 4 * 1024 * 1024;

// A complete HTTP answer.
struct HTTPAnswer {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The first header of that name, compared without case.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// Sends one request (GET, POST, PUT or any other method) and waits for its whole answer. A stop
// aborts it, also from another thread. Fails only when no HTTP answer arrived: refused, dropped,
// cut short, timed out, cancelled, larger than maxAnswerBytes, or a redirect the manager would not
// follow. Runs on the calling
// thread's event loop, with a manager that lives there.
QCoro::Task<std::expected<HTTPAnswer, NetworkFailure>> exchange(QNetworkAccessManager& manager,
                                                                QNetworkRequest request, QByteArray method,
                                                                std::optional<QByteArray> body,
                                                                TransferLimits limits, std::stop_token stop);

// One network manager per calling thread, made on first use (follows redirects only within the
// same origin). A thread that ends takes its manager with it; the rest go with this object.
class ThreadNetworkManagers {
public:
    ThreadNetworkManagers() = default;
    ~ThreadNetworkManagers();
    ThreadNetworkManagers(const ThreadNetworkManagers&) = delete;
    ThreadNetworkManagers& operator=(const ThreadNetworkManagers&) = delete;

    QNetworkAccessManager& forCurrentThread();

private:
    std::mutex m_mutex;
    std::map<QThread*, QPointer<QNetworkAccessManager>> m_managers;
};

} // namespace mirvo::workerapi
