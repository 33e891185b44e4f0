#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace mirvo::test {

// A private HOME and XDG folder set for one test, restored on destruction.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    QString root() const { return m_dir.path(); }
    QString home() const;
    QString configHome() const;  // XDG_CONFIG_HOME
    QString dataHome() const;    // XDG_DATA_HOME
    QString stateHome() const;   // XDG_STATE_HOME
    QString cacheHome() const;   // XDG_CACHE_HOME
    QString runtimeDir() const;  // XDG_RUNTIME_DIR (0700)

    // Sets (or with nullopt unsets) a variable for the life of this object.
    void setEnv(const char* name, std::optional<QByteArray> value);

private:
    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// Writes "<home>/<folder>/config.yaml" naming a worker and its coordinator, with a setup time when asked.
bool writeWorkerConfig(const QString& workerID, const QString& coordinatorURL, bool onboardingCompleted = true,
                       const QString& folder = QStringLiteral(".mirvo"));

// The folder that holds files generated at build time for tests (test models, audio).
QString fixturesDir();
// The source tree (for checked-in fixtures).
QString sourceDir();

} // namespace mirvo::test
