/*
 * Sets up a test coordinator as a one-worker service that hands out transcription jobs, credits
 * accepted results and answers account questions from a ledger. install builds the run once for a
 * coordinator, and prepare does the start-up: it reads the kept ledger, builds the model catalogue
 * and looped audio, registers routes and observers, and requeues unfinished shards. From then on
 * requests drive everything: check-ins go into the ledger, a poll that finds an empty queue makes
 * the next job, and each accepted result passes through credit. Ledger and claims live in two
 * files, rewritten as they change, so a later run can continue. Audio index, shard number and job
 * name are tied together by fixed naming, which both queueing and requeueing rely on.
 */
#include "LocalRun.h"

#include "UpdateProtocol.h"

#include "TelemetryProtocol.h"
#include "WorkerCredentials.h"

#include "platform/AtomicFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>

namespace mirvo::test {

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcLocalRun, "computer.mirvo.LocalRun")

struct LocalRunSlot {
    // Owns the run. The handlers registered in prepare capture its address, so the object has to
    // stay where it is for as long as they can be called.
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
    // The file is hashed as a stream, so a large model file need not fit in memory.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::unexpected(path + u": cannot be read"_s);
    return std::pair{file.size(), QString::fromLatin1(hash.result().toHex())};
}

// The name the application shows for a model of this backend.
QString displayNameOf(const QString& backend, const QString& model)
{
    // Matched by prefix, so "whisper-cpp" and any other backend whose name starts with "whisper"
    // get the same name. An unknown backend shows its model id unchanged.
    if (backend.startsWith(u"whisper"_s))
        return u"Whisper large-v3-turbo"_s;
    if (backend.startsWith(u"parakeet"_s))
        return u"Parakeet TDT v2"_s;
    return model;
}

// A missing, malformed or out-of-range value gives nullopt, so callers can tell "not asked" from
// zero: "7" gives 7, while "abc" and an empty value give nothing.
std::optional<int> intQuery(const RecordedRequest& request, const QString& key)
{
    bool valid = false;
    const int value = request.queryItem(key).toInt(&valid);
    return valid ? std::optional(value) : std::nullopt;
}

} // namespace

// Builds a WAV of exactly `seconds` from a 16-bit PCM one by walking its chunks, keeping the
// format and repeating the samples. Playback starts `fromSecond` into the clip and wraps at its
// end. The output has only a format and a data chunk; other chunks of the input are dropped.
std::expected<QByteArray, QString> loopWav(const QByteArray& wav, int seconds, int fromSecond)
{
    // These readers check no bounds. Each use has to follow a test that the bytes are there, as
    // the loop condition and the chunk size tests do.
    auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::unexpected(u"not a WAV file"_s);
    QByteArray format;
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        // Compared with what is left after the chunk header, so every later read inside the chunk
        // stays within the file.
        if (size > wav.size() - body)
            return std::unexpected(u"truncated chunk "_s + QString::fromLatin1(id));
        if (id == "fmt ") {
            // Offsets within the chunk: encoding at 0, sample rate at 4, block alignment at 12,
            // bits per sample at 14. A zero block alignment or rate has to be refused here,
            // because the data branch divides by the first and builds the output length from the
            // second.
            if (size < 16 || u16(body) != 1 || u16(body + 14) != 16 || u16(body + 12) == 0 || u32(body + 4) == 0)
                return std::unexpected(u"not 16-bit PCM"_s);
            // Only the 16 basic bytes are kept, which matches the chunk length written to the
            // output; an extension after them is left out.
            format = wav.mid(body, 16);
        } else if (id == "data") {
            if (format.isEmpty())
                return std::unexpected(u"data before format"_s);
            const qsizetype blockAlign = qFromLittleEndian<quint16>(format.constData() + 12);
            // Whole frames only: a partial frame at the end is dropped, since repeating it would
            // shift every later sample out of alignment.
            const qsizetype frames = size / blockAlign;
            if (frames == 0 || seconds <= 0)
                return std::unexpected(u"no audio data"_s);
            const qsizetype rate = qFromLittleEndian<quint32>(format.constData() + 4);
            const qsizetype wanted = rate * blockAlign * seconds;
            // The remainder is taken in frames and turned into bytes afterwards, so the start
            // falls on a frame boundary. For a 13-second mono clip at 16000 Hz and fromSecond 20,
            // 320000 % 208000 = 112000 frames, which is 7 seconds in, or byte 224000. A negative
            // start counts as 0.
            const qsizetype from = (qsizetype(std::max(fromSecond, 0)) * rate % frames) * blockAlign;
            // The clip rotated to begin at `from`: the tail, then the part before it. Repeating
            // this block plays the clip round and round from that point.
            const QByteArray audio = wav.mid(body + from, frames * blockAlign - from) + wav.mid(body, from);
            QByteArray out("RIFF");
            out.resize(4 + 4);
            // The RIFF size counts everything after itself: "WAVE" (4), the format header and body
            // (8 + 16), the data header (8) and the samples, so 36 + wanted.
            qToLittleEndian<quint32>(quint32(4 + 8 + 16 + 8 + wanted), out.data() + 4);
            out += "WAVEfmt ";
            // The length is given explicitly because the literal contains zero bytes, at which a
            // plain C string would end.
            out += QByteArray("\x10\0\0\0", 4);
            out += format;
            out += "data";
            const qsizetype sizeAt = out.size();
            out.resize(sizeAt + 4);
            qToLittleEndian<quint32>(quint32(wanted), out.data() + sizeAt);
            out.reserve(out.size() + wanted);
            // The last round appends only what is still wanted, so the data is exactly `wanted`
            // bytes even when that is no multiple of the clip.
            for (qsizetype left = wanted; left > 0; left -= audio.size())
                out += audio.left(left);
            return out;
        }
        // Chunks start at even offsets: one of 5 bytes is followed by a padding byte that its size
        // does not count.
        at = body + size + (size & 1);
    }
    return std::unexpected(u"no audio data"_s);
}

