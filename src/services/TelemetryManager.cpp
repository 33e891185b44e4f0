/*
 * Sends a launch beacon and pending crash reports to the coordinator as JSON with a bearer token.
 * The sending methods check the telemetry switch and the token, then hand over to free coroutines
 * that share TelemetryState and so don't need the manager to stay alive. A crash pass picks the
 * newest report files, skips the names in the uploaded list, redacts the rest and posts them one
 * after another. A name joins the list only after a 2xx answer, so a failed report remains
 * pending. Reading reports and writing the list run on the thread pool, away from the caller's
 * thread.
 */
#include "services/TelemetryManager.h"

#include "config/AppSupportDirectories.h"
#include "config/KeychainStore.h"
#include "config/UserDefaults.h"
#include "domain/TransportSecurity.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/TextFile.h"
#include "services/AppFacts.h"
#include "services/DiagnosticRedaction.h"
#include "services/ProductAnalytics.h"
#include "services/ServicesBuildConfig.h"
#include "services/FileOrder.h"
#include "workerapi/HTTPTransport.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSet>
#include <QUuid>
#include <QtConcurrentRun>

#include <algorithm>

MIRVO_LOG_CATEGORY(lcTelemetry, "TelemetryManager")

namespace mirvo {

using namespace Qt::StringLiterals;

namespace TelemetryIntakeToken {

// The first variable that exists wins, even when it is set to nothing: an empty
// MIRVO_TELEMETRY_TOKEN hides both the second variable and the build's token, and so switches
// telemetry off.
QString resolve(const Environment& environment)
{
    for (const auto name : {"MIRVO_TELEMETRY_TOKEN"_L1, "MIRVO_APP_TELEMETRY_INTAKE_TOKEN"_L1}) {
        const auto it = environment.constFind(name);
        if (it != environment.constEnd())
            return it.value();
    }
    return QString::fromLatin1(build::telemetryIntakeToken);
}

const QString& value()
{
    // Resolved on the first call and kept for the life of the process. Later changes to the
    // environment have no effect, and the log line appears at most once.
    static const QString token = [] {
        QString resolved = resolve(currentEnvironment());
        if (resolved.isEmpty())
            qCInfo(lcTelemetry, "telemetry is off: no intake token is configured");
        return resolved;
    }();
    return token;
}

} // namespace TelemetryIntakeToken

namespace detail {

// Shared with the reports in flight, which may outlive the manager.
struct TelemetryState {
    // Not owned. It must outlive the reports in flight as well as the manager, since a crash pass
    // reads the install id again for each report.
    UserDefaults& defaults;
    TelemetryManager::Options options;
    // A QNetworkAccessManager belongs to the thread it lives in, so post() asks for the current
    // thread's one. Kept here, they last as long as a running report holds the state.
    workerapi::ThreadNetworkManagers managers;

    TelemetryState(UserDefaults& d, TelemetryManager::Options o) : defaults(d), options(std::move(o)) {}

    RunningAppFacts facts() const { return options.facts ? options.facts() : RunningAppFacts::current(); }
    QString crashDirectory() const
    {
        return options.crashReportsDirectory.isEmpty() ? AppSupportDirectories::crashReportsDirectory()
                                                       : options.crashReportsDirectory;
    }
    std::optional<WorkerConfig> config() const
    {
        return options.loadConfig ? options.loadConfig() : WorkerConfig::load();
    }

    // The stored id wins, then the configured worker id, then a new random UUID in upper case. An
    // empty stored id counts as missing. Whatever is chosen is stored, so the next call returns
    // the same one.
    QString installID()
    {
        if (const auto stored = defaults.string(TelemetryManager::installIDKey); stored && !stored->isEmpty())
            return *stored;
        QString id;
        if (const auto configured = config())
            id = configured->workerID;
        if (id.isEmpty())
            id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        defaults.setString(TelemetryManager::installIDKey, id);
        return id;
    }

