#include "modelstore/ModelFiles.h"

#include "domain/Hashing.h"
#include "domain/TransportSecurity.h"
#include "platform/AtomicFile.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {

using namespace Qt::StringLiterals;

size_t qHash(const ModelSpec& modelSpec, size_t seed) noexcept
{
    seed = qHashMulti(seed, modelSpec.identifier, int(modelSpec.category), modelSpec.downloadURL, modelSpec.filename,
                      modelSpec.expectedSizeBytes, modelSpec.sha256);
    seed = qHash(modelSpec.auxiliary.has_value(), seed);
    if (modelSpec.auxiliary) {
        const auto& a = *modelSpec.auxiliary;
        seed = qHashMulti(seed, a.downloadURL, a.unpackedDirectoryName, a.expectedSizeBytes, a.sha256);
    }
    return seed;
}

// ---- CacheError ----

CacheError CacheError::httpError(int status, QString serverCode)
{
    CacheError e(Kind::httpError);
    e.m_status = status;
    e.m_text2 = std::move(serverCode);
    return e;
}

CacheError CacheError::sha256Mismatch(QString expected, QString actual)
{
    CacheError e(Kind::sha256Mismatch);
    e.m_text = std::move(expected);
    e.m_text2 = std::move(actual);
    return e;
}

CacheError CacheError::ioError(QString path)
{
    CacheError e(Kind::ioError);
    e.m_text = std::move(path);
    return e;
}

CacheError CacheError::unpackFailed(int status, QString message)
{
    CacheError e(Kind::unpackFailed);
    e.m_status = status;
    e.m_text2 = std::move(message);
    return e;
}

CacheError CacheError::incompleteDownload(quint64 expected, quint64 actual)
{
    CacheError e(Kind::incompleteDownload);
    e.m_expected = expected;
    e.m_actual = actual;
    return e;
}

CacheError CacheError::sizeMismatch(quint64 expected, quint64 actual)
{
    CacheError e(Kind::sizeMismatch);
    e.m_expected = expected;
    e.m_actual = actual;
    return e;
}

CacheError CacheError::cancelled()
{
    return CacheError(Kind::cancelled);
}

CacheError CacheError::rangeMismatch(quint64 requestedOffset, quint64 answeredOffset)
{
    CacheError e(Kind::rangeMismatch);
    e.m_expected = requestedOffset;
    e.m_actual = answeredOffset;
    return e;
}

CacheError CacheError::networkError(int code, QString message)
{
    CacheError e(Kind::networkError);
    e.m_status = code;
    e.m_text2 = std::move(message);
    return e;
}

CacheError CacheError::fileSystemError(QString path, QString message, int systemError)
{
    CacheError e(Kind::fileSystemError);
    e.m_status = systemError;
    e.m_text = std::move(path);
    e.m_text2 = std::move(message);
    return e;
}

CacheError CacheError::refusedSpec(QString reason)
{
    CacheError e(Kind::refusedSpec);
    e.m_text2 = std::move(reason);
    return e;
}

CacheError CacheError::corruptFileNotRemovable(QString modelName)
{
    CacheError e(Kind::corruptFileNotRemovable);
    e.m_text2 = std::move(modelName);
    return e;
}

CacheError CacheError::redirectRefused(QString where)
{
    CacheError e(Kind::redirectRefused);
    e.m_text2 = std::move(where);
    return e;
}

CacheError CacheError::webPage(int status)
{
    CacheError e(Kind::webPage);
    e.m_status = status;
    return e;
}

QString CacheError::description() const
{
    switch (m_kind) {
    case Kind::httpError:
        return u"HTTP %1 from model download"_s.arg(m_status);
    case Kind::sha256Mismatch:
        return u"SHA-256 mismatch (expected %1, got %2)"_s.arg(m_text, m_text2);
    case Kind::ioError:
        return u"I/O error at "_s + m_text;
    case Kind::unpackFailed:
        return u"archive unpack failed (status %1): %2"_s.arg(m_status).arg(m_text2);
    case Kind::incompleteDownload:
        return u"Incomplete model download (expected %1 bytes, got %2)"_s.arg(m_expected).arg(m_actual);
    case Kind::sizeMismatch:
        return u"Cached model size mismatch (expected %1 bytes, got %2)"_s.arg(m_expected).arg(m_actual);
    case Kind::cancelled:
        return u"ModelCache cancelled before completion"_s;
    case Kind::rangeMismatch:
        return u"Model download resumed at byte %1 but the server answered from byte %2"_s.arg(m_expected)
            .arg(m_actual);
    case Kind::networkError:
        return u"Network error %1 during model download: %2"_s.arg(m_status).arg(m_text2);
    case Kind::fileSystemError:
        return u"File system error at %1: %2"_s.arg(m_text, m_text2);
    case Kind::refusedSpec:
        return u"Model description refused: "_s + m_text2;
    case Kind::corruptFileNotRemovable:
        return u"Cached weights for %1 failed the integrity check and the corrupt file could not be removed; "
               u"refusing to mark it ready."_s.arg(m_text2);
    case Kind::redirectRefused:
        return u"Download redirect refused: "_s + m_text2;
    case Kind::webPage:
        return u"HTTP %1 answered with a web page, not the file"_s.arg(m_status);
    }
    return {};
}

