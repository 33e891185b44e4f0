#include "config/WorkerConfigWriter.h"

#include "config/WorkerConfigWriterEdits.h"
#include "config/WorkerIdentityDiagnostics.h"
#include "config/WorkerConfigYAML.h"
#include "config/YamlLineEditor.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace mirvo {
namespace {

MIRVO_LOG_CATEGORY(lcWriter, "WorkerConfigWriter")

std::unexpected<ConfigFileError> notFinite(const char* key)
{
    return std::unexpected(ConfigFileError{ConfigFileError::Kind::NotFiniteNumber, QString::fromLatin1(key), {}});
}

bool onlyWhiteSpace(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

bool setupComplete(const QString& path)
{
    const auto text = configfile::readText(path);
    return text && WorkerConfigYAML::topLevelScalarValue(u"onboarding_completed_at", *text).has_value();
}

} // namespace

bool WorkerConfigWriter::configFileExists()
{
    return setupComplete(configPath()) || setupComplete(legacyConfigPath());
}

QString WorkerConfigWriter::configPath()
{
    return configfile::currentPath();
}

QString WorkerConfigWriter::legacyConfigPath()
{
    return configfile::legacyPath();
}

QString WorkerConfigWriter::completionTimestamp(const QDateTime& now)
{
    QDateTime utc = now.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(Qt::ISODate);
}

bool WorkerConfigWriter::hasCustomScheduleGrid(const ScheduleGrid& grid)
{
    return YamlLineEditor::scheduleHasQuietHours(grid);
}

QStringList WorkerConfigWriter::renderWeeklyGridLines(const ScheduleGrid& grid)
{
    QStringList lines{QStringLiteral("  weekly_grid:")};
    for (int day = 0; day < 7; ++day) {
        QStringList cells;
        for (int hour = 0; hour < 24; ++hour)
            cells.append(WorkerConfigYAML::boolValue(grid.isAllowed(day, hour)));
        lines.append(QStringLiteral("    - [") + cells.join(QStringLiteral(", ")) + u']');
    }
    return lines;
}

std::expected<void, ConfigFileError> WorkerConfigWriter::validateEnrolment() const
{
    const std::pair<QStringView, QStringView> texts[] = {
        {coordinatorURL, u"coordinator_url"},
        {workerID, u"worker_id"},
        {workerTokenRef.service, u"worker_token_keychain.service"},
        {workerTokenRef.account, u"worker_token_keychain.account"},
    };
    for (const auto& [value, key] : texts) {
        if (auto valid = yaml::validateValue(value, key); !valid)
            return valid;
    }
    if (!yaml::roundedInteger(configuration.diskBudgetGB))
        return notFinite("handlers.transcribe.disk_budget_gb");
    return {};
}

std::expected<QString, ConfigFileError> WorkerConfigWriter::renderYAML(const QDateTime& now) const
{
    if (auto valid = validateEnrolment(); !valid)
        return std::unexpected(valid.error());
    const OnboardingConfiguration& c = configuration;
    const auto awayRam = yaml::truncatedInteger(c.awayRamCeilingGB);
    if (!awayRam)
        return notFinite("resource_policy.away_ram_ceiling_gb");
    const auto inUseRam = yaml::truncatedInteger(c.inUseRamCeilingGB);
    if (!inUseRam)
        return notFinite("resource_policy.in_use_ram_ceiling_gb");
    const qint64 diskBudget = *yaml::roundedInteger(c.diskBudgetGB);
    const int maxShards = std::min(std::max(c.batchDepth, 1), 8);
    const bool pause = c.pauseOnActivity;

    QStringList lines{
        QStringLiteral("coordinator_url: ") + yaml::singleQuoted(coordinatorURL),
        QStringLiteral("worker_id: ") + yaml::singleQuoted(workerID),
        QStringLiteral("onboarding_completed_at: ") + yaml::singleQuoted(completionTimestamp(now)),
        QStringLiteral("worker_token_keychain:"),
        QStringLiteral("  service: ") + yaml::singleQuoted(workerTokenRef.service),
        QStringLiteral("  account: ") + yaml::singleQuoted(workerTokenRef.account),
        QStringLiteral("handlers:"),
        QStringLiteral("  transcribe:"),
        QStringLiteral("    backend: 'mlx-whisper'"),
        QStringLiteral("    model: 'large-v3'"),
        QStringLiteral("    quantization: 'q5_0'"),
        QStringLiteral("    language: 'en'"),
        QStringLiteral("    disk_budget_gb: ") + QString::number(diskBudget),
        QStringLiteral("    prewarm_model_on_startup: true"),
        QStringLiteral("    supported_models:"),
        QStringLiteral("      - 'turbo'"),
        QStringLiteral("      - 'large-v3-4bit'"),
        QStringLiteral("      - 'large-v3'"),
        QStringLiteral("idle_detection:"),
        QStringLiteral("  min_idle_minutes: ") + QString::number(c.minIdleMinutes),
        QStringLiteral("  require_ac_power: ") + WorkerConfigYAML::boolValue(c.requireACPower),
        QStringLiteral("  pause_on_meeting: ") + WorkerConfigYAML::boolValue(c.pauseOnMeeting),
        QStringLiteral("  pause_on_heavy_app: ") + WorkerConfigYAML::boolValue(c.pauseOnHeavyApp),
        QStringLiteral("  pause_on_activity: ") + WorkerConfigYAML::boolValue(c.pauseOnActivity),
        QStringLiteral("polling:"),
        QStringLiteral("  interval_seconds: 30"),
        QStringLiteral("  busy_interval_seconds: 5"),
        QStringLiteral("  idle_interval_seconds: 60"),
        QStringLiteral("  max_shards: ") + QString::number(maxShards),
        QStringLiteral("resource_policy:"),
        QStringLiteral("  away_cpu_ceiling_pct: ") + QString::number(c.idleCpuCapPercent),
        QStringLiteral("  away_gpu_ceiling_pct: ") + QString::number(c.idleGpuCapPercent),
        QStringLiteral("  away_ram_ceiling_gb: ") + QString::number(*awayRam),
        QStringLiteral("  in_use_cpu_ceiling_pct: ") + QString::number(pause ? 0 : c.activeCpuCapPercent),
        QStringLiteral("  in_use_gpu_ceiling_pct: ") + QString::number(pause ? 0 : c.activeGpuCapPercent),
        QStringLiteral("  in_use_ram_ceiling_gb: ") + QString::number(pause ? 0 : *inUseRam),
        QStringLiteral("run_schedule:"),
        QStringLiteral("  run_mode: ") + yaml::singleQuoted(rawString(c.runMode)),
        QStringLiteral("  enabled: ")
            + WorkerConfigYAML::boolValue(c.runMode == OnboardingRunMode::schedule || hasCustomScheduleGrid(c.schedule)),
    };
    lines.append(renderWeeklyGridLines(c.schedule));
    lines.append({
        QStringLiteral("permissions:"),
        QStringLiteral("  background: ") + WorkerConfigYAML::boolValue(c.permissionBackground),
        QStringLiteral("  open_at_login: ") + WorkerConfigYAML::boolValue(c.permissionOpenAtLogin),
    });
    lines.append(QString());
    return lines.join(u'\n');
}

std::expected<QString, ConfigFileError> WorkerConfigWriter::buildYAML(QStringView base, const QDateTime& now) const
{
    if (onlyWhiteSpace(base))
        return renderYAML(now);
    if (auto valid = validateEnrolment(); !valid)
        return std::unexpected(valid.error());
    ConfigLines file = ConfigLines::split(base);
    QStringList& lines = file.lines;
    using Edits = WorkerConfigWriterEdits;
    Edits::setOrInsertTopLevelScalar(u"coordinator_url", yaml::singleQuoted(coordinatorURL), lines);
    Edits::setOrInsertTopLevelScalar(u"worker_id", yaml::singleQuoted(workerID), lines);
    Edits::setOrInsertTopLevelScalar(u"onboarding_completed_at", yaml::singleQuoted(completionTimestamp(now)), lines);
    Edits::replaceWorkerTokenKeychainBlock(workerTokenRef, lines);
    Edits::setOrInsertTranscribeDiskBudget(*yaml::roundedInteger(configuration.diskBudgetGB), lines);
    Edits::removePermissionsNetworkKey(lines);
    return file.join();
}

WorkerConfigWriter::IdentityFileWriter WorkerConfigWriter::identityFileWriter()
{
    return [](const QString& configYAML, const QString& path, const QDateTime& now) -> std::expected<void, QString> {
        const WorkerIdentityDiagnostics::ConfigIdentity identity{
            WorkerConfigYAML::topLevelScalarValue(u"worker_id", configYAML),
            WorkerConfigYAML::topLevelScalarValue(u"coordinator_url", configYAML),
        };
        if (auto written = WorkerIdentityDiagnostics::write(identity, path, WorkerIdentitySource::onboarding, now);
            !written)
            return std::unexpected(written.error().message());
        return {};
    };
}

std::expected<QString, ConfigFileError> WorkerConfigWriter::write() const
{
    return write(Clock::system(), identityFileWriter());
}

std::expected<QString, ConfigFileError> WorkerConfigWriter::write(const Clock& clock,
                                                                  const IdentityFileWriter& identityFile) const
{
    if (auto valid = validateEnrolment(); !valid)
        return std::unexpected(valid.error());
    const QString path = configPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return std::unexpected(ConfigFileError{ConfigFileError::Kind::CreateFolder, folder, QStringLiteral("mkdir failed")});

    // An existing file that cannot be read is the owner's to mend: replacing it would lose its
    // comments and sections. An unreadable older file stays where it is and setup starts afresh.
    const auto current = configfile::read(path);
    if (!current)
        return std::unexpected(current.error());
    const QString base = current->or_else([] { return configfile::readText(legacyConfigPath()); }).value_or(QString());
    const QDateTime now = clock.now();
    const auto yamlText = buildYAML(base, now);
    if (!yamlText)
        return std::unexpected(yamlText.error());
    if (auto written = YamlLineEditor::writeAtomic(*yamlText, path); !written)
        return std::unexpected(written.error());
    qCInfo(lcWriter) << "config.yaml written to" << path;

    if (identityFile) {
        if (auto identity = identityFile(*yamlText, path, now); !identity) {
            const QString target = QFileInfo(path).absoluteDir().filePath(QStringLiteral("worker-identity.json"));
            return std::unexpected(ConfigFileError{ConfigFileError::Kind::IdentityFile, target, identity.error()});
        }
    }
    return path;
}

} // namespace mirvo
