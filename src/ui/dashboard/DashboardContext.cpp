/*
 * Hands dashboard pages the state model and the services, and measures the models folder on a
 * thread-pool thread, one walk at a time. A request made during a walk is parked in m_walkNext,
 * where a later one replaces it, and starts when the running walk ends.
 */
#include "ui/dashboard/DashboardContext.h"

#include "appstate/AppModel.h"
#include "platform/DiskUsage.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrentRun>

namespace mirvo::dashboard {

DashboardContext::DashboardContext(appstate::AppModel& model, DashboardServices services, QObject* parent)
    : QObject(parent), m_model(model), m_services(std::move(services))
{
}

DashboardContext::~DashboardContext() = default;

QObject* DashboardContext::appModelObject() const
{
    return &m_model;
}

bool DashboardContext::trayAvailable() const
{
    return !m_services.settings.trayAvailable || m_services.settings.trayAvailable();
}

void DashboardContext::measureModelsOnDisk(const QString& folder)
{
    if (m_walking) {
        m_walkNext = folder;
        return;
    }
    m_walking = true;
    auto* watcher = new QFutureWatcher<std::optional<quint64>>(this);
    // Connected before setFuture(), so a walk that ends very quickly still has its finished signal
    // heard.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, folder] {
        watcher->deleteLater();
        m_walking = false;
        // A walk that ran out of time, or failed, keeps the last figure; a folder that is gone has none.
        if (const std::optional<quint64> bytes = watcher->result())
            m_modelsOnDiskBytes = bytes;
        else if (!QFileInfo(folder).isDir())
            m_modelsOnDiskBytes.reset();
        Q_EMIT modelsOnDiskMeasured();
        // The exchange empties m_walkNext before the call, so the folder is walked once more, not
        // endlessly. m_walking is already false here; otherwise the call would only park the
        // folder again.
        if (!m_walkNext.isEmpty())
            measureModelsOnDisk(std::exchange(m_walkNext, QString()));
    });
    const auto deadline = std::chrono::steady_clock::now() + modelsWalkBudget;
    watcher->setFuture(QtConcurrent::run([folder, deadline] { return folderSizeBytes(folder, deadline); }));
}

} // namespace mirvo::dashboard
