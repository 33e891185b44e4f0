#include "modelstore/ModelsInUse.h"

#include "modelstore/ModelCache.h"
#include "modelstore/ModelFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace mirvo {

namespace {

QString cleanFolder(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

} // namespace

struct ModelsInUse::Hold::State {
    mutable std::mutex mutex;
    FolderResolver resolver;
    QHash<QString, int> held;                              // folder → holds
    QHash<QString, QSet<ModelIdentifier>> activeByOwner;   // owner → identifiers
};

ModelsInUse::Hold::Hold(std::shared_ptr<State> state, QString folder)
    : m_state(std::move(state)), m_folder(std::move(folder))
{
}

ModelsInUse::Hold::Hold(Hold&& other) noexcept
    : m_state(std::move(other.m_state)), m_folder(std::move(other.m_folder))
{
}

ModelsInUse::Hold& ModelsInUse::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
        m_folder = std::move(other.m_folder);
    }
    return *this;
}

ModelsInUse::Hold::~Hold()
{
    release();
}

void ModelsInUse::Hold::release()
{
    const auto state = std::exchange(m_state, nullptr);
    if (!state)
        return;
    {
        std::lock_guard lock(state->mutex);
        const auto it = state->held.find(m_folder);
        if (it != state->held.end() && --*it <= 0)
            state->held.erase(it);
    }
    // The end of a use is a use.
    ModelFiles::touchLastUse(m_folder, QDateTime::currentDateTimeUtc());
}

ModelsInUse::ModelsInUse(FolderResolver resolver) : m_state(std::make_shared<Hold::State>())
{
    m_state->resolver = std::move(resolver);
}

ModelsInUse::~ModelsInUse() = default;

ModelsInUse& ModelsInUse::shared()
{
    static ModelsInUse set(storeFolders(ModelCache::defaultRootDirectory()));
    return set;
}

ModelsInUse::FolderResolver ModelsInUse::storeFolders(QString root)
{
    return [root = std::move(root)](const ModelIdentifier& id) {
        QStringList folders{ModelFiles::modelDirectory(root, id)};
        if (id.backend == parakeetBackendIdentifier && ModelFiles::isSafePathComponent(id.model))
            folders << QDir(root).filePath(id.model);
        return folders;
    };
}

void ModelsInUse::setFolderResolver(FolderResolver resolver)
{
    std::lock_guard lock(m_state->mutex);
    m_state->resolver = std::move(resolver);
}

ModelsInUse::Hold ModelsInUse::hold(const QString& folder)
{
    const QString clean = cleanFolder(folder);
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->held[clean];
    }
    ModelFiles::touchLastUse(clean, QDateTime::currentDateTimeUtc());
    return Hold(m_state, clean);
}

void ModelsInUse::setActiveIdentifiers(const QString& owner, const QSet<ModelIdentifier>& identifiers)
{
    std::lock_guard lock(m_state->mutex);
    if (identifiers.isEmpty())
        m_state->activeByOwner.remove(owner);
    else
        m_state->activeByOwner.insert(owner, identifiers);
}

QSet<QString> ModelsInUse::protectedFolders() const
{
    FolderResolver resolver;
    QSet<ModelIdentifier> active;
    QSet<QString> folders;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto it = m_state->held.cbegin(); it != m_state->held.cend(); ++it)
            folders.insert(it.key());
        for (const auto& ids : std::as_const(m_state->activeByOwner))
            active.unite(ids);
        resolver = m_state->resolver;
    }
    // The resolver may touch the file system: never under the lock.
    for (const ModelIdentifier& id : std::as_const(active)) {
        if (!resolver)
            continue;
        for (const QString& folder : resolver(id))
            folders.insert(cleanFolder(folder));
    }
    return folders;
}

} // namespace mirvo
