#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <mutex>
#include <optional>

class QDBusError;
class QDBusMessage;

namespace mirvo {

// The names the machine goes by: the owner's chosen ("pretty") name and the network host name.
class HostNameSource {
public:
    virtual ~HostNameSource() = default;

    // The name the owner gave the computer; none when unset or unavailable.
    virtual std::optional<QString> prettyHostname() const = 0;
    // The process host name, unchanged.
    virtual QString hostName() const = 0;

    // The running machine, over the system bus (a LinuxHostNameSource).
    static const HostNameSource& system();
};

// systemd-hostnamed's "PrettyHostname" ("org.freedesktop.hostname1") on the given bus, kept: asked
// without waiting, then kept current from hostnamed's PropertiesChanged and its return to the bus, so a
// read never waits on the bus (a slow or hung hostnamed would freeze the window). None until the first
// answer. The host name comes from gethostname(). Reads are safe from any thread.
class LinuxHostNameSource final : public QObject, public HostNameSource {
    Q_OBJECT
public:
    explicit LinuxHostNameSource(QDBusConnection bus = QDBusConnection::systemBus(), int timeoutMs = 1000,
                                 QObject* parent = nullptr);

    std::optional<QString> prettyHostname() const override;
    QString hostName() const override;

    // Asks hostnamed again; the answer arrives on this object's thread.
    void refresh();

    // The shared instance behind HostNameSource::system(), living on the application's thread.
    static LinuxHostNameSource& shared();

Q_SIGNALS:
    void prettyHostnameChanged();

private Q_SLOTS:
    void onAnswer(const QDBusMessage& reply);
    void onError(const QDBusError& error);
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void store(std::optional<QString> name);

    QDBusConnection m_bus;
    int m_timeoutMs;
    mutable std::mutex m_mutex;
    std::optional<QString> m_pretty;
};

class FakeHostNameSource final : public HostNameSource {
public:
    std::optional<QString> pretty;
    QString host;

    std::optional<QString> prettyHostname() const override { return pretty; }
    QString hostName() const override { return host; }
};

} // namespace mirvo
