#include "LocalRun.h"

#include "UpdateProtocol.h"

#include "TelemetryProtocol.h"

#include "platform/AtomicFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QtEndian>

#include <cmath>
#include <memory>

namespace mirvo::test {

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcLocalRun, "computer.mirvo.LocalRun")

struct LocalRunSlot {
    std::unique_ptr<LocalRun> run;
};

std::expected<QByteArray, QString> readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(path + u": "_s + file.errorString());
    return file.readAll();
}

// The size and SHA-256 of a file, read in pieces.
std::expected<std::pair<qint64, QString>, QString> digestOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(path + u": "_s + file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::unexpected(path + u": cannot be read"_s);
    return std::pair{file.size(), QString::fromLatin1(hash.result().toHex())};
}

double roundedUsd(double usd)
{
    return std::round(usd * 10000) / 10000;
}

QString timestamp(const QDateTime& at)
{
    return at.toUTC().toString(Qt::ISODate);
}

void addTo(QJsonObject& object, const QString& key, double amount)
{
    object.insert(key, roundedUsd(object.value(key).toDouble() + amount));
}

// A fresh worker's records: the structure of the usual answers, every amount and count zero.
QJsonObject freshDashboard()
{
    QJsonObject dashboard = AccountProtocol::defaultDashboard();
    dashboard.insert(u"jobs_completed"_s, QJsonObject{{u"today"_s, 0}, {u"this_week"_s, 0}, {u"all_time"_s, 0}});
    dashboard.insert(u"earnings_usd"_s, QJsonObject{{u"held"_s, 0.0}, {u"available"_s, 0.0}, {u"total"_s, 0.0}});
    QJsonObject payouts = dashboard.value(u"payout_summary"_s).toObject();
    for (const QString& key : {u"total_earned_usd"_s, u"released_usd"_s, u"disbursed_usd"_s, u"pending_usd"_s})
        payouts.insert(key, 0.0);
    dashboard.insert(u"payout_summary"_s, payouts);
    dashboard.insert(u"payout_history"_s, QJsonArray{});
    dashboard.insert(u"activity"_s, QJsonArray{});
    dashboard.insert(u"hold_schedule"_s, QJsonArray{});
    dashboard.insert(u"release_schedule"_s, QJsonArray{});
    QJsonObject release = dashboard.value(u"next_release"_s).toObject();
    release.insert(u"amount_usd"_s, 0.0);
    release.insert(u"item_count"_s, 0);
    dashboard.insert(u"next_release"_s, release);
    return dashboard;
}

QJsonObject freshSummary()
{
    QJsonObject summary = AccountProtocol::defaultEarningsSummary();
    for (auto it = summary.begin(); it != summary.end(); ++it)
        it.value() = it.value().isDouble() && it.key() != "recent_window_minutes"_L1 ? QJsonValue(0) : it.value();
    return summary;
}

QJsonArray freshDaily(QDate today)
{
    QJsonArray days;
    for (int i = 29; i >= 0; --i)
        days.append(QJsonObject{{u"date"_s, today.addDays(-i).toString(Qt::ISODate)}, {u"amount_usd"_s, 0.0}});
    return days;
}

} // namespace

std::expected<QList<QByteArray>, QString> sliceWav(const QByteArray& wav, int seconds)
{
    auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::unexpected(u"not a WAV file"_s);
    QByteArray format;
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        if (size > wav.size() - body)
            return std::unexpected(u"truncated chunk "_s + QString::fromLatin1(id));
        if (id == "fmt ") {
            if (size < 16 || u16(body) != 1 || u16(body + 14) != 16 || u16(body + 12) == 0 || u32(body + 4) == 0)
                return std::unexpected(u"not 16-bit PCM"_s);
            format = wav.mid(body, 16);
        } else if (id == "data") {
            if (format.isEmpty())
                return std::unexpected(u"data before format"_s);
            const qsizetype blockAlign = qFromLittleEndian<quint16>(format.constData() + 12);
            const qsizetype sliceBytes = qsizetype(qFromLittleEndian<quint32>(format.constData() + 4)) * blockAlign * seconds;
            QList<QByteArray> slices;
            for (qsizetype from = 0; sliceBytes > 0 && from + sliceBytes <= size; from += sliceBytes) {
                QByteArray out("RIFF");
                out.resize(4 + 4);
                qToLittleEndian<quint32>(quint32(4 + 8 + 16 + 8 + sliceBytes), out.data() + 4);
                out += "WAVEfmt ";
                out += QByteArray("\x10\0\0\0", 4);
                out += format;
                out += "data";
                const qsizetype sizeAt = out.size();
                out.resize(sizeAt + 4);
                qToLittleEndian<quint32>(quint32(sliceBytes), out.data() + sizeAt);
                out += wav.mid(body + from, sliceBytes);
                slices.append(out);
            }
            return slices;
        }
        at = body + size + (size & 1);
    }
    return std::unexpected(u"no audio data"_s);
}

