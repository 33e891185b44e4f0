/*
 * Turns a shard claim into a transcription job with its own audio file on disk. A claim is checked
 * first, then joins or starts the one download for its URL, waits for it, and gets a hard link or
 * copy of the result under a fresh name. The downloads are shared through a table keyed by URL and
 * counted by holders; when the last holder lets go, the downloaded file is removed while the
 * staged ones stay. All of that runs on the materialiser's own thread, and callers on other
 * threads are moved there and back. Failures from every step become one error type that also
 * decides whether a retry makes sense.
 */
#include "engines/ShardInput.h"

#include "domain/StringUtilities.h"
#include "engines/audio/AudioPipeline.h"
#include "modelstore/DiskBudget.h"
#include "modelstore/Download.h"
#include "modelstore/ModelFiles.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "workerapi/ShardClaim.h"

#include <QCoroSignal>
#include <QCoroThread>
#include <QDir>
#include <QFile>
#include <QMimeType>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MIRVO_LOG_CATEGORY(lcMaterialiser, "ClaimMaterialiser")

namespace mirvo::engines {

namespace {

// Domain for failures that carry neither an errno nor a network reply code. materialiserError()
// numbers them: 1 for a refused redirect, 2 for other cache errors, 4 for errors that are no
// CacheError.
const QString ownDomain = QStringLiteral("ClaimMaterialiser");
// Serves both as the download's chunk size and as the buffer of the copy in linkOrCopy().
constexpr qint64 readBlockBytes = 256 * 1024;
constexpr qint64 readBufferBytes = 4 * 1024 * 1024;
// Applies to each id in a staged name. Two full ids and the 36-character UUID take 164 characters,
// which leaves the rest of the usual 255-byte name limit to the prefix, separators and extension.
constexpr int maxIdLength = 64;
// Deadlines further out than this are as good as none; the cap keeps date arithmetic in range.
constexpr qint64 maxTimeoutSeconds = qint64(100) * 366 * 24 * 3600;

// Makes file names unique, so that neither a download nor a staged file meets an existing one.
QString freshUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isHttpScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// The bytes live as long as the returned array: use constData() within the same expression, or
// keep the array in a variable as linkOrCopy() does.
QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// write() may take fewer bytes than it was given, so the loop goes on from where it stopped. On
// false, errno is still that of the failed write, and linkOrCopy() reports it.
bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// The names of the audio files shard audio may be, in the containers the decoder accepts (which it
// recognises by content): a name is kept only when it is one of these, so that nothing takes the staged
// file for a playlist or a list of other files.
bool isAcceptedAudioExtension(const QString& ext)
{
    static const QStringList accepted{
        QStringLiteral("wav"), QStringLiteral("wave"), QStringLiteral("mp3"),  QStringLiteral("flac"),
        QStringLiteral("ogg"), QStringLiteral("oga"),  QStringLiteral("opus"), QStringLiteral("m4a"),
        QStringLiteral("mp4"), QStringLiteral("aac"),  QStringLiteral("aif"),  QStringLiteral("aiff"),
        QStringLiteral("aifc"), QStringLiteral("caf"),
    };
    return accepted.contains(ext, Qt::CaseInsensitive);
}

QString extensionOf(const QString& fileName)
{
    // Cuts at both kinds of slash, as the name may come from a server on another platform.
    // "a.b/track.MP3" gives "MP3", with its case kept, and a dot in a folder name does not count.
    const QString name = fileName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// The file name a Content-Disposition header suggests ("filename*=UTF-8''..." preferred).
QString suggestedFileName(const QByteArray& header)
{
    QString plain;
    for (const QByteArray& rawPart : header.split(';')) {
        const QByteArray part = rawPart.trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray name = part.left(eq).trimmed().toLower();
        QByteArray value = part.mid(eq + 1).trimmed();
        // The extended form returns at once and so wins wherever it stands in the header; the
        // plain one waits until all parts are seen. UTF-8''My%20Song.mp3 becomes "My Song.mp3".
        // The bytes are read as UTF-8 whatever charset is named before the quotes.
        if (name == "filename*") {
            const qsizetype quote = value.indexOf("''");
            if (quote >= 0)
                return QString::fromUtf8(QByteArray::fromPercentEncoding(value.mid(quote + 2)));
        } else if (name == "filename") {
            // The size test keeps a lone quote, which both starts and ends with one, from being
            // taken for a quoted pair.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            plain = QString::fromUtf8(value);
        }
    }
    return plain;
}

std::optional<ErrorInfo> linkOrCopy(const QString& source, const QString& destination);

} // namespace

// ---- Errors -----------------------------------------------------------------------------------

ClaimMaterialiserError ClaimMaterialiserError::shardIdInvalid(QString reason)
{
    ClaimMaterialiserError e(Kind::shardIdInvalid);
    e.m_text = std::move(reason);
    return e;
}

// The optional parts tell later tests what happened: a status with a host code is an answer in the
// host's words, a status without one came in some other form, and no status means that no HTTP
// answer is being reported, with the cause in the underlying error if there is one.
ClaimMaterialiserError ClaimMaterialiserError::shardFetchFailed(std::optional<int> httpStatus,
                                                                std::optional<ErrorInfo> underlying, QString hostCode)
{
    ClaimMaterialiserError e(Kind::shardFetchFailed);
    e.m_httpStatus = httpStatus;
    e.m_hostCode = std::move(hostCode);
    e.m_underlying = std::move(underlying);
    return e;
}

ClaimMaterialiserError ClaimMaterialiserError::audioHostPage(int httpStatus)
{
    // Shares the kind of a failed fetch and leaves the host code empty, so isSourceUnreachable()
    // is true for it whatever the status, even 200.
    ClaimMaterialiserError e(Kind::shardFetchFailed);
    e.m_httpStatus = httpStatus;
    e.m_webPage = true;
    return e;
}

ClaimMaterialiserError ClaimMaterialiserError::localCacheWriteFailed(QString path, ErrorInfo underlying)
{
    ClaimMaterialiserError e(Kind::localCacheWriteFailed);
    // The text field holds the path for both disk kinds, but the reason for an invalid identifier.
    e.m_text = std::move(path);
    e.m_underlying = std::move(underlying);
    return e;
}

ClaimMaterialiserError ClaimMaterialiserError::insufficientDiskSpace(QString path, quint64 requiredBytes,
                                                                     quint64 freeBytes)
{
    ClaimMaterialiserError e(Kind::insufficientDiskSpace);
    e.m_text = std::move(path);
    e.m_requiredBytes = requiredBytes;
    e.m_freeBytes = freeBytes;
    return e;
}

QString ClaimMaterialiserError::description() const
{
    switch (m_kind) {
    case Kind::shardIdInvalid:
        return QStringLiteral("invalid shard/claim identifier: ") + m_text;
    case Kind::shardFetchFailed:
        // The order of these tests matters, since a web page carries a status too. A 403 with a
        // host code prints that code, a 403 without one is said to be not in the host's words, a
        // bare 503 gives just the number, and without a status the underlying error speaks.
        if (m_webPage)
            return QStringLiteral("shard audio fetch failed: the audio host answered HTTP %1 with a page, not audio")
                .arg(*m_httpStatus);
        if (m_httpStatus && !m_hostCode.isEmpty())
            return QStringLiteral("shard audio fetch failed with HTTP %1 %2").arg(*m_httpStatus).arg(m_hostCode);
        if (m_httpStatus && *m_httpStatus < 500)
            return QStringLiteral("shard audio fetch failed with HTTP %1, not in the audio host's own words")
                .arg(*m_httpStatus);
        if (m_httpStatus)
            return QStringLiteral("shard audio fetch failed with HTTP %1").arg(*m_httpStatus);
        return QStringLiteral("shard audio fetch failed: ")
               + (m_underlying ? m_underlying->description : QStringLiteral("unknown network error"));
    case Kind::localCacheWriteFailed:
        return QStringLiteral("shard audio write failed at %1: %2 code %3")
            .arg(m_text, m_underlying ? m_underlying->domain : QString())
            .arg(m_underlying ? m_underlying->code : 0);
    case Kind::insufficientDiskSpace:
        return QStringLiteral("insufficient free disk for shard audio staging at %1: need %2 bytes, found %3")
            .arg(m_text)
            .arg(m_requiredBytes)
            .arg(m_freeBytes);
    }
    return {};
}

QString ClaimMaterialiserError::code() const
{
    // There is no default case, so that a compiler can warn when a new kind is left out here. The
    // strings travel in the FailReason, and changing one changes what its receiver sees.
    switch (m_kind) {
    case Kind::shardIdInvalid: return QStringLiteral("shard_id_invalid");
    case Kind::shardFetchFailed: return QStringLiteral("shard_fetch_failed");
    case Kind::localCacheWriteFailed: return QStringLiteral("ingestion_error");
    case Kind::insufficientDiskSpace: return QStringLiteral("disk_space_insufficient");
    }
    return {};
}

bool ClaimMaterialiserError::isRetryable() const
{
    switch (m_kind) {
    case Kind::shardIdInvalid:
    case Kind::insufficientDiskSpace: return false;
    // The host's own word that nothing is at the link (its 404 or 410 body) ends the shard; a refused
    // link (401, 403: expired, revoked) does not, as the coordinator can hand the shard out again with a
    // fresh one; nor does a page that is not the host's (a proxy's 404 says nothing of the audio).
    case Kind::shardFetchFailed: return !isHostsOwnAnswer() || (m_httpStatus != 404 && m_httpStatus != 410);
    // A write failure with no known cause is given the benefit of the doubt and may be retried.
    case Kind::localCacheWriteFailed: return !m_underlying || isRetryableLocalCacheWriteFailure(*m_underlying);
    }
    return false;
}

// Separate from isRetryable(): this asks whether the audio's host was out of reach, not whether
// the shard may be tried again.
bool ClaimMaterialiserError::isSourceUnreachable() const
{
    if (m_kind != Kind::shardFetchFailed)
        return false;
    // A 403 with a host code means the host was reached; a 403 without one, or any status from 500
    // up, counts as unreachable.
    if (m_httpStatus)
        return *m_httpStatus >= 500 || m_hostCode.isEmpty();
    // The domain must match the one materialiserError() writes, since only then is the code a
    // NetworkError that can be cast back below. Cancellations (ECANCELED) and refused redirects
    // carry other domains and end here.
    if (!m_underlying || m_underlying->domain != QLatin1StringView("QNetworkReply"))
        return false;
    // Connection trouble; a redirect refused or a broken TLS handshake came from a host that answered.
    switch (QNetworkReply::NetworkError(m_underlying->code)) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer time-out; our own stops are ECANCELED
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

FailReason ClaimMaterialiserError::failureReason() const
{
    return FailReason{code(), description(), isRetryable()};
}

bool ClaimMaterialiserError::isRetryableLocalCacheWriteFailure(const ErrorInfo& error)
{
    // The first POSIX error in the chain decides alone. Missing rights or a read-only file system
    // will not pass by themselves, while causes such as ENOSPC or EIO may. A chain without a POSIX
    // error counts as retryable.
    for (const ErrorInfo* e = &error; e; e = e->underlying.get()) {
        if (e->domain == ErrorInfo::posixDomain)
            return e->code != EPERM && e->code != EACCES && e->code != EROFS;
    }
    return true;
}

// ---- Files ------------------------------------------------------------------------------------

FreeSpaceCheck diskBudgetFreeSpaceCheck(const DiskSpaceGuard& guard)
{
    // Holds the guard by reference, so the guard must outlive every copy of this function,
    // including those that running transfers keep. The guard's own minimum goes along even when
    // requiredBytes is 0.
    return [&guard](const QString& folder, quint64 requiredBytes) -> std::expected<void, FreeSpaceFailure> {
        auto checked = guard.ensureFreeSpace(folder, requiredBytes, guard.minimumFreeBytes());
        if (checked)
            return {};
        if (const auto* shortfall = std::get_if<DiskSpace::InsufficientDiskSpace>(&checked.error()))
            return std::unexpected(FreeSpaceShortfall{shortfall->path, shortfall->requiredBytes, shortfall->freeBytes});
        return std::unexpected(ErrorInfo::own(QStringLiteral("DiskSpaceGuard"), 1, DiskSpace::describe(checked.error())));
    };
}

QString defaultStagingFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Mirvo/shard-audio");
}

std::expected<QString, ErrorInfo> prepareStagingFolder(const QString& folder)
{
    // An absolute, cleaned path lets the loop below rebuild it from the root, one part at a time.
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    // Missing parents are made private too.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        // EEXIST is accepted whatever stands at the name. Parents that exist keep their mode, and
        // the last part is judged by the tests that follow.
        if (::mkdir(encoded(current).constData(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(ErrorInfo::posix(errno));
    }
    struct stat st {};
    // lstat() looks at the name itself; stat() would follow a symbolic link and hide it from the
    // next test.
    if (::lstat(encoded(path).constData(), &st) != 0)
        return std::unexpected(ErrorInfo::posix(errno));
    if (S_ISLNK(st.st_mode))
        return std::unexpected(ErrorInfo::posix(ELOOP));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(ErrorInfo::posix(ENOTDIR));
    // Another user's folder is refused, since its owner could rename or replace the files in it
    // whatever its mode. EPERM also makes the failure final in
    // isRetryableLocalCacheWriteFailure().
    if (st.st_uid != ::geteuid())
        return std::unexpected(ErrorInfo::posix(EPERM));
    // Takes away the rights of group and others and leaves the owner's as they are: 0755 becomes
    // 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(encoded(path).constData(), st.st_mode & 0700) != 0)
        return std::unexpected(ErrorInfo::posix(errno));
    return path;
}

int sweepStaleStagedShardFiles(const QString& folder, double maxAgeSeconds, const QDateTime& now)
{
    // With an infinite or NaN age, or an invalid time, there is no meaningful cutoff, so nothing
    // is removed.
    if (!std::isfinite(maxAgeSeconds) || !now.isValid())
        return 0;
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // On success the directory stream owns the descriptor and closedir() closes it; only on
    // failure must it be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    // In seconds since the epoch. With now at 10000 and an age of 3600 the cutoff is 6400: a file
    // last modified at 6399 goes, one at 6400 stays.
    const double cutoff = double(now.toMSecsSinceEpoch()) / 1000.0 - maxAgeSeconds;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(QLatin1Char('.')))
            continue;
        // Only names with this code's two prefixes are candidates, so other files in the folder
        // are left alone.
        if (!name.startsWith(stagedShardPrefix) && !name.startsWith(sourceDownloadPrefix))
            continue;
        struct stat st {};
        // Looks up the entry relative to the open directory, as the removal does, so both act in
        // the same folder even if its path is renamed meanwhile. Links and subfolders are skipped.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A hard-linked staged file shares its times with the download, so its age counts from the
        // last write to the audio, not from the staging.
        const double modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
        if (modified < cutoff && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

// Tries the suggested file name, then the content type, then the URL's path. The result is a name
// from the accepted list or a fixed word, so it can be put into a path as it is. A suggested
// "list.m3u" sent as audio/mpeg ends up as "mp3".
QString preferredExtension(const QByteArray& contentDisposition, const QString& contentType, const QUrl& audioUrl)
{
    if (const QString ext = extensionOf(suggestedFileName(contentDisposition)); isAcceptedAudioExtension(ext))
        return ext;
    const QString mime = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (mime == u"audio/wav" || mime == u"audio/x-wav")
        return QStringLiteral("wav");
    if (mime == u"audio/mpeg")
        return QStringLiteral("mp3");
    if (mime == u"audio/mp4" || mime == u"audio/x-m4a" || mime == u"audio/aac")
        return QStringLiteral("m4a");
    if (const QString ext = extensionOf(audioUrl.path()); isAcceptedAudioExtension(ext))
        return ext;
    // Claims no format, as the decoder goes by the content.
    return QStringLiteral("audio");
}

QString safeFileNameComponent(const QString& text)
{
    QString safe;
    safe.reserve(std::min<qsizetype>(text.size(), maxIdLength));
    // Replaces every UTF-16 unit outside ASCII letters, digits, dot, underscore and hyphen, so
    // that no separator survives and each character takes one byte: "job/7 é" becomes "job_7__".
    // Different ids may come out alike, and it is the UUID in the staged name that keeps the files
    // apart.
    for (QChar c : text) {
        if (safe.size() == maxIdLength)
            break;
        const bool allowed = c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-');
        safe += allowed ? c : QLatin1Char('_');
    }
    // An empty id still yields a character, so the parts of the staged name stay visible.
    return safe.isEmpty() ? QStringLiteral("_") : safe;
}

namespace {

std::optional<ErrorInfo> linkOrCopy(const QString& source, const QString& destination)
{
    const QByteArray from = encoded(source);
    const QByteArray to = encoded(destination);
    // A hard link shares the download's data and its 0600 mode; link() never follows a link.
    if (::link(from.constData(), to.constData()) == 0)
        return std::nullopt;

    // Any failure to link leads here, for instance on a file system without hard links. The copy
    // then finds out for itself whether the source can be read.
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return ErrorInfo::posix(errno);
    // O_EXCL refuses a name that exists, just as link() does, so an existing file is never
    // overwritten or, on failure, removed.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        // Saved first, because close() may change errno.
        const int error = errno;
        ::close(in);
        return ErrorInfo::posix(error);
    }
    // Takes the error by value, so errno is read before the calls in here can change it. Removes
    // the half-written copy, so that a failure leaves no staged file.
    auto fail = [&](int error) {
        ::close(in);
        ::close(out);
        ::unlink(to.constData());
        return ErrorInfo::posix(error);
    };
    QByteArray buffer(readBlockBytes, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            break;
        if (!writeAll(out, buffer.constData(), n))
            return fail(errno);
    }
    ::close(in);
    // Some file systems report a failed write only at close, so the copy counts as complete only
    // after this succeeds.
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(to.constData());
        return ErrorInfo::posix(error);
    }
    return std::nullopt;
}

} // namespace

// ---- One shared download ----------------------------------------------------------------------

namespace detail {

// A finished download: where the shared file lies, and the extension each staged name made from it
// gets.
struct SourceFile {
    QString path;
    QString extension;
};

// Fetches one audio URL into a private source file with the application's download (http or https, never
// down from https to http; the disk budget tested before the request, against the announced length and
// before every block). Emits completed() once, with the file or an error; a failed download leaves no
// file.
class SourceDownload : public QObject {
    Q_OBJECT

public:
    // Copies what it needs out of the options and touches neither disk nor network; that begins
    // with start().
    SourceDownload(std::shared_ptr<QNetworkAccessManager> network, QUrl url, const ShardInputMaterialiser::Options& options)
        : m_network(std::move(network)), m_url(std::move(url)), m_folder(options.stagingFolder),
          m_path(m_folder + QLatin1Char('/') + sourceDownloadPrefix + freshUuid()), m_freeSpace(options.freeSpace),
          m_timeout(options.transferTimeout), m_maxRedirects(options.maxRedirects)
    {
    }

    ~SourceDownload() override
    {
        // Covers only a transfer still under way. The file of a finished download is removed by
        // discard(), not here.
        if (!isDone())
            abandon();
    }

    void start()
    {
        // Done for each download, since a cache folder may have been cleared since the last one. A
        // failure here finishes the download before start() returns, so callers must test isDone()
        // before they wait for completed().
        if (auto folder = prepareStagingFolder(m_folder); !folder) {
            finish(std::unexpected(ClaimMaterialiserError::localCacheWriteFailed(m_folder, folder.error())));
            return;
        }
        run();
    }

    // No one waits any more: a running transfer stops and its file goes; a finished download's file goes.
    void discard()
    {
        if (!isDone()) {
            abandon();
            // Storing a result marks the download as done, so that run() drops its outcome when it
            // wakes and the destructor does not abandon it again. completed() is not emitted.
            m_result = std::unexpected(ClaimMaterialiserError::shardFetchFailed(std::nullopt, ErrorInfo::posix(ECANCELED)));
            return;
        }
        // Removes just this name: staged files that are hard links keep the data, and copies are
        // separate anyway.
        if (*m_result)
            ::unlink(encoded((*m_result)->path).constData());
    }

    bool isDone() const { return m_result.has_value(); }
    // May be called only once isDone() is true, as the optional is empty before that.
    const std::expected<SourceFile, ClaimMaterialiserError>& result() const { return *m_result; }

Q_SIGNALS:
    void completed();

private:
    // The transfer stops when it next wakes and never opens its file after that; what it wrote goes now.
    void abandon()
    {
        m_stop.request_stop();
        ::unlink(encoded(m_path).constData());
    }

    // Runs the transfer; holds the network access manager and the room test itself, so that it may end
    // after this object (and the materialiser) have gone.
    QCoro::Task<void> run()
    {
        // Turns null if this object is destroyed during the wait below. What is needed after the
        // wait is therefore kept in locals, which live in the coroutine's own frame.
        QPointer<SourceDownload> self(this);
        const std::shared_ptr<QNetworkAccessManager> network = m_network;
        const QString path = m_path;
        // Not resumable, because the path holds a fresh UUID and no later download would look for
        // the partial file.
        const DownloadTarget target{.source = m_url,
                                    .partialPath = path,
                                    .resumable = false,
                                    .schemes = DownloadSchemes::web,
                                    .fileMode = 0600};
        DownloadOptions options;
        options.transferTimeout = m_timeout;
        options.maxRedirects = m_maxRedirects;
        options.chunkBytes = readBlockBytes;
        options.readBufferBytes = readBufferBytes;
        options.refuseWebPages = true;
        auto downloaded = co_await downloadFile(*network, roomCheck(m_freeSpace), target, {}, m_stop.get_token(), options);
        // Must come before any use of a member, as the object may be gone. The second test catches
        // a discard() that came while the transfer was finishing.
        if (!self || self->isDone()) {
            // Nobody takes the file any more.
            if (downloaded)
                ::unlink(encoded(path).constData());
            co_return;
        }
        if (!downloaded) {
            finish(std::unexpected(materialiserError(downloaded.error())));
            co_return;
        }
        // The URL given here is the claim's own, not that of a redirect's target, and counts only
        // if the headers give no extension.
        finish(SourceFile{path, preferredExtension(downloaded->contentDisposition,
                                                   QString::fromLatin1(downloaded->contentType), m_url)});
    }

    void finish(std::expected<SourceFile, ClaimMaterialiserError> result)
    {
        // Stored before the signal, since the waiters it wakes read isDone() and result().
        m_result = std::move(result);
        // The shard's own line says it when the shard is given back.
        if (!*m_result)
            qCDebug(lcMaterialiser, "Shard audio download failed: %s",
                      qPrintable(logCorrelationSafe(m_result->error().description())));
        Q_EMIT completed();
    }

    // Static, with the check taken by value, so that the returned function does not depend on this
    // object. Its errors are already ClaimMaterialiserErrors, which materialiserError() hands
    // through unchanged.
    static RoomCheck roomCheck(FreeSpaceCheck freeSpace)
    {
        return [freeSpace = std::move(freeSpace)](const QString& folder, quint64 bytes) -> std::expected<void, AnyError> {
            auto checked = freeSpace(folder, bytes);
            if (checked)
                return {};
            if (const auto* shortfall = std::get_if<FreeSpaceShortfall>(&checked.error()))
                return std::unexpected(ClaimMaterialiserError::insufficientDiskSpace(
                    shortfall->measuredPath, shortfall->requiredBytes, shortfall->freeBytes));
            // A test that could not be made is no proof of a full disk: it is reported as a fetch
            // failure without a status, which is retryable, unlike a shortfall.
            return std::unexpected(ClaimMaterialiserError::shardFetchFailed(std::nullopt, std::get<ErrorInfo>(checked.error())));
        };
    }

    // The download's failure as the coordinator is told it.
    static ClaimMaterialiserError materialiserError(const AnyError& error)
    {
        if (const auto* own = error.as<ClaimMaterialiserError>())
            return *own;
        const auto* cache = error.as<CacheError>();
        if (!cache)
            return ClaimMaterialiserError::shardFetchFailed(std::nullopt, ErrorInfo::own(ownDomain, 4, error.description()));
        switch (cache->kind()) {
        case CacheError::Kind::httpError:
            // A negative status stands for no usable answer; the description then reads "unknown
            // network error".
            if (cache->status() < 0)
                return ClaimMaterialiserError::shardFetchFailed(std::nullopt, std::nullopt);
            // The message becomes the host code, whose presence decides how the failure is
            // described and whether the source counts as unreachable.
            return ClaimMaterialiserError::shardFetchFailed(cache->status(), std::nullopt, cache->message());
        case CacheError::Kind::webPage:
            return ClaimMaterialiserError::audioHostPage(cache->status());
        case CacheError::Kind::networkError:
            // For this kind the status field holds the QNetworkReply error number, not an HTTP
            // status, which is why it goes into the underlying error.
            return ClaimMaterialiserError::shardFetchFailed(
                std::nullopt, ErrorInfo::own(QStringLiteral("QNetworkReply"), cache->status(), cache->message()));
        case CacheError::Kind::fileSystemError:
            // A status of 0 would read as no error at all, so EIO takes its place.
            return ClaimMaterialiserError::localCacheWriteFailed(cache->path(),
                                                                 ErrorInfo::posix(cache->status() ? cache->status() : EIO));
        case CacheError::Kind::ioError:
            return ClaimMaterialiserError::localCacheWriteFailed(cache->path(), ErrorInfo::posix(EIO));
        case CacheError::Kind::cancelled:
            return ClaimMaterialiserError::shardFetchFailed(std::nullopt, ErrorInfo::posix(ECANCELED));
        case CacheError::Kind::redirectRefused:
            return ClaimMaterialiserError::shardFetchFailed(std::nullopt, ErrorInfo::own(ownDomain, 1, cache->description()));
        default:
            return ClaimMaterialiserError::shardFetchFailed(std::nullopt, ErrorInfo::own(ownDomain, 2, cache->description()));
        }
    }

    std::shared_ptr<QNetworkAccessManager> m_network;
    QUrl m_url;
    QString m_folder;
    // Must stay declared after m_folder, from which the constructor builds it.
    QString m_path;
    FreeSpaceCheck m_freeSpace;
    std::chrono::milliseconds m_timeout;
    int m_maxRedirects;
    std::stop_source m_stop;
    // Empty while the transfer runs; set by finish() or by discard().
    std::optional<std::expected<SourceFile, ClaimMaterialiserError>> m_result;
};

} // namespace detail

// ---- The materialiser -------------------------------------------------------------------------

ShardInputMaterialiser::ShardInputMaterialiser(Options options, QNetworkAccessManager* network, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_givenNetwork(network)
{
    // Made absolute so that later changes of the working directory do not move the staged files.
    m_options.stagingFolder = QDir::cleanPath(QDir(m_options.stagingFolder).absolutePath());
    if (!m_options.clock)
        m_options.clock = &Clock::system();

}

ShardInputMaterialiser::~ShardInputMaterialiser() = default;

// Each call adds one hold, which the caller must give back with one release() of the same key. The
// key is the URL text as claimed, so two spellings of one address are fetched separately. A later
// claim may join a download that has already finished, or failed, while someone still holds it.
std::shared_ptr<ShardInputMaterialiser::SourceDownload> ShardInputMaterialiser::acquire(const QString& key,
                                                                                        const QUrl& url)
{
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        ++it->second.refCount;
        return it->second.download;
    }
    // A network manager passed in is not owned, hence its empty deleter. One made here goes
    // through deleteLater(), once the last download or transfer sharing it has let go.
    if (!m_network) {
        // Made here, on the thread that runs the transfers.
        if (m_givenNetwork)
            m_network = std::shared_ptr<QNetworkAccessManager>(m_givenNetwork, [](QNetworkAccessManager*) {});
        else
            m_network = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                               [](QNetworkAccessManager* n) { n->deleteLater(); });
    }
    // Holders may drop the last reference from inside the download's own signal.
    std::shared_ptr<SourceDownload> download(new SourceDownload(m_network, url, m_options),
                                             [](SourceDownload* d) { d->deleteLater(); });
    // Entered before start(), which may finish at once, so the entry exists when anything reacts
    // to the result.
    m_entries.emplace(key, Entry{download, 1});
    download->start();
    return download;
}

void ShardInputMaterialiser::release(const QString& key)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    // With two claims on one URL the count goes 1, 2, 1, 0, and only the last step passes this
    // line.
    if (--it->second.refCount >= 1)
        return;
    // The entry leaves the table before the file is discarded, so a later claim for the URL starts
    // a new download instead of joining a dead one.
    const auto download = std::move(it->second.download);
    m_entries.erase(it);
    download->discard();
}

QCoro::Task<std::expected<ClaimedJob, ClaimMaterialiserError>>
ShardInputMaterialiser::materialise(workerapi::ShardClaim claim, std::stop_token stop)
{
    // Noted before the first suspension, since afterwards the coroutine runs on another thread.
    QThread* caller = QThread::currentThread();
    if (caller == thread())
        co_return co_await materialiseHere(std::move(claim), std::move(stop));
    // The bookkeeping and the transfers belong to this object's thread; the answer goes back to
    // the caller's (which needs a running event loop).
    co_await QCoro::moveToThread(thread());
    auto outcome = co_await materialiseHere(std::move(claim), std::move(stop));
    co_await QCoro::moveToThread(caller);
    co_return outcome;
}

QCoro::Task<std::expected<ClaimedJob, ClaimMaterialiserError>>
ShardInputMaterialiser::materialiseHere(workerapi::ShardClaim claim, std::stop_token stop)
{
    const QString key = claim.audioURL;
    // Strict parsing rejects a malformed URL, where the tolerant mode would try to repair it.
    const QUrl url(key, QUrl::StrictMode);
    // Only plain web downloads: a file: or other URL from the coordinator must never reach the disk.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || !isHttpScheme(url))
        co_return std::unexpected(ClaimMaterialiserError::shardIdInvalid(QStringLiteral("invalid audio_url: ") + key));
    // A window that names no stretch of audio (it ends before or where it starts, or starts before the
    // audio) is no reason to transcribe the whole file: the claim is refused before anything is fetched.
    const std::optional<AudioWindow> window = AudioWindow::make(claim.startSeconds, claim.endSeconds);
    // Refuses only when both ends are given. With one or none, the claim goes on with whatever
    // window make() returned.
    if (claim.startSeconds && claim.endSeconds && !window)
        co_return std::unexpected(ClaimMaterialiserError::shardIdInvalid(
            QStringLiteral("invalid audio window: start_seconds=%1, end_seconds=%2")
                .arg(formatDoubleForMessage(*claim.startSeconds), formatDoubleForMessage(*claim.endSeconds))));

    // For job "a/b" without a shard this is the prefix, then "a_b-whole-" and a UUID. The UUID is
    // new for each call, so two claims of the same shard do not share a staged file.
    const QString stagedBase = m_options.stagingFolder + QLatin1Char('/') + stagedShardPrefix
                               + safeFileNameComponent(claim.jobID) + QLatin1Char('-')
                               + safeFileNameComponent(claim.shardID.value_or(QStringLiteral("whole")))
                               + QLatin1Char('-') + freshUuid();

    const auto download = acquire(key, url);
    // Our hold on the download ends however this call ends, also when its task is destroyed.
    struct Hold {
        ShardInputMaterialiser* owner;
        QString key;
        // Declared after the download pointer and so destroyed before it: the download is still
        // alive while the hold is given back.
        ~Hold() { owner->release(key); }
    } hold{this, key};

    if (!download->isDone() && !stop.stop_requested()) {
        mirvo::detail::Waker waker;
        connect(download.get(), &SourceDownload::completed, &waker, &mirvo::detail::Waker::woken);
        // The callback runs on the thread that asks for the stop, which need not be this one, so
        // it queues the wake-up. It is declared after the waker, so it is unregistered before the
        // waker goes.
        std::stop_callback onStop(stop, [&waker] { waker.wakeQueued(); });
        // Either event wakes the loop, so both conditions are tested again each time.
        while (!download->isDone() && !stop.stop_requested())
            co_await qCoro(&waker, &mirvo::detail::Waker::woken);
    }
    // A download that finished is used even if a stop came too. Otherwise only this claim gives
    // up, and the transfer goes on as long as another claim holds it.
    if (!download->isDone())
        co_return std::unexpected(ClaimMaterialiserError::shardFetchFailed(std::nullopt, ErrorInfo::posix(ECANCELED)));
    if (!download->result())
        co_return std::unexpected(download->result().error());

    const detail::SourceFile source = *download->result();
    const QString stagedPath = stagedBase + QLatin1Char('.') + source.extension;
    qCDebug(lcMaterialiser, "Staging shard audio %s -> %s", qPrintable(logCorrelationSafe(claim.jobID)),
           qPrintable(stagedPath));

    // The download may have used up the spare room, so it is tested again before the staged file
    // is made; 0 asks for nothing beyond what the check itself demands.
    if (auto room = m_options.freeSpace(m_options.stagingFolder, 0); !room) {
        if (const auto* shortfall = std::get_if<FreeSpaceShortfall>(&room.error()))
            co_return std::unexpected(ClaimMaterialiserError::insufficientDiskSpace(
                shortfall->measuredPath, shortfall->requiredBytes, shortfall->freeBytes));
        co_return std::unexpected(ClaimMaterialiserError::shardFetchFailed(std::nullopt, std::get<ErrorInfo>(room.error())));
    }
    // The staged file first exists after this call, so the early returns above leave none behind.
    // It has to happen while the hold lasts, as the source may be removed right after.
    if (auto error = linkOrCopy(source.path, stagedPath))
        co_return std::unexpected(ClaimMaterialiserError::localCacheWriteFailed(stagedPath, *error));

    // Both ends are capped, at 3,162,240,000 seconds or about a hundred years. A negative timeout
    // is kept and gives a deadline that has already passed.
    const qint64 timeout = std::clamp(claim.timeoutSeconds, -maxTimeoutSeconds, maxTimeoutSeconds);
    const QDateTime deadline = m_options.clock->now().addSecs(timeout);
    const QDateTime claimedAt = m_options.clock->now();
    co_return ClaimedJob(claim.jobID, claim.shardID, ModelCategory::transcription, m_options.jobModel, stagedPath,
                         ClaimedJob::normalizedLanguageHint(claim.language), window, claimedAt, deadline);
}

} // namespace mirvo::engines

#include "ShardInput.moc"
