#pragma once

#include "domain/RawValue.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

namespace mirvo {

class HardwareInfo;
struct MachineInfo;

enum class DiagnosticBundleMode { tail, full };

template <>
struct RawValues<DiagnosticBundleMode> {
    static constexpr std::array table{
        std::pair{DiagnosticBundleMode::tail, QLatin1StringView("tail")},
        std::pair{DiagnosticBundleMode::full, QLatin1StringView("full")},
    };
};

struct DiagnosticBundleResult {
    QString zipPath;   // in the private work folder; the caller's from now on
    QString filename;  // the zip file's name, offered as the name to save under
    qint64 sizeBytes = 0;
    DiagnosticBundleMode mode = DiagnosticBundleMode::tail;
};

class DiagnosticBundleError {
public:
    enum class Kind { zipFailed, bundleTooLarge, zipMissing, fileSystem };

    static DiagnosticBundleError zipFailed(QString reason) { return {Kind::zipFailed, std::move(reason), 0}; }
    static DiagnosticBundleError bundleTooLarge(qint64 byteCount) { return {Kind::bundleTooLarge, {}, byteCount}; }
    static DiagnosticBundleError zipMissing() { return {Kind::zipMissing, {}, 0}; }
    // The file system refused: the text says what and why.
    static DiagnosticBundleError fileSystem(QString detail) { return {Kind::fileSystem, std::move(detail), 0}; }

    Kind kind() const { return m_kind; }
    QString reason() const { return m_reason; }
    qint64 byteCount() const { return m_byteCount; }
    // The text to show.
    QString errorDescription() const;

private:
    DiagnosticBundleError(Kind kind, QString reason, qint64 byteCount)
        : m_kind(kind), m_reason(std::move(reason)), m_byteCount(byteCount)
    {
    }
    Kind m_kind;
    QString m_reason;
    qint64 m_byteCount;
};

// Gathers the application's log, the worker's logs, the configuration file, the runtime-state and
// identity files and a description of the machine into one zip file, with credentials and personal
// paths removed (DiagnosticRedaction): seven files at its root, "manifest.json" listing the other six.
// Everything happens in a private folder (0700) of the user's cache, never the shared /tmp. makeBundle()
// blocks; the application calls makeBundleInBackground().
class DiagnosticBundleBuilder {
public:
    static constexpr int tailLineLimit = 200;
    static constexpr int daemonLogLimit = 8;
    static constexpr QLatin1StringView privacyNote{
        "User-initiated diagnostic bundle. No audio, transcripts, API keys, or worker tokens are intentionally "
        "included."};

    struct SourcePaths {
        QString configPath;          // ~/.mirvo/config.yaml
        QString legacyConfigPath;    // ~/.mirvo-compute/config.yaml
        QString appLogPath;          // the logs folder's mirvo-app.log
        QString daemonLogDirectory;  // ~/.mirvo/logs
        QString runtimeStatePath;    // ~/.mirvo/worker-runtime-state.json
        QString identityPath;        // ~/.mirvo/worker-identity.json
        QString tempDirectory;       // $XDG_CACHE_HOME/Mirvo/diagnostics

        static SourcePaths current();
    };
    using Zipper = std::function<std::expected<void, QString>(const QString& folder, const QString& zipPath)>;

    SourcePaths paths = SourcePaths::current();
    std::function<QDateTime()> now;                // none: the system clock
    std::function<QUuid()> uuid;                   // none: random
    Zipper zip;                                    // none: writeZipArchive
    const HardwareInfo* hardware = nullptr;        // "chip_identifier"; none: this machine
    std::function<QString()> systemVersion;        // "macos_version"; none: the kernel's major.minor.patch
    QString homeFolder;                            // for redaction; empty: the current home

    std::expected<DiagnosticBundleResult, DiagnosticBundleError> makeBundle(const MachineInfo& machine,
                                                                            const QString& diagnosticsSummary,
                                                                            DiagnosticBundleMode mode) const;
    // The same on a worker thread; the builder is copied.
    QCoro::Task<std::expected<DiagnosticBundleResult, DiagnosticBundleError>>
    makeBundleInBackground(MachineInfo machine, QString diagnosticsSummary, DiagnosticBundleMode mode) const;

    QJsonObject machineDictionary(const MachineInfo& machine) const;
    QString daemonLogText(DiagnosticBundleMode mode) const;

    // "yyyyMMdd-HHmmss" in UTC.
    static QString filenameTimestamp(const QDateTime& date);
    // Letters, marks and numbers of any script and ".", "_", "-" stay, anything else becomes "-"; dots and
    // dashes at either end go; nothing left gives "worker".
    static QString safeFilenameComponent(const QString& text);
    // The last `lineLimit` lines (split at line feeds) when there are more; none or <= 0 keeps all.
    static QString trimLog(const QString& text, std::optional<int> lineLimit);
    // "6.1.0-18-amd64" -> "6.1.0"; missing parts read 0.
    static QString majorMinorPatch(const QString& kernelRelease);
};

// Saves a finished bundle where the owner chose: with ".zip" added when the name has no extension,
// written beside the target and renamed over it, so an existing file is replaced whole or not at all. A
// folder is refused. The temporary zip file is removed after a successful copy.
namespace DiagnosticBundleExporter {
std::expected<QString, DiagnosticBundleError> exportTo(const DiagnosticBundleResult& result,
                                                       const QString& destination);
}

} // namespace mirvo
