// The payout-preference sync of the configuration store: owner edits of the payout pair are pushed
// to the coordinator after the save; a rejected pair is rolled back to the last pair the coordinator
// accepted (or its current pair, or the defaults).

#include "config/WorkerConfigStore.h"

#include "config/UserDefaults.h"
#include "config/WorkerConfigFile.h"
#include "config/YamlLineEditor.h"
#include "platform/Log.h"

#include <QPointer>

MIRVO_LOG_CATEGORY(lcPayoutSync, "WorkerConfigStore")

namespace mirvo {

namespace {

const QString payoutMethodPrefix = QStringLiteral("worker-config-store.payout-prefs.method.");
const QString payoutSchedulePrefix = QStringLiteral("worker-config-store.payout-prefs.schedule.");
const QString cycleConflictText =
    QStringLiteral("Wait until the current payout cycle completes before changing payout settings.");
const QString fallbackText =
    QStringLiteral("Couldn’t restore payout settings from the coordinator. Reverted to ACH weekly defaults.");

} // namespace

// A push (with its generation) or an activation, on the main thread; the store may be gone by the
// time it runs. Parameters live in the coroutine frame, so nothing dangles.
QCoro::Task<> WorkerConfigStore::runDetached(QPointer<WorkerConfigStore> self, std::optional<quint64> generation)
{
    if (!self)
        co_return;
    if (generation)
        co_await self->syncQueuedPayoutPrefs(*generation);
    else
        co_await self->refreshPayoutPrefsBaselineOnActivation();
}

void WorkerConfigStore::setRequiredSetup(std::optional<QString> text)
{
    if (m_payoutPrefsRequiredSetup == text)
        return;
    m_payoutPrefsRequiredSetup = std::move(text);
    Q_EMIT payoutPrefsRequiredSetupChanged();
}

void WorkerConfigStore::setBannerText(std::optional<QString> text)
{
    if (m_payoutPrefsSyncBannerText == text)
        return;
    m_payoutPrefsSyncBannerText = std::move(text);
    Q_EMIT payoutPrefsSyncBannerTextChanged();
}

void WorkerConfigStore::setQueue(std::optional<QueuedSync> queue)
{
    m_queuedSync = std::move(queue);
}

std::optional<WorkerConfigStore::PayoutPrefsSyncPayload> WorkerConfigStore::queuedPayoutPrefsSync() const
{
    if (!m_queuedSync)
        return std::nullopt;
    return m_queuedSync->payload;
}

void WorkerConfigStore::endPayoutPushState()
{
    if (m_syncRunning) {
        m_syncRunning = false;
        ++m_syncGeneration;
    }
    setQueue(std::nullopt);
    setRequiredSetup(std::nullopt);
    setBannerText(std::nullopt);
}

std::optional<WorkerConfigStore::PayoutPrefsSyncPayload> WorkerConfigStore::lastSyncedPayoutPrefs(const QString& ns) const
{
    const auto method = m_defaults.string(payoutMethodPrefix + ns);
    const auto schedule = m_defaults.string(payoutSchedulePrefix + ns);
    if (!method || !schedule)
        return std::nullopt;
    return PayoutPrefsSyncPayload{*method, *schedule};
}

void WorkerConfigStore::storeLastSyncedPayoutPrefs(const PayoutPrefsSyncPayload& pair, const QString& ns)
{
    m_defaults.setString(payoutMethodPrefix + ns, pair.method);
    m_defaults.setString(payoutSchedulePrefix + ns, pair.schedule);
}

void WorkerConfigStore::enqueueCurrentPayoutPrefsSyncIfNeeded()
{
    const PayoutPrefsSyncPayload current{m_payoutMethod, m_payoutSchedule};
    const QString ns = payoutPrefsDefaultsNamespace(m_rawYAML);
    if (lastSyncedPayoutPrefs(ns) == current) {
        if (m_queuedSync && m_queuedSync->payload == current)
            setQueue(std::nullopt);
        setRequiredSetup(std::nullopt);
        return;
    }
    setQueue(QueuedSync{current, ns});
    startQueuedPayoutPrefsSyncIfNeeded();
}

void WorkerConfigStore::startQueuedPayoutPrefsSyncIfNeeded()
{
    if (m_syncRunning || !m_queuedSync)
        return;
    m_syncRunning = true;
    const quint64 generation = ++m_syncGeneration;
    runDetached(this, generation);
}

QCoro::Task<> WorkerConfigStore::syncQueuedPayoutPrefs(quint64 generation)
{
    QPointer<WorkerConfigStore> self(this);
    auto cancelled = [&] { return !self || self->m_syncGeneration != generation; };
    if (!m_queuedSync) {
        m_syncRunning = false;
        co_return;
    }
    const QueuedSync sent = *m_queuedSync;
    if (!m_syncer) {
        qCDebug(lcPayoutSync, "payout prefs sync skipped — coordinator API unavailable");
        m_syncRunning = false;
        co_return;
    }
    const auto syncer = m_syncer;
    const auto result = co_await syncer(sent.payload.method, sent.payload.schedule);
    if (cancelled())
        co_return;  // a reload ended the push: record nothing
    if (result) {
        storeLastSyncedPayoutPrefs(sent.payload, sent.ns);
        if (m_queuedSync == sent)
            setQueue(std::nullopt);
        setRequiredSetup(std::nullopt);
        setBannerText(std::nullopt);
        qCInfo(lcPayoutSync, "WorkerConfigStore synced payout prefs to coordinator");
        finishPush(sent);
        co_return;
    }
    const PayoutPrefsSyncError error = result.error();
    switch (error.kind) {
    case PayoutPrefsSyncError::Kind::cancelled:
        qCDebug(lcPayoutSync, "WorkerConfigStore payout prefs sync cancelled");
        break;
    case PayoutPrefsSyncError::Kind::setupRequired:
        setRequiredSetup(error.required);
        co_await rollbackRejectedPayoutPrefs(sent);
        if (cancelled())
            co_return;
        qCCritical(lcPayoutSync, "WorkerConfigStore payout prefs sync blocked: %s",
                   qUtf8Printable(error.detail.isEmpty() ? error.required : error.detail));
        break;
    case PayoutPrefsSyncError::Kind::payoutCycleConflict:
        setRequiredSetup(std::nullopt);
        co_await rollbackRejectedPayoutPrefs(sent);
        if (cancelled())
            co_return;
        setBannerText(cycleConflictText);
        qCCritical(lcPayoutSync, "WorkerConfigStore payout prefs sync blocked by payout cycle conflict: %s",
                   qUtf8Printable(error.detail.isEmpty() ? QStringLiteral("queued payout already exists") : error.detail));
        break;
    case PayoutPrefsSyncError::Kind::missingCredentials:
        setRequiredSetup(std::nullopt);
        // Not enrolled yet: nothing is wrong, the preferences wait for enrolment.
        qCInfo(lcPayoutSync, "WorkerConfigStore payout prefs not synced: not enrolled with a coordinator yet");
        break;
    case PayoutPrefsSyncError::Kind::unreachable:
    case PayoutPrefsSyncError::Kind::other:
        setRequiredSetup(std::nullopt);
        qCCritical(lcPayoutSync, "WorkerConfigStore payout prefs sync failed: %s", qUtf8Printable(error.detail));
        break;
    }
    finishPush(sent);
}

void WorkerConfigStore::finishPush(const QueuedSync& sent)
{
    m_syncRunning = false;
    if (m_queuedSync && !(*m_queuedSync == sent))
        startQueuedPayoutPrefsSyncIfNeeded();
}

QCoro::Task<> WorkerConfigStore::rollbackRejectedPayoutPrefs(QueuedSync rejected)
{
    if (!m_queuedSync || !(*m_queuedSync == rejected))
        co_return;  // a newer push is waiting
    QPointer<WorkerConfigStore> self(this);
    PayoutPrefsSyncPayload target{QStringLiteral("ach"), QStringLiteral("weekly")};
    bool fromCoordinator = true;
    if (auto record = lastSyncedPayoutPrefs(rejected.ns)) {
        target = *record;
        storeLastSyncedPayoutPrefs(target, rejected.ns);
        setBannerText(std::nullopt);
    } else {
        const auto fetched = co_await fetchRemotePayoutPrefsBaseline();
        if (!self)
            co_return;
        if (fetched) {
            target = *fetched;
            storeLastSyncedPayoutPrefs(target, rejected.ns);
            setBannerText(std::nullopt);
        } else {
            fromCoordinator = false;
            setBannerText(fallbackText);
        }
    }
    const QString path = configfile::currentPath();
    const auto read = configfile::read(path);
    if (!read) {
        qCCritical(lcPayoutSync, "WorkerConfigStore payout prefs rollback failed: %s", qUtf8Printable(read.error().message()));
        co_return;
    }
    const QString base = read->value_or(m_rawYAML);
    m_isApplyingExternalState = true;
    setPayoutMethod(target.method);
    setPayoutSchedule(target.schedule);
    m_isApplyingExternalState = false;
    m_dirtyFields.remove(Field::payoutMethod);
    m_dirtyFields.remove(Field::payoutSchedule);
    const QString yaml = buildYAML(base);
    if (auto written = YamlLineEditor::writeAtomic(yaml, path); !written) {
        qCCritical(lcPayoutSync, "WorkerConfigStore payout prefs rollback failed: %s",
                   qUtf8Printable(written.error().message()));
        co_return;
    }
    m_rawYAML = yaml;
    setQueue(std::nullopt);
    if (fromCoordinator)
        qCInfo(lcPayoutSync, "WorkerConfigStore rolled back rejected payout prefs to last synced values");
    else
        qCCritical(lcPayoutSync, "WorkerConfigStore payout prefs rollback fell back to app defaults after baseline fetch failed");
}

void WorkerConfigStore::retryPendingPayoutPrefsSyncIfNeeded()
{
    runDetached(this, std::nullopt);
}

QCoro::Task<> WorkerConfigStore::refreshPayoutPrefsBaselineOnActivation()
{
    if (m_queuedSync) {
        startQueuedPayoutPrefsSyncIfNeeded();
        co_return;
    }
    const QString ns = payoutPrefsDefaultsNamespace(m_rawYAML);
    if (lastSyncedPayoutPrefs(ns))
        co_return;
    QPointer<WorkerConfigStore> self(this);
    const auto fetched = co_await fetchRemotePayoutPrefsBaseline();
    if (!self || !fetched)
        co_return;
    storeLastSyncedPayoutPrefs(*fetched, ns);
    setBannerText(std::nullopt);
    qCDebug(lcPayoutSync, "WorkerConfigStore established payout prefs baseline from coordinator on activation");
}

QCoro::Task<std::optional<WorkerConfigStore::PayoutPrefsSyncPayload>> WorkerConfigStore::fetchRemotePayoutPrefsBaseline()
{
    if (!m_fetcher) {
        qCDebug(lcPayoutSync, "payout prefs baseline fetch skipped — coordinator API unavailable");
        co_return std::nullopt;
    }
    const auto fetcher = m_fetcher;
    const auto result = co_await fetcher();
    if (!result) {
        // Before enrolment there is no coordinator to ask: an ordinary state, not a fault.
        if (result.error().kind == PayoutPrefsSyncError::Kind::missingCredentials)
            qCDebug(lcPayoutSync, "payout prefs baseline fetch skipped — not enrolled yet");
        else if (result.error().kind == PayoutPrefsSyncError::Kind::cancelled)
            qCDebug(lcPayoutSync, "payout prefs baseline fetch cancelled");
        else if (result.error().kind == PayoutPrefsSyncError::Kind::unreachable)
            qCDebug(lcPayoutSync, "payout prefs baseline fetch failed: %s", qUtf8Printable(result.error().detail));
        else
            qCCritical(lcPayoutSync, "WorkerConfigStore payout prefs baseline fetch failed: %s",
                       qUtf8Printable(result.error().detail));
        co_return std::nullopt;
    }
    // These values end up in the file unquoted.
    if (!isAllowedPayoutValue(result->method) || !isAllowedPayoutValue(result->schedule)) {
        qCCritical(lcPayoutSync, "WorkerConfigStore payout prefs baseline fetch failed: %s",
                   "the coordinator sent a payout method or schedule outside the allowed values");
        co_return std::nullopt;
    }
    co_return *result;
}

} // namespace mirvo
