#include "config/KeychainStore.h"

#include "config/WorkerConfigFile.h"
#include "config/WorkerConfigYAML.h"
#include "platform/Log.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

MIRVO_LOG_CATEGORY(lcKeychain, "KeychainStore")

namespace mirvo {

namespace {

constexpr int lockedStatus = -25308;
constexpr int unavailableStatus = -25291;
constexpr int failedStatus = -25293;

const SecretSchema* schema()
{
    static const SecretSchema s = {
        "computer.mirvo.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;

KeychainError errorFrom(GError* raw, KeychainError::Kind fallback = KeychainError::Kind::failed)
{
    ErrorPtr error(raw);
    KeychainError result{fallback, raw ? QString::fromUtf8(raw->message) : QString()};
    if (raw && raw->domain == SECRET_ERROR && raw->code == SECRET_ERROR_IS_LOCKED)
        result.kind = KeychainError::Kind::locked;
    return result;
}

std::expected<ServicePtr, KeychainError> connectService()
{
    GError* error = nullptr;
    // Opens a session only; never loads or unlocks collections.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service)
        return std::unexpected(errorFrom(error, KeychainError::Kind::unavailable));
    return ServicePtr(service);
}

HashPtr attributes(const QString* service, const QString* account)
{
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    if (service)
        g_hash_table_insert(table, g_strdup("service"), g_strdup(service->toUtf8().constData()));
    if (account)
        g_hash_table_insert(table, g_strdup("account"), g_strdup(account->toUtf8().constData()));
    return HashPtr(table);
}

QString itemAttribute(SecretItem* item, const char* name)
{
    HashPtr attrs(secret_item_get_attributes(item));
    auto* value = static_cast<const char*>(g_hash_table_lookup(attrs.get(), name));
    return value ? QString::fromUtf8(value) : QString();
}

// Items of our schema matching the attributes, locked ones included, never unlocking.
std::expected<QList<SecretItem*>, KeychainError> search(SecretService* service, GHashTable* attrs, bool loadSecrets)
{
    GError* error = nullptr;
    int flags = SECRET_SEARCH_ALL;
    if (loadSecrets)
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    GList* found = secret_service_search_sync(service, schema(), attrs, static_cast<SecretSearchFlags>(flags),
                                              nullptr, &error);
    if (error)
        return std::unexpected(errorFrom(error));
    QList<SecretItem*> items;
    for (GList* l = found; l; l = l->next)
        items.append(static_cast<SecretItem*>(l->data));
    g_list_free(found);
    return items;
}

void unrefAll(const QList<SecretItem*>& items)
{
    for (SecretItem* item : items)
        g_object_unref(item);
}

// Deletes every item of our schema matching the attributes; reports the first failure.
std::expected<void, KeychainError> deleteMatching(GHashTable* attrs)
{
    auto withOperation = [](KeychainError e) {
        e.operation = QLatin1StringView("delete");
        return e;
    };
    auto service = connectService();
    if (!service)
        return std::unexpected(withOperation(service.error()));
    auto items = search(service->get(), attrs, false);
    if (!items)
        return std::unexpected(withOperation(items.error()));
    std::optional<KeychainError> first;
    for (SecretItem* item : *items) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(item, nullptr, &error) && !first) {
            first = errorFrom(error);
            if (secret_item_get_locked(item))
                first->kind = KeychainError::Kind::locked;
        } else if (error) {
            g_error_free(error);
        }
    }
    unrefAll(*items);
    if (first)
        return std::unexpected(withOperation(*first));
    return {};
}

struct TokenCache {
    std::mutex lock;
    QHash<QString, QString> tokens;
};

TokenCache& cache()
{
    static TokenCache c;
    return c;
}

QString cacheKey(const QString& service, const QString& account)
{
    return QString(service + QChar(u'\0') + account);
}

// The logging read: misses and failures say which item, never its value (debug: a miss is routine, and a
// keyring that cannot be read shows in the status).
std::expected<std::optional<QString>, KeychainError> loggedLookup(const QString& service, const QString& account)
{
    auto result = KeychainStore::lookup(service, account);
    if (!result) {
        if (result.error().kind == KeychainError::Kind::undecodable)
            qCCritical(lcKeychain, "Keychain read returned undecodable data for service=%s account=%s",
                       qUtf8Printable(service), qUtf8Printable(account));
        else
            qCDebug(lcKeychain, "Keychain read miss/failure for service=%s account=%s status=%d",
                   qUtf8Printable(service), qUtf8Printable(account), result.error().status());
    } else if (!*result) {
        qCDebug(lcKeychain, "Keychain read miss/failure for service=%s account=%s status=%d", qUtf8Printable(service),
               qUtf8Printable(account), KeychainError::itemNotFoundStatus);
    }
    return result;
}

} // namespace

int KeychainError::status() const
{
    switch (kind) {
    case Kind::locked:
        return lockedStatus;
    case Kind::unavailable:
        return unavailableStatus;
    case Kind::undecodable:
    case Kind::failed:
        break;
    }
    return failedStatus;
}

QString KeychainError::message() const
{
    QString text = QStringLiteral("Keyring %1 failed").arg(operation);
    switch (kind) {
    case Kind::unavailable:
        text += QStringLiteral(": no keyring service (Secret Service) answered");
        break;
    case Kind::locked:
        text += QStringLiteral(": the keyring is locked");
        break;
    case Kind::undecodable:
        text += QStringLiteral(": the stored secret is not text");
        break;
    case Kind::failed:
        break;
    }
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + detail + u')';
    return text;
}

std::optional<WorkerConfig> WorkerConfig::load()
{
    const QString current = configfile::currentPath();
    return load(QFileInfo::exists(current) ? current : configfile::legacyPath());
}

std::optional<WorkerConfig> WorkerConfig::load(const QString& path)
{
    const auto text = configfile::readText(path);
    if (!text)
        return std::nullopt;
    auto workerID = WorkerConfigYAML::topLevelScalarValue(u"worker_id", *text);
    auto url = WorkerConfigYAML::topLevelScalarValue(u"coordinator_url", *text);
    if (!workerID || !url)
        return std::nullopt;
    return WorkerConfig{*url, *workerID, WorkerConfigYAML::topLevelScalarValue(u"onboarding_completed_at", *text)};
}

namespace KeychainStore {

QStringList legacyAppCredentialServices()
{
    return {QStringLiteral("mirvo-compute"), QStringLiteral("mirvo-compute-worker-token"),
            QStringLiteral("computer.mirvo.MirvoApp"), QStringLiteral("computer.dovrane.DovraneApp")};
}

QString workerTokenServiceName(const QString& coordinatorURL, QLatin1StringView prefix)
{
    const QUrl url(coordinatorURL, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) {
        if (url.port() >= 0)
            return QStringLiteral("%1 (%2:%3)").arg(prefix, url.host()).arg(url.port());
        return QStringLiteral("%1 (%2)").arg(prefix, url.host());
    }
    return QStringLiteral("%1 (%2)").arg(prefix, coordinatorURL);
}

std::expected<std::optional<QString>, KeychainError> lookup(const QString& service, const QString& account)
{
    auto readError = [](KeychainError e) {
        e.operation = QLatin1StringView("read");
        return e;
    };
    auto connection = connectService();
    if (!connection)
        return std::unexpected(readError(connection.error()));
    const HashPtr attrs = attributes(&service, &account);
    auto items = search(connection->get(), attrs.get(), true);
    if (!items)
        return std::unexpected(readError(items.error()));
    std::expected<std::optional<QString>, KeychainError> result = std::optional<QString>();
    for (SecretItem* item : *items) {
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            // Locked (we do not unlock); keep looking for an unlocked copy.
            result = std::unexpected(readError(KeychainError{KeychainError::Kind::locked, {}}));
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
        const bool valid = !decoder.hasError();
        secret_value_unref(value);
        if (valid) {
            result = std::optional<QString>(std::move(text));
            break;
        }
        result = std::unexpected(readError(KeychainError{KeychainError::Kind::undecodable, {}}));
    }
    unrefAll(*items);
    return result;
}

std::optional<QString> read(const QString& account)
{
    auto result = lookup(appService, account);
    return result ? *result : std::nullopt;
}

std::expected<void, KeychainError> write(const QString& service, const QString& account, const QString& value)
{
    auto connection = connectService();
    if (!connection)
        return std::unexpected(connection.error());
    const HashPtr attrs = attributes(&service, &account);
    const QByteArray bytes = value.toUtf8();
    SecretValue* secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    GError* error = nullptr;
    // Replaces an item with the same attributes, so one item per service and account remains.
    const gboolean stored = secret_service_store_sync(connection->get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                      service.toUtf8().constData(), secret, nullptr, &error);
    secret_value_unref(secret);
    if (!stored)
        return std::unexpected(errorFrom(error));
    return {};
}

std::expected<void, KeychainError> remove(const QString& account)
{
    const QString service = appService;
    const HashPtr attrs = attributes(&service, &account);
    auto result = deleteMatching(attrs.get());
    clearWorkerTokenCache();
    return result;
}

std::expected<void, KeychainError> deleteAll()
{
    std::optional<KeychainError> first;
    auto note = [&](const std::expected<void, KeychainError>& r) {
        if (!r && !first)
            first = r.error();
    };
    auto connection = connectService();
    if (!connection) {
        clearWorkerTokenCache();
        return std::unexpected(connection.error());
    }
    // Only items of our schema are ever listed, so another application's items are never touched.
    const HashPtr none = attributes(nullptr, nullptr);
    auto items = search(connection->get(), none.get(), false);
    if (!items) {
        qCCritical(lcKeychain, "Failed to enumerate Keychain services for worker credential cleanup: status=%d",
                   items.error().status());
        clearWorkerTokenCache();
        return std::unexpected(items.error());
    }
    QSet<QString> services;
    const QStringList legacy = legacyAppCredentialServices();
    for (SecretItem* item : *items) {
        const QString s = itemAttribute(item, "service");
        const bool worker = (s.startsWith(QStringLiteral("Mirvo Worker (")) ||
                             s.startsWith(QStringLiteral("MirvoCompute Worker ("))) &&
                            s.endsWith(u')');
        if (s == appService || legacy.contains(s) || worker)
            services.insert(s);
    }
    unrefAll(*items);
    for (const QString& s : std::as_const(services)) {
        const HashPtr attrs = attributes(&s, nullptr);
        auto r = deleteMatching(attrs.get());
        if (!r)
            qCCritical(lcKeychain, "Failed to delete worker Keychain service=%s status=%d", qUtf8Printable(s),
                       r.error().status());
        note(r);
    }
    clearWorkerTokenCache();
    if (first)
        return std::unexpected(*first);
    return {};
}

std::expected<std::optional<QString>, KeychainError> workerTokenLookup(const QString& coordinatorURL,
                                                                       const QString& workerID)
{
    const QString service = workerTokenServiceName(coordinatorURL);
    const QString key = cacheKey(service, workerID);
    {
        std::lock_guard guard(cache().lock);
        const auto it = cache().tokens.constFind(key);
        if (it != cache().tokens.constEnd())
            return std::optional<QString>(*it);
    }
    auto token = loggedLookup(service, workerID);
    if (token && !*token)
        token = loggedLookup(workerTokenServiceName(coordinatorURL, legacyWorkerServicePrefix), workerID);
    if (token && *token) {
        std::lock_guard guard(cache().lock);
        cache().tokens.insert(key, **token);
    }
    return token;
}

std::optional<QString> workerToken(const QString& coordinatorURL, const QString& workerID)
{
    auto token = workerTokenLookup(coordinatorURL, workerID);
    return token ? *token : std::nullopt;
}

std::expected<WorkerTokenKeychainRef, KeychainError> storeWorkerToken(const QString& token,
                                                                      const QString& coordinatorURL,
                                                                      const QString& workerID)
{
    const QString service = workerTokenServiceName(coordinatorURL);
    auto written = write(service, workerID, token);
    if (!written)
        return std::unexpected(written.error());
    {
        std::lock_guard guard(cache().lock);
        cache().tokens.insert(cacheKey(service, workerID), token);
    }
    return WorkerTokenKeychainRef{service, workerID};
}

std::expected<void, KeychainError> deleteWorkerToken(const QString& coordinatorURL, const QString& workerID)
{
    // The lookup still reads the older service, so both go.
    std::expected<void, KeychainError> result;
    for (QLatin1StringView prefix : {workerServicePrefix, legacyWorkerServicePrefix}) {
        const QString service = workerTokenServiceName(coordinatorURL, prefix);
        const HashPtr attrs = attributes(&service, &workerID);
        auto removed = deleteMatching(attrs.get());
        if (!removed && result)
            result = std::move(removed);
    }
    // A deleted token must not be served from the cache afterwards.
    clearWorkerTokenCache();
    return result;
}

void clearWorkerTokenCache()
{
    std::lock_guard guard(cache().lock);
    cache().tokens.clear();
}

} // namespace KeychainStore
} // namespace mirvo
