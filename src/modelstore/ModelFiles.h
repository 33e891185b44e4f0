#pragma once

#include "domain/ModelIdentifier.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

namespace mirvo {

// A second artefact of a model: a zip file holding one folder that ends up beside the weights.
struct AuxiliaryArtifact {
    QUrl downloadURL;
    QString unpackedDirectoryName;
    quint64 expectedSizeBytes = 0;
    QString sha256;

    bool operator==(const AuxiliaryArtifact&) const = default;
};

// What the model store needs to fetch, verify and place one model. Every artefact carries its size and
// SHA-256: native code parses these files, so nothing unverified is ever marked ready.
struct ModelSpec {
    ModelIdentifier identifier;
    ModelCategory category = ModelCategory::transcription;
    QUrl downloadURL;
    QString filename;
    quint64 expectedSizeBytes = 0;
    QString sha256;  // hexadecimal, compared without regard to letter case
    std::optional<AuxiliaryArtifact> auxiliary;

    bool operator==(const ModelSpec&) const = default;
};

size_t qHash(const ModelSpec& modelSpec, size_t seed = 0) noexcept;

// The model store's own errors.
class CacheError {
public:
    enum class Kind {
        httpError,                // status (-1: no HTTP answer), message: the server's own error code, if any
        sha256Mismatch,           // expected, actual
        ioError,                  // path
        unpackFailed,             // status, message
        incompleteDownload,       // expected, actual
        sizeMismatch,             // expected, actual
        cancelled,
        rangeMismatch,            // a 206 that does not start where we asked: expected (offset), actual
        networkError,             // status (the network error code), message
        fileSystemError,          // path, message (the operation and the system's reason), status (errno, or 0)
        refusedSpec,              // message: why the model description cannot be used
        corruptFileNotRemovable,  // message: the model name
        redirectRefused,          // message: where the redirect led, as a kind of address
        webPage,                  // status: a 2xx answer that is a web page (a captive portal's), not the file
    };

    // serverCode: the code the server's own error body names (see ReplyOrigin::serverErrorCode); empty for an
    // answer that names none, such as a proxy's page.
    static CacheError httpError(int status, QString serverCode = {});
    static CacheError sha256Mismatch(QString expected, QString actual);
    static CacheError ioError(QString path);
    static CacheError unpackFailed(int status, QString message);
    static CacheError incompleteDownload(quint64 expected, quint64 actual);
    static CacheError sizeMismatch(quint64 expected, quint64 actual);
    static CacheError cancelled();
    static CacheError rangeMismatch(quint64 requestedOffset, quint64 answeredOffset);
    static CacheError networkError(int code, QString message);
    static CacheError fileSystemError(QString path, QString message, int systemError = 0);
    static CacheError refusedSpec(QString reason);
    static CacheError corruptFileNotRemovable(QString modelName);
    static CacheError redirectRefused(QString where);
    static CacheError webPage(int status);

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    quint64 expected() const { return m_expected; }
    quint64 actual() const { return m_actual; }
    const QString& expectedText() const { return m_text; }  // sha256Mismatch
    const QString& actualText() const { return m_text2; }   // sha256Mismatch
    const QString& path() const { return m_text; }          // ioError, fileSystemError
    const QString& message() const { return m_text2; }

    QString description() const;
    bool operator==(const CacheError&) const = default;

private:
    explicit CacheError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
    int m_status = 0;
    quint64 m_expected = 0;
    quint64 m_actual = 0;
    QString m_text;
    QString m_text2;
};

// The store's layout: one folder per model under the root.
namespace ModelFiles {

// "<backend>--<model>--<version>"
QString modelDirectoryName(const ModelIdentifier& id);
QString modelDirectory(const QString& root, const ModelIdentifier& id);
QString weightsPath(const QString& root, const ModelSpec& modelSpec);
QString partialPath(const QString& finalPath);  // final + ".partial"

// A name made only of [A-Za-z0-9._-], not starting with a point: safe as one path component.
bool isSafePathComponent(const QString& name);
// Downloads go only to https, or to http on a loopback address (tests, local runs).
bool isAllowedDownloadURL(const QUrl& url);
bool isSha256Hex(const QString& text);
// Why a ModelSpec cannot be used (unsafe names, a missing size or digest, a URL we do not fetch), or none.
std::optional<QString> specProblem(const ModelSpec& modelSpec);
// The zip file's name inside the model folder: the last path component of its URL.
QString auxiliaryArchiveName(const AuxiliaryArtifact& artifact);

// The cheap test: the file exists and has the expected size. No hashing.
bool fileExistsAndMatchesExpectedSize(const QString& path, quint64 expectedSize);
// The size of a file; 0 when it is missing or unreadable.
quint64 partialFileSize(const QString& path);
// What is left to fetch of a model's weights, given its ".partial" file; 0 when that is complete or larger.
quint64 remainingDownloadBytes(const QString& root, const ModelSpec& modelSpec);

// SHA-256 of a file as 64 lower-case hex digits, read in 1 MiB pieces. Blocking: never on the main
// thread for model files. A read error is an error, not a digest of what was read.
std::expected<QString, CacheError> sha256OfFile(const QString& path);

// What identifies the bytes of a file without reading them, for the verified record.
struct FileIdentity {
    quint64 size = 0;
    qint64 mtimeNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> fileIdentity(const QString& path);

// A verified file has a record beside it (".<name>.verified") holding its identity and digest, so a
// later check of the same unchanged file needs no hashing.
QString verifiedRecordPath(const QString& path);
bool hasVerifiedRecord(const QString& path, const QString& sha256);
void writeVerifiedRecord(const QString& path, const QString& sha256);
void removeVerifiedRecord(const QString& path);

// Full check of a file: size, then the digest (from the verified record when the file is unchanged,
// else hashed on a worker thread, after which the record is written). Awaitable from the main thread.
QCoro::Task<std::expected<void, CacheError>> validateFile(QString path, quint64 expectedSize, QString sha256);

// Hashes a finished download on a worker thread and flushes it to disk, so that a verified record
// never outlives bytes that did not reach the disk.
QCoro::Task<std::expected<QString, CacheError>> hashAndSync(QString path);

// Last use of a model, recorded explicitly in a marker inside its folder: the store touches it on every
// cache hit, load and download progress. Folder dates and access times are not used.
inline const QString lastUseMarkerName = QStringLiteral(".last-used");
void touchLastUse(const QString& modelDirectory, const QDateTime& when);
// The marker's date for a model folder; for anything without a marker (a loose file, a folder the
// store never marked), its own modification date; none when neither can be read.
std::optional<QDateTime> lastUseDate(const QString& entryPath);

} // namespace ModelFiles
} // namespace mirvo
