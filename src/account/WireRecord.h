#pragma once

// Reading and writing the account records, each from one table of its fields, and reading whole
// answer bodies into them.
//
//   template <> struct wire::Fields<DailyEarning> {
//       static inline const std::tuple fields{wire::field("date"_L1, &DailyEarning::date), ...};
//   };
//   MIRVO_WIRE_RECORD(DailyEarning)
//
// Rules: keys are exact; keys a table does not list are ignored; a required member that is missing,
// null or of another type fails the whole record; an optional member is absent when missing or null
// but still fails on another type; whole-number members take integral numbers only. Writing leaves
// absent optionals out.

#include "domain/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <QUrl>

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>

namespace mirvo::account::wire {

enum class Rule {
    strict,       // the member's own JSON type
    lenientText,  // text, or a number written as text (identifiers the coordinator sends either way)
    orEmpty,      // missing or null reads as the member's empty value (false, "", no items)
    cents,        // a whole number of US cents within maximumCents either way
};

// The bound of the dollar figures (Value<double>) in cents: an amount past it is refused where it is
// decoded rather than shown as a payout of trillions.
inline constexpr qint64 maximumCents = 100'000'000'000;

inline std::optional<JsonError> centsOutOfRange(qint64 cents)
{
    if (cents >= -maximumCents && cents <= maximumCents)
        return std::nullopt;
    return JsonError{JsonError::Kind::invalidValue, {}, QStringLiteral("amount out of range: %1 cents").arg(cents)};
}

template <class Record, class Member>
struct Field {
    QLatin1StringView key;
    Member Record::* member;
    Rule rule = Rule::strict;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(QLatin1StringView key, Member Record::* member, Rule rule = Rule::strict)
{
    return {key, member, rule};
}

// Specialised per record with `static inline const std::tuple fields{...}`.
template <class Record>
struct Fields;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using type = T;
};

// How one kind of value is read from and written to JSON. Errors carry no path; the caller adds it.
template <class T>
struct Value;

template <>
struct Value<QString> {
    static JsonResult<QString> read(const QJsonValue& v)
    {
        if (!v.isString())
            return std::unexpected(json::mismatch(QLatin1StringView("string"), v));
        return v.toString();
    }
    static QJsonValue write(const QString& s) { return s; }
};

template <>
struct Value<double> {
    // No number of the account side (dollars, seconds, hours, ratios) comes near a billion; past it, or
    // not finite, the record is refused rather than shown as "$inf" or a figure of 300 digits.
    static constexpr double maximumMagnitude = 1e9;

    static JsonResult<double> read(const QJsonValue& v)
    {
        if (!v.isDouble())
            return std::unexpected(json::mismatch(QLatin1StringView("number"), v));
        const double d = v.toDouble();
        if (!(std::abs(d) <= maximumMagnitude))
            return std::unexpected(JsonError{JsonError::Kind::invalidValue, {},
                                             QStringLiteral("number out of range: %1").arg(d)});
        return d;
    }
    static QJsonValue write(double d) { return d; }
};

template <>
struct Value<qint64> {
    static JsonResult<qint64> read(const QJsonValue& v)
    {
        if (auto i = json::wholeNumber(v))
            return *i;
        return std::unexpected(json::mismatch(QLatin1StringView("whole number"), v));
    }
    static QJsonValue write(qint64 i) { return i; }
};

template <>
struct Value<bool> {
    static JsonResult<bool> read(const QJsonValue& v)
    {
        if (!v.isBool())
            return std::unexpected(json::mismatch(QLatin1StringView("boolean"), v));
        return v.toBool();
    }
    static QJsonValue write(bool b) { return b; }
};

// An address: text that parses strictly as a URL.
template <>
struct Value<QUrl> {
    static JsonResult<QUrl> read(const QJsonValue& v)
    {
        if (!v.isString())
            return std::unexpected(json::mismatch(QLatin1StringView("URL text"), v));
        const QUrl url(v.toString(), QUrl::StrictMode);
        if (v.toString().isEmpty() || !url.isValid())
            return std::unexpected(JsonError{JsonError::Kind::invalidValue, {},
                                             QStringLiteral("not a URL: \"%1\"").arg(v.toString().left(200))});
        return url;
    }
    static QJsonValue write(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }
};

// Text-backed enumerations (RawValues<E>).
template <class E>
    requires std::is_enum_v<E>
struct Value<E> {
    static JsonResult<E> read(const QJsonValue& v)
    {
        if (!v.isString())
            return std::unexpected(json::mismatch(QLatin1StringView("string"), v));
        if (auto value = fromRawValue<E>(v.toString()))
            return *value;
        return std::unexpected(JsonError{JsonError::Kind::invalidValue, {},
                                         QStringLiteral("unknown value \"%1\"").arg(v.toString().left(200))});
    }
    static QJsonValue write(E e) { return rawString(e); }
};

// Records of their own (fromJson, and toJson where they are written).
template <class R>
    requires requires(const QJsonValue& v) {
        { R::fromJson(v) } -> std::same_as<JsonResult<R>>;
    }
struct Value<R> {
    static JsonResult<R> read(const QJsonValue& v) { return R::fromJson(v); }
    static QJsonValue write(const R& r) { return r.toJson(); }
};

template <class T>
struct Value<QList<T>> {
    static JsonResult<QList<T>> read(const QJsonValue& v)
    {
        if (!v.isArray())
            return std::unexpected(json::mismatch(QLatin1StringView("array"), v));
        return json::arrayOf<T>(v.toArray(), [](const QJsonValue& e) { return Value<T>::read(e); });
    }
    static QJsonValue write(const QList<T>& list)
    {
        QJsonArray out;
        for (const T& e : list)
            out.append(Value<T>::write(e));
        return out;
    }
};

// A JSON object of numbers by name.
template <>
struct Value<QMap<QString, double>> {
    static JsonResult<QMap<QString, double>> read(const QJsonValue& v)
    {
        if (!v.isObject())
            return std::unexpected(json::mismatch(QLatin1StringView("object"), v));
        QMap<QString, double> out;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            auto number = Value<double>::read(it.value());
            if (!number)
                return std::unexpected(number.error().under(it.key()));
            out.insert(it.key(), *number);
        }
        return out;
    }
    static QJsonValue write(const QMap<QString, double>& map)
    {
        QJsonObject out;
        for (auto it = map.begin(); it != map.end(); ++it)
            out.insert(it.key(), it.value());
        return out;
    }
};

