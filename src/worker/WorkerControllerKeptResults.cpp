#include "worker/WorkerControllerPrivate.h"

#include "domain/StringUtilities.h"
#include "platform/AtomicFile.h"
#include "worker/WorkerControllerRequests.h"
#include "workerapi/CoordinatorReachability.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimeZone>
#include <QJsonDocument>

namespace mirvo::worker {

namespace {

using namespace Qt::StringLiterals;

// One result a quit kept: {"job_id", "shard_id"?, "held_until", "body"}.
struct KeptResult {
    QString jobID;
    std::optional<QString> shardID;
    QDateTime heldUntil;
    QJsonObject body;

    QJsonObject toJson() const
    {
        QJsonObject o{{u"job_id"_s, jobID},
                      {u"held_until"_s, heldUntil.toUTC().toString(Qt::ISODateWithMs)},
                      {u"body"_s, body}};
        if (shardID)
            o.insert(u"shard_id"_s, *shardID);
        return o;
    }

    static std::optional<KeptResult> fromJson(const QJsonValue& value)
    {
        const QJsonObject o = value.toObject();
        KeptResult kept;
        kept.jobID = o.value(u"job_id"_s).toString();
        if (o.value(u"shard_id"_s).isString())
            kept.shardID = o.value(u"shard_id"_s).toString();
        kept.heldUntil = QDateTime::fromString(o.value(u"held_until"_s).toString(), Qt::ISODateWithMs);
        kept.body = o.value(u"body"_s).toObject();
        if (kept.jobID.isEmpty() || !kept.heldUntil.isValid() || kept.body.isEmpty())
            return std::nullopt;
        return kept;
    }

    QString key() const { return shardID.value_or(jobID); }
    // The entry's identity in the file: its job and its key.
    QString identity() const { return jobID + u'\n' + key(); }
    QString name() const
    {
        return u"shard %1 of job %2"_s.arg(logCorrelationSafe(shardID.value_or(u"-"_s)), logCorrelationSafe(jobID));
    }
};

// The file is read whole: it holds the results of live claims only, and even a day of results at the
// fastest pace, transcripts and segments, stays well below this.
constexpr qint64 keptFileLimitBytes = qint64(1) << 30;

// The end of the JSON object that opens at `from` (a '{'), or -1 when the text ends first.
qsizetype endOfObject(const QByteArray& text, qsizetype from)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return i;
        }
    }
    return -1;
}

struct KeptFileRead {
    QList<KeptResult> results;
    int unreadableEntries = 0;
    bool cutShort = false;   // the text ends inside the list
    bool badEnd = false;     // the list ends, but not the document
    bool notAList = false;   // no list of results found at all (not JSON, or not this file)
    bool whole() const { return unreadableEntries == 0 && !cutShort && !badEnd && !notAList; }
};

// Each entry on its own: one that cannot be read costs only itself, and a file cut short keeps the
// entries before the cut.
KeptFileRead parseKept(const QByteArray& bytes)
{
    KeptFileRead out;
    const auto take = [&out](const QJsonValue& value) {
        if (auto one = KeptResult::fromJson(value))
            out.results.append(std::move(*one));
        else
            ++out.unreadableEntries;
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError) {
        const QJsonValue results = document.object().value(u"results"_s);
        if (!results.isArray()) {
            out.notAList = true;
            return out;
        }
        for (const QJsonValue& value : results.toArray())
            take(value);
        return out;
    }
    const qsizetype key = bytes.indexOf("\"results\"");
    qsizetype at = key < 0 ? -1 : bytes.indexOf('[', key);
    if (at < 0) {
        out.notAList = true;
        return out;
    }
    const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ','; };
    for (++at;;) {
        while (at < bytes.size() && isSpace(bytes.at(at)))
            ++at;
        if (at >= bytes.size()) {
            out.cutShort = true;
            return out;
        }
        if (bytes.at(at) == ']') {
            out.badEnd = true;
            return out;
        }
        const qsizetype end = bytes.at(at) == '{' ? endOfObject(bytes, at) : -1;
        if (end < 0) {
            // Cut short inside an entry, or something that is no entry: nothing after it can be placed.
            ++out.unreadableEntries;
            out.cutShort = bytes.at(at) == '{';
            return out;
        }
        const QJsonDocument one = QJsonDocument::fromJson(bytes.mid(at, end + 1 - at));
        if (one.isObject())
            take(one.object());
        else
            ++out.unreadableEntries;
        at = end + 1;
    }
}

