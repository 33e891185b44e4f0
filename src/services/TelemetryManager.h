#pragma once

#include "domain/Environment.h"
#include "platform/Clock.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class PostHogAnalytics;
class UserDefaults;
struct RunningAppFacts;
struct WorkerConfig;

namespace detail {
struct TelemetryState;
}

// The bearer token of the coordinator's telemetry intake: MIRVO_TELEMETRY_TOKEN, else
// MIRVO_APP_TELEMETRY_INTAKE_TOKEN (either one even when empty), else the build's setting (none in a
// build without demo aids that was given none). Empty: telemetry sends nothing.
namespace TelemetryIntakeToken {
QString resolve(const Environment& environment);
// resolve() of the process environment, fixed at first use.
const QString& value();
} // namespace TelemetryIntakeToken

// The one switch over all telemetry ("MirvoTelemetryEnabled", absent means on), the install identifier,
// the launch beacon and the upload of crash reports to the coordinator's telemetry intake. Nothing here
// reports a failure to its caller: failures are logged and the next launch tries again. Main thread.
class TelemetryManager {
public:
    static constexpr QLatin1StringView enabledKey{"MirvoTelemetryEnabled"};
    static constexpr QLatin1StringView installIDKey{"MirvoInstallID"};
    static constexpr QLatin1StringView launchPath{"/api/v1/telemetry/app-launch"};
    static constexpr QLatin1StringView crashPath{"/api/v1/telemetry/app-crash"};
    static constexpr Milliseconds launchTimeout{2000};
    static constexpr Milliseconds crashTimeout{10000};
    static constexpr int crashReportsPerPass = 10;

    struct Options {
        std::function<std::optional<WorkerConfig>()> loadConfig;  // none: WorkerConfig::load
        QString crashReportsDirectory;                              // empty: the crash handler's folder
        QString uploadedCrashesPath;                                // empty: "uploaded-crashes.json" in the app folder
        QString homeFolder;                                         // for redaction; empty: the current home
        std::function<RunningAppFacts()> facts;                     // none: RunningAppFacts::current
        std::optional<Milliseconds> launchTimeout;                  // none: launchTimeout
        std::optional<Milliseconds> crashTimeout;                   // none: crashTimeout
    };

    // What one crash-upload pass did.
    struct CrashUploadPass {
        QStringList sent;      // names tried, in order
        QStringList accepted;  // names the intake took
        bool listWritten = false;
    };

    explicit TelemetryManager(UserDefaults& defaults, Options options = {});
    ~TelemetryManager();
    TelemetryManager(const TelemetryManager&) = delete;
    TelemetryManager& operator=(const TelemetryManager&) = delete;

    bool isEnabled() const;
    // The stored identifier; when none (or an empty one) is stored, the configured worker id, else a new
    // upper-case UUID, which is then stored.
    QString installID() const;
    // After setup: the install takes the configured worker id as its identifier, and analytics (when
    // given) identifies it once.
    void syncInstallIDToWorkerID(PostHogAnalytics* analytics = nullptr);

    // Fire and forget, when the switch is on and there is a token: the launch beacon, and one pass over
    // the pending crash reports.
    void postLaunchBeacon(const QUrl& baseURL, const QString& intakeToken);
    void uploadPendingCrashes(const QUrl& baseURL, const QString& intakeToken);

    // The same as awaitable tasks (for tests, and callers that want the outcome). The beacon's fields
    // are gathered before the first suspension; true when the intake accepted it.
    QCoro::Task<bool> sendLaunchBeacon(QUrl baseURL, QString intakeToken);
    QCoro::Task<CrashUploadPass> performCrashUpload(QUrl baseURL, QString intakeToken);

    // The ten newest "MirvoApp*.ips" reports, newest first (uploaded ones included).
    QStringList crashReportCandidates() const;
    QString uploadedCrashesPath() const;

    // The six fields both reports carry, by wire key.
    QJsonObject commonFields() const;

private:
    std::shared_ptr<detail::TelemetryState> d;
};

} // namespace mirvo
