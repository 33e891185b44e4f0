#include "config/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace mirvo {

MIRVO_LOG_CATEGORY(lcUserDefaults, "UserDefaults")

using namespace Qt::StringLiterals;

namespace {

constexpr int formatVersion = 1;

// Each value is an object with one key naming its type.
constexpr auto tagBool = "bool"_L1;
constexpr auto tagInteger = "integer"_L1;
constexpr auto tagDouble = "double"_L1;
constexpr auto tagText = "text"_L1;
constexpr auto tagTextList = "textList"_L1;
constexpr auto tagDate = "date"_L1;
constexpr auto tagData = "data"_L1;

QJsonValue encodeDouble(double d)
{
    if (std::isnan(d))
        return u"nan"_s;
    if (std::isinf(d))
        return d > 0 ? u"inf"_s : u"-inf"_s;
    return d;
}

std::optional<double> decodeDouble(const QJsonValue& v)
{
    if (v.isDouble())
        return v.toDouble();
    const QString s = v.toString();
    if (s == "nan"_L1)
        return std::numeric_limits<double>::quiet_NaN();
    if (s == "inf"_L1)
        return std::numeric_limits<double>::infinity();
    if (s == "-inf"_L1)
        return -std::numeric_limits<double>::infinity();
    return std::nullopt;
}

} // namespace

QJsonObject UserDefaults::encodeValue(const Value& value)
{
    struct Visitor {
        QJsonObject operator()(bool b) const { return {{tagBool, b}}; }
        // As text: a JSON number cannot carry every 64-bit integer exactly.
        QJsonObject operator()(qint64 i) const { return {{tagInteger, QString::number(i)}}; }
        QJsonObject operator()(double d) const { return {{tagDouble, encodeDouble(d)}}; }
        QJsonObject operator()(const QString& s) const { return {{tagText, s}}; }
        QJsonObject operator()(const QStringList& l) const { return {{tagTextList, QJsonArray::fromStringList(l)}}; }
        QJsonObject operator()(const QDateTime& d) const
        {
            return {{tagDate, d.isValid() ? d.toUTC().toString(Qt::ISODateWithMs) : QString()}};
        }
        QJsonObject operator()(const QByteArray& b) const { return {{tagData, QString::fromLatin1(b.toBase64())}}; }
    };
    return std::visit(Visitor{}, value);
}