// One run for each coordinator: a second call returns the existing run and ignores the options it
// was given.
std::expected<LocalRun*, QString> LocalRun::install(TestCoordinator& coordinator, Options options)
{
    auto& slot = coordinator.state<LocalRunSlot>();
    if (slot.run)
        return slot.run.get();
    auto run = std::make_unique<LocalRun>(coordinator, std::move(options));
    if (auto prepared = run->prepare(); !prepared)
        return std::unexpected(prepared.error());
    // Stored only after prepare succeeded, so a failed start leaves the slot empty. Moving the
    // pointer does not move the run, and the `this` captured by its handlers stays valid.
    slot.run = std::move(run);
    return slot.run.get();
}

// The later initialisers read m_options, not the moved-from parameter, so m_options has to be
// declared before m_worker and m_ledger in the class.
LocalRun::LocalRun(TestCoordinator& coordinator, Options options)
    : m_coordinator(coordinator),
      m_options(std::move(options)),
      m_worker(WorkerProtocol::install(coordinator, m_options.worker)),
      m_account(AccountProtocol::install(coordinator)),
      m_ledger([this] {
          // Only the hold and the time zone come from the run's options; the release hour and
          // client name keep the ledger's defaults.
          LocalLedger::Options ledger;
          ledger.hold = m_options.hold;
          ledger.zone = m_options.zone;
          return ledger;
      }())
{
}

QDateTime LocalRun::now() const
{
    // With a clock in the options, every time the run passes to the ledger comes from it, so
    // check-ins, acceptances and account answers share one timeline.
    return m_options.clock ? m_options.clock->now() : QDateTime::currentDateTimeUtc();
}

