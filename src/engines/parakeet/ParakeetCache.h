#pragma once

#include "domain/AnyError.h"
#include "engines/parakeet/ParakeetPackage.h"
#include "modelstore/ModelsInUse.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <system_error>

namespace mirvo::engines {

// A download that reported success but left no loadable weights.
struct ParakeetCacheError {
    QString description() const { return QStringLiteral("Parakeet weights missing after download"); }
    bool operator==(const ParakeetCacheError&) const = default;
};

// Where the Parakeet weights live: the current folder under the application's own folder, or the folder
// an earlier version used (taken only while weights are still there).
class ParakeetCache {
public:
    static inline const QString folderName = QStringLiteral("parakeet-tdt-0.6b-v2");

    // Deletes one folder with everything in it; the default is std::filesystem::remove_all.
    using FolderRemover = std::function<std::error_code(const QString& folder)>;

    // `applicationRoot` is the application's own folder (created when missing); `applicationSupport`
    // the data folder that holds it and the earlier one.
    ParakeetCache(QString applicationRoot, QString applicationSupport, std::shared_ptr<ParakeetPackage> package,
                  FolderRemover removeFolder = {});

    QString currentFolder() const;
    QString legacyFolder() const;
    // Current, then legacy.
    QStringList knownDirectories() const;
    // The first known folder holding weights; the current one when none does (a new install goes there).
    QString directory() const;
    bool isInstalled() const;

    // Why the weights cannot be downloaded, and how an owner can still use them, for the models page;
    // none when they can be downloaded.
    std::optional<QString> downloadUnavailableReason() const;

    // Fetches the weights into directory(); progress fractions are kept within 0 … 1 (not-a-number
    // counts as done). Fails with the package's error, or ParakeetCacheError when the download left no
    // loadable weights.
    QCoro::Task<std::expected<void, AnyError>> install(std::function<void(double)> progress = {},
                                                       std::stop_token stop = {});
    // Deletes every known folder; one that cannot be deleted does not stop the others, and the first
    // failure is reported at the end.
    std::expected<void, AnyError> remove() const;

    static double clampedProgress(double fraction);

private:
    QString m_applicationRoot;
    QString m_applicationSupport;
    std::shared_ptr<ParakeetPackage> m_package;
    FolderRemover m_removeFolder;
};

// The folders that hold a model's files: the Parakeet folders for the Parakeet backend, else the model
// store's folder under storeRoot. What the application's in-use set resolves active models with.
ModelsInUse::FolderResolver modelFolderResolver(QString storeRoot, ParakeetCache parakeet);

} // namespace mirvo::engines