bool writeKept(const QString& path, const QList<KeptResult>& kept);

// The results kept in `path`. What cannot be read is said once: the file is set aside as it was (beside
// it, ".unreadable-" and the time) and what could be read is written back in its place.
QList<KeptResult> readKept(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const bool tooLarge = file.size() > keptFileLimitBytes;
    KeptFileRead read;
    if (tooLarge)
        read.notAList = true;
    else
        read = parseKept(file.readAll());
    file.close();
    if (read.whole())
        return read.results;

    QStringList what;
    if (tooLarge)
        what.append(u"it is larger than %1 MiB"_s.arg(keptFileLimitBytes >> 20));
    else if (read.notAList)
        what.append(u"it holds no list of results"_s);
    if (read.unreadableEntries > 0)
        what.append(read.unreadableEntries == 1 ? u"1 entry cannot be read"_s
                                                : u"%1 entries cannot be read"_s.arg(read.unreadableEntries));
    if (read.cutShort)
        what.append(u"it ends early"_s);
    else if (read.badEnd)
        what.append(u"its end cannot be read"_s);
    const QString readable = read.results.isEmpty() ? u"no result could be read from it"_s
                             : read.results.size() == 1
                                 ? u"the 1 result read from it is kept"_s
                                 : u"the %1 results read from it are kept"_s.arg(read.results.size());
    const QString base = path + u".unreadable-"_s + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss"_s);
    QString aside = base;
    for (int n = 2; QFile::exists(aside); ++n)
        aside = base + u"-"_s + QString::number(n);
    if (!QFile::rename(path, aside)) {
        qCWarning(lcWorkerController).noquote()
            << u"finished results kept in %1 cannot all be read (%2), and the file cannot be set aside; %3"_s.arg(
                   path, what.join(u", "_s), readable);
        return read.results;
    }
    // It holds transcripts: the owner's alone, whatever mode it had.
    QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeKept(path, read.results);
    qCWarning(lcWorkerController).noquote()
        << u"finished results kept in %1 cannot all be read (%2); the file was set aside as %3, and %4"_s.arg(
               path, what.join(u", "_s), aside, readable);
    return read.results;
}

bool writeKept(const QString& path, const QList<KeptResult>& kept)
{
    if (kept.isEmpty())
        return QFile::remove(path) || !QFile::exists(path);
    QJsonArray results;
    for (const KeptResult& one : kept)
        results.append(one.toJson());
    const auto written =
        writeFileAtomically(path, QJsonDocument(QJsonObject{{u"results"_s, results}}).toJson(QJsonDocument::Compact));
    if (!written)
        qCWarning(lcWorkerController).noquote() << u"cannot keep finished results in %1: %2"_s.arg(path, written.error());
    return written.has_value();
}

// As a kept result's resend during a run: the first wait, then doubling, capped.
constexpr double firstWaitSeconds = 4;
constexpr double longestWaitSeconds = 60;

} // namespace

bool WorkerController::workerSideIsOut() const
{
    return m_reachability && m_reachability->unreachableSince().has_value();
}

void WorkerController::wakeKeptResults()
{
    m_keptResultWake.request_stop();
    m_keptResultWake = std::stop_source();
}

bool WorkerController::keepResultOnDisk(const QString& jobID, const std::optional<QString>& shardID,
                                        const QJsonObject& body, const std::optional<QDateTime>& heldUntil)
{
    if (m_keptResultsFile.isEmpty() || !heldUntil || *heldUntil <= m_clock->now())
        return false;
    QList<KeptResult> kept = readKept(m_keptResultsFile);
    const KeptResult one{jobID, shardID, *heldUntil, body};
    kept.removeIf([&](const KeptResult& other) { return other.jobID == jobID && other.key() == one.key(); });
    kept.append(one);
    if (!writeKept(m_keptResultsFile, kept))
        return false;
    qCInfo(lcWorkerController).noquote()
        << u"%1: the coordinator did not hear its finished result; kept on disk and sent at the next start while its claim lives (until %2)"_s
               .arg(one.name(), heldUntil->toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s));
    return true;
}

