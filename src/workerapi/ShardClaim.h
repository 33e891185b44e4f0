#pragma once

#include "domain/Json.h"
#include "domain/ModelIdentifier.h"
#include "workerapi/AnyJSONValue.h"
#include "workerapi/StrategySuggestion.h"

#include <QList>
#include <QString>

#include <optional>

namespace mirvo::workerapi {

// What the coordinator recommends about models. Unknown texts are kept verbatim.
class ModelRecommendationAction {
public:
    enum class Kind { installParakeet, keepCurrent, other };

    static ModelRecommendationAction installParakeet() { return ModelRecommendationAction(Kind::installParakeet, {}); }
    static ModelRecommendationAction keepCurrent() { return ModelRecommendationAction(Kind::keepCurrent, {}); }
    static ModelRecommendationAction other(QString text);
    // Exact, case-sensitive match of the known texts.
    static ModelRecommendationAction fromRawValue(const QString& text);
    // Fails only when the value is not a string.
    static JsonResult<ModelRecommendationAction> fromJson(const QJsonValue& value);

    Kind kind() const { return m_kind; }
    QString rawValue() const;

    bool operator==(const ModelRecommendationAction&) const = default;

private:
    ModelRecommendationAction(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
};

struct ModelRecommendation {
    QString etag;       // opaque
    QString validUntil; // opaque here; read as ISO-8601 by its consumers
    ModelRecommendationAction action = ModelRecommendationAction::keepCurrent();
    std::optional<ModelIdentifier> modelIdentifier;
    QString reason;

    bool operator==(const ModelRecommendation&) const = default;

    // Strict: any missing or malformed field makes the whole recommendation unreadable.
    static JsonResult<ModelRecommendation> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

// "." and "..": URL resolution takes them for the current and the parent folder however they are
// encoded, so they can name no job or shard in a request path. A claim naming one is refused.
bool isDotSegment(const QString& id);

// One claimed shard. Identity, audio address and geometry are read strictly; the fields that only
// tune the work fall back silently.
struct ShardClaim {
    static constexpr qint64 defaultTimeoutSeconds = 3600;

    QString jobID;
    QString jobType;
    QString audioURL; // validated by the shard-input stage, not here
    AnyJSONValue::Object inputConfig;
    std::optional<QString> language; // trimmed; blank is absent
    qint64 timeoutSeconds = defaultTimeoutSeconds;
    std::optional<QString> shardID;
    std::optional<double> startSeconds;
    std::optional<double> endSeconds;
    std::optional<qint64> attempt;
    std::optional<QString> apiVersion;
    std::optional<ModelIdentifier> modelIdentifier;
    std::optional<ModelRecommendation> modelRecommendation;

    ShardClaim() = default;
    ShardClaim(QString jobID, QString jobType, QString audioURL, AnyJSONValue::Object inputConfig,
               std::optional<QString> language, qint64 timeoutSeconds = defaultTimeoutSeconds,
               std::optional<QString> shardID = std::nullopt, std::optional<double> startSeconds = std::nullopt,
               std::optional<double> endSeconds = std::nullopt, std::optional<qint64> attempt = std::nullopt,
               std::optional<QString> apiVersion = std::nullopt,
               std::optional<ModelIdentifier> modelIdentifier = std::nullopt,
               std::optional<ModelRecommendation> modelRecommendation = std::nullopt);

    // Trimmed of white space and line breaks; blank gives none.
    static std::optional<QString> normalizedLanguage(const std::optional<QString>& text);

    // The claim's key in the worker: its shard, else its job.
    QString key() const { return shardID.value_or(jobID); }
    // A string entry of inputConfig; another kind counts as absent.
    std::optional<QString> inputConfigString(const QString& key) const;

    static JsonResult<ShardClaim> fromJson(const QJsonValue& value);

    bool operator==(const ShardClaim&) const = default;
};

// What one batch poll gives the worker controller.
struct PollBatchOutcome {
    QList<ShardClaim> items;
    std::optional<qint64> suggestedMaxShards;
    std::optional<CoordinatorStrategySuggestion> strategySuggestion;
    std::optional<ModelRecommendation> modelRecommendation;

    bool operator==(const PollBatchOutcome&) const = default;
};

// {"items": [claims], "api_version"?, "model_recommendation"?}: every part strict.
struct PollBatchBody {
    QList<ShardClaim> items;
    std::optional<QString> apiVersion;
    std::optional<ModelRecommendation> modelRecommendation;

    static JsonResult<PollBatchBody> fromJson(const QJsonValue& value);
};

// The body of a 409 poll answer; unreadable counts as all absent.
struct VersionGateBody {
    std::optional<QString> reason;
    std::optional<QString> minVersion;
    std::optional<QString> downloadURL;

    static JsonResult<VersionGateBody> fromJson(const QJsonValue& value);
};

} // namespace mirvo::workerapi