std::optional<UserDefaults::Value> UserDefaults::decodeValue(const QJsonValue& entry)
{
    const QJsonObject o = entry.toObject();
    if (o.size() != 1)
        return std::nullopt;
    const QString tag = o.begin().key();
    const QJsonValue v = o.begin().value();
    if (tag == tagBool && v.isBool())
        return v.toBool();
    if (tag == tagInteger && v.isString()) {
        bool ok = false;
        const qint64 i = v.toString().toLongLong(&ok);
        if (ok)
            return i;
        return std::nullopt;
    }
    if (tag == tagDouble) {
        if (auto d = decodeDouble(v))
            return *d;
        return std::nullopt;
    }
    if (tag == tagText && v.isString())
        return v.toString();
    if (tag == tagTextList && v.isArray()) {
        QStringList list;
        for (const QJsonValue& item : v.toArray()) {
            if (!item.isString())
                return std::nullopt;
            list.append(item.toString());
        }
        return list;
    }
    if (tag == tagDate && v.isString()) {
        if (v.toString().isEmpty())
            return QDateTime();
        const QDateTime d = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (d.isValid())
            return d;
        return std::nullopt;
    }
    if (tag == tagData && v.isString()) {
        auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            return *decoded;
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

std::optional<double> numberFromText(const QString& text)
{
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    return ok ? std::optional(d) : std::nullopt;
}

qint64 clampToInteger(double d)
{
    if (!std::isfinite(d))
        return 0;
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

} // namespace

QString UserDefaultsError::message() const
{
    switch (kind) {
    case Kind::unreadable:
        return u"The settings file %1 could not be read: %2."_s.arg(path, detail);
    case Kind::malformed:
        return u"The settings file %1 was damaged (%2); it was set aside and settings start empty."_s.arg(path, detail);
    case Kind::writeFailed:
        return u"The settings file %1 could not be saved: %2."_s.arg(path, detail);
    }
    return {};
}

UserDefaults::UserDefaults(QString path) : m_path(std::move(path))
{
}

UserDefaults::~UserDefaults() = default;

std::unique_ptr<UserDefaults> UserDefaults::open(const QString& path)
{
    std::unique_ptr<UserDefaults> store(new UserDefaults(path));
    store->load();
    return store;
}

std::unique_ptr<UserDefaults> UserDefaults::inMemory()
{
    return std::unique_ptr<UserDefaults>(new UserDefaults(QString()));
}

QString UserDefaults::standardPath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + "/.config"_L1;
    return base + "/Mirvo/defaults.json"_L1;
}

UserDefaults& UserDefaults::standard()
{
    static const std::unique_ptr<UserDefaults> store = open(standardPath());
    return *store;
}

void UserDefaults::load()
{
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = UserDefaultsError{UserDefaultsError::Kind::unreadable, m_path, file.errorString()};
        qCWarning(lcUserDefaults).noquote() << m_loadError->message();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    QString problem;
    if (parseError.error != QJsonParseError::NoError)
        problem = parseError.errorString();
    else if (!doc.isObject() || !doc.object().value("values"_L1).isObject())
        problem = u"no \"values\" object"_s;

    if (!problem.isEmpty()) {
        const QString aside =
            m_path + ".corrupt-"_L1 + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss-zzz"_s);
        QFile::rename(m_path, aside);
        m_loadError = UserDefaultsError{UserDefaultsError::Kind::malformed, m_path, problem};
        qCWarning(lcUserDefaults).noquote() << m_loadError->message() << "Kept as" << aside;
        return;
    }

    const QJsonObject values = doc.object().value("values"_L1).toObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (auto value = decodeValue(it.value()))
            m_values.insert(it.key(), std::move(*value));
        else
            m_unknown.insert(it.key(), it.value());
    }
    if (!m_unknown.isEmpty())
        qCWarning(lcUserDefaults) << "Keeping" << m_unknown.size() << "settings of an unknown form unchanged";
}

std::optional<UserDefaultsError> UserDefaults::loadError() const
{
    std::lock_guard lock(m_mutex);
    return m_loadError;
}

QByteArray UserDefaults::serialize(const QHash<QString, Value>& values, const QJsonObject& unknownEntries)
{
    QJsonObject out = unknownEntries;
    for (auto it = values.begin(); it != values.end(); ++it)
        out.insert(it.key(), encodeValue(it.value()));
    return QJsonDocument(QJsonObject{{u"format"_s, formatVersion}, {u"values"_s, out}}).toJson(QJsonDocument::Indented);
}

void UserDefaults::persistLocked()
{
    if (m_path.isEmpty() || m_forgotten)
        return;
    const auto fail = [&](const QString& detail) {
        m_lastWriteError = UserDefaultsError{UserDefaultsError::Kind::writeFailed, m_path, detail};
        qCWarning(lcUserDefaults).noquote() << m_lastWriteError->message();
    };
    // Never replace a file that exists but could not be read: it may hold settings we would lose.
    if (m_loadError && m_loadError->kind == UserDefaultsError::Kind::unreadable)
        return fail(u"the existing file could not be read, so it is left as it is"_s);
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return fail(u"cannot create the folder"_s);
    if (auto written = writeFileAtomically(m_path, serialize(m_values, m_unknown)); !written)
        return fail(written.error());
    m_lastWriteError.reset();
}

std::optional<UserDefaultsError> UserDefaults::lastWriteError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastWriteError;
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key) || m_unknown.contains(key);
}