    // May write to the defaults, because installID() creates and stores an id when there is none.
    QJsonObject commonFields()
    {
        const RunningAppFacts f = facts();
        return QJsonObject{
            {"install_id"_L1, installID()}, {"app_version"_L1, f.appVersion}, {"build"_L1, f.build},
            {"os_version"_L1, f.osVersion}, {"arch"_L1, f.arch},              {"locale"_L1, f.locale},
        };
    }
};

} // namespace detail

using detail::TelemetryState;

namespace {

struct PendingReport {
    QString name;
    QString body;
};

// `uploaded` is the whole earlier list, not just this pass's names, because the file is later
// rewritten from it in full.
struct PendingCrashes {
    QSet<QString> uploaded;
    std::vector<PendingReport> reports;
};

// suffix() is the part after the last dot, and case counts: "MirvoApp-1.ips" is taken,
// "MirvoApp-1.ips.old" is not.
QStringList candidates(const QString& directory)
{
    QFileInfoList entries = QDir(directory).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    entries.removeIf([](const QFileInfo& entry) {
        return !entry.fileName().startsWith("MirvoApp"_L1) || entry.suffix() != "ips"_L1;
    });
    // Sorting has to come before the cut, so that the limit keeps the newest. Reports already
    // uploaded still take up places, as they are dropped later, in collectPending().
    sortNewestFirst(entries);
    QStringList names;
    for (qsizetype i = 0; i < entries.size() && i < TelemetryManager::crashReportsPerPass; ++i)
        names.append(entries.at(i).fileName());
    return names;
}

// A missing, unreadable or malformed list reads as empty, and one entry that isn't text voids the
// whole list. The candidates then count as not yet uploaded and are sent again.
QSet<QString> readUploadedList(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    QSet<QString> names;
    if (!document.isArray())
        return {};
    for (const QJsonValue& value : document.array()) {
        if (!value.isString())
            return {};
        names.insert(value.toString());
    }
    return names;
}

// Runs on a pool thread, so it works only on the values passed in and never touches
// TelemetryState. Reports are redacted here, before their text reaches a payload.
PendingCrashes collectPending(const QString& directory, const QString& listPath, const QString& home)
{
    PendingCrashes pending{readUploadedList(listPath), {}};
    for (const QString& name : candidates(directory)) {
        if (pending.uploaded.contains(name))
            continue;
        // Unreadable or not UTF-8: left for the next launch, not recorded.
        const auto text = readUtf8Text(directory + u'/' + name);
        if (!text)
            continue;
        pending.reports.push_back({name, DiagnosticRedaction::redactCrashReport(*text, home)});
    }
    return pending;
}

bool saveUploadedList(const QString& path, const QSet<QString>& names)
{
    QStringList sorted(names.begin(), names.end());
    // A QSet has no fixed order; sorting makes the same names give the same file.
    sorted.sort();
    // The result isn't checked: if the folder can't be made, the write below fails and reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const auto written =
        writeFileAtomically(path, QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact));
    if (!written)
        qCDebug(lcTelemetry) << "Could not write the uploaded-crash list:" << written.error();
    return bool(written);
}

// The one sender of both reports. The path replaces whatever path the base URL has. The token goes only to
// https or loopback http, and never through a redirect to another origin.
QCoro::Task<std::expected<void, QString>> post(std::shared_ptr<TelemetryState> d, QLatin1StringView path,
                                               QUrl baseURL, QString token, QJsonObject payload, Milliseconds timeout)
{
    // A base without a scheme, such as "example.com", parses as a path; it has no host and is
    // turned away by the next check.
    const QUrl url = baseURL.resolved(QUrl(QString(path)));
    if (!url.isValid() || url.host().isEmpty())
        co_return std::unexpected(u"no usable coordinator URL"_s);
    // Checks the resolved URL, the one that will be requested, before the token is put into any
    // header. The message keeps scheme, host and port but drops user info, path and query, because
    // callers log it.
    if (!isHttpsOrLoopbackHttp(url))
        co_return std::unexpected(u"refused to send the intake token to %1 (https or a loopback address only)"_s.arg(
            url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery)));

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    const auto answer =
        co_await workerapi::exchange(d->managers.forCurrentThread(), std::move(request), "POST",
                                     QJsonDocument(payload).toJson(QJsonDocument::Compact),
                                     workerapi::TransferLimits{timeout, timeout}, {});
    if (!answer)
        co_return std::unexpected(answer.error().description);
    // Only 200 to 299 count as accepted: 204 passes, 304 and 500 are errors.
    if (answer->status < 200 || answer->status > 299)
        co_return std::unexpected(u"bad server response (HTTP %1)"_s.arg(answer->status));
    co_return std::expected<void, QString>{};
}

QCoro::Task<bool> beacon(std::shared_ptr<TelemetryState> d, QUrl baseURL, QString token, QJsonObject payload)
{
    // Read before the payload is moved into post(); afterwards it could no longer be relied on for
    // the log line.
    const QString installID = payload.value("install_id"_L1).toString();
    const auto sent = co_await post(d, TelemetryManager::launchPath, std::move(baseURL), std::move(token),
                                    std::move(payload), d->options.launchTimeout.value_or(TelemetryManager::launchTimeout));
    if (sent)
        qCDebug(lcTelemetry).noquote() << "Launch beacon sent for install" << installID;
    else
        qCDebug(lcTelemetry).noquote() << "Launch beacon failed:" << sent.error();
    co_return bool(sent);
}

