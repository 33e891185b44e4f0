#include "modelstore/ModelsInUse.h"

#include "modelstore/ModelCache.h"
#include "modelstore/ModelFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace mirvo {

using namespace Qt::StringLiterals;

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
    quint64 owners = 0;                                    // owners named so far

    void setActive(const QString& owner, const QSet<ModelIdentifier>& identifiers)
    {
        std::lock_guard lock(mutex);
        if (identifiers.isEmpty())
            activeByOwner.remove(owner);
        else
            activeByOwner.insert(owner, identifiers);
    }

    QSet<QString> protectedFolders() const
    {
        FolderResolver resolve;
        QSet<ModelIdentifier> active;
        QSet<QString> folders;
        {
            std::lock_guard lock(mutex);
            for (auto it = held.cbegin(); it != held.cend(); ++it)
                folders.insert(it.key());
            for (const auto& ids : activeByOwner)
                active.unite(ids);
            resolve = resolver;
        }
        // The resolver may touch the file system: never under the lock.
        if (resolve) {
            for (const ModelIdentifier& id : std::as_const(active))
                for (const QString& folder : resolve(id))
                    folders.insert(cleanFolder(folder));
        }
        return folders;
    }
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
    m_state->setActive(owner, identifiers);
}

QSet<QString> ModelsInUse::protectedFolders() const
{
    return m_state->protectedFolders();
}

ModelsInUse::Owner ModelsInUse::owner()
{
    quint64 number = 0;
    {
        std::lock_guard lock(m_state->mutex);
        number = ++m_state->owners;
    }
    return Owner(m_state, u"#"_s + QString::number(number));
}

ModelsInUse::Owner::Owner(std::shared_ptr<Hold::State> state, QString name)
    : m_state(std::move(state)), m_name(std::move(name))
{
}

ModelsInUse::Owner& ModelsInUse::Owner::operator=(Owner&& other) noexcept
{
    if (this != &other) {
        if (m_state)
            m_state->setActive(m_name, {});
        m_state = std::move(other.m_state);
        m_name = std::move(other.m_name);
    }
    return *this;
}

ModelsInUse::Owner::~Owner()
{
    if (m_state)
        m_state->setActive(m_name, {});
}

void ModelsInUse::Owner::setActiveIdentifiers(const QSet<ModelIdentifier>& identifiers)
{
    if (m_state)
        m_state->setActive(m_name, identifiers);
}

QSet<QString> ModelsInUse::Owner::protectedFolders() const
{
    return m_state ? m_state->protectedFolders() : QSet<QString>();
}

} // namespace mirvo
