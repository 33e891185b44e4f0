/*
 * Creates a temporary folder tree and points HOME and the XDG variables at it, noting what each
 * variable held so that the destructor can put it back. The free functions take their locations
 * from the environment, so the worker's configuration lands in the private home while one of these
 * objects lives.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace mirvo::test {

TestEnvironment::TestEnvironment()
{
    for (const char* sub : {"home", "config", "data", "state", "cache", "runtime"})
        QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
    // The XDG rules ask for a runtime folder that only its owner can enter.
    QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setEnv("HOME", home().toLocal8Bit());
    setEnv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    setEnv("XDG_DATA_HOME", dataHome().toLocal8Bit());
    setEnv("XDG_STATE_HOME", stateHome().toLocal8Bit());
    setEnv("XDG_CACHE_HOME", cacheHome().toLocal8Bit());
    setEnv("XDG_RUNTIME_DIR", runtimeDir().toLocal8Bit());
}

TestEnvironment::~TestEnvironment()
{
    // A variable that was unset before is unset again, not left empty. This runs before the
    // members are destroyed, so the environment no longer names the temporary folder when that is
    // deleted.
    for (const auto& [name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

QString TestEnvironment::home() const { return m_dir.filePath(QStringLiteral("home")); }
QString TestEnvironment::configHome() const { return m_dir.filePath(QStringLiteral("config")); }
QString TestEnvironment::dataHome() const { return m_dir.filePath(QStringLiteral("data")); }
QString TestEnvironment::stateHome() const { return m_dir.filePath(QStringLiteral("state")); }
QString TestEnvironment::cacheHome() const { return m_dir.filePath(QStringLiteral("cache")); }
QString TestEnvironment::runtimeDir() const { return m_dir.filePath(QStringLiteral("runtime")); }

void TestEnvironment::setEnv(const char* name, std::optional<QByteArray> value)
{
    const QByteArray key(name);
    // Only the first change saves a value: if HOME was "/a" and is set to "/b" and then "/c", "/a"
    // is what comes back.
    if (!m_saved.contains(key))
        m_saved[key] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

QString fixturesDir()
{
    return qEnvironmentVariable("MIRVO_TEST_FIXTURES");
}

QString sourceDir()
{
    return qEnvironmentVariable("MIRVO_SOURCE_DIR");
}

// Replaces an existing config.yaml. The result is false when the file cannot be opened or takes
// less than the whole text.
bool writeWorkerConfig(const QString& workerID, const QString& coordinatorURL, bool onboardingCompleted,
                       const QString& folder)
{
    const QString dir = QDir::homePath() + u'/' + folder;
    QDir().mkpath(dir);
    QFile file(dir + QStringLiteral("/config.yaml"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = ("worker_id: " + workerID + "\ncoordinator_url: " + coordinatorURL + "\n").toUtf8();
    if (onboardingCompleted)
        text += "onboarding_completed_at: \"2026-01-05T12:00:00Z\"\n";
    return file.write(text) == text.size();
}

} // namespace mirvo::test
