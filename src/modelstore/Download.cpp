#include "modelstore/Download.h"
#include "domain/ReplyOrigin.h"
#include "domain/StringUtilities.h"

#include "modelstore/DiskBudget.h"
#include "modelstore/ModelFiles.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

MIRVO_LOG_CATEGORY(lcDownload, "Download")

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

CacheError systemError(const QString& path, const char* operation, int error)
{
    return CacheError::fileSystemError(path, QString::fromLatin1(operation) + u": "_s + systemReason(error), error);
}

// The partial file, open for appending; closed on every way out. A download that does not resume
// removes it unless it was handed over.
class PartialFile {
public:
    explicit PartialFile(const DownloadTarget& target) : m_path(target.partialPath), m_target(target) {}
    ~PartialFile()
    {
        (void)close();
        if (m_created && !m_target.resumable && !m_keep)
            ::unlink(QFile::encodeName(m_path).constData());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    std::expected<void, CacheError> open(bool truncate)
    {
        int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
        if (!m_target.resumable)
            flags |= O_EXCL;
        else if (truncate)
            flags |= O_TRUNC;
        m_fd = ::open(QFile::encodeName(m_path).constData(), flags, m_target.fileMode);
        if (m_fd < 0)
            return std::unexpected(systemError(m_path, "open", errno));
        m_created = true;
        return {};
    }
    bool isOpen() const { return m_fd >= 0; }
    std::expected<void, CacheError> writeAll(const char* data, qint64 size)
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size_t(size));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::unexpected(systemError(m_path, "write", errno));
            }
            data += n;
            size -= n;
        }
        return {};
    }
    std::expected<void, CacheError> close()
    {
        if (m_fd < 0)
            return {};
        const bool ok = ::close(std::exchange(m_fd, -1)) == 0;
        if (!ok)
            return std::unexpected(systemError(m_path, "close", errno));
        return {};
    }
    void keep() { m_keep = true; }

private:
    QString m_path;
    const DownloadTarget& m_target;
    int m_fd = -1;
    bool m_created = false;
    bool m_keep = false;
};

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
};

// "bytes 100-199/200" → (100, 200); "bytes */200" → (none, 200). Absent parts are none.
struct ContentRange {
    std::optional<quint64> start;
    std::optional<quint64> total;
};