struct WorkerController::KeptSending {
    QList<KeptResult> live;     // to be sent, in the file's order
    qsizetype next = 0;         // the next one a sender takes
    QSet<QString> decided;      // identities decided since the file was last written
    Clock::MonotonicTime writtenAt;
    bool undecided = false;
    bool ended = false;
};

void WorkerController::removeOldSetAsideKeptResults()
{
    const QFileInfo kept(m_keptResultsFile);
    QDir folder = kept.absoluteDir();
    const QDateTime weekAgo = QDateTime::currentDateTimeUtc().addDays(-7);
    int removed = 0;
    for (const QFileInfo& aside :
         folder.entryInfoList({kept.fileName() + u".unreadable-*"_s}, QDir::Files | QDir::Hidden | QDir::NoSymLinks))
        if (aside.lastModified(QTimeZone::UTC) < weekAgo && QFile::remove(aside.absoluteFilePath()))
            ++removed;
    if (removed > 0)
        qCInfo(lcWorkerController).noquote()
            << (removed == 1 ? u"removed 1 set-aside copy of an unreadable kept-results file older than a week from %1"_s
                             : u"removed %2 set-aside copies of unreadable kept-results files older than a week from %1"_s)
                   .arg(folder.path())
                   .arg(removed);
}

QCoro::Task<void> WorkerController::sendKeptResultsThenRun(std::stop_token stop)
{
    // Results a quit kept go out first, several at once: their shards are held meanwhile, so a poll does not
    // claim them again. The first poll waits for a first try at each, but only so long: thousands of them
    // must not hold back new work. Later tries run beside the loop.
    if (!m_keptResultsFile.isEmpty()) {
        removeOldSetAsideKeptResults();
        if (QFile::exists(m_keptResultsFile) && !m_keptResultsTask) {
            std::stop_source firstTries;
            m_keptResultsTask = spawnTask(
                [this, firstTries](std::stop_token s) { return sendResultsKeptOnDisk(std::move(s), firstTries); });
            std::stop_source either;
            const std::stop_callback onStop(stop, [&either] { either.request_stop(); });
            const std::stop_callback onTried(firstTries.get_token(), [&either] { either.request_stop(); });
            co_await sleepFor(m_config.keptResultsFirstTryWaitSeconds, either.get_token());
        }
    }
    co_await runLoop(std::move(stop));
}

void WorkerController::forgetKeptResults(KeptSending& sending)
{
    // A result a quit of this run keeps meanwhile stays.
    sending.writtenAt = m_clock->monotonicNow();
    if (sending.decided.isEmpty())
        return;
    QList<KeptResult> latest = readKept(m_keptResultsFile);
    latest.removeIf([&](const KeptResult& other) { return sending.decided.contains(other.identity()); });
    writeKept(m_keptResultsFile, latest);
    sending.decided.clear();
}

QCoro::Task<WorkerController::KeptPass> WorkerController::sendKeptResultsPass(std::stop_token stop,
                                                                             std::stop_token requestStop)
{
    auto sending = std::make_shared<KeptSending>();
    sending->writtenAt = m_clock->monotonicNow();
    for (KeptResult& one : readKept(m_keptResultsFile)) {
        if (one.heldUntil <= m_clock->now()) {
            qCInfo(lcWorkerController).noquote()
                << u"%1: its claim ran out while its result was kept; the result was dropped"_s.arg(one.name());
            m_keptResultKeys.remove(one.key());
            sending->decided.insert(one.identity());
        } else if (m_keptResultsSending.contains(one.identity())) {
            // Sent by a pass of an earlier start that has not heard back yet: that one decides it.
            m_keptResultKeys.insert(one.key());
            sending->undecided = true;
        } else {
            m_keptResultKeys.insert(one.key());
            sending->live.append(std::move(one));
        }
    }
    forgetKeptResults(*sending);

    const qsizetype senders = std::min<qsizetype>(sending->live.size(), WorkerControllerConfig::maxKeptResultsSentAtOnce);
    std::vector<QCoro::Task<void>> running;
    running.reserve(size_t(senders));
    for (qsizetype i = 0; i < senders; ++i)
        running.push_back(sendKeptResults(sending, stop, requestStop));
    for (auto& sender : running)
        co_await sender;
    forgetKeptResults(*sending);
    if (sending->ended || stop.stop_requested() || !m_isRunning)
        co_return KeptPass::ended;
    co_return sending->undecided ? KeptPass::undecided : KeptPass::done;
}

