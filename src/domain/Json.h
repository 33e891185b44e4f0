#pragma once

#include "domain/RawValue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <expected>
#include <optional>

namespace mirvo {

// Why a JSON value could not be read as the record it should hold.
struct JsonError {
    enum class Kind {
        missingKey,    // a required key is absent or null
        wrongType,     // the value has another JSON type (or is not a whole number where one is needed)
        invalidValue,  // right type, but not an accepted value (e.g. an unknown enumeration text)
        malformed,     // the text is not JSON at all
    };
    Kind kind = Kind::malformed;
    QString path;    // where, e.g. "segments[2].words[0].start"
    QString detail;  // what was expected or found

    // One English sentence for logs and error texts.
    QString message() const;
    // The same error seen from one level up: "key" or "[index]" is put in front of the path.
    JsonError under(const QString& key) const;
    JsonError under(qsizetype index) const;

    bool operator==(const JsonError&) const = default;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// Small typed readers. Required readers fail on a missing key or a null; optional readers read a
// missing key or a null as absent. Both fail on a value of the wrong JSON type.
namespace json {

// The JSON type of a value in words: "string", "number", "null" ...
const char* typeName(const QJsonValue& value);
// A value of the wrong JSON type ("expected <expected>, found <its type>"), with no path yet.
JsonError mismatch(QLatin1StringView expected, const QJsonValue& found);

JsonResult<QJsonObject> parseObject(const QByteArray& text);
JsonResult<QJsonObject> asObject(const QJsonValue& value);

JsonResult<QString> requiredString(const QJsonObject& object, QLatin1StringView key);
JsonResult<std::optional<QString>> optionalString(const QJsonObject& object, QLatin1StringView key);
JsonResult<double> requiredDouble(const QJsonObject& object, QLatin1StringView key);
JsonResult<std::optional<double>> optionalDouble(const QJsonObject& object, QLatin1StringView key);
JsonResult<qint64> requiredInt64(const QJsonObject& object, QLatin1StringView key);
JsonResult<std::optional<qint64>> optionalInt64(const QJsonObject& object, QLatin1StringView key);
JsonResult<std::optional<quint64>> optionalUInt64(const QJsonObject& object, QLatin1StringView key);
JsonResult<bool> requiredBool(const QJsonObject& object, QLatin1StringView key);
JsonResult<std::optional<bool>> optionalBool(const QJsonObject& object, QLatin1StringView key);
JsonResult<QJsonArray> requiredArray(const QJsonObject& object, QLatin1StringView key);
JsonResult<QJsonObject> requiredObject(const QJsonObject& object, QLatin1StringView key);
JsonResult<QStringList> requiredStringArray(const QJsonObject& object, QLatin1StringView key);

// Reads a whole number held by a JSON number (3 and 3.0 are fine, 3.5 is not).
std::optional<qint64> wholeNumber(const QJsonValue& value);

// Reads a text-backed enumeration; any text outside its raw values is an invalid value.
template <typename E>
JsonResult<E> requiredEnum(const QJsonObject& object, QLatin1StringView key)
{
    auto text = requiredString(object, key);
    if (!text)
        return std::unexpected(text.error());
    if (auto value = fromRawValue<E>(*text))
        return *value;
    return std::unexpected(JsonError{JsonError::Kind::invalidValue, QString(key),
                                     QStringLiteral("unknown value \"%1\"").arg(*text)});
}

// Decodes each element of an array with read(value) -> JsonResult<T>; errors name the index.
template <typename T, typename Read>
JsonResult<QList<T>> arrayOf(const QJsonArray& array, Read read)
{
    QList<T> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        auto element = read(array.at(i));
        if (!element)
            return std::unexpected(element.error().under(i));
        out.append(std::move(*element));
    }
    return out;
}

} // namespace json
} // namespace mirvo
