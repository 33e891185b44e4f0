#include "LocalRunProfile.h"

#include "UpdateProtocol.h"

#include "config/AppSettings.h"
#include "config/KeychainStore.h"
#include "config/OnboardingConfiguration.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigFile.h"
#include "config/WorkerConfigWriter.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace mirvo::test {

std::expected<QString, QString> enrolLocalProfile(const QUrl& coordinator, const QString& workerID,
                                                  const QString& token)
{
    const QString url = coordinator.toString(QUrl::StripTrailingSlash);
    const auto ref = KeychainStore::storeWorkerToken(token, url, workerID);
    if (!ref)
        return std::unexpected(ref.error().message());
    OnboardingConfiguration configuration;
    configuration.runMode = OnboardingRunMode::always;
    configuration.minIdleMinutes = 0;
    configuration.requireACPower = false;
    configuration.pauseOnActivity = false;
    configuration.pauseOnMeeting = false;
    configuration.pauseOnHeavyApp = false;
    configuration.idleCpuCapPercent = 80;
    configuration.activeCpuCapPercent = 80;
    // The memory admission counts 4 GB for the process and its reserve before any model, whatever the
    // model's size; the configuration store lowers this to what the machine leaves free.
    configuration.awayRamCeilingGB = 8;
    configuration.inUseRamCeilingGB = 8;
    const WorkerConfigWriter writer{url, workerID, *ref, configuration};
    const auto written = writer.write();
    if (!written)
        return std::unexpected(written.error().message());
    return *written;
}

std::expected<void, QString> pointLocalProfileAtUpdateFeed(const QUrl& feed, const QString& publicKeyFile)
{
    QFile file(publicKeyFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(u"cannot read %1"_s.arg(publicKeyFile));
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setString(AppSettings::updaterFeedURLKey, feed.toString());
    defaults.setString(AppSettings::updaterPublicKeyKey, QString::fromLatin1(file.readAll().trimmed()));
    return {};
}

void pointProfileAtLocalFeed(UserDefaults& defaults, const QUrl& coordinator)
{
    defaults.setString(AppSettings::updaterFeedURLKey,
                       coordinator.resolved(QUrl(QString::fromLatin1(UpdateProtocol::feedPath))).toString());
}

} // namespace mirvo::test