ContentRange parseContentRange(const QByteArray& header)
{
    static const QRegularExpression pattern(uR"(^\s*bytes\s+(?:(\d+)-\d+|\*)/(\d+|\*)\s*$)"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(QString::fromLatin1(header));
    ContentRange range;
    if (!match.hasMatch())
        return range;
    bool ok = false;
    if (const auto start = match.captured(1); !start.isEmpty()) {
        const quint64 v = start.toULongLong(&ok);
        if (ok)
            range.start = v;
    }
    if (const auto total = match.captured(2); total != u"*"_s) {
        const quint64 v = total.toULongLong(&ok);
        if (ok)
            range.total = v;
    }
    return range;
}

std::optional<int> statusOf(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

bool isHttpScheme(const QString& scheme)
{
    return scheme == u"http"_s || scheme == u"https"_s;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(a.scheme().toLower() == u"https"_s ? 443 : 80) == b.port(b.scheme().toLower() == u"https"_s ? 443 : 80);
}

// Why the address may not be fetched at all, or none.
std::optional<QString> addressProblem(const QUrl& url, const DownloadTarget& target)
{
    if (!url.isValid() || url.host().isEmpty() || !isHttpScheme(url.scheme().toLower()))
        return u"the download address is not an http or https address"_s;
    if (target.schemes == DownloadSchemes::secure && !ModelFiles::isAllowedDownloadURL(url))
        return u"the download address is neither https nor loopback http"_s;
    if (!target.bearerToken.isEmpty() && !ModelFiles::isAllowedDownloadURL(url))
        return u"a token goes only to https or loopback http"_s;
    return std::nullopt;
}

// Why a redirect from `from` to `to` is not followed, or none. Names only the kind of address: the
// address itself is outside text.
std::optional<QString> redirectProblem(const QUrl& from, const QUrl& to, const DownloadTarget& target)
{
    const QString scheme = to.scheme().toLower();
    if (!isHttpScheme(scheme)) {
        static const QRegularExpression plain(u"^[a-z][a-z0-9+.-]{0,15}$"_s);
        return plain.match(scheme).hasMatch() ? u"to a %1: address"_s.arg(scheme) : u"to an address of no known kind"_s;
    }
    if (to.host().isEmpty())
        return u"to an address without a host"_s;
    if (from.scheme().toLower() == u"https"_s && scheme == u"http"_s
        && (target.schemes == DownloadSchemes::web || !ModelFiles::isAllowedDownloadURL(to)))
        return u"from https down to plain http"_s;
    if (target.schemes == DownloadSchemes::secure && !ModelFiles::isAllowedDownloadURL(to))
        return u"to an address that is neither https nor loopback http"_s;
    if (!target.bearerToken.isEmpty() && !sameOrigin(target.source, to))
        return u"to another origin while carrying a token"_s;
    return std::nullopt;
}

// Verifies a complete partial file and moves it to its final name (recording it as verified).
QCoro::Task<std::expected<void, AnyError>> verifyAndInstall(const DownloadTarget& target)
{
    if (!target.sha256.isEmpty()) {
        auto digest = co_await ModelFiles::hashAndSync(target.partialPath);
        if (!digest)
            co_return std::unexpected(AnyError(digest.error()));
        if (digest->compare(target.sha256, Qt::CaseInsensitive) != 0) {
            QFile::remove(target.partialPath);
            co_return std::unexpected(AnyError(CacheError::sha256Mismatch(target.sha256, *digest)));
        }
    }
    if (target.finalPath.isEmpty())
        co_return {};
    // rename() replaces an older file of the same name atomically.
    if (::rename(QFile::encodeName(target.partialPath).constData(), QFile::encodeName(target.finalPath).constData())
        != 0)
        co_return std::unexpected(AnyError(systemError(target.finalPath, "rename", errno)));
    if (!target.sha256.isEmpty())
        ModelFiles::writeVerifiedRecord(target.finalPath, target.sha256);
    co_return {};
}

// Most of an error answer's body read for its code; an object store's error is a few hundred bytes.
constexpr qint64 errorBodyBytes = 8 * 1024;

} // namespace

RoomCheck reserveCheck(const DiskSpaceGuard& guard)
{
    return [&guard](const QString& folder, quint64 bytes) -> std::expected<void, AnyError> {
        if (auto room = guard.ensureFreeSpace(folder, bytes, guard.minimumFreeBytes()); !room)
            return std::unexpected(std::visit([](const auto& e) { return AnyError(e); }, room.error()));
        return {};
    };
}

QCoro::Task<std::expected<DownloadedFile, AnyError>> downloadFile(QNetworkAccessManager& network,
                                                                  const DiskSpaceGuard& guard, DownloadTarget target,
                                                                  DownloadProgress onProgress, std::stop_token stop,
                                                                  DownloadOptions options)
{
    co_return co_await downloadFile(network, reserveCheck(guard), std::move(target), std::move(onProgress),
                                    std::move(stop), options);
}

QCoro::Task<std::expected<DownloadedFile, AnyError>> downloadFile(QNetworkAccessManager& network, RoomCheck room,
                                                                  DownloadTarget target, DownloadProgress onProgress,
                                                                  std::stop_token stop, DownloadOptions options)
{
    using Result = std::expected<DownloadedFile, AnyError>;
    const auto fail = [](auto error) { return Result(std::unexpected(AnyError(std::move(error)))); };
    const auto report = [&onProgress](quint64 bytes, std::optional<quint64> total) {
        if (onProgress)
            onProgress(bytes, total);
    };
    const std::optional<quint64> expected = target.expectedSizeBytes;
    const QString folder = QFileInfo(target.partialPath).path();

    if (const auto problem = addressProblem(target.source, target))
        co_return fail(CacheError::refusedSpec(*problem));
    if (stop.stop_requested())
        co_return fail(CacheError::cancelled());
    if (auto ok = room(folder, 0); !ok)
        co_return Result(std::unexpected(ok.error()));

    quint64 offset = 0;
    if (target.resumable) {
        offset = ModelFiles::partialFileSize(target.partialPath);
        // More bytes than the file has: the partial file cannot be right.
        if (expected && offset > *expected) {
            QFile::remove(target.partialPath);
            offset = 0;
        }
    }
    PartialFile file(target);
    report(offset, expected);

    // The transfer resumes from the event loop, never inside the reply's own signals.
    detail::Waker waker;
    const auto wake = [&waker] { waker.wakeQueued(); };
    std::stop_callback onStop(stop, wake);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    const auto transferError = [&]() -> Result {
        if (stop.stop_requested())
            return fail(CacheError::cancelled());
        return fail(CacheError::networkError(int(reply->error()), withoutAddressSecrets(reply->errorString())));
    };

    // Redirects are followed here, hop by hop, so that every hop passes the address rules before any
    // request goes to it.
    QUrl url = target.source;
    std::optional<int> status;
    for (int hops = 0;; ++hops) {
        QNetworkRequest request(url);
        // Ranges count bytes of the file as stored; a compressed answer would break resuming and the digest.
        request.setRawHeader("Accept-Encoding", "identity");
        if (offset > 0)
            request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
        if (!target.bearerToken.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + target.bearerToken);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(options.transferTimeout);
        reply.reset(network.get(request));
        reply->setReadBufferSize(options.readBufferBytes);
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &waker, wake);
        QObject::connect(reply.get(), &QNetworkReply::finished, &waker, wake);
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &waker, wake);

        // The answer's status line.
        for (;;) {
            if (stop.stop_requested())
                co_return fail(CacheError::cancelled());
            if (reply->isFinished() || statusOf(reply.get()))
                break;
            co_await qCoro(&waker, &detail::Waker::woken);
        }
        status = statusOf(reply.get());
        if (!status || *status < 300 || *status >= 400)
            break;
        const QByteArray location = reply->rawHeader("Location");
        if (location.isEmpty())
            break;
        const QUrl next = url.resolved(QUrl::fromEncoded(location));
        // Never the file itself: a redirect that may not be followed is refused, and said so.
        if (const auto problem = redirectProblem(url, next, target))
            co_return fail(CacheError::redirectRefused(*problem));
        if (hops >= options.maxRedirects)
            co_return fail(CacheError::networkError(int(QNetworkReply::TooManyRedirectsError), u"too many redirects"_s));
        url = next;
    }
    if (!status) {
        if (reply->error() != QNetworkReply::NoError)
            co_return transferError();
        co_return fail(CacheError::httpError(-1));
    }

    const qint64 contentLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    const ContentRange range = parseContentRange(reply->rawHeader("Content-Range"));
    if (*status == 416 && offset > 0) {
        // The partial file may already be complete (the move to the final name did not happen): the
        // server then has nothing more to send. Finish it when it has the size the file must have,
        // whatever size the server names; else when it has the size the server names.
        const std::optional<quint64> size = expected ? expected : range.total;
        if (size && offset == *size) {
            reply.reset();
            if (auto installed = co_await verifyAndInstall(target); !installed)
                co_return Result(std::unexpected(installed.error()));
            file.keep();
            co_return DownloadedFile{offset, {}, {}};
        }
        if (range.total && offset > *range.total)
            QFile::remove(target.partialPath);
        co_return fail(CacheError::httpError(416));
    }
    if (*status != 200 && *status != 206) {
        // Whose answer it was is in its body: read its start for the server's own error code.
        QByteArray body;
        while (body.size() < errorBodyBytes && !stop.stop_requested()) {
            body += reply->read(errorBodyBytes - body.size());
            if (reply->isFinished() && reply->bytesAvailable() == 0)
                break;
            if (reply->bytesAvailable() == 0)
                co_await qCoro(&waker, &detail::Waker::woken);
        }
        const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        co_return fail(CacheError::httpError(*status, ReplyOrigin::serverErrorCode(type, body).value_or(QString())));
    }
    bool restart = false;
    if (*status == 200 && offset > 0) {
        // The server ignored the range and sends the whole file: start over.
        restart = true;
        offset = 0;
    }
    if (options.refuseWebPages) {
        // A captive portal answers 200 for any address with its sign-in page: told by its type, else by
        // the body's first bytes, before anything is written. A resumed answer starts mid-file.
        const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        while (!ReplyOrigin::isWebPageType(type) && offset == 0 && reply->bytesAvailable() < ReplyOrigin::audioStartBytes
               && !reply->isFinished()) {
            if (stop.stop_requested())
                co_return fail(CacheError::cancelled());
            co_await qCoro(&waker, &detail::Waker::woken);
        }
        const QByteArray start = offset == 0 ? reply->peek(ReplyOrigin::audioStartBytes) : QByteArray();
        if (ReplyOrigin::isWebPageType(type) || (offset == 0 && !ReplyOrigin::judge(ReplyOrigin::Service::audioHost, *status, type, start).isOwn()))
            co_return fail(CacheError::webPage(*status));
    }
    std::optional<quint64> total;
    if (*status == 206) {
        const quint64 answeredFrom = range.start.value_or(offset);
        if (answeredFrom != offset)
            co_return fail(CacheError::rangeMismatch(offset, answeredFrom));
        total = range.total;
    }
    if (!total && contentLength > 0)
        total = quint64(contentLength) + offset;
    if (expected) {
        // The announced size cannot make a wrong file right: the expected size is what counts.
        if (total && *total > *expected)
            co_return fail(CacheError::sizeMismatch(*expected, *total));
        total = expected;
    }
    if (total && *total > offset) {
        if (auto ok = room(folder, *total - offset); !ok)
            co_return Result(std::unexpected(ok.error()));
    }
    if (auto opened = file.open(restart); !opened)
        co_return fail(opened.error());

    DownloadedFile downloaded{offset, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                              reply->rawHeader("Content-Disposition")};
    for (;;) {
        while (reply->bytesAvailable() > 0) {
            if (stop.stop_requested())
                co_return fail(CacheError::cancelled());
            const QByteArray chunk = reply->read(options.chunkBytes);
            if (chunk.isEmpty())
                break;
            if (expected && downloaded.bytes + quint64(chunk.size()) > *expected) {
                // More than the file has: whatever this is, it is not the file.
                QFile::remove(target.partialPath);
                co_return fail(CacheError::sizeMismatch(*expected, downloaded.bytes + quint64(chunk.size())));
            }
            if (auto ok = room(folder, quint64(chunk.size())); !ok)
                co_return Result(std::unexpected(ok.error()));
            if (auto written = file.writeAll(chunk.constData(), chunk.size()); !written)
                co_return fail(written.error());
            downloaded.bytes += quint64(chunk.size());
            report(downloaded.bytes, total);
        }
        if (stop.stop_requested())
            co_return fail(CacheError::cancelled());
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        co_await qCoro(&waker, &detail::Waker::woken);
    }
    if (reply->error() != QNetworkReply::NoError)
        co_return transferError();
    reply.reset();
    if (auto closed = file.close(); !closed)
        co_return fail(closed.error());
    // Fewer bytes than the file must have is an incomplete download, whatever the server announced:
    // the bytes stay for the next attempt.
    if (total && downloaded.bytes < *total)
        co_return fail(CacheError::incompleteDownload(*total, downloaded.bytes));
    if (auto installed = co_await verifyAndInstall(target); !installed)
        co_return Result(std::unexpected(installed.error()));
    file.keep();
    qCDebug(lcDownload).noquote() << u"downloaded %1 bytes into %2"_s.arg(downloaded.bytes).arg(
        target.finalPath.isEmpty() ? target.partialPath : target.finalPath);
    co_return downloaded;
}

} // namespace mirvo
