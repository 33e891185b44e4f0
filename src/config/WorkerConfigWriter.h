#pragma once

#include "config/OnboardingConfiguration.h"
#include "config/WorkerConfigFile.h"
#include "config/WorkerTokenKeychainRef.h"

#include <QDateTime>
#include <QString>

#include <expected>
#include <functional>

namespace mirvo {

class Clock;

// Writes config.yaml at the end of setup: a fresh file when there is none, otherwise only the
// enrolment keys, the keychain block and the disk budget are changed in the existing one (the older
// "~/.mirvo-compute" file is read when the current one is missing, and never written). The worker
// identity file follows beside it.
struct WorkerConfigWriter {
    QString coordinatorURL;
    QString workerID;
    WorkerTokenKeychainRef workerTokenRef;
    OnboardingConfiguration configuration;

    // Writes the identity file for the configuration text just written to configPath.
    using IdentityFileWriter =
        std::function<std::expected<void, QString>(const QString& configYAML, const QString& configPath,
                                                   const QDateTime& now)>;

    // The identity file of the setup writer (source "onboarding").
    static IdentityFileWriter identityFileWriter();

    // Setup is complete: a readable file (current, else older) has a non-empty onboarding_completed_at.
    static bool configFileExists();
    static QString configPath();
    static QString legacyConfigPath();

    // Returns the path written. Refuses, before touching any file, text that could add lines or
    // keys to the file, numbers that are not finite, and an existing file it cannot read.
    std::expected<QString, ConfigFileError> write(const Clock& clock, const IdentityFileWriter& identityFile) const;
    // With the system clock and identityFileWriter().
    std::expected<QString, ConfigFileError> write() const;

    // The text to write over base (the existing file's text, or empty) at time now.
    std::expected<QString, ConfigFileError> buildYAML(QStringView base, const QDateTime& now) const;
    std::expected<QString, ConfigFileError> renderYAML(const QDateTime& now) const;

    // RFC 3339 in UTC without fractional seconds, e.g. "2025-03-14T09:26:53Z".
    static QString completionTimestamp(const QDateTime& now);
    static QStringList renderWeeklyGridLines(const ScheduleGrid& grid);
    static bool hasCustomScheduleGrid(const ScheduleGrid& grid);

private:
    std::expected<void, ConfigFileError> validateEnrolment() const;
};

} // namespace mirvo
