// The maker's and the coordinator's web pages, the diagnostics summary and bundle, and the update-check
// status the settings page shows for a moment.

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "appstate/AppModelSupport.h"
#include "config/UserDefaults.h"
#include "domain/StaticURL.h"
#include "domain/TransportSecurity.h"
#include "services/NotificationBridge.h"
#include "worker/WorkerControllerBridge.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

namespace {

// The coordinator's page at `path` on the base's scheme, host and port; none when that cannot be made.
std::optional<QUrl> coordinatorPage(const QUrl& base, const QString& path)
{
    const QUrl page = base.resolved(QUrl(path));
    if (!page.isValid() || page.scheme().isEmpty() || page.host().isEmpty())
        return std::nullopt;
    return page;
}

} // namespace

// ---- Links -------------------------------------------------------------------------------------------------

QUrl AppModel::makerPage(const QString& path) const
{
    const QUrl page = m_makerSiteURL.resolved(QUrl(path));
    if (!page.isValid() || page.scheme().isEmpty())
        return StaticURL::fallback();
    return page;
}

// A coordinator's document address is opened only over https (or loopback http in local runs);
// anything else opens the maker's own page.
void AppModel::openWorkerAgreement()
{
    const auto& status = m_legal->acceptanceStatus();
    openLegalDocument(status ? status->workerAgreementURL : QUrl(), u"/worker-agreement"_s);
}

void AppModel::openPrivacyPolicy()
{
    const auto& status = m_legal->acceptanceStatus();
    openLegalDocument(status ? status->privacyPolicyURL : QUrl(), u"/privacy"_s);
}

void AppModel::openLegalDocument(const QUrl& given, const QString& makerPath)
{
    m_openExternalURL(isHttpsOrLoopbackHttp(given) ? given : makerPage(makerPath));
}

void AppModel::openUninstall()
{
    const QUrl base = m_api ? m_api->baseURL() : account::CoordinatorAPI::defaultProductionURL();
    m_openExternalURL(coordinatorPage(base, u"/uninstall"_s).value_or(makerPage(u"/uninstall"_s)));
}

// The coordinator reads "source=mac-app" to tell where feedback came from: it stays as it is.
void AppModel::openFeedback()
{
    QUrl base = account::CoordinatorAPI::defaultProductionURL();
    if (m_api) {
        base = m_api->baseURL();
    } else if (const std::optional<account::CoordinatorAPI> made = m_coordinatorAPIFactory()) {
        base = made->baseURL();
    }
    std::optional<QUrl> page = coordinatorPage(base, u"/feedback"_s);
    if (!page)
        page = makerPage(u"/feedback"_s);
    QString query = u"source=mac-app"_s;
    if (!m_machine.workerID.isEmpty())
        query += u"&worker_id="_s + QString::fromLatin1(QUrl::toPercentEncoding(m_machine.workerID));
    QUrl url = *page;
    url.setQuery(query);
    if (!url.isValid()) {
        url = makerPage(u"/feedback"_s);
        url.setQuery(u"source=mac-app"_s);
    }
    m_openExternalURL(url);
}

// ---- Diagnostics -------------------------------------------------------------------------------------------

QString AppModel::diagnosticsSummary() const
{
    const auto flag = [this](QLatin1StringView key) {
        const std::optional<UserDefaults::Value> value = m_defaults.object(QString(key));
        const bool* on = value ? std::get_if<bool>(&*value) : nullptr;
        return (!on || *on) ? u"on"_s : u"off"_s;
    };
    const double ram = m_machine.totalRAM_GB;
    const qint64 wholeGB = std::isfinite(ram) ? qint64(std::clamp(std::trunc(ram), -9.0e15, 9.0e15)) : 0;
    const bool running = m_bridge && m_bridge->snapshot().isRunning;
    return QStringList{
        u"Mirvo %1 (build %2)"_s.arg(m_machine.appVersion, m_machine.buildNumber),
        u"Machine: %1 \u00B7 %2 GB \u00B7 %3 cores"_s.arg(m_machine.modelDisplay).arg(wholeGB).arg(m_machine.totalCores),
        u"Worker ID: "_s + m_machine.workerID,
        u"Status: "_s + m_statusLabel,
        u"Data mode: "_s + (isDemo() ? u"dummy"_s : u"real"_s),
        u"Worker running: "_s + (running ? u"yes"_s : u"no"_s),
        u"Notification prefs: payout=%1 offline=%2 daily=%3"_s.arg(flag(NotificationBridge::payoutKey),
                                                                   flag(NotificationBridge::offlineKey),
                                                                   flag(NotificationBridge::dailyKey)),
    }.join(u'\n');
}

// Built on a worker thread; the builder's error reaches the settings page unchanged.
QCoro::Task<std::expected<DiagnosticBundleResult, DiagnosticBundleError>> AppModel::prepareDiagnosticBundle(
    DiagnosticBundleMode mode)
{
    const DiagnosticBundleBuilder builder;
    co_return co_await builder.makeBundleInBackground(m_machine, diagnosticsSummary(), mode);
}

// ---- Update-check status -----------------------------------------------------------------------------------

// A newer transient status replaces the older one with its own full duration, and a status written
// meanwhile is never overwritten by an old timer.
void AppModel::setTransientUpdateCheckStatus(UpdateCheckStatus status, std::chrono::milliseconds clearAfter)
{
    cancelUpdateCheckStatusClear();
    setUpdateCheckStatus(status);
    m_updateCheckStatusClear.emplace();
    clearUpdateCheckStatusAfter(this, std::move(status), clearAfter, m_updateCheckStatusClear->get_token());
}

void AppModel::cancelUpdateCheckStatusClear()
{
    if (m_updateCheckStatusClear) {
        m_updateCheckStatusClear->request_stop();
        m_updateCheckStatusClear.reset();
    }
}

QCoro::Task<> AppModel::clearUpdateCheckStatusAfter(QPointer<AppModel> self, UpdateCheckStatus status,
                                                    std::chrono::milliseconds delay, std::stop_token stop)
{
    Clock& clock = self->m_clock;
    if (!co_await clock.sleep(delay, stop) || !self)
        co_return;
    if (self->m_updateCheckStatus != status)
        co_return;
    self->setUpdateCheckStatus(UpdateCheckStatus::idle());
    self->m_updateCheckStatusClear.reset();
}

} // namespace mirvo::appstate
