#pragma once

#include "domain/ModelIdentifier.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace mirvo {

// The model folders that eviction must leave alone, one set for every caller of eviction: folders that a
// loaded handler or a running download holds, and the folders of the worker's active models. Protection
// is by path, so it covers every weights folder, also those outside the model store's naming (the
// Parakeet folder). Lock-protected: any thread.
class ModelsInUse {
public:
    // The folders that hold a model's files.
    using FolderResolver = std::function<QStringList(const ModelIdentifier&)>;

    // A folder held while it exists; move-only. Its last-use marker is touched when the hold is taken and
    // when it is released.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        void release();
        const QString& folder() const { return m_folder; }

    private:
        friend class ModelsInUse;
        struct State;
        Hold(std::shared_ptr<State> state, QString folder);
        std::shared_ptr<State> m_state;
        QString m_folder;
    };

    // One owner's active models (a worker controller's), cleared when the owner goes. It shares the set's
    // state, so it stays usable, and its end harmless, after the set itself has gone. Move-only.
    class Owner {
    public:
        Owner() = default;
        Owner(Owner&& other) noexcept = default;
        Owner& operator=(Owner&& other) noexcept;
        ~Owner();
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;

        // Replaces this owner's active models.
        void setActiveIdentifiers(const QSet<ModelIdentifier>& identifiers);
        // The whole set's protected folders, as ModelsInUse::protectedFolders().
        QSet<QString> protectedFolders() const;

    private:
        friend class ModelsInUse;
        Owner(std::shared_ptr<Hold::State> state, QString name);
        std::shared_ptr<Hold::State> m_state;
        QString m_name;
    };

    // Without a resolver, active models protect nothing of their own.
    explicit ModelsInUse(FolderResolver resolver = {});
    ~ModelsInUse();
    ModelsInUse(const ModelsInUse&) = delete;
    ModelsInUse& operator=(const ModelsInUse&) = delete;

    // The set of the running application; its resolver is storeFolders() under the default root until
    // the application installs one of its own.
    static ModelsInUse& shared();

    // The model store's folder of a model under `root`; for Parakeet, the folder named after its model
    // there (its weights live outside the store's naming).
    static FolderResolver storeFolders(QString root);

    void setFolderResolver(FolderResolver resolver);

    // Held by a loaded handler, a running download or an unpacking artefact.
    [[nodiscard]] Hold hold(const QString& folder);
    // A new owner of active models, with none yet.
    [[nodiscard]] Owner owner();
    // The models one owner has in use; replaces that owner's earlier set.
    void setActiveIdentifiers(const QString& owner, const QSet<ModelIdentifier>& identifiers);

    // Clean absolute paths of every protected folder.
    QSet<QString> protectedFolders() const;

private:
    std::shared_ptr<Hold::State> m_state;
};

} // namespace mirvo
