#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace mirvo {

// Why the store could not read or write its file.
struct UserDefaultsError {
    enum class Kind {
        unreadable,  // the file exists but could not be read
        malformed,   // the file is not a settings file; it was set aside and the store started empty
        writeFailed, // the new contents could not be written; the previous file is unchanged
    };
    Kind kind = Kind::unreadable;
    QString path;
    QString detail;

    QString message() const;
};

// The typed key-value store for application and page settings. Values keep their type through a
// write and a read: bool, 64-bit integer, double, text, text list (a one-element list stays a list),
// date and data. A persistent store keeps one JSON file, rewritten atomically on every change; the
// in-memory store is for tests. Safe to use from any thread; valueChanged is emitted (outside the lock)
// when a key's value actually changes.
class UserDefaults : public QObject {
    Q_OBJECT

public:
    using Value = std::variant<bool, qint64, double, QString, QStringList, QDateTime, QByteArray>;

    // Opens the store kept in `path`, loading it now. A missing file is an empty store; a malformed file
    // is renamed aside ("<path>.corrupt-<time>") so that nothing is lost, and loadError() says so.
    static std::unique_ptr<UserDefaults> open(const QString& path);
    static std::unique_ptr<UserDefaults> inMemory();

    // $XDG_CONFIG_HOME/Mirvo/defaults.json
    static QString standardPath();
    // The process's store at standardPath(), opened on first use.
    static UserDefaults& standard();

    ~UserDefaults() override;

    // Empty for an in-memory store.
    QString path() const { return m_path; }
    std::optional<UserDefaultsError> loadError() const;

    // Whether the store holds any value for the key.
    bool contains(const QString& key) const;
    std::optional<Value> object(const QString& key) const;
    QStringList keys() const;

    // Readers with the usual coercions: numbers and "yes"/"true" texts read as truth values, truth
    // values and numeric texts as numbers; anything else (and an absent key) is false or 0. A double
    // read as an integer is truncated and clamped, non-finite values read as 0.
    bool boolValue(const QString& key) const;
    qint64 integerValue(const QString& key) const;
    double doubleValue(const QString& key) const;
    // The value when it reads as a number as above; none when absent or when it does not (a word, a
    // list, a date, data), so a caller can tell "no number" from 0.
    std::optional<double> number(const QString& key) const;
    // These answer only for a value of their own type.
    std::optional<QString> string(const QString& key) const;
    std::optional<QStringList> stringList(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;

    // Stores the value and rewrites the file. When the write fails the value is still held in memory
    // (and written with the next successful change); the failure is logged and kept in lastWriteError().
    void set(const QString& key, Value value);
    void setBool(const QString& key, bool value) { set(key, value); }
    void setInteger(const QString& key, qint64 value) { set(key, value); }
    void setDouble(const QString& key, double value) { set(key, value); }
    void setString(const QString& key, const QString& value) { set(key, value); }
    void setStringList(const QString& key, const QStringList& value) { set(key, value); }
    void setDate(const QString& key, const QDateTime& value) { set(key, value); }
    void setData(const QString& key, const QByteArray& value) { set(key, value); }
    void remove(const QString& key);
    // Removes every value and the file; later changes are kept in memory only (uninstall: the quit that
    // follows must not write the file back).
    void forgetAll();

    // The failure of the latest write, cleared by the next successful one.
    std::optional<UserDefaultsError> lastWriteError() const;

    // One value as the file writes it (an object naming its type), and back; none for an entry that is
    // not one.
    static QJsonObject encodeValue(const Value& value);
    static std::optional<Value> decodeValue(const QJsonValue& entry);
    // The file's text for the given values; exposed for tests of the format.
    static QByteArray serialize(const QHash<QString, Value>& values, const QJsonObject& unknownEntries = {});

Q_SIGNALS:
    void valueChanged(const QString& key);

private:
    explicit UserDefaults(QString path);
    void load();
    void persistLocked();

    const QString m_path;
    mutable std::mutex m_mutex;
    QHash<QString, Value> m_values;
    // Entries written by a newer version in a form this one does not know; kept and written back.
    QJsonObject m_unknown;
    std::optional<UserDefaultsError> m_loadError;
    std::optional<UserDefaultsError> m_lastWriteError;
    bool m_forgotten = false;
};

} // namespace mirvo
