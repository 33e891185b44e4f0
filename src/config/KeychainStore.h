#pragma once

// Credentials in the Secret Service (libsecret) under Mirvo's own schema, whose "service" and
// "account" attributes name each item, plus the enrolment record read from config.yaml.
// Every operation is synchronous and callable from any thread. No operation prompts to unlock:
// a locked keyring or a missing Secret Service reads as unavailable, which is not "no item".

#include "config/WorkerTokenKeychainRef.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace mirvo {

struct KeychainError {
    enum class Kind {
        unavailable,  // no Secret Service on the session bus, or it failed to answer
        locked,       // the item or its keyring is locked; we never prompt to unlock
        undecodable,  // the stored secret is not UTF-8 text
        failed,       // any other failure of the service
    };
    Kind kind = Kind::failed;
    QString detail;  // the service's own text; never holds a secret
    QLatin1StringView operation{"write"};  // "read", "write" or "delete"

    // Status numbers in the form the shared worker tooling reports them.
    static constexpr int itemNotFoundStatus = -25300;
    int status() const;
    // What the owner may read: "Keyring write failed: the keyring is locked", with the service's detail
    // in brackets when known. The status numbers stay in the logs' tooling, out of the text.
    QString message() const;
};

// Enrolment: which coordinator and worker this machine is set up for. Read afresh on every call.
struct WorkerConfig {
    QString coordinatorURL;
    QString workerID;
    std::optional<QString> onboardingCompletedAt;

    // "~/.mirvo/config.yaml" when that file exists, else "~/.mirvo-compute/config.yaml". None when
    // the file is unreadable or lacks "worker_id" or "coordinator_url".
    static std::optional<WorkerConfig> load();
    static std::optional<WorkerConfig> load(const QString& path);

    bool operator==(const WorkerConfig&) const = default;
};

namespace KeychainStore {

// Mirvo's own items.
inline constexpr QLatin1StringView appService{"mirvo"};
inline constexpr QLatin1StringView accountIDAccount{"account_id"};
inline constexpr QLatin1StringView accountSessionTokenAccount{"account_session_token"};
inline constexpr QLatin1StringView workerTokenAccount{"worker_token"};
inline constexpr QLatin1StringView workerIDAccount{"worker_id"};
inline constexpr QLatin1StringView workerServicePrefix{"Mirvo Worker"};
inline constexpr QLatin1StringView legacyWorkerServicePrefix{"MirvoCompute Worker"};
// The libsecret schema name of every item we write.
inline constexpr QLatin1StringView schemaName{"computer.mirvo.Credential"};
// Services of earlier versions; only ever deleted.
QStringList legacyAppCredentialServices();

// "<prefix> (<host>[:<port>])", or "<prefix> (<text>)" when the text has no host.
QString workerTokenServiceName(const QString& coordinatorURL, QLatin1StringView prefix = workerServicePrefix);

// The item ("mirvo", account): none when missing, locked or unreadable. Silent.
std::optional<QString> read(const QString& account);
// The same with the three outcomes kept apart: a value, none (no such item), or an error.
std::expected<std::optional<QString>, KeychainError> lookup(const QString& service, const QString& account);

// Replaces the item's value in place, or adds it.
std::expected<void, KeychainError> write(const QString& service, const QString& account, const QString& value);

// Deletes the item ("mirvo", account). A missing item is success; a failure is reported.
std::expected<void, KeychainError> remove(const QString& account);
// Deletes every item this application or its earlier versions created, and empties the token
// cache. Keeps going after a failure and reports the first one.
std::expected<void, KeychainError> deleteAll();

// The worker token (current service, else the older one), through the read cache. None when there
// is none or the keychain cannot be read.
std::optional<QString> workerToken(const QString& coordinatorURL, const QString& workerID);
// The same, telling "no token" from "cannot tell now" (locked or no Secret Service).
std::expected<std::optional<QString>, KeychainError> workerTokenLookup(const QString& coordinatorURL,
                                                                       const QString& workerID);
std::expected<WorkerTokenKeychainRef, KeychainError> storeWorkerToken(const QString& token,
                                                                      const QString& coordinatorURL,
                                                                      const QString& workerID);
// Deletes the worker-token item under the current and the older service, and empties the cache.
std::expected<void, KeychainError> deleteWorkerToken(const QString& coordinatorURL, const QString& workerID);
void clearWorkerTokenCache();

} // namespace KeychainStore
} // namespace mirvo
