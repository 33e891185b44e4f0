#pragma once

#include "domain/ChipTier.h"
#include "domain/DataMode.h"
#include "domain/Environment.h"
#include "domain/RawValue.h"
#include "worker/WorkerStopReason.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace mirvo {

class TelemetryManager;

// The group an install belongs to.
enum class PostHogAnalyticsCohort { internalRuk, internalTev, friends, pilot25, unknown };

template <>
struct RawValues<PostHogAnalyticsCohort> {
    using C = PostHogAnalyticsCohort;
    static constexpr std::array table{
        std::pair{C::internalRuk, QLatin1StringView("internal-ruk")},
        std::pair{C::internalTev, QLatin1StringView("internal-tev")},
        std::pair{C::friends, QLatin1StringView("friends")},
        std::pair{C::pilot25, QLatin1StringView("pilot-25")},
        std::pair{C::unknown, QLatin1StringView("unknown")},
    };
};

// Trimmed, lower-cased, "_" read as "-"; anything else (and no text) is unknown.
PostHogAnalyticsCohort parsePostHogAnalyticsCohort(const std::optional<QString>& text);

// The application's information keys: settings fixed in the build ("MirvoPostHogProjectToken" …).
using AppInfoKeys = QHash<QString, QString>;
AppInfoKeys buildInfoKeys();

struct PostHogAnalyticsConfiguration {
    static constexpr QLatin1StringView defaultHost{"https://analytics.mirvo.computer"};

    QString projectToken;
    QString host;
    PostHogAnalyticsCohort cohort = PostHogAnalyticsCohort::unknown;

    // Each value from the environment (MIRVO_POSTHOG_PROJECT_TOKEN, _HOST, _COHORT), else the information
    // keys (MirvoPostHogProjectToken, …Host, …Cohort); blank counts as missing. No token: none at all.
    static std::optional<PostHogAnalyticsConfiguration> load(const Environment& environment,
                                                             const AppInfoKeys& infoKeys);
    // The same for this process and build.
    static std::optional<PostHogAnalyticsConfiguration> current();

    bool operator==(const PostHogAnalyticsConfiguration&) const = default;
};

// How the analytics client is set up.
struct ProductAnalyticsClientConfiguration {
    QString projectToken;
    QString host;
    int flushAt = 20;  // events per upload batch
};

// The product-analytics client as the program uses it.
class ProductAnalyticsClient {
public:
    virtual ~ProductAnalyticsClient() = default;
    virtual void setup(const ProductAnalyticsClientConfiguration& configuration) = 0;
    virtual void identify(const QString& distinctID, const QJsonObject& userProperties) = 0;
    virtual void capture(const QString& event, const QJsonObject& properties) = 0;
    virtual void optIn() = 0;
    virtual void optOut() = 0;
};

enum class PauseKind { manual, indefinite, timed };

template <>
struct RawValues<PauseKind> {
    static constexpr std::array table{
        std::pair{PauseKind::manual, QLatin1StringView("manual")},
        std::pair{PauseKind::indefinite, QLatin1StringView("indefinite")},
        std::pair{PauseKind::timed, QLatin1StringView("timed")},
    };
};

// One product event: its name and properties (texts, and "duration_seconds" as a number). The builders
// start from the base properties ("app_version", "build", "os_version", "arch") and let their own win.
struct PostHogProductAnalyticsEvent {
    QString name;
    QJsonObject properties;

    // The properties with {"cohort": raw value} merged over them.
    QJsonObject propertiesWithCohort(PostHogAnalyticsCohort cohort) const;

    // `name` with the base properties and `own` over them.
    static PostHogProductAnalyticsEvent make(QLatin1StringView name, const QJsonObject& own);
    static PostHogProductAnalyticsEvent appLaunched(DataMode dataMode);
    static PostHogProductAnalyticsEvent workerStarted(ChipTier chipTier, DataMode dataMode);
    static PostHogProductAnalyticsEvent workerStopped(worker::WorkerStopReason reason, DataMode dataMode);
    static PostHogProductAnalyticsEvent workerSessionEnded(worker::WorkerStopReason reason, double durationSeconds,
                                                           DataMode dataMode);
    static PostHogProductAnalyticsEvent pauseUsed(PauseKind kind);
    static PostHogProductAnalyticsEvent demoStarted(const QHash<QString, QString>& properties);
    static PostHogProductAnalyticsEvent demoCompleted(const QHash<QString, QString>& properties);

    static QJsonObject baseProperties();
    // Only "demo_kind", "entry_point" and "completion_result", and of those only values without "@" of at
    // most 64 characters.
    static QJsonObject privacySafeDemoProperties(const QHash<QString, QString>& properties);
};

// The one gate every product event passes: set up once per process when a configuration exists, and
// open only while the telemetry switch is on. Main thread; never reports a failure.
class PostHogAnalytics {
public:
    static constexpr int flushAt = 10;

    PostHogAnalytics(ProductAnalyticsClient& client, TelemetryManager& telemetry);

    void configureIfAvailable(const std::optional<PostHogAnalyticsConfiguration>& configuration);
    void identifyInstall(const QString& installID);
    void capture(const PostHogProductAnalyticsEvent& event);
    // Right after the settings page stored the switch; `configuration` is what load() finds now.
    void applyTelemetryPreference(bool enabled, const std::optional<PostHogAnalyticsConfiguration>& configuration);

    bool isConfigured() const { return m_isConfigured; }
    PostHogAnalyticsCohort cohort() const { return m_cohort; }

private:
    ProductAnalyticsClient& m_client;
    TelemetryManager& m_telemetry;
    bool m_isConfigured = false;
    PostHogAnalyticsCohort m_cohort = PostHogAnalyticsCohort::unknown;
};

// When the current worker session began, for the session-ended event.
class WorkerSessionTelemetryTracker {
public:
    std::optional<QDateTime> startedAt;

    // The started event, then the session's start.
    void recordStart(PostHogAnalytics& analytics, ChipTier chipTier, DataMode dataMode, const QDateTime& now);
    // Nothing in demo mode; else the stopped event and, once per session, the session-ended event.
    void recordStop(PostHogAnalytics& analytics, worker::WorkerStopReason reason, DataMode dataMode,
                    const QDateTime& now);
};

} // namespace mirvo
