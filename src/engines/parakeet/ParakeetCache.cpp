/*
 * Finds, fetches and deletes the folders that may hold the Parakeet weights. Queries start from
 * one ordered pair of folders, current before legacy, and ask the package whether weights are
 * there; the class keeps no install state of its own, so a folder changed by hand is judged as it
 * now stands. An install refuses first if no download is possible, then downloads into the folder
 * directory() picks, then looks for weights again. Removal tries both folders whether or not they
 * hold weights.
 */
#include "engines/parakeet/ParakeetCache.h"

#include "engines/ErrorInfo.h"
#include "modelstore/ModelFiles.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace mirvo::engines {

using namespace Qt::StringLiterals;

namespace {

// A folder that could not be deleted.
struct RemovalError {
    QString path;
    ErrorInfo cause;
    QString description() const { return u"cannot remove "_s + path + u": "_s + cause.describe(); }
};

} // namespace

ParakeetCache::ParakeetCache(QString applicationRoot, QString applicationSupport,
                             std::shared_ptr<ParakeetPackage> package, FolderRemover removeFolder)
    : m_applicationRoot(std::move(applicationRoot))
    , m_applicationSupport(std::move(applicationSupport))
    , m_package(std::move(package))
    , m_removeFolder(std::move(removeFolder))
{
    // An empty remover is replaced here, so remove() can call it unchecked. The default uses the
    // overload that reports through an error code instead of throwing for file errors.
    if (!m_removeFolder) {
        m_removeFolder = [](const QString& folder) {
            std::error_code error;
            std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
            return error;
        };
    }
}

QString ParakeetCache::currentFolder() const
{
    // Creates only the root, not the models folder below it. Whatever lists the known folders,
    // isInstalled() and remove() included, has this side effect too.
    QDir().mkpath(m_applicationRoot);
    return QDir(m_applicationRoot).filePath(u"models/"_s + folderName);
}

QString ParakeetCache::legacyFolder() const
{
    return QDir(m_applicationSupport).filePath(u"MirvoCompute/models/"_s + folderName);
}

QStringList ParakeetCache::knownDirectories() const
{
    return {currentFolder(), legacyFolder()};
}

QString ParakeetCache::directory() const
{
    const QStringList known = knownDirectories();
    for (const QString& folder : known) {
        // Weights in both folders: the current one wins. Weights in the legacy folder alone: that
        // folder is returned, so install() downloads there as well.
        if (m_package->modelsExist(folder))
            return folder;
    }
    return known.first();
}

bool ParakeetCache::isInstalled() const
{
    const QStringList known = knownDirectories();
    return std::ranges::any_of(known, [this](const QString& folder) { return m_package->modelsExist(folder); });
}

std::optional<QString> ParakeetCache::downloadUnavailableReason() const
{
    const auto why = m_package->downloadUnavailableReason();
    if (!why)
        return std::nullopt;
    // One arg() call with three values fills the places in a single pass, so a "%2" inside the
    // reason itself stays as text.
    return u"Parakeet weights cannot be downloaded: %1. To use Parakeet, convert the model with the converter "
           "that ships with whisper.cpp (Mirvo checks the file when it loads it) and place it as %2 in %3."_s
        .arg(*why, ParakeetPackage::weightsFileName, QDir::toNativeSeparators(currentFolder()));
}

double ParakeetCache::clampedProgress(double fraction)
{
    // Tested before the clamp, because comparisons with not-a-number are false and std::clamp
    // would pass it through. Otherwise 1.2 becomes 1.0 and -0.1 becomes 0.0.
    if (std::isnan(fraction))
        return 1.0;
    return std::clamp(fraction, 0.0, 1.0);
}

QCoro::Task<std::expected<void, AnyError>> ParakeetCache::install(std::function<void(double)> progress,
                                                                  std::stop_token stop)
{
    // Nothing to fetch: the failure says how to put the weights in place by hand.
    if (const auto why = downloadUnavailableReason())
        co_return std::unexpected(ParakeetError::downloadFailed(*why));
    // Stays empty when the caller gave no callback; a wrapper around an empty function would throw
    // when called.
    std::function<void(double)> report;
    if (progress)
        report = [progress = std::move(progress)](double fraction) { progress(clampedProgress(fraction)); };
    auto downloaded = co_await m_package->download(directory(), std::move(report), std::move(stop));
    if (!downloaded)
        co_return std::unexpected(std::move(downloaded.error()));
    if (!isInstalled())
        co_return std::unexpected(ParakeetCacheError{});
    co_return {};
}

std::expected<void, AnyError> ParakeetCache::remove() const
{
    std::optional<AnyError> firstFailure;
    for (const QString& folder : knownDirectories()) {
        const std::filesystem::path path(QFile::encodeName(folder).toStdString());
        std::error_code error;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // present and is removed rather than skipped.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            continue;
        error = m_removeFolder(folder);
        if (error && !firstFailure)
            firstFailure = RemovalError{folder, ErrorInfo::posix(error.value())};
    }
    if (firstFailure)
        return std::unexpected(*firstFailure);
    return {};
}

ModelsInUse::FolderResolver modelFolderResolver(QString storeRoot, ParakeetCache parakeet)
{
    // Both values are owned by the lambda, so the resolver may outlive the arguments it was made
    // from.
    return [storeRoot = std::move(storeRoot), parakeet = std::move(parakeet)](const ModelIdentifier& id) {
        if (id.backend == parakeetBackendIdentifier)
            return parakeet.knownDirectories();
        return QStringList{ModelFiles::modelDirectory(storeRoot, id)};
    };
}

} // namespace mirvo::engines
