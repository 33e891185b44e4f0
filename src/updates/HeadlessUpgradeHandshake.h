#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>

namespace mirvo {
class Clock;
class SignalReader;
} // namespace mirvo

namespace mirvo::updates {

// Answers an outside upgrade agent running as the superuser. The agent writes "request.json" into a
// per-user folder and sends SIGUSR1; Mirvo checks the request strictly, writes "response.json" beside it
// (who it is, whether it is idle) and, for an accepted "prepare-upgrade", quits through the ordinary
// quit path once the answer is on disk. Anything malformed, stale, foreign or unsafe gets no answer.
// Main thread.
class HeadlessUpgradeHandshake final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 maxFileBytes = 4096;
    static constexpr qint64 clockToleranceSeconds = 30;
    // The hand-off generation of an agent's request: no silent install's release can drop its pause.
    static constexpr quint64 agentGeneration = 0;
    static constexpr QLatin1StringView requestFileName{"request.json"};
    static constexpr QLatin1StringView responseFileName{"response.json"};

    using Preparation = std::function<QCoro::Task<bool>(quint64 generation)>;

    enum class Refusal {
        unsafeFolder,   // missing, a link, not a folder, or writable by others
        noRequest,
        notRegularFile, // a link, a folder, a pipe …
        wrongOwner,
        linked,         // more than one name
        tooLarge,
        unreadable,
        malformed,      // not JSON, a key missing or of the wrong type
        protocol,
        processID,
        action,
        nonce,
        stale,
    };

    struct Request {
        qint64 protocolVersion = 0;
        QString action;
        QString nonce;
        qint32 expectedPID = 0;
        qint64 issuedAt = 0;
    };

    // What the answer says about this process.
    struct Identity {
        qint32 pid = 0;
        quint32 uid = 0;
        QString executablePath;
        QString version;
        QString build;
        QString commit;
        static Identity current();
    };

    struct Collaborators {
        // The preparation installed now (none before the first worker build).
        std::function<Preparation()> preparation;
        std::function<bool()> workerIsIdle;
        // Read only when no preparation is installed; none: not running.
        std::function<bool()> workerIsRunning;
        // Undo an accepted preparation whose answer could not be written.
        std::function<void(quint64 generation)> releasePause;
        std::function<void()> restartWorker;
        // The ordinary quit request (the quit drain runs first).
        std::function<void()> quit;
    };

    struct Options {
        QString folder;               // empty: defaultFolder()
        quint32 requestOwner = 0;     // the superuser
        Clock* clock = nullptr;       // the system clock when none
        std::optional<Identity> identity;  // none: Identity::current()
        bool readSignals = true;      // SIGUSR1 through a signalfd (it must be blocked since main began)
    };

    // "/var/run/com.mirvo.headless-upgrade/<uid>".
    static QString defaultFolder();

    HeadlessUpgradeHandshake(Collaborators collaborators, Options options, QObject* parent = nullptr);
    ~HeadlessUpgradeHandshake() override;

    // One complete handshake, as a signal starts it.
    QCoro::Task<void> handleRequest();
    // Handshakes started and not yet ended.
    int running() const { return m_running; }

    // The request in `folder`, checked in order; the first failed check refuses it.
    static std::expected<Request, Refusal> readRequest(const QString& folder, quint32 requestOwner, qint32 pid,
                                                       qint64 nowSeconds);
    static std::expected<Request, Refusal> parseRequest(const QByteArray& json, qint32 pid, qint64 nowSeconds);
    static QByteArray encodeResponse(const Request& request, const Identity& identity, bool ok, bool idle,
                                     qint64 nowSeconds);
    // Replaces "response.json" atomically (a new file, synced, renamed over it).
    static std::expected<void, QString> writeResponse(const QString& folder, const QByteArray& bytes);

Q_SIGNALS:
    // A handshake ended, answered or not (tests).
    void finished();

private:
    qint64 nowSeconds() const;

    Collaborators m_collaborators;
    Options m_options;
    Identity m_identity;
    std::unique_ptr<SignalReader> m_signals;
    int m_running = 0;
};

} // namespace mirvo::updates
