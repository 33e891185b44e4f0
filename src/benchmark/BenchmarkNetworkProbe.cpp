#include "benchmark/BenchmarkNetworkProbe.h"
#include "domain/StringUtilities.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "workerapi/ReplyGuard.h"
#include "workerapi/WorkerHTTPClient.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

MIRVO_LOG_CATEGORY(lcNetworkProbe, "BenchmarkNetworkProbe")

namespace mirvo::benchmark {

using namespace Qt::StringLiterals;
using workerapi::AnyJSONValue;
using workerapi::BenchmarkResultBody;

QString NetworkProbeError::description() const
{
    switch (kind) {
    case Kind::badURL:
        return u"bad URL"_s;
    case Kind::badServerResponse:
        return detail.isEmpty() ? u"bad server response"_s : u"bad server response: "_s + detail;
    case Kind::httpStatus:
        return u"HTTP status "_s + QString::number(code);
    case Kind::insecureURL:
        return u"the coordinator URL would send the worker token in clear text"_s;
    case Kind::timedOut:
        return u"the request timed out"_s;
    case Kind::cancelled:
        return u"the request was cancelled"_s;
    case Kind::transport:
        return detail;
    }
    return detail;
}

namespace BenchmarkNetworkProbe {

namespace {

double secondsBetween(Clock::MonotonicTime start, Clock::MonotonicTime end)
{
    return std::chrono::duration<double>(end - start).count();
}

std::optional<double> rate(qint64 bytes, double seconds)
{
    if (!(seconds > 0) || bytes < 1)
        return std::nullopt;
    return double(bytes) * 8.0 / (seconds * 1'000'000.0);
}

} // namespace

Sample Sample::make(qint64 bytes, double elapsedSeconds)
{
    return Sample{std::max<qint64>(0, bytes), elapsedSeconds >= 0 ? elapsedSeconds : 0.0};
}

std::optional<double> Sample::megabitsPerSecond() const
{
    return rate(bytes, elapsedSeconds);
}

QCoro::Task<std::expected<Sample, NetworkProbeError>> downloadSample(QUrl baseURL, QString token, QString workerID,
                                                                    std::optional<QString> workerVersion,
                                                                    qint64 byteCount, QNetworkAccessManager* session,
                                                                    Clock* clock, std::stop_token stop)
{
    Clock& time = clock ? *clock : Clock::system();
    if (stop.stop_requested())
        co_return std::unexpected(NetworkProbeError::cancelled());
    if (!baseURL.isValid() || baseURL.host().isEmpty())
        co_return std::unexpected(NetworkProbeError::badURL());

    // The worker client's own request rules: the token only to a safe origin, same-origin redirects.
    workerapi::WorkerHTTPClient::Options clientOptions;
    clientOptions.workerVersion = workerVersion;
    const workerapi::WorkerHTTPClient headers(baseURL, token, workerID, std::move(clientOptions));
    auto request = headers.makeRequest(QString(path) + "?size_bytes="_L1 + QString::number(byteCount));
    if (!request) {
        if (request.error().kind() == workerapi::WorkerHTTPError::Kind::insecureBaseURL)
            co_return std::unexpected(NetworkProbeError::insecureURL());
        co_return std::unexpected(NetworkProbeError::badURL());
    }
    request->setRawHeader("Accept", "application/octet-stream");
    request->setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request->setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request->setTransferTimeout(timeoutMs);

    std::unique_ptr<QNetworkAccessManager> ownManager;
    if (!session) {
        ownManager = std::make_unique<QNetworkAccessManager>();
        session = ownManager.get();
    }

    // Shared with callbacks that may run after this frame is gone.
    struct Progress {
        qint64 received = 0;
        bool oversized = false;
        bool cancelled = false;
    };
    auto progress = std::make_shared<Progress>();

    const Clock::MonotonicTime started = time.monotonicNow();
    QNetworkReply* reply = session->get(*request);
    workerapi::ReplyGuard guard{reply};
    // Keeps what Qt buffers ahead of our reads small, whatever the server sends.
    reply->setReadBufferSize(64 * 1024);
    // Count and discard the body as it comes; one byte past the expected size is enough to refuse it.
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, progress, byteCount] {
        char buffer[16384];
        while (reply->bytesAvailable() > 0) {
            const qint64 room = byteCount + 1 - progress->received;
            const qint64 got = reply->read(buffer, std::min<qint64>(sizeof buffer, std::max<qint64>(room, 1)));
            if (got <= 0)
                break;
            progress->received += got;
            if (progress->received > byteCount) {
                progress->oversized = true;
                reply->abort();
                return;
            }
        }
    });
    std::stop_callback onStop(stop, [reply = QPointer<QNetworkReply>(reply), progress] {
        if (reply)
            QMetaObject::invokeMethod(reply, [reply, progress] {
                if (reply && !reply->isFinished()) {
                    progress->cancelled = true;
                    reply->abort();
                }
            }, Qt::QueuedConnection);
    });