std::expected<void, QString> LocalRun::prepare()
{
    // Updates are served only when both a version and a key are given; leaving either out is no
    // error.
    if (!m_options.appVersion.isEmpty() && !m_options.updateSigningKey.isEmpty()) {
        const auto key = UpdateProtocol::readKey(m_options.updateSigningKey);
        if (!key)
            return std::unexpected(u"no update signing key in %1"_s.arg(m_options.updateSigningKey));
        UpdateProtocol::install(m_coordinator, *key)
            .setRelease({.version = m_options.appVersion, .archive = "nothing newer than this build"});
    }

    // The books come first because requeueing below needs the job count and the credited shards
    // from them.
    if (auto loaded = loadLedger(); !loaded)
        return loaded;

    // The catalogue: the application's default Whisper and Parakeet entries, served from here.
    const auto shipped = readWhole(m_options.shippedCatalog);
    if (!shipped)
        return std::unexpected(shipped.error());
    // A file that is not JSON becomes an empty object here and is reported further down, when the
    // two entries are not found.
    QJsonObject catalog = QJsonDocument::fromJson(*shipped).object();
    // This order is also the order of the entries in the served catalogue.
    const std::pair<QString, QString> defaults[] = {{u"whisper-cpp"_s, m_options.whisperModel},
                                                    {u"parakeet-tdt"_s, m_options.parakeetModel}};
    QJsonArray models;
    for (const auto& [backend, file] : defaults) {
        for (const QJsonValue& value : catalog.value(u"models"_s).toArray()) {
            QJsonObject model = value.toObject();
            if (model.value(u"backend"_s).toString() != backend)
                continue;
            QJsonObject manifest = model.value(u"artifact_manifest"_s).toObject();
            QJsonArray shippedArtifacts = manifest.value(u"artifacts"_s).toArray();
            // An entry that ships with no download (Parakeet's) gets one here, under the file name the
            // engine looks for.
            if (shippedArtifacts.isEmpty())
                shippedArtifacts.append(QJsonObject{{u"role"_s, u"weights"_s},
                                                    {u"filename"_s, QString(u"ggml-"_s + model.value(u"model"_s).toString()
                                                                                + u"-q5_0.bin"_s)},
                                                    {u"source_commit"_s, QJsonValue()},
                                                    {u"quantization"_s, u"q5_0"_s}});
            // Only weights are carried over; artifacts with other roles are left out of the served
            // entry.
            QJsonArray artifacts;
            for (const QJsonValue& a : shippedArtifacts) {
                QJsonObject artifact = a.toObject();
                if (artifact.value(u"role"_s).toString() != "weights"_L1)
                    continue;
                // Size and digest are taken from the very file that is served, so the manifest
                // describes what a download delivers.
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
            // The first entry of a backend wins, so each backend adds at most one model and a
            // total other than 2 means one is missing.
            break;
        }
    }
    if (models.size() != 2)
        return std::unexpected(m_options.shippedCatalog + u": no Whisper or no Parakeet entry"_s);
    catalog.insert(u"models"_s, models);
    m_catalog = QJsonDocument(catalog).toJson();

    // The shard audio: the clip, then the recorded sample from five starting points, each played over
    // until it lasts a minute, so that a shard is the minute of audio the figures count it as.
    const auto clip = readWhole(m_options.speechClip);
    if (!clip)
        return std::unexpected(clip.error());
    const auto sample = readWhole(m_options.sampleSpeech);
    if (!sample)
        return std::unexpected(sample.error());
    // Index 0 is the clip; 1 to sampleShards are the sample, starting 0, 10, 20 and so on seconds
    // in. The bound is inclusive, so there are sampleShards + 1 shards.
    for (int i = 0; i <= sampleShards; ++i) {
        const auto shard = i == 0 ? loopWav(*clip, shardSeconds) : loopWav(*sample, shardSeconds, (i - 1) * 10);
        if (!shard)
            return std::unexpected((i == 0 ? m_options.speechClip : m_options.sampleSpeech) + u": "_s + shard.error());
        const QString path = QLatin1StringView(audioPrefix)
                             + (i == 0 ? u"speech.wav"_s : u"sample-%1.wav"_s.arg(i, 2, 10, QChar(u'0')));
        m_coordinator.serveBytes(path, *shard, ServeOptions{"audio/wav", true});
        // The position in this list is the shard's identity: index i is shard i + 1 of every job.
        // Reordering it would make shard ids in a kept ledger stand for different audio.
        m_audioPaths.append(path);
    }

    // Nothing below fails: the routes that reach this object come last.
    m_coordinator.route("GET", QString::fromLatin1(catalogPath), [catalog = m_catalog](const RecordedRequest&) {
        return Response::bytes(catalog, "application/json");
    });

    // One account, its worker the run's, terms accepted, earning from zero.
    m_account.addAccount(QString::fromLatin1(accountID), QString::fromLatin1(accountSessionToken));
    m_account.addWorker(m_options.worker.workerID, QString::fromLatin1(accountID));
    serveAccountRecords();
    m_worker.setResultObserver([this](const WorkerProtocol::Claim& claim) { credit(claim); });
    // A shard given back for another try (a pause, a quit) goes out again at once, as a coordinator's
    // queue would, not only after a restart.
    m_worker.setReofferRetryable(true);
    // Kept claims and queue are restored first, as the argument, so that requeueing can see what
    // is already out. The claims observer is set only afterwards, so no step of the restore can
    // overwrite the file with a half-restored state.
    requeueUnfinishedJobs(loadClaims());
    m_worker.setClaimsObserver([this] { saveClaims(); });
    TelemetryProtocol::install(m_coordinator);

    QObject::connect(&m_coordinator, &TestCoordinator::requestReceived, &m_coordinator,
                     [this](const RecordedRequest& request) {
                         const bool poll = request.path == QLatin1StringView(WorkerProtocol::pollPath);
                         // A check-in is kept once a minute: the books keep only the minutes heard from.
                         if (poll || request.path.startsWith(u"/api/v1/jobs/"_s))
                             if (m_ledger.checkIn(now(), poll ? LocalLedger::CheckIn::poll
                                                  : request.path.contains(u"heartbeat"_s) ? LocalLedger::CheckIn::heartbeat
                                                                                           : LocalLedger::CheckIn::other))
                                 saveLedger();
                         // Only a poll makes a new job, so numbers are not used up by heartbeats
                         // or results.
                         if (poll && m_worker.queued() == 0)
                             refill();
                         // A reported failure is only logged at this point; nothing is entered in
                         // the ledger for it.
                         if (request.method == "POST" && request.path.endsWith(u"/fail"_s))
                             qCInfo(lcLocalRun).noquote() << u"failure reported on %1: %2"_s.arg(
                                 request.path, request.jsonObject().value(u"error"_s).toString());
                     });
    return {};
}

// Issues the next job with one shard for each audio path. The count is raised first, so the first
// job of a new ledger is job_00000001, and saved at the end, so that a later run does not use the
// number again.
void LocalRun::refill()
{
    ++m_jobs;
    QList<int> all(m_audioPaths.size());
    std::iota(all.begin(), all.end(), 0);
    queueJob(jobName(m_jobs), all);
    saveLedger();
}

// Takes zero-based indexes into m_audioPaths and names shards from one: index 0 of job_00000001 is
// job_00000001-shard-1. requeueUnfinishedJobs builds the same id to find gaps, so the two formats
// have to change together.
void LocalRun::queueJob(const QString& job, const QList<int>& shards)
{
    for (int i : shards) {
        QJsonObject claim = WorkerProtocol::claim(job, u"%1-shard-%2"_s.arg(job).arg(i + 1),
                                                  m_coordinator.url(m_audioPaths[i]).toString());
        // These bounds are what credit later pays for: the end minus the start is the audio
        // length.
        claim.insert(u"start_seconds"_s, 0);
        claim.insert(u"end_seconds"_s, shardSeconds);
        claim.insert(u"language"_s, u"en"_s);
        m_worker.enqueue(claim);
    }
}

QString LocalRun::jobName(int number)
{
    // "job_" and eight digits: an id that job lists show whole, and that sorts as it was issued.
    return u"job_%1"_s.arg(number, 8, 10, QChar(u'0'));
}

// The shards of jobs an earlier run handed out and never got back go out again, as a coordinator
// reissues the claims of a worker that went away: those of partly done jobs, and, when the run before kept
// no queue (an older file), those of every job it issued.
void LocalRun::requeueUnfinishedJobs(bool queueKept)
{
    // Shards not to be sent again, by job: those credited, those under an active claim and those
    // already queued.
    std::map<QString, QSet<QString>> done;
    QStringList jobs;
    // With a kept queue, a job that has no credited shard is not listed here; its outstanding work
    // is taken from the restored queue and claims.
    if (!queueKept)
        for (int n = 1; n <= m_jobs; ++n)
            jobs.append(jobName(n));
    for (const LocalLedger::Entry& e : m_ledger.entries()) {
        jobs.append(e.jobID);
        done[e.jobID].insert(e.shardID);
    }
    // A job appears once for each credited shard, and `done` is not updated while queueing, so a
    // duplicate name would send its missing shards out twice.
    jobs.sort();
    jobs.removeDuplicates();
    // A claim still out (kept across a restart) is the worker's until its lease runs out; queued work
    // goes out as it is.
    for (const WorkerProtocol::Claim& c : m_worker.claims())
        if (c.state == WorkerProtocol::ClaimState::active && c.shardID)
            done[c.jobID].insert(*c.shardID);
    for (const auto& [job, shard] : m_worker.queuedShards())
        if (shard)
            done[job].insert(*shard);
    for (const QString& job : std::as_const(jobs)) {
        // With six shards of which 1 and 3 are done, the missing indexes are 1, 3, 4 and 5, sent
        // out as shards 2, 4, 5 and 6.
        QList<int> missing;
        for (int i = 0; i < int(m_audioPaths.size()); ++i)
            if (!done[job].contains(u"%1-shard-%2"_s.arg(job).arg(i + 1)))
                missing.append(i);
        if (!missing.isEmpty())
            queueJob(job, missing);
    }
}

// Turns an accepted claim into a ledger entry and saves the books at once. Pay follows the audio
// length in the claim, not the time the work took.
void LocalRun::credit(const WorkerProtocol::Claim& claim)
{
    // A missing bound reads as 0 and an end before the start counts as no audio, so an entry never
    // carries negative seconds.
    const double seconds = std::max(0.0, claim.body.value(u"end_seconds"_s).toDouble()
                                             - claim.body.value(u"start_seconds"_s).toDouble());
    const QString backend = claim.result.value(u"backend"_s).toString();
    const QString model = claim.result.value(u"model"_s).toString();
    // The work ended when the transcript was made: the last heartbeat of an unbroken run of them, or the
    // claim plus the handler's own wall-clock time, whichever is later; a result kept through an outage
    // arrives long after, and heartbeats heard once the outage ends are no more work.
    const QDateTime acceptedAt = now();
    // Stays at acceptance when the result has no usable wall-clock time, that is, when it is
    // absent, not a number or negative.
    QDateTime workedUntil = acceptedAt;
    const QJsonValue wall = claim.result.value(u"performance"_s).toObject().value(u"wall_clock_seconds"_s);
    if (wall.isDouble() && std::isfinite(wall.toDouble()) && wall.toDouble() >= 0) {
        // The cap of 1e9 seconds keeps the milliseconds well within qint64; a part of a
        // millisecond is rounded up.
        const QDateTime handled = claim.claimedAt.addMSecs(qint64(std::ceil(std::min(wall.toDouble(), 1e9) * 1000)));
        // Claimed at 10:00:00 with 40 s of handling, steady heartbeats until 10:00:50 and
        // acceptance at 10:05:00, the work ends at 10:00:50. It can never end after acceptance,
        // however long the handler says it took.
        workedUntil = std::min(acceptedAt, std::max(handled, claim.heardSteadilyUntil.isValid() ? claim.heardSteadilyUntil : handled));
    }
    LocalLedger::Entry entry{.jobID = claim.jobID,
                             .shardID = claim.shardID.value_or(QString()),
                             .jobShards = int(m_audioPaths.size()),
                             .claimedAt = claim.claimedAt,
                             .acceptedAt = acceptedAt,
                             .workedUntil = workedUntil,
                             .audioSeconds = seconds,
                             .microUsd = qint64(std::llround(seconds * m_options.usdPerAudioSecond * 1e6)),
                             .backend = backend,
                             .model = model,
                             .displayName = displayNameOf(backend, model)};
    // Copied for the log line, since the entry is moved into the ledger next.
    const qint64 micros = entry.microUsd;
    m_ledger.add(std::move(entry));
    saveLedger();
    qCInfo(lcLocalRun).noquote() << u"result accepted for %1: %2 s of audio, $%3 (%4 results, $%5 in all)"_s.arg(
        claim.shardID.value_or(claim.jobID)).arg(seconds).arg(double(micros) / 1e6, 0, 'f', 3).arg(creditedResults())
        .arg(earnedUsd(), 0, 'f', 3);
}

// No file name or no file yet means a fresh start and is a success. A file that exists but cannot
// be read or understood stops prepare, so that the run does not write new books over it.
std::expected<void, QString> LocalRun::loadLedger()
{
    if (m_options.ledgerFile.isEmpty() || !QFileInfo::exists(m_options.ledgerFile))
        return {};
    const auto bytes = readWhole(m_options.ledgerFile);
    if (!bytes)
        return std::unexpected(bytes.error());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::unexpected(m_options.ledgerFile + u": not a ledger ("_s + error.errorString() + u")"_s);
    const auto jobs = m_ledger.restore(document.object());
    if (!jobs)
        return std::unexpected(m_options.ledgerFile + u": "_s + jobs.error());
    m_jobs = *jobs;
    qCInfo(lcLocalRun).noquote() << u"continuing the ledger in %1: %2 results, $%3 in all"_s.arg(m_options.ledgerFile)
                                        .arg(creditedResults()).arg(earnedUsd(), 0, 'f', 3);
    return {};
}

// Empty when no ledger is kept, which is how loadClaims and saveClaims know to do nothing.
QString LocalRun::claimsFile() const
{
    return m_options.ledgerFile.isEmpty() ? QString() : m_options.ledgerFile + u".claims"_s;
}

// Returns whether the file held a queue, which decides how far requeueUnfinishedJobs looks back.
// Unlike the ledger, an unreadable file is no error: it gives false, and every job issued is
// checked for gaps.
bool LocalRun::loadClaims()
{
    QFile file(claimsFile());
    if (claimsFile().isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject kept = QJsonDocument::fromJson(file.readAll()).object();
    // The audio links name the port of the coordinator that kept them: this one serves the same paths.
    const auto here = [this](const QJsonArray& items) {
        QJsonArray out;
        for (const QJsonValue& value : items) {
            QJsonObject item = value.toObject();
            QJsonObject body = item.value(u"body"_s).toObject();
            const QUrl audio(body.value(u"audio_url"_s).toString());
            // Only links under this run's audio path are pointed at the present coordinator; any
            // other link is kept as it was.
            if (audio.isValid() && audio.path().startsWith(QLatin1StringView(audioPrefix)))
                body.insert(u"audio_url"_s, m_coordinator.url(audio.path(QUrl::FullyEncoded)).toString());
            item.insert(u"body"_s, body);
            out.append(item);
        }
        return out;
    };
    m_worker.restoreQueue(here(kept.value(u"queued"_s).toArray()));
    m_worker.restoreClaims(here(kept.value(u"claims"_s).toArray()));
    const auto active = std::ranges::count_if(m_worker.claims(), [](const WorkerProtocol::Claim& c) {
        return c.state == WorkerProtocol::ClaimState::active;
    });
    if (active > 0)
        qCInfo(lcLocalRun).noquote() << u"%1 claims still out, held until their leases run out"_s.arg(active);
    if (m_worker.queued() > 0)
        qCInfo(lcLocalRun).noquote() << u"%1 shards still to be handed out"_s.arg(m_worker.queued());
    // An empty queue still counts as kept. A file with claims alone does not.
    return kept.value(u"queued"_s).isArray();
}

void LocalRun::saveClaims()
{
    if (claimsFile().isEmpty())
        return;
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{u"claims"_s, m_worker.activeClaims()}, {u"queued"_s, m_worker.queuedWork()}})
            .toJson(QJsonDocument::Compact);
    // Nothing is written when claims and queue are the same as at the last successful write. A
    // failed write leaves m_savedClaims alone, so the next call tries again even if nothing has
    // changed since.
    if (bytes == m_savedClaims)
        return;
    if (const auto written = writeFileAtomically(claimsFile(), bytes); !written)
        qCWarning(lcLocalRun).noquote() << u"cannot keep the claims: %1"_s.arg(written.error());
    else
        m_savedClaims = bytes;
}

