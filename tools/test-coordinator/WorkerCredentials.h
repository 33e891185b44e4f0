#pragma once

#include "TestCoordinator.h"

#include <QJsonObject>
#include <QString>

#include <expected>
#include <map>
#include <optional>

namespace mirvo::test {

// The worker credentials one coordinator accepts, shared by its protocols: a token that a registration
// hands out works on the worker routes, and a revoked credential fails on every route.
class WorkerCredentials {
public:
    static WorkerCredentials& of(TestCoordinator& coordinator);

    void add(const QString& workerID, const QString& token);
    bool knows(const QString& workerID) const { return m_tokens.contains(workerID); }
    std::optional<QString> token(const QString& workerID) const;

    // The worker a request names in "X-Worker-ID" with its bearer token; a 401 answer otherwise.
    std::expected<QString, Response> authorize(const RecordedRequest& request) const;

    // From now on every request gets 401 with this body.
    void revoke(QJsonObject body);
    bool isRevoked() const { return m_revokedBody.has_value(); }

private:
    std::map<QString, QString> m_tokens;
    std::optional<QJsonObject> m_revokedBody;
};

} // namespace mirvo::test