std::expected<LocalRun*, QString> LocalRun::install(TestCoordinator& coordinator, Options options)
{
    auto& slot = coordinator.state<LocalRunSlot>();
    if (slot.run)
        return slot.run.get();
    auto run = std::make_unique<LocalRun>(coordinator, std::move(options));
    if (auto prepared = run->prepare(); !prepared)
        return std::unexpected(prepared.error());
    slot.run = std::move(run);
    return slot.run.get();
}

LocalRun::LocalRun(TestCoordinator& coordinator, Options options)
    : m_coordinator(coordinator),
      m_options(std::move(options)),
      m_worker(WorkerProtocol::install(coordinator, m_options.worker)),
      m_account(AccountProtocol::install(coordinator))
{
}

QDateTime LocalRun::now() const
{
    return m_options.clock ? m_options.clock->now() : QDateTime::currentDateTimeUtc();
}

std::expected<void, QString> LocalRun::prepare()
{
    if (!m_options.appVersion.isEmpty() && !m_options.updateSigningKey.isEmpty()) {
        const auto key = UpdateProtocol::readKey(m_options.updateSigningKey);
        if (!key)
            return std::unexpected(u"no update signing key in %1"_s.arg(m_options.updateSigningKey));
        UpdateProtocol::install(m_coordinator, *key)
            .setRelease({.version = m_options.appVersion, .archive = "nothing newer than this build"});
    }

    // The catalogue: the application's default Whisper and Parakeet entries, served from here.
    const auto shipped = readWhole(m_options.shippedCatalog);
    if (!shipped)
        return std::unexpected(shipped.error());
    QJsonObject catalog = QJsonDocument::fromJson(*shipped).object();
    const std::pair<QString, QString> defaults[] = {{u"whisper-cpp"_s, m_options.whisperModel},
                                                    {u"parakeet-tdt"_s, m_options.parakeetModel}};
    QJsonArray models;
    for (const auto& [backend, file] : defaults) {
        for (const QJsonValue& value : catalog.value(u"models"_s).toArray()) {
            QJsonObject model = value.toObject();
            if (model.value(u"backend"_s).toString() != backend)
                continue;
            QJsonObject manifest = model.value(u"artifact_manifest"_s).toObject();
            QJsonArray artifacts;
            for (const QJsonValue& a : manifest.value(u"artifacts"_s).toArray()) {
                QJsonObject artifact = a.toObject();
                if (artifact.value(u"role"_s).toString() != "weights"_L1)
                    continue;
                const auto digest = digestOf(file);
                if (!digest)
                    return std::unexpected(digest.error());
                const QString path = QLatin1StringView(modelsPrefix) + artifact.value(u"filename"_s).toString();
                m_coordinator.serveFile(path, file);
                artifact.insert(u"url"_s, m_coordinator.url(path).toString());
                artifact.insert(u"size_bytes"_s, digest->first);
                artifact.insert(u"sha256"_s, digest->second);
                artifacts.append(artifact);
            }
            manifest.insert(u"artifacts"_s, artifacts);
            model.insert(u"artifact_manifest"_s, manifest);
            models.append(model);
            break;
        }
    }
    if (models.size() != 2)
        return std::unexpected(m_options.shippedCatalog + u": no Whisper or no Parakeet entry"_s);
    catalog.insert(u"models"_s, models);
    m_catalog = QJsonDocument(catalog).toJson();

    // The shard audio: the clip, then the recorded sample in slices.
    const QString clipPath = QLatin1StringView(audioPrefix) + u"speech.wav"_s;
    if (!QFileInfo(m_options.speechClip).isFile())
        return std::unexpected(m_options.speechClip + u": no such file"_s);
    m_coordinator.serveFile(clipPath, m_options.speechClip);
    m_audioPaths.append(clipPath);
    m_audioSeconds.append(2);
    const auto sample = readWhole(m_options.sampleSpeech);
    if (!sample)
        return std::unexpected(sample.error());
    const auto slices = sliceWav(*sample, sliceSeconds);
    if (!slices)
        return std::unexpected(m_options.sampleSpeech + u": "_s + slices.error());
    for (qsizetype i = 0; i < slices->size(); ++i) {
        const QString path = QLatin1StringView(audioPrefix) + u"sample-%1.wav"_s.arg(i + 1, 2, 10, QChar(u'0'));
        m_coordinator.serveBytes(path, slices->at(i), ServeOptions{"audio/wav", true});
        m_audioPaths.append(path);
        m_audioSeconds.append(sliceSeconds);
    }

    // Nothing below fails: the routes that reach this object come last.
    m_coordinator.route("GET", QString::fromLatin1(catalogPath), [catalog = m_catalog](const RecordedRequest&) {
        return Response::bytes(catalog, "application/json");
    });

    // One account, its worker the run's, terms accepted, earning from zero.
    m_account.addAccount(QString::fromLatin1(accountID), QString::fromLatin1(accountSessionToken));
    m_account.addWorker(m_options.worker.workerID, QString::fromLatin1(accountID));
    m_dashboard = freshDashboard();
    m_daily = freshDaily(now().date());
    m_summary = freshSummary();
    m_account.setDashboard(m_dashboard);
    m_account.setDailyEarnings(m_daily);
    m_account.setEarningsSummary(m_summary);
    m_worker.setResultObserver([this](const WorkerProtocol::Claim& claim) { credit(claim); });
    TelemetryProtocol::install(m_coordinator);

    QObject::connect(&m_coordinator, &TestCoordinator::requestReceived, &m_coordinator,
                     [this](const RecordedRequest& request) {
                         if (request.path == QLatin1StringView(WorkerProtocol::pollPath) && m_worker.queued() == 0)
                             refill();
                     });
    return {};
}

