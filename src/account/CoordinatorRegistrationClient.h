#pragma once

#include "account/CoordinatorAPI.h"
#include "account/RegistrationTypes.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stop_token>

class QNetworkRequest;

namespace mirvo::account {

struct CoordinatorRegistrationOptions {
    CoordinatorSession session;
    // Called with each request that carries a body, just before it is sent. It never sees the
    // credential headers ("Authorization", "X-Enrollment-Token").
    std::function<void(const QNetworkRequest&, const QByteArray&)> requestObserver;
    // The "X-Worker-Version" value; none leaves the header out. Unset: this build's version.
    std::function<std::optional<QString>()> workerVersion;
};

// Setup's client: registers the worker, fetches the account session of a worker token, saves the
// owner's contact e-mail and renames the worker. One exchange per request, no retries, no log.
//
// The coordinator URL text is trimmed and must be an http or https URL with a host; its path is kept
// in front of each request's, and its query stays. Because the answers carry credentials, http is
// accepted only on a loopback address.
class CoordinatorRegistrationClient {
public:
    using Options = CoordinatorRegistrationOptions;
    template <class T>
    using Result = std::expected<T, CoordinatorRegistrationError>;

    explicit CoordinatorRegistrationClient(Options options = {});

    // Fetches the current legal versions first and sends them in place of the request's own.
    QCoro::Task<Result<WorkerRegistrationResponse>> registerWorker(QString coordinatorURL,
                                                                  std::optional<QString> enrollmentToken,
                                                                  WorkerRegistrationRequest request,
                                                                  std::stop_token stop = {}) const;
    QCoro::Task<AccountSessionFetchResult> fetchAccountSession(QString coordinatorURL, QString workerID,
                                                               QString workerToken, std::stop_token stop = {}) const;
    QCoro::Task<Result<AccountContactEmailResponse>> saveContactEmail(QString coordinatorURL, QString email,
                                                                      QString accountSessionToken,
                                                                      std::stop_token stop = {}) const;
    QCoro::Task<Result<void>> updateWorkerDisplayName(QString coordinatorURL, QString workerID, QString workerToken,
                                                      QString displayName, std::stop_token stop = {}) const;

    // The request URL for a coordinator URL text and fixed segments; none when the text is no usable
    // coordinator URL.
    static std::optional<QUrl> clientURL(const QString& coordinatorURL, std::initializer_list<QStringView> segments);

    // The "X-Legal-Acceptance-Channel" value of this application.
    static constexpr QLatin1StringView legalAcceptanceChannel{"native-app"};

private:
    static QCoro::Task<Result<WorkerRegistrationResponse>> doRegister(Options options, QString coordinatorURL,
                                                                      std::optional<QString> enrollmentToken,
                                                                      WorkerRegistrationRequest request,
                                                                      std::stop_token stop);
    static QCoro::Task<AccountSessionFetchResult> doFetchAccountSession(Options options, QString coordinatorURL,
                                                                        QString workerID, QString workerToken,
                                                                        std::stop_token stop);
    static QCoro::Task<Result<AccountContactEmailResponse>> doSaveContactEmail(Options options, QString coordinatorURL,
                                                                               QString email,
                                                                               QString accountSessionToken,
                                                                               std::stop_token stop);
    static QCoro::Task<Result<void>> doUpdateWorkerDisplayName(Options options, QString coordinatorURL,
                                                               QString workerID, QString workerToken,
                                                               QString displayName, std::stop_token stop);

    Options m_options;
};

} // namespace mirvo::account