// The arguments are taken by value because the coroutine goes on after its caller has returned;
// references could dangle after the first wait.
QCoro::Task<TelemetryManager::CrashUploadPass> crashPass(std::shared_ptr<TelemetryState> d, QUrl baseURL,
                                                         QString token,
                                                         QString directory, QString listPath, QString home)
{
    TelemetryManager::CrashUploadPass pass;
    // Listing, reading and redacting files can be slow, so this runs on the pool. The lambda holds
    // copies of what it needs.
    PendingCrashes pending =
        co_await QtConcurrent::run([directory, listPath, home] { return collectPending(directory, listPath, home); });
    bool changed = false;
    for (const PendingReport& report : pending.reports) {
        // Gathered afresh for each report.
        QJsonObject payload = d->commonFields();
        // The file name serves as the id, so a report that is sent again carries the same
        // crash_id.
        payload.insert("crash_id"_L1, report.name);
        payload.insert("process"_L1, "MirvoApp"_L1);
        payload.insert("report_filename"_L1, report.name);
        payload.insert("report_body"_L1, report.body);
        // `sent` holds the attempts and `accepted` the successes. With three reports of which the
        // second gets a 500, sent has 3 names, accepted has 2, and the second stays off the list
        // for a later pass. A failure doesn't stop the loop.
        pass.sent.append(report.name);
        const auto sent = co_await post(d, TelemetryManager::crashPath, baseURL, token, std::move(payload),
                                        d->options.crashTimeout.value_or(TelemetryManager::crashTimeout));
        if (sent) {
            pending.uploaded.insert(report.name);
            pass.accepted.append(report.name);
            changed = true;
            qCInfo(lcTelemetry).noquote() << "Crash report uploaded:" << report.name;
        } else {
            qCDebug(lcTelemetry).noquote() << "Crash upload failed for" << report.name + u':' << sent.error();
        }
    }
    // Written once, after the last report, and left alone when nothing was accepted. If the write
    // fails, the accepted reports are not remembered and a later pass may send them again.
    if (changed) {
        const QSet<QString> names = pending.uploaded;
        pass.listWritten = co_await QtConcurrent::run([listPath, names] { return saveUploadedList(listPath, names); });
    }
    co_return pass;
}

} // namespace

TelemetryManager::TelemetryManager(UserDefaults& defaults, Options options)
    : d(std::make_shared<TelemetryState>(defaults, std::move(options)))
{
}

TelemetryManager::~TelemetryManager() = default;

// On by default: a missing key counts as enabled, and only a stored false turns telemetry off.
bool TelemetryManager::isEnabled() const
{
    return !d->defaults.contains(enabledKey) || d->defaults.boolValue(enabledKey);
}

// Although const, the first call may create an id and store it.
QString TelemetryManager::installID() const
{
    return d->installID();
}

// Replaces an id made up before enrollment with the worker id. Without a configuration or worker
// id the stored id stays. When both already match nothing happens, so repeated calls don't
// identify the install again. `analytics` may be null.
void TelemetryManager::syncInstallIDToWorkerID(PostHogAnalytics* analytics)
{
    const auto config = d->config();
    if (!config || config->workerID.isEmpty())
        return;
    if (d->defaults.string(installIDKey).value_or(QString()) == config->workerID)
        return;
    d->defaults.setString(installIDKey, config->workerID);
    if (analytics)
        analytics->identifyInstall(config->workerID);
    qCDebug(lcTelemetry).noquote() << "installID synced to worker_id after enrollment:" << config->workerID;
}

QJsonObject TelemetryManager::commonFields() const
{
    return d->commonFields();
}

void TelemetryManager::postLaunchBeacon(const QUrl& baseURL, const QString& intakeToken)
{
    // Started and left to run; the state it needs lives as long as it does.
    auto task = sendLaunchBeacon(baseURL, intakeToken);
    Q_UNUSED(task);
}

// The task is dropped and the upload runs on by itself; a caller that needs the result uses
// performCrashUpload().
void TelemetryManager::uploadPendingCrashes(const QUrl& baseURL, const QString& intakeToken)
{
    auto task = performCrashUpload(baseURL, intakeToken);
    Q_UNUSED(task);
}

// Not a coroutine itself: the switch and token are checked during the call, and the task returned
// belongs to a free coroutine or to a lambda without captures, so neither refers to this manager.
QCoro::Task<bool> TelemetryManager::sendLaunchBeacon(QUrl baseURL, QString intakeToken)
{
    // No token, no telemetry: nothing is sent with an empty credential.
    if (!isEnabled() || intakeToken.isEmpty())
        return []() -> QCoro::Task<bool> { co_return false; }();
    // The common fields are gathered here, before the coroutine starts, so the beacon describes
    // the moment of the call.
    return beacon(d, std::move(baseURL), std::move(intakeToken), commonFields());
}

// When telemetry is off or there is no token, the result is an empty pass and the crash folder
// isn't read.
QCoro::Task<TelemetryManager::CrashUploadPass> TelemetryManager::performCrashUpload(QUrl baseURL, QString intakeToken)
{
    if (!isEnabled() || intakeToken.isEmpty())
        return []() -> QCoro::Task<CrashUploadPass> { co_return CrashUploadPass{}; }();
    // The home folder is handed on to the redaction of each report; the option replaces the real
    // one when set.
    const QString home = d->options.homeFolder.isEmpty() ? QDir::homePath() : d->options.homeFolder;
    return crashPass(d, std::move(baseURL), std::move(intakeToken), d->crashDirectory(), uploadedCrashesPath(), home);
}

// Includes reports that were already uploaded; the list is consulted only in collectPending().
QStringList TelemetryManager::crashReportCandidates() const
{
    return candidates(d->crashDirectory());
}

QString TelemetryManager::uploadedCrashesPath() const
{
    if (!d->options.uploadedCrashesPath.isEmpty())
        return d->options.uploadedCrashesPath;
    return AppSupportDirectories::root() + "/uploaded-crashes.json"_L1;
}

} // namespace mirvo