namespace ModelFiles {

QString modelDirectoryName(const ModelIdentifier& id)
{
    return id.backend + u"--"_s + id.model + u"--"_s + id.version;
}

QString modelDirectory(const QString& root, const ModelIdentifier& id)
{
    return QDir(root).filePath(modelDirectoryName(id));
}

QString weightsPath(const QString& root, const ModelSpec& modelSpec)
{
    return QDir(modelDirectory(root, modelSpec.identifier)).filePath(modelSpec.filename);
}

QString partialPath(const QString& finalPath)
{
    return finalPath + u".partial"_s;
}

bool isSafePathComponent(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'.') || name.size() > 255)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                        || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool isAllowedDownloadURL(const QUrl& url)
{
    return isHttpsOrLoopbackHttp(url);
}

bool isSha256Hex(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

QString auxiliaryArchiveName(const AuxiliaryArtifact& artifact)
{
    return artifact.downloadURL.fileName();
}

std::optional<QString> specProblem(const ModelSpec& modelSpec)
{
    const auto& id = modelSpec.identifier;
    if (!isSafePathComponent(id.backend) || !isSafePathComponent(id.model) || !isSafePathComponent(id.version))
        return u"the model identifier is not fit for a folder name"_s;
    if (!isSafePathComponent(modelSpec.filename))
        return u"the file name \"%1\" is not a plain file name"_s.arg(modelSpec.filename);
    if (modelSpec.expectedSizeBytes == 0)
        return u"no expected size"_s;
    if (!isSha256Hex(modelSpec.sha256))
        return u"no valid SHA-256 digest"_s;
    if (!isAllowedDownloadURL(modelSpec.downloadURL))
        return u"the download address is neither https nor loopback http"_s;
    if (const auto& aux = modelSpec.auxiliary) {
        if (!isSafePathComponent(aux->unpackedDirectoryName) || !isSafePathComponent(auxiliaryArchiveName(*aux)))
            return u"the auxiliary artefact's names are not plain names"_s;
        if (aux->expectedSizeBytes == 0 || !isSha256Hex(aux->sha256))
            return u"the auxiliary artefact has no size or no valid SHA-256 digest"_s;
        if (!isAllowedDownloadURL(aux->downloadURL))
            return u"the auxiliary artefact's address is neither https nor loopback http"_s;
        if (aux->unpackedDirectoryName == modelSpec.filename || auxiliaryArchiveName(*aux) == modelSpec.filename)
            return u"the auxiliary artefact would overwrite the weights"_s;
    }
    return std::nullopt;
}

bool fileExistsAndMatchesExpectedSize(const QString& path, quint64 expectedSize)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return quint64(st.st_size) == expectedSize;
}

quint64 partialFileSize(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return quint64(st.st_size);
}

quint64 remainingDownloadBytes(const QString& root, const ModelSpec& modelSpec)
{
    const quint64 partial = partialFileSize(partialPath(weightsPath(root, modelSpec)));
    return partial >= modelSpec.expectedSizeBytes ? 0 : modelSpec.expectedSizeBytes - partial;
}

std::expected<QString, CacheError> sha256OfFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return std::unexpected(CacheError::fileSystemError(path, QString::fromLocal8Bit(std::strerror(error)), error));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::unexpected(CacheError::ioError(path));
        }
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    ::close(fd);
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileIdentity{quint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                        quint64(st.st_ino), quint64(st.st_dev)};
}