// Writes the whole books each time. A failure is only logged and the run goes on, so a later save
// that succeeds makes up for the one that was lost.
void LocalRun::saveLedger()
{
    if (m_options.ledgerFile.isEmpty())
        return;
    const auto written = writeFileAtomically(m_options.ledgerFile,
                                             QJsonDocument(m_ledger.toJson(m_jobs)).toJson(QJsonDocument::Compact));
    if (!written)
        qCWarning(lcLocalRun).noquote() << u"cannot keep the ledger: %1"_s.arg(written.error());
}

// The account's records, answered from the ledger at the time they are asked for; these routes replace
// the account protocol's fixed ones.
void LocalRun::serveAccountRecords()
{
    auto& credentials = WorkerCredentials::of(m_coordinator);
    // Wraps a record maker so that the credentials are checked first: a refused request gets the
    // error response and never reaches the ledger. The maker is copied into the handler, because
    // the handler outlives this function.
    auto answer = [this, &credentials](auto make) {
        return [this, &credentials, make](const RecordedRequest& request) {
            const auto worker = credentials.authorize(request);
            if (!worker)
                return worker.error();
            return make(request, *worker);
        };
    };
    auto route = [this](const char* path, auto handler) {
        m_coordinator.route("GET", QString::fromLatin1(path), std::move(handler), TestCoordinator::Service::account);
    };
    // The ledger's records name no worker, so the authorized one is added here.
    auto forWorker = [](QJsonObject record, const QString& worker) {
        record.insert(u"worker_id"_s, worker);
        return Response::json(record);
    };
    route(AccountProtocol::dashboardPath, answer([this, forWorker](const RecordedRequest&, const QString& worker) {
        // Busy means at least one claim is active now; work that is only queued does not count.
        const bool busy = std::ranges::any_of(m_worker.claims(), [](const WorkerProtocol::Claim& c) {
            return c.state == WorkerProtocol::ClaimState::active;
        });
        return forWorker(m_ledger.dashboard(now(), busy), worker);
    }));
    route(AccountProtocol::weeklySummaryPath, answer([this, forWorker](const RecordedRequest&, const QString& worker) {
        return forWorker(m_ledger.weeklySummary(now()), worker);
    }));
    route(AccountProtocol::dailyEarningsPath, answer([this](const RecordedRequest& request, const QString&) {
        // Without a usable "days" the ledger gets nullopt rather than 0, and only the exact text
        // "true" asks for all time.
        return Response::json(m_ledger.daily(now(), m_ledger.zoneFor(request.queryItem(u"tz"_s)),
                                             intQuery(request, u"days"_s), request.queryItem(u"all_time"_s) == "true"_L1));
    }));
    route(AccountProtocol::earningsByHourPath, answer([this](const RecordedRequest& request, const QString&) {
        return Response::json(m_ledger.byHour(now(), m_ledger.zoneFor(request.queryItem(u"tz"_s)),
                                              intQuery(request, u"days"_s), request.queryItem(u"all_time"_s) == "true"_L1));
    }));
    route(AccountProtocol::earningsSummaryPath, answer([this](const RecordedRequest& request, const QString&) {
        return Response::json(m_ledger.summary(now(), m_ledger.zoneFor(request.queryItem(u"tz"_s))));
    }));
    route(AccountProtocol::topJobsPath, answer([this](const RecordedRequest&, const QString&) {
        return Response::json(m_ledger.topJobs(now()));
    }));
    route(AccountProtocol::servicesSummaryPath, answer([this](const RecordedRequest&, const QString&) {
        return Response::json(m_ledger.servicesSummary(now()));
    }));
    route(AccountProtocol::payoutRequestsPath, answer([this](const RecordedRequest& request, const QString& worker) {
        // An unknown worker, or one with no payout method on file, gives an empty object, so the
        // default method and an empty recipient are used. A limit of 900 becomes 500, none becomes
        // 50, and an offset of -5 becomes 0.
        const AccountProtocol::Worker* w = m_account.worker(worker);
        const QJsonObject method = w && w->payoutMethod ? *w->payoutMethod : QJsonObject{};
        return Response::json(m_ledger.payoutRequests(now(), worker,
                                                      std::clamp(intQuery(request, u"limit"_s).value_or(50), 0, 500),
                                                      std::max(0, intQuery(request, u"offset"_s).value_or(0)),
                                                      method.value(u"method"_s).toString(u"paypal"_s),
                                                      method.value(u"recipient"_s).toString()));
    }));
}

// Writes the same bytes the catalogue route serves, so it is of use only after prepare. The links
// inside name this coordinator and work only while it is serving. The mode lets other users read
// the file but not change it.
std::expected<void, QString> LocalRun::writeCatalog(const QString& path) const
{
    return writeFileAtomically(path, m_catalog, 0644);
}

} // namespace mirvo::test