    co_await reply;
    const double elapsed = secondsBetween(started, time.monotonicNow());

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (progress->cancelled)
        co_return std::unexpected(NetworkProbeError::cancelled());
    // Qt reports HTTP statuses as content or server errors; codes below 200 are transport trouble.
    const bool transportFailure = error != QNetworkReply::NoError && !progress->oversized
                                  && (int(error) < 200 || error == QNetworkReply::ProtocolFailure);
    if (transportFailure) {
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            co_return std::unexpected(NetworkProbeError::timedOut());
        co_return std::unexpected(NetworkProbeError::transport(withoutAddressSecrets(reply->errorString())));
    }
    if (!status.isValid())
        co_return std::unexpected(NetworkProbeError::badServerResponse(u"not an HTTP response"_s));
    const int code = status.toInt();
    if (code < 200 || code > 299)
        co_return std::unexpected(NetworkProbeError::httpStatus(code));
    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
    if (mediaType != "application/octet-stream")
        co_return std::unexpected(NetworkProbeError::badServerResponse(u"unexpected content type"_s));
    // Whatever is still buffered counts too.
    while (!progress->oversized && reply->bytesAvailable() > 0) {
        const QByteArray rest = reply->read(byteCount + 1 - progress->received);
        if (rest.isEmpty())
            break;
        progress->received += rest.size();
        progress->oversized = progress->received > byteCount;
    }
    if (progress->oversized || progress->received != byteCount)
        co_return std::unexpected(NetworkProbeError::badServerResponse(u"unexpected body length"_s));
    co_return Sample::make(progress->received, elapsed);
}

Download makeDownload(QUrl baseURL, QString token, QString workerID, std::optional<QString> workerVersion,
                      qint64 byteCount, QNetworkAccessManager* session)
{
    return [=]() -> QCoro::Task<std::expected<Sample, AnyError>> {
        auto sample = co_await downloadSample(baseURL, token, workerID, workerVersion, byteCount, session);
        if (!sample)
            co_return std::unexpected(AnyError(sample.error()));
        co_return *sample;
    };
}

namespace {

struct Outcomes {
    qint64 totalBytes = 0;
    std::optional<QString> firstError;
};

QCoro::Task<void> runStream(Download download, std::shared_ptr<Outcomes> outcomes)
{
    auto sample = co_await download();
    if (sample)
        outcomes->totalBytes += sample->bytes;
    else if (!outcomes->firstError)
        outcomes->firstError = sample.error().description();
}

} // namespace

QCoro::Task<Aggregate> measure(qint64 streams, Download download, Clock* clock)
{
    Clock& time = clock ? *clock : Clock::system();
    const Clock::MonotonicTime started = time.monotonicNow();
    if (streams <= 1) {
        auto sample = co_await download();
        const double wall = secondsBetween(started, time.monotonicNow());
        if (!sample) {
            const QString description = sample.error().description();
            qCCritical(lcNetworkProbe, "network probe single-stream failed: %s", qUtf8Printable(description));
            co_return Aggregate{1, 0, wall, std::nullopt, description};
        }
        co_return Aggregate{1, sample->bytes, wall, sample->megabitsPerSecond(), std::nullopt};
    }

    // Every stream runs on this thread's event loop, so the totals need no lock.
    auto outcomes = std::make_shared<Outcomes>();
    std::vector<QCoro::Task<void>> running;
    running.reserve(size_t(streams));
    for (qint64 i = 0; i < streams; ++i)
        running.push_back(runStream(download, outcomes));
    for (auto& stream : running)
        co_await stream;
    const double wall = secondsBetween(started, time.monotonicNow());
    if (outcomes->firstError) {
        qCCritical(lcNetworkProbe, "network probe parallel streams=%lld failed: %s", static_cast<long long>(streams),
                   qUtf8Printable(*outcomes->firstError));
        co_return Aggregate{streams, 0, wall, std::nullopt, outcomes->firstError};
    }
    co_return Aggregate{streams, outcomes->totalBytes, wall, rate(outcomes->totalBytes, wall), std::nullopt};
}