QString verifiedRecordPath(const QString& path)
{
    const QFileInfo info(path);
    return info.dir().filePath(u"."_s + info.fileName() + u".verified"_s);
}

bool hasVerifiedRecord(const QString& path, const QString& sha256)
{
    const auto identity = fileIdentity(path);
    if (!identity)
        return false;
    QFile file(verifiedRecordPath(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject record = QJsonDocument::fromJson(file.read(4096)).object();
    const FileIdentity recorded{quint64(record.value("size"_L1).toInteger()), record.value("mtime_ns"_L1).toInteger(),
                                quint64(record.value("inode"_L1).toInteger()),
                                quint64(record.value("device"_L1).toInteger())};
    return recorded == *identity
           && record.value("sha256"_L1).toString().compare(sha256, Qt::CaseInsensitive) == 0;
}

void writeVerifiedRecord(const QString& path, const QString& sha256)
{
    const auto identity = fileIdentity(path);
    if (!identity)
        return;
    const QJsonObject record{{"size"_L1, qint64(identity->size)},
                             {"mtime_ns"_L1, identity->mtimeNs},
                             {"inode"_L1, qint64(identity->inode)},
                             {"device"_L1, qint64(identity->device)},
                             {"sha256"_L1, sha256.toLower()}};
    // Losing the record only costs a hash at the next check.
    (void)writeFileAtomically(verifiedRecordPath(path), QJsonDocument(record).toJson(QJsonDocument::Compact), 0644);
}

void removeVerifiedRecord(const QString& path)
{
    QFile::remove(verifiedRecordPath(path));
}

namespace {

struct HashOutcome {
    QString digest;
    std::optional<CacheError> error;
};

HashOutcome hashOnWorker(const QString& path, bool sync)
{
    auto digest = sha256OfFile(path);
    if (!digest)
        return {{}, digest.error()};
    if (sync) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            return {{}, CacheError::fileSystemError(path, reason)};
        }
        ::close(fd);
    }
    return {*digest, std::nullopt};
}

} // namespace

QCoro::Task<std::expected<void, CacheError>> validateFile(QString path, quint64 expectedSize, QString sha256)
{
    const auto identity = fileIdentity(path);
    if (!identity)
        co_return std::unexpected(CacheError::ioError(path));
    if (identity->size != expectedSize)
        co_return std::unexpected(CacheError::sizeMismatch(expectedSize, identity->size));
    if (hasVerifiedRecord(path, sha256))
        co_return {};
    const HashOutcome outcome = co_await QtConcurrent::run([path] { return hashOnWorker(path, false); });
    if (outcome.error)
        co_return std::unexpected(*outcome.error);
    if (outcome.digest.compare(sha256, Qt::CaseInsensitive) != 0) {
        removeVerifiedRecord(path);
        co_return std::unexpected(CacheError::sha256Mismatch(sha256, outcome.digest));
    }
    // Only record the file if it did not change while it was being read.
    if (fileIdentity(path) == identity)
        writeVerifiedRecord(path, outcome.digest);
    co_return {};
}

QCoro::Task<std::expected<QString, CacheError>> hashAndSync(QString path)
{
    const HashOutcome outcome = co_await QtConcurrent::run([path] { return hashOnWorker(path, true); });
    if (outcome.error)
        co_return std::unexpected(*outcome.error);
    co_return outcome.digest;
}

void touchLastUse(const QString& modelDirectory, const QDateTime& when)
{
    const QByteArray marker = QFile::encodeName(QDir(modelDirectory).filePath(lastUseMarkerName));
    const int fd = ::open(marker.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    const qint64 ms = when.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = time_t(ms / 1000);
    times[0].tv_nsec = long((ms % 1000) * 1'000'000);
    times[1] = times[0];
    ::futimens(fd, times);
    ::close(fd);
}

std::optional<QDateTime> lastUseDate(const QString& entryPath)
{
    struct stat st {};
    const QByteArray entry = QFile::encodeName(entryPath);
    if (::lstat(entry.constData(), &st) != 0)
        return std::nullopt;
    if (S_ISDIR(st.st_mode)) {
        struct stat marker {};
        const QByteArray markerPath = QFile::encodeName(QDir(entryPath).filePath(lastUseMarkerName));
        if (::lstat(markerPath.constData(), &marker) == 0 && S_ISREG(marker.st_mode))
            st = marker;
    }
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000,
                                          QTimeZone::UTC);
}

} // namespace ModelFiles
} // namespace mirvo
