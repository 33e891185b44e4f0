#pragma once

// What the update controller drives and hears from: finding, downloading, unpacking and installing a
// newer Mirvo. The engine calls its driver on the main thread; every reply is called at most once.

#include <QString>

#include <cstdint>
#include <expected>
#include <functional>

namespace mirvo::updates {

enum class UpdateChoice { skip, install, dismiss };
using UpdateReply = std::function<void(UpdateChoice)>;
using UpdateAcknowledgement = std::function<void()>;

struct UpdateItem {
    QString displayVersion;
    QString versionString; // the build number
    bool informationOnly = false;
    QString notes;
};

// How far an offered update already is on this machine.
enum class UpdateStage { notDownloaded, downloaded, prepared };

// The engine's callbacks, named by what happened.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;

    // install: download it (later readyToInstallAndRelaunch), or install a prepared one at once.
    virtual void updateFound(const UpdateItem& item, UpdateStage stage, UpdateReply reply) = 0;
    virtual void updateNotFound(const QString& error, UpdateAcknowledgement acknowledgement) = 0;
    virtual void updaterError(const QString& error, UpdateAcknowledgement acknowledgement) = 0;
    virtual void downloadInitiated() = 0;
    virtual void expectedContentLength(std::uint64_t bytes) = 0;
    virtual void dataReceived(std::uint64_t bytes) = 0;
    virtual void extractionStarted() = 0;
    // install: swap it in and relaunch; dismiss or skip: keep it prepared for a later offer.
    virtual void readyToInstallAndRelaunch(UpdateReply reply) = 0;
    virtual void installing() = 0;
    virtual void installedAndRelaunched(bool relaunched, UpdateAcknowledgement acknowledgement) = 0;
    virtual void dismissInstallation() = 0;
};

class UpdateEngine {
public:
    virtual ~UpdateEngine() = default;

    virtual void setUserDriver(UpdateUserDriver* driver) = 0;
    // Fails with a message for the log (for example an unusable feed address).
    virtual std::expected<void, QString> start() = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    // False while a check or download runs.
    virtual bool canCheckForUpdates() const = 0;
    // The owner's check: not-found and errors are for the owner's eyes.
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;
};

} // namespace mirvo::updates
