#include "workerapi/ShardClaim.h"

namespace mirvo::workerapi {

using namespace Qt::StringLiterals;

ModelRecommendationAction ModelRecommendationAction::other(QString text)
{
    return ModelRecommendationAction(Kind::other, std::move(text));
}

ModelRecommendationAction ModelRecommendationAction::fromRawValue(const QString& text)
{
    if (text == "install_parakeet"_L1)
        return installParakeet();
    if (text == "keep_current"_L1)
        return keepCurrent();
    return other(text);
}

JsonResult<ModelRecommendationAction> ModelRecommendationAction::fromJson(const QJsonValue& value)
{
    if (!value.isString())
        return std::unexpected(JsonError{JsonError::Kind::wrongType, {}, u"expected string"_s});
    return fromRawValue(value.toString());
}

QString ModelRecommendationAction::rawValue() const
{
    switch (m_kind) {
    case Kind::installParakeet: return u"install_parakeet"_s;
    case Kind::keepCurrent: return u"keep_current"_s;
    case Kind::other: break;
    }
    return m_text;
}

JsonResult<ModelRecommendation> ModelRecommendation::fromJson(const QJsonValue& value)
{
    auto object = json::asObject(value);
    if (!object)
        return std::unexpected(object.error());
    ModelRecommendation r;
    auto etag = json::requiredString(*object, "etag"_L1);
    if (!etag)
        return std::unexpected(etag.error());
    auto validUntil = json::requiredString(*object, "valid_until"_L1);
    if (!validUntil)
        return std::unexpected(validUntil.error());
    const QJsonValue rawAction = object->value("action"_L1);
    if (rawAction.isUndefined() || rawAction.isNull())
        return std::unexpected(JsonError{JsonError::Kind::missingKey, u"action"_s, {}});
    auto action = ModelRecommendationAction::fromJson(rawAction);
    if (!action)
        return std::unexpected(action.error().under(u"action"_s));
    const QJsonValue rawModel = object->value("model_identifier"_L1);
    if (!rawModel.isUndefined() && !rawModel.isNull()) {
        auto model = ModelIdentifier::fromJson(rawModel);
        if (!model)
            return std::unexpected(model.error().under(u"model_identifier"_s));
        r.modelIdentifier = *model;
    }
    auto reason = json::requiredString(*object, "reason"_L1);
    if (!reason)
        return std::unexpected(reason.error());
    r.etag = *etag;
    r.validUntil = *validUntil;
    r.action = *action;
    r.reason = *reason;
    return r;
}

QJsonObject ModelRecommendation::toJson() const
{
    QJsonObject o{{u"etag"_s, etag}, {u"valid_until"_s, validUntil}, {u"action"_s, action.rawValue()}};
    if (modelIdentifier)
        o.insert(u"model_identifier"_s, modelIdentifier->toJson());
    o.insert(u"reason"_s, reason);
    return o;
}

ShardClaim::ShardClaim(QString jobID, QString jobType, QString audioURL, AnyJSONValue::Object inputConfig,
                       std::optional<QString> language, qint64 timeoutSeconds, std::optional<QString> shardID,
                       std::optional<double> startSeconds, std::optional<double> endSeconds,
                       std::optional<qint64> attempt, std::optional<QString> apiVersion,
                       std::optional<ModelIdentifier> modelIdentifier,
                       std::optional<ModelRecommendation> modelRecommendation)
    : jobID(std::move(jobID))
    , jobType(std::move(jobType))
    , audioURL(std::move(audioURL))
    , inputConfig(std::move(inputConfig))
    , language(normalizedLanguage(language))
    , timeoutSeconds(timeoutSeconds)
    , shardID(std::move(shardID))
    , startSeconds(startSeconds)
    , endSeconds(endSeconds)
    , attempt(attempt)
    , apiVersion(std::move(apiVersion))
    , modelIdentifier(std::move(modelIdentifier))
    , modelRecommendation(std::move(modelRecommendation))
{
}

std::optional<QString> ShardClaim::normalizedLanguage(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> ShardClaim::inputConfigString(const QString& key) const
{
    const auto it = inputConfig.find(key);
    if (it == inputConfig.end() || it->second.kind() != AnyJSONValue::Kind::String)
        return std::nullopt;
    return it->second.stringValue();
}

bool isDotSegment(const QString& id)
{
    return id == "."_L1 || id == ".."_L1;
}

namespace {

JsonError dotSegmentError(const char* key)
{
    return JsonError{JsonError::Kind::invalidValue, QString::fromLatin1(key), u"\".\" and \"..\" cannot name a claim"_s};
}

} // namespace

JsonResult<ShardClaim> ShardClaim::fromJson(const QJsonValue& value)
{
    auto object = json::asObject(value);
    if (!object)
        return std::unexpected(object.error());
    const QJsonObject& o = *object;
    ShardClaim c;

    auto jobID = json::requiredString(o, "job_id"_L1);
    if (!jobID)
        return std::unexpected(jobID.error());
    if (isDotSegment(*jobID))
        return std::unexpected(dotSegmentError("job_id"));
    auto jobType = json::requiredString(o, "job_type"_L1);
    if (!jobType)
        return std::unexpected(jobType.error());
    auto audioURL = json::requiredString(o, "audio_url"_L1);
    if (!audioURL)
        return std::unexpected(audioURL.error());
    c.jobID = *jobID;
    c.jobType = *jobType;
    c.audioURL = *audioURL;

    // Lenient: these only tune the work.
    if (const QJsonValue v = o.value("input_config"_L1); v.isObject()) {
        if (auto config = AnyJSONValue::objectFromJson(v.toObject()))
            c.inputConfig = std::move(*config);
    }
    if (const QJsonValue v = o.value("language"_L1); v.isString())
        c.language = normalizedLanguage(v.toString());
    if (const auto t = json::wholeNumber(o.value("timeout_seconds"_L1)))
        c.timeoutSeconds = *t;

    // Strict optionals.
    auto shardID = json::optionalString(o, "shard_id"_L1);
    if (!shardID)
        return std::unexpected(shardID.error());
    if (*shardID && isDotSegment(**shardID))
        return std::unexpected(dotSegmentError("shard_id"));
    auto start = json::optionalDouble(o, "start_seconds"_L1);
    if (!start)
        return std::unexpected(start.error());
    auto end = json::optionalDouble(o, "end_seconds"_L1);
    if (!end)
        return std::unexpected(end.error());
    auto attempt = json::optionalInt64(o, "attempt"_L1);
    if (!attempt)
        return std::unexpected(attempt.error());
    auto apiVersion = json::optionalString(o, "api_version"_L1);
    if (!apiVersion)
        return std::unexpected(apiVersion.error());
    c.shardID = *shardID;
    c.startSeconds = *start;
    c.endSeconds = *end;
    c.attempt = *attempt;
    c.apiVersion = *apiVersion;

    // Lenient nested values: a bad one is simply absent.
    if (const QJsonValue v = o.value("model_identifier"_L1); !v.isUndefined() && !v.isNull()) {
        if (auto id = ModelIdentifier::fromJson(v))
            c.modelIdentifier = *id;
    }
    if (const QJsonValue v = o.value("model_recommendation"_L1); !v.isUndefined() && !v.isNull()) {
        if (auto r = ModelRecommendation::fromJson(v))
            c.modelRecommendation = *r;
    }
    return c;
}

JsonResult<PollBatchBody> PollBatchBody::fromJson(const QJsonValue& value)
{
    auto object = json::asObject(value);
    if (!object)
        return std::unexpected(object.error());
    auto items = json::requiredArray(*object, "items"_L1);
    if (!items)
        return std::unexpected(items.error());
    auto claims = json::arrayOf<ShardClaim>(*items, [](const QJsonValue& v) { return ShardClaim::fromJson(v); });
    if (!claims)
        return std::unexpected(claims.error().under(u"items"_s));
    auto apiVersion = json::optionalString(*object, "api_version"_L1);
    if (!apiVersion)
        return std::unexpected(apiVersion.error());
    PollBatchBody body;
    body.items = std::move(*claims);
    body.apiVersion = *apiVersion;
    if (const QJsonValue v = object->value("model_recommendation"_L1); !v.isUndefined() && !v.isNull()) {
        auto r = ModelRecommendation::fromJson(v);
        if (!r)
            return std::unexpected(r.error().under(u"model_recommendation"_s));
        body.modelRecommendation = *r;
    }
    return body;
}

JsonResult<VersionGateBody> VersionGateBody::fromJson(const QJsonValue& value)
{
    auto object = json::asObject(value);
    if (!object)
        return std::unexpected(object.error());
    auto reason = json::optionalString(*object, "reason"_L1);
    if (!reason)
        return std::unexpected(reason.error());
    auto minVersion = json::optionalString(*object, "min_version"_L1);
    if (!minVersion)
        return std::unexpected(minVersion.error());
    auto downloadURL = json::optionalString(*object, "download_url"_L1);
    if (!downloadURL)
        return std::unexpected(downloadURL.error());
    return VersionGateBody{*reason, *minVersion, *downloadURL};
}

} // namespace mirvo::workerapi
