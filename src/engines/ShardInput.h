#pragma once

#include "domain/ClaimedJob.h"
#include "domain/FailReason.h"
#include "domain/ModelIdentifier.h"
#include "engines/ErrorInfo.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

class QNetworkAccessManager;

namespace mirvo {
class Clock;
class DiskSpaceGuard;
namespace workerapi {
struct ShardClaim;
}
} // namespace mirvo

namespace mirvo::engines {

namespace detail {
class SourceDownload;
}

// Why a claim's audio could not be staged; each case carries a code and a retry flag for the
// coordinator.
class ClaimMaterialiserError {
public:
    enum class Kind { shardIdInvalid, shardFetchFailed, localCacheWriteFailed, insufficientDiskSpace };

    static ClaimMaterialiserError shardIdInvalid(QString reason);
    // hostCode: the code the audio host's own error body named (an object store's "NoSuchKey",
    // "AccessDenied"); empty when the answer was not its own.
    static ClaimMaterialiserError shardFetchFailed(std::optional<int> httpStatus, std::optional<ErrorInfo> underlying,
                                                   QString hostCode = {});
    // A 2xx answer that was a web page (a captive portal's sign-in page), not audio: not the host's word.
    static ClaimMaterialiserError audioHostPage(int httpStatus);
    static ClaimMaterialiserError localCacheWriteFailed(QString path, ErrorInfo underlying);
    static ClaimMaterialiserError insufficientDiskSpace(QString path, quint64 requiredBytes, quint64 freeBytes);

    Kind kind() const { return m_kind; }
    const QString& reason() const { return m_text; }
    const QString& path() const { return m_text; }
    std::optional<int> httpStatus() const { return m_httpStatus; }
    const QString& hostCode() const { return m_hostCode; }
    // An error status in a body of the audio host's own, naming its code: the host's word about the link.
    bool isHostsOwnAnswer() const { return m_httpStatus && !m_hostCode.isEmpty(); }
    const std::optional<ErrorInfo>& underlying() const { return m_underlying; }
    quint64 requiredBytes() const { return m_requiredBytes; }
    quint64 freeBytes() const { return m_freeBytes; }

    QString description() const;
    QString code() const;
    bool isRetryable() const;
    // The audio's host could not be reached: no answer (refused, dropped, timed out), a 5xx, or an error
    // status in a body that is not the host's own (a proxy's or captive portal's page, an empty or plain
    // body), or a 2xx web page in place of the audio: the path to the host failed, whatever it answered.
    bool isSourceUnreachable() const;
    FailReason failureReason() const;

