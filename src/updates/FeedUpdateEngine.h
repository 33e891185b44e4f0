#pragma once

#include "updates/UpdateEngine.h"
#include "updates/UpdateFeed.h"
#include "updates/UserInstallLayout.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace mirvo {
class UserDefaults;
}

namespace mirvo::updates {

// Our update engine: a signed "feed.json" names the newest release; its archive is downloaded, checked
// (size, SHA-256, signature) and unpacked into the per-user install beside the running version; the
// install points `current` at it and starts the new executable, which waits for this process to end.
// A feed or archive is trusted only through its ed25519 signature (".sig" beside it), checked before
// the feed is parsed or the archive opened.
class FeedUpdateEngine final : public QObject, public UpdateEngine {
    Q_OBJECT

public:
    struct Options {
        QUrl feedURL;             // https, or http to this machine
        QByteArray publicKey;     // 32 raw bytes
        QString currentVersion;   // this build's version
        UserInstallLayout layout;
        qint64 processID = 0;     // this process's (0: looked up)
        // Starts the new executable on its own; false when it could not be started.
        std::function<bool(const QString& program, const QStringList& arguments)> relaunch;
        // Asks this application to quit once the new one runs.
        std::function<void()> quit;
        QNetworkAccessManager* network = nullptr; // one of its own when none
        // A transfer ends when no byte came for `idle`, or when it runs past its whole deadline: a
        // feed that trickles a byte now and then must not hold the engine busy for good.
        struct Deadlines {
            std::chrono::milliseconds idle{60'000};
            std::chrono::milliseconds feed{120'000};       // the feed, and each signature
            std::chrono::milliseconds archive{1'800'000};  // the archive
        };
        Deadlines deadlines;
    };

    static constexpr QLatin1StringView defaultFeedURL{"https://mirvo.computer/updates/feed.json"};
    // The feed address and key from the settings (AppSettings' updater keys); the key's setting counts
    // only where `allowKeyOverride`.
    static Options optionsFromSettings(const UserDefaults& defaults, bool allowKeyOverride);
    static QByteArray builtInPublicKey();

    explicit FeedUpdateEngine(Options options, QObject* parent = nullptr);
    ~FeedUpdateEngine() override;

    void setUserDriver(UpdateUserDriver* driver) override { m_driver = driver; }
    std::expected<void, QString> start() override;
    void setAutomaticallyChecksForUpdates(bool on) override { m_automaticChecks = on; }
    void setAutomaticallyDownloadsUpdates(bool on) override { m_automaticDownloads = on; }
    bool automaticallyDownloadsUpdates() const override { return m_automaticDownloads; }
    bool canCheckForUpdates() const override { return m_started && !m_busy; }
    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;

private:
    QCoro::Task<> check();
    QCoro::Task<> download(UpdateFeedEntry entry);
    void answerOffer(const UpdateFeedEntry& entry, UpdateChoice choice);
    void offerReady(const UpdateFeedEntry& entry);
    void install(const UpdateFeedEntry& entry);
    void fail(const QString& message);
    void finishCycle() { m_busy = false; }

    Options m_options;
    QNetworkAccessManager* m_network = nullptr;
    UpdateUserDriver* m_driver = nullptr;
    bool m_started = false;
    bool m_busy = false;
    bool m_automaticChecks = false;
    bool m_automaticDownloads = false;
};

} // namespace mirvo::updates
