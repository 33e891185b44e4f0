#include "domain/AppResourceBundle.h"

#include <QDir>
#include <QFileInfo>

namespace mirvo::AppResourceBundle {

using namespace Qt::StringLiterals;

QStringList searchRoots()
{
    const QString exeDir = QFileInfo(QFileInfo(u"/proc/self/exe"_s).canonicalFilePath()).absolutePath();
    QStringList roots;
    if (!exeDir.isEmpty()) {
        roots << QDir::cleanPath(exeDir + "/../share/mirvo"_L1) << QDir::cleanPath(exeDir + "/resources"_L1);
    }
    // What the build made is found by programs run from the build tree (development runs, tests,
    // tools); an installed program finds only its own tree.
    const QString built = QStringLiteral(MIRVO_BUILD_RESOURCES_DIR);
    const QString buildTree = QDir::cleanPath(built + "/.."_L1);
    if (exeDir.isEmpty() || exeDir == buildTree || exeDir.startsWith(buildTree + u'/'))
        roots << built;
    return roots;
}

std::optional<QString> url(const QString& name, const QString& extension, const std::optional<QString>& subdirectory)
{
    return url(name, extension, subdirectory, searchRoots());
}

std::optional<QString> url(const QString& name, const QString& extension, const std::optional<QString>& subdirectory,
                           const QStringList& roots)
{
    const QString fileName = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    for (const QString& root : roots) {
        QString dir = root;
        if (subdirectory && !subdirectory->isEmpty())
            dir += QLatin1Char('/') + *subdirectory;
        const QFileInfo candidate(dir + QLatin1Char('/') + fileName);
        if (candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return std::nullopt;
}

std::optional<QString> resourceURL()
{
    return resourceURL(searchRoots());
}

std::optional<QString> resourceURL(const QStringList& roots)
{
    for (const QString& root : roots) {
        if (QFileInfo(root).isDir())
            return QFileInfo(root).absoluteFilePath();
    }
    return std::nullopt;
}

} // namespace mirvo::AppResourceBundle
