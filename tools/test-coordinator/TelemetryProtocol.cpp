#include "TelemetryProtocol.h"

#include <QJsonDocument>

#include <memory>

namespace mirvo::test {

using namespace Qt::StringLiterals;

namespace {

struct TelemetryProtocolSlot {
    std::unique_ptr<TelemetryProtocol> protocol;
};

} // namespace

TelemetryProtocol& TelemetryProtocol::install(TestCoordinator& coordinator)
{
    return install(coordinator, Options{});
}

TelemetryProtocol& TelemetryProtocol::install(TestCoordinator& coordinator, Options options)
{
    auto& slot = coordinator.state<TelemetryProtocolSlot>();
    if (!slot.protocol)
        slot.protocol = std::make_unique<TelemetryProtocol>(coordinator, std::move(options));
    return *slot.protocol;
}

TelemetryProtocol::TelemetryProtocol(TestCoordinator& coordinator, Options options) : m_options(std::move(options))
{
    if (m_options.intakeToken.isEmpty())
        m_options.intakeToken = QStringLiteral(MIRVO_TELEMETRY_INTAKE_TOKEN);
    coordinator.route("POST", QString::fromLatin1(launchPath),
                      [this](const RecordedRequest& request) { return report(request, m_launches); });
    coordinator.route("POST", QString::fromLatin1(crashPath),
                      [this](const RecordedRequest& request) { return report(request, m_crashes); });
    coordinator.route("POST", QString::fromLatin1(batchPath),
                      [this](const RecordedRequest& request) { return batch(request); });
}

Response TelemetryProtocol::report(const RecordedRequest& request, std::vector<QJsonObject>& into)
{
    if (request.header("Authorization") != "Bearer " + m_options.intakeToken.toUtf8())
        return Response::json(QJsonObject{{u"detail"_s, u"invalid telemetry token"_s}}, 401);
    into.push_back(request.jsonObject());
    return Response::empty(204);
}

Response TelemetryProtocol::batch(const RecordedRequest& request)
{
    const QJsonObject body = request.jsonObject();
    if (!body.value("api_key"_L1).isString() || !body.value("batch"_L1).isArray())
        return Response::json(QJsonObject{{u"type"_s, u"validation_error"_s}, {u"detail"_s, u"invalid batch"_s}}, 400);
    ++m_batches;
    for (const QJsonValue& value : body.value("batch"_L1).toArray()) {
        QJsonObject event = value.toObject();
        event.insert("api_key"_L1, body.value("api_key"_L1));
        m_events.push_back(event);
    }
    return Response::json(QJsonObject{{u"status"_s, 1}});
}

} // namespace mirvo::test