    // A failed local write is worth retrying unless the system said the place cannot be written
    // at all (no permission, read-only file system), looking through underlying errors.
    static bool isRetryableLocalCacheWriteFailure(const ErrorInfo& error);

private:
    explicit ClaimMaterialiserError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_text; // the reason or the path
    std::optional<int> m_httpStatus;
    QString m_hostCode;
    bool m_webPage = false;
    std::optional<ErrorInfo> m_underlying;
    quint64 m_requiredBytes = 0;
    quint64 m_freeBytes = 0;
};

// A failed free-space test: too little room (measured at the nearest existing folder), or any
// other failure, such as a disk budget that cannot be read.
struct FreeSpaceShortfall {
    QString measuredPath;
    quint64 requiredBytes = 0; // reserve included
    quint64 freeBytes = 0;
};
using FreeSpaceFailure = std::variant<FreeSpaceShortfall, ErrorInfo>;
// Tests that requiredBytes can be written into folder and still leave the disk budget's reserve.
using FreeSpaceCheck = std::function<std::expected<void, FreeSpaceFailure>(const QString& folder, quint64 requiredBytes)>;

// The disk-budget test of the running application: the free space must cover the write plus the
// budget's reserve (every test fails while the stored budget is invalid). The guard must outlive
// the function.
FreeSpaceCheck diskBudgetFreeSpaceCheck(const DiskSpaceGuard& guard);

inline const QString stagedShardPrefix = QStringLiteral("mirvo-shard-");
inline const QString sourceDownloadPrefix = QStringLiteral("mirvo-source-");

// Where shard audio is staged by default: a private folder in the user's cache folder
// ($XDG_CACHE_HOME/Mirvo/shard-audio). Shard audio can be large, so not the runtime folder,
// which is usually a small memory file system.
QString defaultStagingFolder();

// Creates the staging folder (0700) when missing and checks that it is a real folder of ours,
// not a link, tightening its permissions to 0700. Returns its absolute path.
std::expected<QString, ErrorInfo> prepareStagingFolder(const QString& folder);

// Removes files left behind by an earlier run: regular files directly in folder whose names begin
// with the staged-shard or source-download prefix and that were modified more than maxAgeSeconds
// before now. Links, folders and other names are never touched. Returns the number removed; an
// unreadable folder gives 0.
int sweepStaleStagedShardFiles(const QString& folder, double maxAgeSeconds, const QDateTime& now);

// The extension for a downloaded source file, from the first of: the file name the response
// suggests (Content-Disposition), the response's audio MIME type, the audio URL's path, "audio".
// Only the extensions of single audio files (wav, mp3, flac, ogg, opus, m4a, aac, aiff, caf and their
// like) are taken, case kept: a playlist's or a list's name gives way to the next rule.
QString preferredExtension(const QByteArray& contentDisposition, const QString& contentType, const QUrl& audioUrl);

// A coordinator identifier made fit for a file name: [A-Za-z0-9._-] kept, anything else "_",
// at most 64 characters.
QString safeFileNameComponent(const QString& text);

// Turns claims into claimed jobs whose input is a private staged copy of the claim's audio.
//
// Each audio URL is downloaded once while claims that use it are being materialised; every claim
// gets its own hard link (or copy) of the download, and the download is removed when the last of
// them has been staged. Its transfers and bookkeeping run on the thread it lives on (with its
// network access manager); it may be called from any thread that runs an event loop. It must
// outlive the calls it is running.
class ShardInputMaterialiser : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString stagingFolder = defaultStagingFolder();
        // The model every returned job names, whatever its claim asks for: the Whisper handler's.
        ModelIdentifier jobModel;
        // The disk-budget test; required (see diskBudgetFreeSpaceCheck).
        FreeSpaceCheck freeSpace;
        // Time allowed without any progress of a download.
        std::chrono::milliseconds transferTimeout{60000};
        int maxRedirects = 10;
        Clock* clock = nullptr; // none: the system clock
    };

    // network: used for every download; none makes one of its own.
    explicit ShardInputMaterialiser(Options options, QNetworkAccessManager* network = nullptr,
                                    QObject* parent = nullptr);
    ~ShardInputMaterialiser() override;

    // Fetches (or joins the running fetch of) the claim's audio and stages a copy that the caller
    // owns and deletes. Every call stages a file of its own. A stop abandons the wait with a
    // retryable fetch failure; the download goes on while others still wait for it.
    QCoro::Task<std::expected<ClaimedJob, ClaimMaterialiserError>> materialise(workerapi::ShardClaim claim,
                                                                               std::stop_token stop = {});

    const QString& stagingFolder() const { return m_options.stagingFolder; }
    // Audio URLs with a download in use (for tests and diagnostics).
    int sourceDownloadsInUse() const { return int(m_entries.size()); }

private:
    using SourceDownload = detail::SourceDownload;
    struct Entry {
        std::shared_ptr<SourceDownload> download;
        qint64 refCount = 0;
    };

    QCoro::Task<std::expected<ClaimedJob, ClaimMaterialiserError>> materialiseHere(workerapi::ShardClaim claim,
                                                                                   std::stop_token stop);
    std::shared_ptr<SourceDownload> acquire(const QString& key, const QUrl& url);
    void release(const QString& key);

    Options m_options;
    // The given network access manager, or one of our own made on first use; shared with transfers that
    // may outlive this object.
    QNetworkAccessManager* m_givenNetwork = nullptr;
    std::shared_ptr<QNetworkAccessManager> m_network;
    std::map<QString, Entry> m_entries;
};

} // namespace mirvo::engines