QCoro::Task<void> WorkerController::sendKeptResults(std::shared_ptr<KeptSending> sending, std::stop_token stop,
                                                   std::stop_token requestStop)
{
    // The file is written again every so many decisions, not after each: it can hold thousands.
    constexpr qsizetype decisionsPerWrite = 256;
    constexpr auto writeEvery = std::chrono::seconds(2);
    const auto decide = [&](const KeptResult& one) {
        m_keptResultKeys.remove(one.key());
        sending->decided.insert(one.identity());
        if (sending->decided.size() >= decisionsPerWrite || m_clock->monotonicNow() - sending->writtenAt >= writeEvery)
            forgetKeptResults(*sending);
    };
    while (sending->next < sending->live.size()) {
        if (sending->ended || stop.stop_requested() || !m_isRunning)
            co_return;
        const KeptResult one = sending->live.at(sending->next++);
        if (one.heldUntil <= m_clock->now()) {
            qCInfo(lcWorkerController).noquote()
                << u"%1: its claim ran out while its result was kept; the result was dropped"_s.arg(one.name());
            decide(one);
            continue;
        }
        if (!passesCredentialCheck()) {
            sending->ended = true;
            co_return;
        }
        auto http = m_http;
        m_keptResultsSending.insert(one.identity());
        const auto sent = co_await boundedRequest<void>(
            m_clock, this, m_config.coordinatorRequestTimeout, requestStop, [http, one](std::stop_token token) {
                return http->submitEncodedResult(one.jobID, one.shardID, one.body, std::move(token));
            });
        m_keptResultsSending.remove(one.identity());
        if (sent) {
            qCInfo(lcWorkerController).noquote() << u"%1: result kept from the last run accepted"_s.arg(one.name());
            emitEvent(WorkerControllerEvent::ResultSubmitted{one.jobID});
            decide(one);
            continue;
        }
        if (claimIsGone(sent.error())) {
            qCInfo(lcWorkerController).noquote()
                << u"the coordinator no longer holds %1; its result was dropped"_s.arg(one.name());
            emitEvent(WorkerControllerEvent::ResultDiscarded{one.jobID, describeStatic(sent.error())});
            decide(one);
            continue;
        }
        const auto* httpError = workerapi::asHTTPError(sent.error());
        if (httpError && httpError->kind() == workerapi::WorkerHTTPError::Kind::workerCredentialRejected) {
            stopForRejectedWorkerCredential();
            sending->ended = true;
            co_return;
        }
        if (httpError && httpError->isCancellation()) {
            sending->ended = true;
            co_return;
        }
        const auto* rejection = workerapi::asRejection(sent.error());
        if ((rejection && rejection->failureReason().isRetryable)
            || (httpError && httpError->kind() == workerapi::WorkerHTTPError::Kind::network)) {
            sending->undecided = true;
            continue;
        }
        qCWarning(lcWorkerController).noquote() << u"%1: the coordinator refused the result kept from the last run: %2"_s.arg(
            one.name(), describeStatic(sent.error()));
        decide(one);
    }
}

QCoro::Task<void> WorkerController::sendResultsKeptOnDisk(std::stop_token stop, std::stop_source firstTries)
{
    KeptPass pass = co_await sendKeptResultsPass(stop, lifetimeToken());
    firstTries.request_stop();
    // Each later try waits first, growing, or until the worker side answers again.
    double wait = firstWaitSeconds;
    while (pass == KeptPass::undecided && !stop.stop_requested() && m_isRunning) {
        std::stop_source either;
        const std::stop_callback onStop(stop, [&either] { either.request_stop(); });
        const std::stop_callback onWake(m_keptResultWake.get_token(), [&either] { either.request_stop(); });
        co_await sleepFor(wait, either.get_token());
        wait = std::min(wait * 2, longestWaitSeconds);
        if (stop.stop_requested() || !m_isRunning)
            co_return;
        pass = co_await sendKeptResultsPass(stop, lifetimeToken());
    }
}

} // namespace mirvo::worker
