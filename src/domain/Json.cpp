#include "domain/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace mirvo {

QString JsonError::message() const
{
    const QString where = path.isEmpty() ? QStringLiteral("the document") : QStringLiteral("\"%1\"").arg(path);
    switch (kind) {
    case Kind::missingKey:
        return QStringLiteral("Missing required value at %1.").arg(where);
    case Kind::wrongType:
        return QStringLiteral("Wrong type at %1: %2.").arg(where, detail);
    case Kind::invalidValue:
        return QStringLiteral("Invalid value at %1: %2.").arg(where, detail);
    case Kind::malformed:
        return QStringLiteral("Malformed JSON: %1.").arg(detail);
    }
    return {};
}

JsonError JsonError::under(const QString& key) const
{
    JsonError e = *this;
    if (e.path.isEmpty())
        e.path = key;
    else if (e.path.startsWith(QLatin1Char('[')))
        e.path = key + e.path;
    else
        e.path = key + QLatin1Char('.') + e.path;
    return e;
}

JsonError JsonError::under(qsizetype index) const
{
    JsonError e = *this;
    const QString step = QStringLiteral("[%1]").arg(index);
    if (e.path.isEmpty() || e.path.startsWith(QLatin1Char('[')))
        e.path = step + e.path;
    else
        e.path = step + QLatin1Char('.') + e.path;
    return e;
}

namespace json {

const char* typeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "boolean";
    case QJsonValue::Double: return "number";
    case QJsonValue::String: return "string";
    case QJsonValue::Array: return "array";
    case QJsonValue::Object: return "object";
    case QJsonValue::Undefined: return "nothing";
    }
    return "unknown";
}

JsonError mismatch(QLatin1StringView expected, const QJsonValue& found)
{
    return JsonError{JsonError::Kind::wrongType, {},
                     QStringLiteral("expected %1, found %2").arg(expected, QLatin1String(typeName(found)))};
}

namespace {

JsonError wrongType(QLatin1StringView key, const char* expected, const QJsonValue& found)
{
    return mismatch(QLatin1StringView(expected), found).under(QString(key));
}

JsonError missing(QLatin1StringView key)
{
    return JsonError{JsonError::Kind::missingKey, QString(key), {}};
}

bool absent(const QJsonValue& v)
{
    return v.isUndefined() || v.isNull();
}

} // namespace

JsonResult<QJsonObject> parseObject(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(JsonError{JsonError::Kind::malformed, {}, error.errorString()});
    if (!doc.isObject())
        return std::unexpected(JsonError{JsonError::Kind::wrongType, {}, QStringLiteral("expected object")});
    return doc.object();
}

JsonResult<QJsonObject> asObject(const QJsonValue& value)
{
    if (!value.isObject())
        return std::unexpected(JsonError{JsonError::Kind::wrongType, {},
                                         QStringLiteral("expected object, found %1").arg(QLatin1String(typeName(value)))});
    return value.toObject();
}

JsonResult<QString> requiredString(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return std::unexpected(missing(key));
    if (!v.isString())
        return std::unexpected(wrongType(key, "string", v));
    return v.toString();
}

JsonResult<std::optional<QString>> optionalString(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return std::optional<QString>();
    if (!v.isString())
        return std::unexpected(wrongType(key, "string", v));
    return std::optional<QString>(v.toString());
}

JsonResult<double> requiredDouble(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return std::unexpected(missing(key));
    if (!v.isDouble())
        return std::unexpected(wrongType(key, "number", v));
    return v.toDouble();
}

JsonResult<std::optional<double>> optionalDouble(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return std::optional<double>();
    if (!v.isDouble())
        return std::unexpected(wrongType(key, "number", v));
    return std::optional<double>(v.toDouble());
}

std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    const qint64 i = value.toInteger(0);
    if (double(i) != d)
        return std::nullopt;
    return i;
}

JsonResult<qint64> requiredInt64(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return std::unexpected(missing(key));
    if (auto i = wholeNumber(v))
        return *i;
    return std::unexpected(wrongType(key, "whole number", v));
}

JsonResult<std::optional<qint64>> optionalInt64(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return std::optional<qint64>();
    if (auto i = wholeNumber(v))
        return std::optional<qint64>(*i);
    return std::unexpected(wrongType(key, "whole number", v));
}

JsonResult<std::optional<quint64>> optionalUInt64(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return std::optional<quint64>();
    if (auto i = wholeNumber(v); i && *i >= 0)
        return std::optional<quint64>(quint64(*i));
    // Above the signed range the value arrives as a double; accept it while it is whole.
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d >= 9223372036854775808.0 && d < 18446744073709551616.0 && std::floor(d) == d)
            return std::optional<quint64>(quint64(d));
    }
    return std::unexpected(wrongType(key, "unsigned whole number", v));
}

JsonResult<bool> requiredBool(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return std::unexpected(missing(key));
    if (!v.isBool())
        return std::unexpected(wrongType(key, "boolean", v));
    return v.toBool();
}

JsonResult<std::optional<bool>> optionalBool(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return std::optional<bool>();
    if (!v.isBool())
        return std::unexpected(wrongType(key, "boolean", v));
    return std::optional<bool>(v.toBool());
}

JsonResult<QJsonArray> requiredArray(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return std::unexpected(missing(key));
    if (!v.isArray())
        return std::unexpected(wrongType(key, "array", v));
    return v.toArray();
}

JsonResult<QJsonObject> requiredObject(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (absent(v))
        return std::unexpected(missing(key));
    if (!v.isObject())
        return std::unexpected(wrongType(key, "object", v));
    return v.toObject();
}

JsonResult<QStringList> requiredStringArray(const QJsonObject& object, QLatin1StringView key)
{
    auto array = requiredArray(object, key);
    if (!array)
        return std::unexpected(array.error());
    QStringList out;
    for (qsizetype i = 0; i < array->size(); ++i) {
        const QJsonValue v = array->at(i);
        if (!v.isString())
            return std::unexpected(
                JsonError{JsonError::Kind::wrongType, QStringLiteral("%1[%2]").arg(QString(key)).arg(i),
                          QStringLiteral("expected string, found %1").arg(QLatin1String(typeName(v)))});
        out.append(v.toString());
    }
    return out;
}

} // namespace json
} // namespace mirvo