void LocalRun::refill()
{
    ++m_jobs;
    const QString job = u"local-job-%1"_s.arg(m_jobs);
    for (qsizetype i = 0; i < m_audioPaths.size(); ++i) {
        QJsonObject claim = WorkerProtocol::claim(job, u"%1-shard-%2"_s.arg(job).arg(i + 1),
                                                  m_coordinator.url(m_audioPaths[i]).toString());
        claim.insert(u"start_seconds"_s, 0);
        claim.insert(u"end_seconds"_s, m_audioSeconds[i]);
        claim.insert(u"language"_s, u"en"_s);
        m_worker.enqueue(claim);
    }
}

void LocalRun::credit(const WorkerProtocol::Claim& claim)
{
    const double seconds = claim.body.value(u"end_seconds"_s).toDouble() - claim.body.value(u"start_seconds"_s).toDouble();
    const double usd = roundedUsd(std::max(seconds, 0.0) * m_options.usdPerAudioSecond);
    const QDateTime at = now();
    ++m_credited;
    m_earned = roundedUsd(m_earned + usd);

    QJsonObject jobs = m_dashboard.value(u"jobs_completed"_s).toObject();
    for (const QString& key : {u"today"_s, u"this_week"_s, u"all_time"_s})
        jobs.insert(key, jobs.value(key).toInt() + 1);
    m_dashboard.insert(u"jobs_completed"_s, jobs);
    QJsonObject earnings = m_dashboard.value(u"earnings_usd"_s).toObject();
    addTo(earnings, u"held"_s, usd);
    addTo(earnings, u"total"_s, usd);
    m_dashboard.insert(u"earnings_usd"_s, earnings);
    QJsonObject payouts = m_dashboard.value(u"payout_summary"_s).toObject();
    addTo(payouts, u"total_earned_usd"_s, usd);
    m_dashboard.insert(u"payout_summary"_s, payouts);
    QJsonArray activity = m_dashboard.value(u"activity"_s).toArray();
    activity.prepend(QJsonObject{{u"payout_id"_s, u"local-p-%1"_s.arg(m_credited)},
                                 {u"job_id"_s, claim.jobID},
                                 {u"shard_id"_s, claim.shardID.value_or(QString())},
                                 {u"duration_seconds"_s, seconds},
                                 {u"payout_usd"_s, usd},
                                 {u"status"_s, u"held"_s},
                                 {u"created_at"_s, timestamp(at)},
                                 {u"hold_until"_s, timestamp(at.addDays(7))}});
    while (activity.size() > 50)
        activity.removeLast();
    m_dashboard.insert(u"activity"_s, activity);

    const QString today = at.date().toString(Qt::ISODate);
    if (m_daily.isEmpty() || m_daily.last().toObject().value(u"date"_s).toString() != today) {
        m_daily.append(QJsonObject{{u"date"_s, today}, {u"amount_usd"_s, 0.0}});
        while (m_daily.size() > 30)
            m_daily.removeFirst();
    }
    QJsonObject day = m_daily.last().toObject();
    addTo(day, u"amount_usd"_s, usd);
    m_daily.replace(m_daily.size() - 1, day);

    addTo(m_summary, u"today_usd"_s, usd);
    addTo(m_summary, u"month_to_date_usd"_s, usd);
    m_summary.insert(u"jobs_completed_today"_s, m_summary.value(u"jobs_completed_today"_s).toInt() + 1);
    m_summary.insert(u"recent_completed_shards"_s, m_summary.value(u"recent_completed_shards"_s).toInt() + 1);

    m_account.setDashboard(m_dashboard);
    m_account.setDailyEarnings(m_daily);
    m_account.setEarningsSummary(m_summary);
    qCInfo(lcLocalRun).noquote() << u"result accepted for %1: %2 s of audio, $%3 (%4 results, $%5 in all)"_s.arg(
        claim.shardID.value_or(claim.jobID)).arg(seconds).arg(usd, 0, 'f', 3).arg(m_credited).arg(m_earned, 0, 'f', 3);
}

std::expected<void, QString> LocalRun::writeCatalog(const QString& path) const
{
    return writeFileAtomically(path, m_catalog, 0644);
}

} // namespace mirvo::test
