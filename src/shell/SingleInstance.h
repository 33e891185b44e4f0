#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;
class QLockFile;

namespace mirvo::shell {

// One running Mirvo per profile (its home and XDG folders): a lock file and a local socket in the
// profile's own state folder, both named after the profile, so a launch with another (or no)
// $XDG_RUNTIME_DIR still finds them. The first instance holds the lock and listens; a later launch
// finds the lock taken, asks the first to show itself and exits.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Role { primary, secondary, failed };

    // `directory` empty: the profile's state folder ($XDG_STATE_HOME/Mirvo). A socket path too long for
    // a local socket there moves to `$XDG_RUNTIME_DIR` (else the temporary folder); the lock stays.
    explicit SingleInstance(QString directory = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Waits until process `pid` has ended, at most `timeout`; true when it has (or never was).
    static bool waitForExit(qint64 pid, std::chrono::milliseconds timeout);

    // "mirvo-<16 hex digits>": the same for every launch on this profile.
    static QString profileKey();

    // Takes the lock and listens (primary), or finds another instance holding it (secondary). Failed:
    // the lock or the socket could not be made; `errorText()` says why.
    Role acquire();
    QString errorText() const { return m_error; }

    // As a secondary: asks the primary to show itself; false when it did not answer in time.
    bool askPrimaryToShow(int timeoutMs = 5000);

    QString lockPath() const;
    QString socketPath() const;

Q_SIGNALS:
    // A later launch asked this instance to show itself.
    void showRequested();

private:
    void onNewConnection();

    QString m_directory;
    QString m_key;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace mirvo::shell
