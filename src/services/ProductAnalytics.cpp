/*
 * Decides whether analytics run at all, builds the events and passes them on.
 * PostHogAnalyticsConfiguration::load() yields a configuration only if there is a project token.
 * The event functions lay their own properties over the common ones, and PostHogAnalytics adds the
 * cohort and hands the event to the client, provided it was configured and telemetry is on at that
 * moment. WorkerSessionTelemetryTracker sits on top and pairs a start with a later stop to report
 * how long a session lasted.
 */
#include "services/ProductAnalytics.h"

#include "platform/Log.h"
#include "services/AppFacts.h"
#include "services/ServicesBuildConfig.h"
#include "services/TelemetryManager.h"

#include <array>

MIRVO_LOG_CATEGORY(lcAnalytics, "PostHogAnalytics")

namespace mirvo {

using namespace Qt::StringLiterals;

// Trims, lowers and turns underscores into hyphens before the lookup, so " Early_Access " is
// looked up as "early-access". Absent or unmatched text gives `unknown`, never an error.
PostHogAnalyticsCohort parsePostHogAnalyticsCohort(const std::optional<QString>& text)
{
    if (!text)
        return PostHogAnalyticsCohort::unknown;
    QString normalized = text->trimmed().toLower();
    normalized.replace(u'_', u'-');
    return fromRawValue<PostHogAnalyticsCohort>(normalized).value_or(PostHogAnalyticsCohort::unknown);
}

// These keys must match the ones load() asks for; a misspelt one would read as a missing value.
AppInfoKeys buildInfoKeys()
{
    return AppInfoKeys{
        {u"MirvoPostHogProjectToken"_s, QString::fromUtf8(build::postHogProjectToken)},
        {u"MirvoPostHogHost"_s, QString::fromUtf8(build::postHogHost)},
        {u"MirvoPostHogCohort"_s, QString::fromUtf8(build::postHogCohort)},
    };
}

std::optional<PostHogAnalyticsConfiguration> PostHogAnalyticsConfiguration::load(const Environment& environment,
                                                                                   const AppInfoKeys& infoKeys)
{
    auto lookup = [&](const QString& variable, const QString& key) -> std::optional<QString> {
        // The environment wins over the build's value, but a blank variable counts as unset: "  "
        // falls through to the build.
        for (const QString& candidate : {environment.value(variable), infoKeys.value(key)}) {
            const QString trimmed = candidate.trimmed();
            if (!trimmed.isEmpty())
                return trimmed;
        }
        return std::nullopt;
    };
    const auto token = lookup(u"MIRVO_POSTHOG_PROJECT_TOKEN"_s, u"MirvoPostHogProjectToken"_s);
    // The token alone is required; the host and the cohort have fallbacks.
    if (!token)
        return std::nullopt;
    return PostHogAnalyticsConfiguration{
        *token, lookup(u"MIRVO_POSTHOG_HOST"_s, u"MirvoPostHogHost"_s).value_or(QString(defaultHost)),
        parsePostHogAnalyticsCohort(lookup(u"MIRVO_POSTHOG_COHORT"_s, u"MirvoPostHogCohort"_s))};
}

std::optional<PostHogAnalyticsConfiguration> PostHogAnalyticsConfiguration::current()
{
    return load(currentEnvironment(), buildInfoKeys());
}

// ---- Events ----------------------------------------------------------------------------------------

namespace {

PostHogProductAnalyticsEvent event(QLatin1StringView name, const QJsonObject& own)
{
    return PostHogProductAnalyticsEvent::make(name, own);
}

} // namespace

PostHogProductAnalyticsEvent PostHogProductAnalyticsEvent::make(QLatin1StringView name, const QJsonObject& own)
{
    QJsonObject properties = baseProperties();
    // Inserted after the common properties, so an event's own value wins where a key is in both.
    for (auto it = own.begin(); it != own.end(); ++it)
        properties.insert(it.key(), it.value());
    return PostHogProductAnalyticsEvent{QString(name), properties};
}

// Works on a copy and sets the cohort last, replacing any the event had. The event functions don't
// know the cohort; PostHogAnalytics supplies it on capture.
QJsonObject PostHogProductAnalyticsEvent::propertiesWithCohort(PostHogAnalyticsCohort cohort) const
{
    QJsonObject merged = properties;
    merged.insert("cohort"_L1, rawString(cohort));
    return merged;
}

QJsonObject PostHogProductAnalyticsEvent::baseProperties()
{
    const RunningAppFacts facts = RunningAppFacts::current();
    return QJsonObject{{"app_version"_L1, facts.appVersion},
                       {"build"_L1, facts.build},
                       {"os_version"_L1, facts.osVersion},
                       {"arch"_L1, facts.arch}};
}

PostHogProductAnalyticsEvent PostHogProductAnalyticsEvent::appLaunched(DataMode dataMode)
{
    return event("mirvo_app_launched"_L1, {{"data_mode"_L1, rawString(dataMode)}});
}

PostHogProductAnalyticsEvent PostHogProductAnalyticsEvent::workerStarted(ChipTier chipTier, DataMode dataMode)
{
    return event("mirvo_worker_started"_L1,
                 {{"chip_tier"_L1, rawString(chipTier)}, {"data_mode"_L1, rawString(dataMode)}});
}

PostHogProductAnalyticsEvent PostHogProductAnalyticsEvent::workerStopped(worker::WorkerStopReason reason,
                                                                         DataMode dataMode)
{
    return event("mirvo_worker_stopped"_L1, {{"reason"_L1, rawString(reason)}, {"data_mode"_L1, rawString(dataMode)}});
}

PostHogProductAnalyticsEvent PostHogProductAnalyticsEvent::workerSessionEnded(worker::WorkerStopReason reason,
                                                                              double durationSeconds, DataMode dataMode)
{
    // A clock that went back (or a start in the future) is no negative session.
    const double duration = durationSeconds > 0 ? durationSeconds : 0;
    return event("mirvo_worker_session_ended"_L1, {{"reason"_L1, rawString(reason)},
                                                   {"duration_seconds"_L1, duration},
                                                   {"data_mode"_L1, rawString(dataMode)}});
}

PostHogProductAnalyticsEvent PostHogProductAnalyticsEvent::pauseUsed(PauseKind kind)
{
    return event("mirvo_pause_used"_L1, {{"kind"_L1, rawString(kind)}});
}

PostHogProductAnalyticsEvent PostHogProductAnalyticsEvent::demoStarted(const QHash<QString, QString>& properties)
{
    return event("demo_started"_L1, privacySafeDemoProperties(properties));
}

PostHogProductAnalyticsEvent PostHogProductAnalyticsEvent::demoCompleted(const QHash<QString, QString>& properties)
{
    return event("demo_completed"_L1, privacySafeDemoProperties(properties));
}

// Lets through listed keys only, and of these only values without "@" and of at most 64 UTF-16
// units. What fails is left out singly and silently: `demo_kind` "tour" with an `entry_point`
// holding "@" still sends the event, with `demo_kind` alone.
QJsonObject PostHogProductAnalyticsEvent::privacySafeDemoProperties(const QHash<QString, QString>& properties)
{
    static constexpr std::array allowed{"demo_kind"_L1, "entry_point"_L1, "completion_result"_L1};
    QJsonObject safe;
    for (const auto key : allowed) {
        const auto it = properties.constFind(QString(key));
        if (it == properties.constEnd() || it->contains(u'@') || it->size() > 64)
            continue;
        safe.insert(key, *it);
    }
    return safe;
}

// ---- The gate --------------------------------------------------------------------------------------

PostHogAnalytics::PostHogAnalytics(ProductAnalyticsClient& client, TelemetryManager& telemetry)
    : m_client(client), m_telemetry(telemetry)
{
}

void PostHogAnalytics::configureIfAvailable(const std::optional<PostHogAnalyticsConfiguration>& configuration)
{
    // With telemetry off, a client set up earlier is opted out, and one never set up is not
    // touched.
    if (!m_telemetry.isEnabled()) {
        if (m_isConfigured)
            m_client.optOut();
        return;
    }
    // Set up once: a later call changes nothing, even with a different configuration.
    if (m_isConfigured || !configuration)
        return;
    // The order matters: PostHogCaptureClient drops an identify() that comes before setup(), and
    // the cohort must be stored before it is sent along.
    m_client.setup(ProductAnalyticsClientConfiguration{configuration->projectToken, configuration->host, flushAt});
    m_cohort = configuration->cohort;
    m_client.identify(m_telemetry.installID(), QJsonObject{{"cohort"_L1, rawString(m_cohort)}});
    m_isConfigured = true;
    qCDebug(lcAnalytics) << "PostHog configured";
}

void PostHogAnalytics::identifyInstall(const QString& installID)
{
    // `m_isConfigured` stays true after an opt-out, so the telemetry setting has to be asked each
    // time as well.
    if (m_isConfigured && m_telemetry.isEnabled())
        m_client.identify(installID, QJsonObject{{"cohort"_L1, rawString(m_cohort)}});
}

void PostHogAnalytics::capture(const PostHogProductAnalyticsEvent& event)
{
    // Events that arrive before configuration or with telemetry off are dropped, not kept for
    // later.
    if (m_isConfigured && m_telemetry.isEnabled())
        m_client.capture(event.name, event.propertiesWithCohort(m_cohort));
}

void PostHogAnalytics::applyTelemetryPreference(bool enabled,
                                                const std::optional<PostHogAnalyticsConfiguration>& configuration)
{
    if (enabled) {
        // configureIfAvailable() asks the telemetry manager and not `enabled`, so the manager must
        // already be switched on for a first set-up to happen here.
        if (!m_isConfigured)
            configureIfAvailable(configuration);
        // Still not configured, for instance because there is no token: the client is left alone.
        if (!m_isConfigured)
            return;
        // Needed even after a set-up just now, because PostHogCaptureClient remembers an opt-out
        // across launches and setup() doesn't lift it.
        m_client.optIn();
    } else if (m_isConfigured) {
        // The configuration is kept, so switching on again takes no more than optIn().
        m_client.optOut();
    }
}

void WorkerSessionTelemetryTracker::recordStart(PostHogAnalytics& analytics, ChipTier chipTier, DataMode dataMode,
                                                const QDateTime& now)
{
    analytics.capture(PostHogProductAnalyticsEvent::workerStarted(chipTier, dataMode));
    // Set whether or not the event got through the gate. A second start without a stop between
    // them moves the beginning, and the session is measured from the later one.
    startedAt = now;
}

void WorkerSessionTelemetryTracker::recordStop(PostHogAnalytics& analytics, worker::WorkerStopReason reason,
                                               DataMode dataMode, const QDateTime& now)
{
    // Dummy mode reports neither the stop nor a session, and leaves `startedAt` as it was.
    if (dataMode == DataMode::dummy)
        return;
    analytics.capture(PostHogProductAnalyticsEvent::workerStopped(reason, dataMode));
    // A stop with no recorded start is still reported, but without a session, as there is no
    // duration to give.
    if (!startedAt)
        return;
    // Milliseconds keep the fraction: 90,500 ms gives 90.5. A negative result is possible here;
    // workerSessionEnded() turns it into 0.
    const double seconds = double(startedAt->msecsTo(now)) / 1000.0;
    // Cleared so that a second stop can't report the same session again.
    startedAt.reset();
    analytics.capture(PostHogProductAnalyticsEvent::workerSessionEnded(reason, seconds, dataMode));
}

} // namespace mirvo
