#pragma once

#include "TestCoordinator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace mirvo::test {

// The telemetry intake and an analytics capture service on a TestCoordinator:
//  - POST "/api/v1/telemetry/app-launch" and ".../app-crash" answer 204 to the intake token and
//    401 {"detail": "invalid telemetry token"} to anything else;
//  - POST "/batch/" (the analytics service's batch capture) answers 200 {"status": 1}.
// Every accepted report and every captured event is kept, in arrival order.
//
//   auto& telemetry = TelemetryProtocol::install(coordinator);
//   telemetry.launches().size(); telemetry.events();
class TelemetryProtocol {
public:
    struct Options {
        QString intakeToken;  // empty: the build's default intake token
    };

    static constexpr auto launchPath = "/api/v1/telemetry/app-launch";
    static constexpr auto crashPath = "/api/v1/telemetry/app-crash";
    static constexpr auto batchPath = "/batch/";

    static TelemetryProtocol& install(TestCoordinator& coordinator, Options options);
    static TelemetryProtocol& install(TestCoordinator& coordinator);

    QString intakeToken() const { return m_options.intakeToken; }
    const std::vector<QJsonObject>& launches() const { return m_launches; }
    const std::vector<QJsonObject>& crashes() const { return m_crashes; }
    // Every event of every batch, each with the batch's "api_key" added.
    const std::vector<QJsonObject>& events() const { return m_events; }
    int batches() const { return m_batches; }

    explicit TelemetryProtocol(TestCoordinator& coordinator, Options options);

private:
    Response report(const RecordedRequest& request, std::vector<QJsonObject>& into);
    Response batch(const RecordedRequest& request);

    Options m_options;
    std::vector<QJsonObject> m_launches;
    std::vector<QJsonObject> m_crashes;
    std::vector<QJsonObject> m_events;
    int m_batches = 0;
};

} // namespace mirvo::test