// Text, else a whole number's decimal digits, else a number's shortest form; none otherwise.
inline std::optional<QString> lenientText(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (auto whole = json::wholeNumber(v))
        return QString::number(*whole);
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    return std::nullopt;
}

inline bool isAbsent(const QJsonValue& v)
{
    return v.isUndefined() || v.isNull();
}

template <class Record, class Member>
std::optional<JsonError> readField(const QJsonObject& object, const Field<Record, Member>& f, Record& into)
{
    const QJsonValue v = object.value(f.key);
    Member& member = into.*(f.member);
    if constexpr (IsOptional<Member>::value) {
        using Inner = typename IsOptional<Member>::type;
        if (f.rule == Rule::lenientText) {
            if constexpr (std::same_as<Inner, QString>)
                member = lenientText(v);
            return std::nullopt;
        }
        if (isAbsent(v)) {
            member.reset();
            return std::nullopt;
        }
        auto read = Value<Inner>::read(v);
        if (!read)
            return read.error().under(QString(f.key));
        if constexpr (std::same_as<Inner, qint64>) {
            if (f.rule == Rule::cents)
                if (auto range = centsOutOfRange(*read))
                    return range->under(QString(f.key));
        }
        member = std::move(*read);
        return std::nullopt;
    } else {
        if (f.rule == Rule::lenientText) {
            if constexpr (std::same_as<Member, QString>) {
                if (auto text = lenientText(v)) {
                    member = std::move(*text);
                    return std::nullopt;
                }
            }
            return JsonError{JsonError::Kind::wrongType, QString(f.key),
                             QStringLiteral("Expected string-like value for %1").arg(f.key)};
        }
        if (isAbsent(v)) {
            if (f.rule == Rule::orEmpty) {
                member = Member{};
                return std::nullopt;
            }
            return JsonError{JsonError::Kind::missingKey, QString(f.key), {}};
        }
        auto read = Value<Member>::read(v);
        if (!read)
            return read.error().under(QString(f.key));
        if constexpr (std::same_as<Member, qint64>) {
            if (f.rule == Rule::cents)
                if (auto range = centsOutOfRange(*read))
                    return range->under(QString(f.key));
        }
        member = std::move(*read);
        return std::nullopt;
    }
}

template <class Record, class Member>
void writeField(QJsonObject& object, const Field<Record, Member>& f, const Record& from)
{
    const Member& member = from.*(f.member);
    if constexpr (IsOptional<Member>::value) {
        if (member)
            object.insert(f.key, Value<typename IsOptional<Member>::type>::write(*member));
    } else {
        object.insert(f.key, Value<Member>::write(member));
    }
}

template <class Record>
JsonResult<Record> readRecord(const QJsonValue& value)
{
    if (!value.isObject())
        return std::unexpected(json::mismatch(QLatin1StringView("object"), value));
    const QJsonObject object = value.toObject();
    Record record{};
    std::optional<JsonError> error;
    std::apply([&](const auto&... f) { ((error = readField(object, f, record)) || ...); }, Fields<Record>::fields);
    if (error)
        return std::unexpected(std::move(*error));
    return record;
}

template <class Record>
QJsonObject writeRecord(const Record& record)
{
    QJsonObject object;
    std::apply([&](const auto&... f) { (writeField(object, f, record), ...); }, Fields<Record>::fields);
    return object;
}

// A whole answer body: a record, a list of them, or an optional one that JSON null leaves absent.
template <class T>
struct Body {
    static JsonResult<T> read(const QJsonValue& v) { return Value<T>::read(v); }
};
template <class T>
struct Body<std::optional<T>> {
    static JsonResult<std::optional<T>> read(const QJsonValue& v)
    {
        if (v.isNull())
            return std::optional<T>();
        return Value<T>::read(v);
    }
};

// Any JSON text, a bare scalar included; an empty body is malformed.
JsonResult<QJsonValue> parseDocument(const QByteArray& bytes);

template <class T>
JsonResult<T> readBody(const QByteArray& bytes)
{
    auto document = parseDocument(bytes);
    if (!document)
        return std::unexpected(document.error());
    return Body<T>::read(*document);
}

} // namespace mirvo::account::wire

// Defines Type::fromJson and Type::toJson from wire::Fields<Type>.
#define MIRVO_WIRE_RECORD(Type)                                                                                     \
    JsonResult<Type> Type::fromJson(const QJsonValue& value) { return wire::readRecord<Type>(value); }             \
    QJsonObject Type::toJson() const { return wire::writeRecord(*this); }