std::optional<UserDefaults::Value> UserDefaults::object(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

QStringList UserDefaults::keys() const
{
    std::lock_guard lock(m_mutex);
    QStringList out = m_values.keys();
    out += m_unknown.keys();
    out.sort();
    return out;
}

bool UserDefaults::boolValue(const QString& key) const
{
    const auto value = object(key);
    if (!value)
        return false;
    if (const bool* b = std::get_if<bool>(&*value))
        return *b;
    if (const qint64* i = std::get_if<qint64>(&*value))
        return *i != 0;
    if (const double* d = std::get_if<double>(&*value))
        return *d != 0 && !std::isnan(*d);
    if (const QString* s = std::get_if<QString>(&*value)) {
        const QString t = s->trimmed().toLower();
        if (t == "yes"_L1 || t == "true"_L1)
            return true;
        const auto n = numberFromText(t);
        return n && *n != 0;
    }
    return false;
}

qint64 UserDefaults::integerValue(const QString& key) const
{
    const auto value = object(key);
    if (!value)
        return 0;
    if (const bool* b = std::get_if<bool>(&*value))
        return *b ? 1 : 0;
    if (const qint64* i = std::get_if<qint64>(&*value))
        return *i;
    if (const double* d = std::get_if<double>(&*value))
        return clampToInteger(*d);
    if (const QString* s = std::get_if<QString>(&*value)) {
        bool ok = false;
        const qint64 i = s->trimmed().toLongLong(&ok);
        if (ok)
            return i;
        return clampToInteger(numberFromText(*s).value_or(0));
    }
    return 0;
}

std::optional<double> UserDefaults::number(const QString& key) const
{
    const auto value = object(key);
    if (!value)
        return std::nullopt;
    if (const bool* b = std::get_if<bool>(&*value))
        return *b ? 1 : 0;
    if (const qint64* i = std::get_if<qint64>(&*value))
        return double(*i);
    if (const double* d = std::get_if<double>(&*value))
        return *d;
    if (const QString* s = std::get_if<QString>(&*value))
        return numberFromText(*s);
    return std::nullopt;
}

double UserDefaults::doubleValue(const QString& key) const
{
    return number(key).value_or(0);
}

namespace {

template <typename T>
std::optional<T> only(const std::optional<UserDefaults::Value>& value)
{
    if (!value)
        return std::nullopt;
    if (const T* v = std::get_if<T>(&*value))
        return *v;
    return std::nullopt;
}

} // namespace

std::optional<QString> UserDefaults::string(const QString& key) const
{
    return only<QString>(object(key));
}

std::optional<QStringList> UserDefaults::stringList(const QString& key) const
{
    return only<QStringList>(object(key));
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const
{
    return only<QDateTime>(object(key));
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    return only<QByteArray>(object(key));
}

void UserDefaults::set(const QString& key, Value value)
{
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_values.constFind(key);
        if (it != m_values.cend() && *it == value && !m_unknown.contains(key))
            return;
        m_unknown.remove(key);
        m_values.insert(key, std::move(value));
        persistLocked();
    }
    Q_EMIT valueChanged(key);
}

void UserDefaults::remove(const QString& key)
{
    {
        std::lock_guard lock(m_mutex);
        const bool had = m_values.remove(key) > 0;
        const bool hadUnknown = m_unknown.contains(key);
        m_unknown.remove(key);
        if (!had && !hadUnknown)
            return;
        persistLocked();
    }
    Q_EMIT valueChanged(key);
}

void UserDefaults::forgetAll()
{
    QStringList removed;
    {
        std::lock_guard lock(m_mutex);
        removed = m_values.keys();
        m_values.clear();
        m_unknown = {};
        m_forgotten = true;
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    for (const QString& key : std::as_const(removed))
        Q_EMIT valueChanged(key);
}

} // namespace mirvo