QCoro::Task<QList<BenchmarkResultBody>> runAll(Download download, QDateTime measuredAt, qint64 byteCount, Clock* clock)
{
    QList<BenchmarkResultBody> bodies;
    for (const qint64 streams : streamCounts) {
        const Aggregate aggregate = co_await measure(streams, download, clock);
        bodies.append(body(aggregate, measuredAt, byteCount));
    }
    co_return bodies;
}

BenchmarkResultBody body(const Aggregate& aggregate, const QDateTime& measuredAt, qint64 byteCount)
{
    Q_UNUSED(measuredAt); // the report's creation time carries it
    BenchmarkResultBody b;
    b.model = QString(modelName);
    b.backend = QString(backendName);
    b.language = u"en"_s;
    b.audioSeconds = 0;
    if (!aggregate.error)
        b.elapsedSeconds = aggregate.wallSeconds;
    AnyJSONValue::Object config{{u"kind"_s, AnyJSONValue::string(u"network_probe"_s)},
                                {u"phase"_s, AnyJSONValue::string(u"phase0"_s)},
                                {u"phase0_version"_s, AnyJSONValue::number(1)},
                                {u"streams"_s, AnyJSONValue::number(double(aggregate.streams))},
                                {u"requested_bytes_per_stream"_s, AnyJSONValue::number(double(byteCount))},
                                {u"total_bytes"_s, AnyJSONValue::number(double(aggregate.totalBytes))}};
    if (!aggregate.error && aggregate.megabitsPerSecond)
        config[u"mbps"_s] = AnyJSONValue::number(*aggregate.megabitsPerSecond);
    b.config = std::move(config);
    b.error = aggregate.error;
    return b;
}

std::optional<AnyJSONValue::Object> environmentSummary(const QList<BenchmarkResultBody>& results)
{
    bool anyProbe = false;
    AnyJSONValue::Object byStreams;
    std::map<qint64, double> rates;
    for (const BenchmarkResultBody& result : results) {
        if (result.model != modelName || result.backend != backendName)
            continue;
        anyProbe = true;
        if (!result.config || result.config->empty())
            continue;
        const auto streamsEntry = result.config->find(u"streams"_s);
        if (streamsEntry == result.config->end() || streamsEntry->second.kind() != AnyJSONValue::Kind::Number)
            continue;
        const double rawStreams = streamsEntry->second.numberValue();
        // Our own bodies hold small whole counts; anything else names no stream count.
        if (!std::isfinite(rawStreams) || rawStreams < -1e15 || rawStreams > 1e15)
            continue;
        const qint64 streams = qint64(rawStreams);

        AnyJSONValue::Object entry{{u"elapsed_seconds"_s, result.elapsedSeconds
                                                              ? AnyJSONValue::number(*result.elapsedSeconds)
                                                              : AnyJSONValue::null()}};
        if (result.error) {
            entry[u"error"_s] = AnyJSONValue::string(*result.error);
            rates.erase(streams);
        } else {
            rates.erase(streams);
            if (const auto mbps = result.config->find(u"mbps"_s); mbps != result.config->end()) {
                entry[u"mbps"_s] = mbps->second;
                if (mbps->second.kind() == AnyJSONValue::Kind::Number)
                    rates[streams] = mbps->second.numberValue();
            }
            if (const auto total = result.config->find(u"total_bytes"_s); total != result.config->end())
                entry[u"total_bytes"_s] = total->second;
        }
        byStreams[QString::number(streams)] = AnyJSONValue::object(std::move(entry));
    }
    if (!anyProbe)
        return std::nullopt;

    AnyJSONValue::Object summary{{u"version"_s, AnyJSONValue::number(1)},
                                 {u"by_streams"_s, AnyJSONValue::object(std::move(byStreams))}};
    const auto one = rates.find(1);
    const auto four = rates.find(4);
    if (one != rates.end() && four != rates.end() && one->second > 0)
        summary[u"latency_bound"_s] = AnyJSONValue::boolean(four->second / one->second < 2.0);
    return summary;
}

QString fingerprintComponent(qint64 byteCount)
{
    QStringList counts;
    for (const qint64 streams : streamCounts)
        counts << QString::number(streams);
    return "network_probe=v"_L1 + QString::number(phaseVersion) + ":bytes="_L1 + QString::number(byteCount)
           + ":streams="_L1 + counts.join(u',');
}

} // namespace BenchmarkNetworkProbe
} // namespace mirvo::benchmark
