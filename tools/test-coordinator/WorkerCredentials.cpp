/*
 * Maps worker ids to tokens in state that belongs to the coordinator, and checks a request's
 * headers against that map. A revocation body, once set, takes precedence over every token,
 * including ones added later.
 */
#include "WorkerCredentials.h"

namespace mirvo::test {

using namespace Qt::StringLiterals;

WorkerCredentials& WorkerCredentials::of(TestCoordinator& coordinator)
{
    return coordinator.state<WorkerCredentials>();
}

void WorkerCredentials::add(const QString& workerID, const QString& token)
{
    m_tokens[workerID] = token;
}

std::optional<QString> WorkerCredentials::token(const QString& workerID) const
{
    const auto it = m_tokens.find(workerID);
    return it == m_tokens.end() ? std::nullopt : std::optional(it->second);
}

std::expected<QString, Response> WorkerCredentials::authorize(const RecordedRequest& request) const
{
    if (m_revokedBody)
        return std::unexpected(Response::json(*m_revokedBody, 401));
    const QString workerID = QString::fromUtf8(request.header("X-Worker-ID"));
    const auto it = m_tokens.find(workerID);
    // The whole header has to match, case included: for token "abc", "bearer abc" is refused. An
    // unknown id gets the same answer as a wrong token.
    if (it == m_tokens.end() || request.header("Authorization") != "Bearer " + it->second.toUtf8())
        return std::unexpected(Response::json(QJsonObject{{u"detail"_s, u"Invalid token"_s}}, 401));
    return workerID;
}

void WorkerCredentials::revoke(QJsonObject body)
{
    m_revokedBody = std::move(body);
}

} // namespace mirvo::test
