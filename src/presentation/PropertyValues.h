#pragma once

// Helpers of the models' .cpp files: when a write counts as a change, and how values reach QML.

#include <QJsonObject>
#include <QList>
#include <QVariant>
#include <QVariantList>

#include <algorithm>
#include <concepts>
#include <optional>

namespace mirvo::presentation::detail {

// Equal values compare equal, NaN never does. Lists of numbers compare element by element (QList's
// own == takes two copies of one list as equal without looking, NaN or not).
template <class T>
bool sameValue(const T& a, const T& b)
{
    return a == b;
}
inline bool sameValue(const QList<double>& a, const QList<double>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
inline bool sameValue(const std::optional<QList<double>>& a, const std::optional<QList<double>>& b)
{
    return a.has_value() == b.has_value() && (!a || sameValue(*a, *b));
}

// Stores `value` and emits `changed` unless it equals what is held.
template <class Owner, class T, class U>
void assign(Owner* owner, T& member, U&& value, void (Owner::*changed)())
{
    if (sameValue(member, static_cast<const T&>(value)))
        return;
    member = std::forward<U>(value);
    Q_EMIT(owner->*changed)();
}

// Stores `value` and emits `changed` whatever it holds (records).
template <class Owner, class T, class U>
void replace(Owner* owner, T& member, U&& value, void (Owner::*changed)())
{
    member = std::forward<U>(value);
    Q_EMIT(owner->*changed)();
}

// Absent: undefined in QML.
template <class T>
QVariant optionalValue(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// A record's wire object, with "id" where the record has one.
template <class R>
QVariantMap recordValue(const R& record)
{
    QVariantMap map = record.toJson().toVariantMap();
    if constexpr (requires { record.id(); })
        map.insert(QStringLiteral("id"), record.id());
    return map;
}

template <class R>
QVariantList recordsValue(const QList<R>& records)
{
    QVariantList out;
    out.reserve(records.size());
    for (const R& record : records)
        out.append(recordValue(record));
    return out;
}

} // namespace mirvo::presentation::detail
