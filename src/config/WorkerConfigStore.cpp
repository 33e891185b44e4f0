#include "config/WorkerConfigStore.h"

#include "config/UserDefaults.h"
#include "config/WorkerConfigFile.h"
#include "config/WorkerConfigYAML.h"
#include "config/WorkerIdentityDiagnostics.h"
#include "config/YamlLineEditor.h"
#include "domain/ModelIdentifier.h"
#include "platform/Log.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

MIRVO_LOG_CATEGORY(lcStore, "WorkerConfigStore")

namespace mirvo {

namespace {

const QString blockedModelsPrefix = QStringLiteral("worker-config-store.blocked-models.");
const QString unknownNamespace = QStringLiteral("unknown-url|unknown-worker");

double awayCpuDefault(const WorkerConfigStore::Machine& m)
{
    return ScheduleResourceDefaults(m.tier, ScheduleRAMPlan{m.ramGB}).recommendedAwayCpuCeiling;
}

double awayRamDefault(const WorkerConfigStore::Machine& m)
{
    return m.ramGB > 8 ? std::round(std::max(m.ramGB - 4, 4.0)) : 4;
}

QString integerText(double value)
{
    return QString::number(yaml::truncatedInteger(value).value_or(0));
}

// "<coordinator_url>|<worker_id>": whose blocked models and payout records these are.
QString defaultsNamespace(const QStringList& lines)
{
    const auto url = YamlLineEditor::extractTopLevelString(u"coordinator_url", lines);
    const auto worker = YamlLineEditor::extractTopLevelString(u"worker_id", lines);
    return QString(url.value_or(QStringLiteral("unknown-url")) + u'|' + worker.value_or(QStringLiteral("unknown-worker")));
}

} // namespace

WorkerConfigStore::Machine WorkerConfigStore::Machine::current()
{
    return {currentChipTier(), ScheduleRAMPlan::current().machineRAMGB};
}

QString WorkerConfigStore::fieldName(Field field)
{
    static const char* const names[] = {
        "awayCpuCeiling", "awayRamCeilingGB", "inUseCpuCeiling", "inUseRamCeilingGB", "batchDepth",
        "scheduleGrid", "idleMinutes", "pauseOnMeeting", "pauseOnHeavyApp", "pauseOnActivity", "runMode",
        "modelServingMode", "modelAllowTranscription", "payoutMethod", "payoutSchedule",
    };
    return QString::fromLatin1(names[int(field)]);
}

bool WorkerConfigStore::isAllowedPayoutValue(const QString& value)
{
    // The whole text, one character at a time: a pattern's "$" would also admit a final line feed.
    if (value.isEmpty() || value.size() > 32)
        return false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        const bool alnum = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (!alnum && (i == 0 || (c != u'_' && c != u'-')))
            return false;
    }
    return true;
}

bool WorkerConfigStore::isAllowedServingMode(const QString& value)
{
    return value == u"auto" || value == u"manual";
}

bool WorkerConfigStore::admits(Field field, const QString& value) const
{
    const bool allowed = field == Field::modelServingMode ? isAllowedServingMode(value) : isAllowedPayoutValue(value);
    if (!allowed)
        qCWarning(lcStore, "WorkerConfigStore kept %s: the new value is not one of the allowed values",
                  qUtf8Printable(fieldName(field)));
    return allowed;
}

WorkerConfigStore::WorkerConfigStore(UserDefaults& defaults, Clock& clock, Machine machine, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_clock(clock), m_machine(machine)
{
    m_isApplyingExternalState = true;
    resetDefaultsInline();
    m_isApplyingExternalState = false;
    reload();
}

WorkerConfigStore::~WorkerConfigStore() = default;

WorkerConfigStore& WorkerConfigStore::shared()
{
    static auto* instance = new WorkerConfigStore(UserDefaults::standard(), Clock::system(), Machine::current());
    return *instance;
}

// --- Assignment -------------------------------------------------------------------------------

template <typename T>
void WorkerConfigStore::store(T& field, const T& value, void (WorkerConfigStore::*signal)())
{
    const bool changed = !(field == value);
    field = value;
    if (changed)
        Q_EMIT(this->*signal)();
}

void WorkerConfigStore::edited(Field field)
{
    if (m_isApplyingExternalState)
        return;
    if (field == Field::payoutMethod || field == Field::payoutSchedule) {
        setRequiredSetup(std::nullopt);
        setBannerText(std::nullopt);
    }
    m_dirtyFields.insert(field);
    scheduleSave();
    switch (field) {
    case Field::awayCpuCeiling:
    case Field::awayRamCeilingGB:
    case Field::inUseCpuCeiling:
    case Field::inUseRamCeilingGB:
    case Field::idleMinutes:
    case Field::batchDepth:
        notify(Registry::computeBudget);
        break;
    case Field::modelServingMode:
    case Field::modelAllowTranscription:
        notify(Registry::modelPrefs);
        break;
    default:
        break;
    }
}

void WorkerConfigStore::setAwayCpuCeiling(double v)
{
    store(m_awayCpuCeiling, v, &WorkerConfigStore::awayCpuCeilingChanged);
    edited(Field::awayCpuCeiling);
}
void WorkerConfigStore::setAwayRamCeilingGB(double v)
{
    store(m_awayRamCeilingGB, v, &WorkerConfigStore::awayRamCeilingGBChanged);
    edited(Field::awayRamCeilingGB);
}
void WorkerConfigStore::setInUseCpuCeiling(double v)
{
    store(m_inUseCpuCeiling, v, &WorkerConfigStore::inUseCpuCeilingChanged);
    edited(Field::inUseCpuCeiling);
}
void WorkerConfigStore::setInUseRamCeilingGB(double v)
{
    store(m_inUseRamCeilingGB, v, &WorkerConfigStore::inUseRamCeilingGBChanged);
    edited(Field::inUseRamCeilingGB);
}
void WorkerConfigStore::setBatchDepth(int v)
{
    // Only a real change is an edit; an out-of-range value is stored clamped.
    const int old = m_batchDepth;
    const int clamped = std::clamp(v, 1, 8);
    store(m_batchDepth, clamped, &WorkerConfigStore::batchDepthChanged);
    if (old == clamped)
        return;
    // An out-of-range value is stored through a second, clamped assignment, which counts too.
    if (v != clamped)
        edited(Field::batchDepth);
    edited(Field::batchDepth);
}
void WorkerConfigStore::setScheduleGrid(const ScheduleGrid& v)
{
    store(m_scheduleGrid, ScheduleGrid(v.weeklyGrid), &WorkerConfigStore::scheduleGridChanged);
    edited(Field::scheduleGrid);
}
void WorkerConfigStore::setIdleMinutes(double v)
{
    store(m_idleMinutes, v, &WorkerConfigStore::idleMinutesChanged);
    edited(Field::idleMinutes);
}
void WorkerConfigStore::setPauseOnMeeting(bool v)
{
    store(m_pauseOnMeeting, v, &WorkerConfigStore::pauseOnMeetingChanged);
    edited(Field::pauseOnMeeting);
}
void WorkerConfigStore::setPauseOnHeavyApp(bool v)
{
    store(m_pauseOnHeavyApp, v, &WorkerConfigStore::pauseOnHeavyAppChanged);
    edited(Field::pauseOnHeavyApp);
}
void WorkerConfigStore::setPauseOnActivity(bool v)
{
    store(m_pauseOnActivity, v, &WorkerConfigStore::pauseOnActivityChanged);
    edited(Field::pauseOnActivity);
}
void WorkerConfigStore::setRunMode(const QString& v)
{
    store(m_runMode, v, &WorkerConfigStore::runModeChanged);
    edited(Field::runMode);
}
void WorkerConfigStore::setModelServingMode(const QString& v)
{
    if (!admits(Field::modelServingMode, v))
        return;
    store(m_modelServingMode, v, &WorkerConfigStore::modelServingModeChanged);
    edited(Field::modelServingMode);
}
void WorkerConfigStore::setModelAllowTranscription(bool v)
{
    store(m_modelAllowTranscription, v, &WorkerConfigStore::modelAllowTranscriptionChanged);
    edited(Field::modelAllowTranscription);
}
void WorkerConfigStore::setPayoutMethod(const QString& v)
{
    if (!admits(Field::payoutMethod, v))
        return;
    store(m_payoutMethod, v, &WorkerConfigStore::payoutMethodChanged);
    edited(Field::payoutMethod);
}
void WorkerConfigStore::setPayoutSchedule(const QString& v)
{
    if (!admits(Field::payoutSchedule, v))
        return;
    store(m_payoutSchedule, v, &WorkerConfigStore::payoutScheduleChanged);
    edited(Field::payoutSchedule);
}

QSet<QString> WorkerConfigStore::dirtyFields() const
{
    QSet<QString> names;
    for (Field f : m_dirtyFields)
        names.insert(fieldName(f));
    return names;
}

// --- Observers and derived settings --------------------------------------------------------------

QUuid WorkerConfigStore::addComputeBudgetObserver(std::function<void()> observer)
{
    const QUuid id = QUuid::createUuid();
    m_computeBudgetObservers.insert(id, std::move(observer));
    return id;
}
void WorkerConfigStore::removeComputeBudgetObserver(const QUuid& id)
{
    m_computeBudgetObservers.remove(id);
}
QUuid WorkerConfigStore::addModelPrefsObserver(std::function<void()> observer)
{
    const QUuid id = QUuid::createUuid();
    m_modelPrefsObservers.insert(id, std::move(observer));
    return id;
}
void WorkerConfigStore::removeModelPrefsObserver(const QUuid& id)
{
    m_modelPrefsObservers.remove(id);
}

void WorkerConfigStore::notify(Registry registry)
{
    // A copy: observers added or removed meanwhile take effect at the next notification.
    const auto observers =
        registry == Registry::computeBudget ? m_computeBudgetObservers : m_modelPrefsObservers;
    for (const auto& observer : observers)
        observer();
}

QSet<QString> WorkerConfigStore::blockedModelIdentifiers() const
{
    return QSet<QString>(m_blockedModelIdentifiers.cbegin(), m_blockedModelIdentifiers.cend());
}

void WorkerConfigStore::setBlockedModelIdentifiers(const QSet<QString>& keys)
{
    QStringList list(keys.cbegin(), keys.cend());
    list.sort();
    store(m_blockedModelIdentifiers, list, &WorkerConfigStore::blockedModelIdentifiersChanged);
    m_defaults.setStringList(blockedModelsPrefix + payoutPrefsDefaultsNamespace(m_rawYAML), list);
    notify(Registry::modelPrefs);
}

void WorkerConfigStore::toggleModelBlock(const ModelIdentifier& identifier)
{
    const QString key = modelKey(identifier);
    QSet<QString> keys = blockedModelIdentifiers();
    if (!keys.remove(key))
        keys.insert(key);
    setBlockedModelIdentifiers(keys);
}

WorkerConfigStore::ServingPreferences WorkerConfigStore::modelServingPreferences() const
{
    return {m_modelServingMode == u"manual", m_modelAllowTranscription, blockedModelIdentifiers()};
}

void WorkerConfigStore::setRunWhileUsing(bool on, double recommendedInUseCpu, double recommendedInUseRamGB)
{
    setPauseOnActivity(!on);
    if (on) {
        if (m_inUseCpuCeiling <= 0)
            setInUseCpuCeiling(recommendedInUseCpu);
        if (m_inUseRamCeilingGB <= 0)
            setInUseRamCeilingGB(recommendedInUseRamGB);
    } else {
        setInUseCpuCeiling(0);
        setInUseRamCeilingGB(0);
    }
}

void WorkerConfigStore::loadBlockedModels(const QStringList& lines)
{
    const QString ns = defaultsNamespace(lines);
    const QString key = blockedModelsPrefix + ns;
    const QStringList list = m_defaults.stringList(key).value_or(QStringList());
    store(m_blockedModelIdentifiers, list, &WorkerConfigStore::blockedModelIdentifiersChanged);
    if (ns == unknownNamespace)
        return;
    for (const QString& other : m_defaults.keys()) {
        if (other.startsWith(blockedModelsPrefix) && other != key)
            m_defaults.remove(other);
    }
}

// --- Loading ---------------------------------------------------------------------------------

std::expected<std::optional<QString>, ConfigFileError> WorkerConfigStore::readConfigMigrating()
{
    const QString current = configfile::currentPath();
    auto text = configfile::read(current);
    if (!text || *text)
        return text;
    // A machine enrolled by an earlier version has only the older file: carry it over once,
    // keeping the old one, so the owner's edits have somewhere to go.
    const auto legacy = configfile::readText(configfile::legacyPath());
    if (!legacy)
        return std::nullopt;
    if (auto written = YamlLineEditor::writeAtomic(*legacy, current); !written) {
        qCCritical(lcStore, "WorkerConfigStore could not migrate the older config.yaml: %s",
                   qUtf8Printable(written.error().message()));
        return std::nullopt;
    }
    qCInfo(lcStore, "WorkerConfigStore migrated config.yaml from %s to %s",
           qUtf8Printable(configfile::legacyPath()), qUtf8Printable(current));
    return configfile::read(current);
}

void WorkerConfigStore::reload()
{
    // An edit still waiting for its save is written first; if it cannot be written it is applied
    // again over the file's values below.
    if (!m_dirtyFields.isEmpty() && m_pendingSave.isActive()) {
        m_pendingSave.cancel();
        saveNow();
    }
    const auto unsaved = snapshotDirtyFields();

    const QString path = configfile::currentPath();
    const auto read = readConfigMigrating();
    if (!read || !*read) {
        endPayoutPushState();
        // An unreadable file was logged by the read, and is left alone.
        if (read)
            qCInfo(lcStore, "config.yaml not found at %s — using defaults", qUtf8Printable(path));
        m_rawYAML.clear();
        resetToDefaults();
        reapplyDirtyFields(unsaved);
        return;
    }
    const QString& text = **read;
    if (text != m_rawYAML)
        endPayoutPushState();
    m_rawYAML = text;
    const bool rewrite = applyParsed(text);
    reapplyDirtyFields(unsaved);
    if (rewrite) {
        m_dirtyFields.insert(Field::pauseOnActivity);
        scheduleSave();
    }
    qCDebug(lcStore, "WorkerConfigStore reloaded from %s", qUtf8Printable(path));
}

bool WorkerConfigStore::applyParsed(const QString& text)
{
    using E = YamlLineEditor;
    // Split once: every reader below looks at the same lines.
    const QStringList lines = ConfigLines::split(text).lines;
    // A text the file holds that is not allowed keeps the value the store had.
    const QString methodBefore = m_payoutMethod;
    const QString scheduleBefore = m_payoutSchedule;
    const QString servingModeBefore = m_modelServingMode;
    m_isApplyingExternalState = true;
    resetDefaultsInline();
    bool rewrite = false;

    auto boolAt = [&](const char* section, const char* key) -> std::optional<bool> {
        const auto v = E::scalarTop(QString::fromLatin1(section), QString::fromLatin1(key), lines);
        return v ? E::toBool(*v) : std::nullopt;
    };
    auto numberAt = [&](const char* section, const char* key) -> std::optional<double> {
        const auto v = E::scalarTop(QString::fromLatin1(section), QString::fromLatin1(key), lines);
        return v ? E::toDouble(*v) : std::nullopt;
    };
    auto textAt = [&](Field field, const std::optional<QString>& value, const QString& before,
                      void (WorkerConfigStore::*set)(const QString&)) {
        if (value)
            (this->*set)(admits(field, *value) ? *value : before);
    };

    if (auto v = boolAt("idle_detection", "pause_on_meeting"))
        setPauseOnMeeting(*v);
    if (auto v = boolAt("idle_detection", "pause_on_heavy_app"))
        setPauseOnHeavyApp(*v);
    const bool hasActivityKey = E::scalarTop(u"idle_detection", u"pause_on_activity", lines).has_value();
    if (auto v = boolAt("idle_detection", "pause_on_activity"))
        setPauseOnActivity(*v);
    if (auto v = numberAt("idle_detection", "min_idle_minutes"))
        setIdleMinutes(*v);
    if (auto v = E::scalarTop(u"run_schedule", u"run_mode", lines)) {
        const QString mode = v->trimmed().toLower();
        if (mode == u"always" || mode == u"idle" || mode == u"schedule")
            setRunMode(mode);
    }
    if (auto v = numberAt("resource_policy", "away_cpu_ceiling_pct"))
        setAwayCpuCeiling(*v);
    if (auto v = numberAt("resource_policy", "away_ram_ceiling_gb"))
        setAwayRamCeilingGB(*v);
    const auto inUseCpu = numberAt("resource_policy", "in_use_cpu_ceiling_pct");
    const auto inUseRam = numberAt("resource_policy", "in_use_ram_ceiling_gb");
    if (inUseCpu)
        setInUseCpuCeiling(*inUseCpu);
    if (inUseRam)
        setInUseRamCeilingGB(*inUseRam);
    if (!hasActivityKey && inUseCpu && inUseRam) {
        setPauseOnActivity(!(*inUseCpu > 0 && *inUseRam > 0));
        rewrite = true;
    }
    if (m_pauseOnActivity && (m_inUseCpuCeiling != 0 || m_inUseRamCeilingGB != 0)) {
        setInUseCpuCeiling(0);
        setInUseRamCeilingGB(0);
        rewrite = true;
    }
    if (auto v = E::scalarTop(u"polling", u"max_shards", lines)) {
        if (auto n = E::toInt(*v))
            setBatchDepth(int(std::clamp<qint64>(*n, 1, 8)));
    }
    const double cap = m_machine.ramGB > 8 ? std::max(m_machine.ramGB - 4, 4.0) : 4;
    if (m_awayRamCeilingGB > cap)
        setAwayRamCeilingGB(cap);
    if (m_inUseRamCeilingGB > cap)
        setInUseRamCeilingGB(cap);
    auto grid = E::nestedWeeklyGrid(u"schedule", u"weekly_grid", lines);
    if (!grid)
        grid = E::nestedWeeklyGrid(u"run_schedule", u"weekly_grid", lines);
    if (grid)
        setScheduleGrid(ScheduleGrid(*grid));
    textAt(Field::payoutMethod, E::extractTopLevelString(u"payout_method", lines), methodBefore,
           &WorkerConfigStore::setPayoutMethod);
    textAt(Field::payoutSchedule, E::extractTopLevelString(u"payout_schedule", lines), scheduleBefore,
           &WorkerConfigStore::setPayoutSchedule);
    // Hand edits may capitalise the mode, as they may the run mode.
    const auto servingMode = E::scalarTop(u"model_preferences", u"serving_mode", lines);
    textAt(Field::modelServingMode, servingMode ? std::optional(servingMode->toLower()) : std::nullopt,
           servingModeBefore, &WorkerConfigStore::setModelServingMode);
    if (auto v = boolAt("model_preferences", "allow_transcription"))
        setModelAllowTranscription(*v);
    loadBlockedModels(lines);
    m_isApplyingExternalState = false;
    return rewrite;
}

void WorkerConfigStore::resetDefaultsInline()
{
    setAwayCpuCeiling(awayCpuDefault(m_machine));
    setAwayRamCeilingGB(awayRamDefault(m_machine));
    setInUseCpuCeiling(0);
    setInUseRamCeilingGB(0);
    setBatchDepth(2);
    setScheduleGrid(ScheduleGrid::recommended());
    setIdleMinutes(3);
    setPauseOnMeeting(true);
    setPauseOnHeavyApp(true);
    setPauseOnActivity(true);
    setRunMode(QStringLiteral("idle"));
    setModelServingMode(QStringLiteral("auto"));
    setModelAllowTranscription(true);
    store(m_blockedModelIdentifiers, QStringList(), &WorkerConfigStore::blockedModelIdentifiersChanged);
    setPayoutMethod(QStringLiteral("ach"));
    setPayoutSchedule(QStringLiteral("weekly"));
}

void WorkerConfigStore::resetToDefaults()
{
    m_isApplyingExternalState = true;
    resetDefaultsInline();
    setRequiredSetup(std::nullopt);
    m_isApplyingExternalState = false;
}

QHash<WorkerConfigStore::Field, WorkerConfigStore::DirtyValue> WorkerConfigStore::snapshotDirtyFields() const
{
    QHash<Field, DirtyValue> snapshot;
    for (Field f : m_dirtyFields) {
        switch (f) {
        case Field::awayCpuCeiling: snapshot.insert(f, m_awayCpuCeiling); break;
        case Field::awayRamCeilingGB: snapshot.insert(f, m_awayRamCeilingGB); break;
        case Field::inUseCpuCeiling: snapshot.insert(f, m_inUseCpuCeiling); break;
        case Field::inUseRamCeilingGB: snapshot.insert(f, m_inUseRamCeilingGB); break;
        case Field::idleMinutes: snapshot.insert(f, m_idleMinutes); break;
        case Field::batchDepth: snapshot.insert(f, m_batchDepth); break;
        case Field::scheduleGrid: snapshot.insert(f, m_scheduleGrid); break;
        case Field::pauseOnMeeting: snapshot.insert(f, m_pauseOnMeeting); break;
        case Field::pauseOnHeavyApp: snapshot.insert(f, m_pauseOnHeavyApp); break;
        case Field::pauseOnActivity: snapshot.insert(f, m_pauseOnActivity); break;
        case Field::modelAllowTranscription: snapshot.insert(f, m_modelAllowTranscription); break;
        case Field::modelServingMode: snapshot.insert(f, m_modelServingMode); break;
        case Field::payoutMethod: snapshot.insert(f, m_payoutMethod); break;
        case Field::payoutSchedule: snapshot.insert(f, m_payoutSchedule); break;
        case Field::runMode: break;
        }
    }
    return snapshot;
}

void WorkerConfigStore::reapplyDirtyFields(const QHash<Field, DirtyValue>& snapshot)
{
    m_isApplyingExternalState = true;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const DirtyValue& v = it.value();
        switch (it.key()) {
        case Field::awayCpuCeiling: setAwayCpuCeiling(std::get<double>(v)); break;
        case Field::awayRamCeilingGB: setAwayRamCeilingGB(std::get<double>(v)); break;
        case Field::inUseCpuCeiling: setInUseCpuCeiling(std::get<double>(v)); break;
        case Field::inUseRamCeilingGB: setInUseRamCeilingGB(std::get<double>(v)); break;
        case Field::idleMinutes: setIdleMinutes(std::get<double>(v)); break;
        case Field::batchDepth: setBatchDepth(std::get<int>(v)); break;
        case Field::scheduleGrid: setScheduleGrid(std::get<ScheduleGrid>(v)); break;
        case Field::pauseOnMeeting: setPauseOnMeeting(std::get<bool>(v)); break;
        case Field::pauseOnHeavyApp: setPauseOnHeavyApp(std::get<bool>(v)); break;
        case Field::pauseOnActivity: setPauseOnActivity(std::get<bool>(v)); break;
        case Field::modelAllowTranscription: setModelAllowTranscription(std::get<bool>(v)); break;
        case Field::modelServingMode: setModelServingMode(std::get<QString>(v)); break;
        case Field::payoutMethod: setPayoutMethod(std::get<QString>(v)); break;
        case Field::payoutSchedule: setPayoutSchedule(std::get<QString>(v)); break;
        case Field::runMode: break;
        }
    }
    m_isApplyingExternalState = false;
    const bool budget = std::ranges::any_of(snapshot.keys(), [](Field f) {
        return f == Field::awayCpuCeiling || f == Field::awayRamCeilingGB || f == Field::inUseCpuCeiling ||
               f == Field::inUseRamCeilingGB || f == Field::batchDepth;
    });
    if (budget)
        notify(Registry::computeBudget);
}

// --- Saving ----------------------------------------------------------------------------------

void WorkerConfigStore::scheduleSave()
{
    if (m_rawYAML.isEmpty()) {
        const auto read = readConfigMigrating();
        if (read && *read && !(*read)->isEmpty()) {
            const QString& text = **read;
            const auto snapshot = snapshotDirtyFields();
            const bool rewrite = applyParsed(text);
            m_rawYAML = text;
            reapplyDirtyFields(snapshot);
            if (rewrite)
                m_dirtyFields.insert(Field::pauseOnActivity);
        }
    }
    m_pendingSave = m_clock.callAfter(saveDebounce, this, [this] {
        m_pendingSave.cancel();
        saveNow();
    });
}

void WorkerConfigStore::flush()
{
    if (!m_pendingSave.isActive())
        return;
    m_pendingSave.cancel();
    saveNow();
}

void WorkerConfigStore::cancelPendingConfigSave()
{
    m_pendingSave.cancel();
    m_dirtyFields.clear();
}

void WorkerConfigStore::saveNow()
{
    if (m_sessionDataMode == DataMode::dummy) {
        m_dirtyFields.clear();
        qCInfo(lcStore, "WorkerConfigStore saveNow skipped — demo mode keeps config changes in memory only");
        return;
    }
    if (m_dirtyFields.isEmpty())
        return;
    const bool payoutEdited = m_dirtyFields.contains(Field::payoutMethod) || m_dirtyFields.contains(Field::payoutSchedule);
    const QString path = configfile::currentPath();
    const auto base = readConfigMigrating();
    if (!base)
        return; // unreadable: left as it is (the read logged why)
    if (!*base) {
        qCInfo(lcStore, "WorkerConfigStore saveNow skipped — no config.yaml yet (worker not enrolled)");
        return;
    }
    const QString yaml = buildYAML(**base);
    if (auto written = YamlLineEditor::writeAtomic(yaml, path); !written) {
        qCCritical(lcStore, "WorkerConfigStore save failed: %s", qUtf8Printable(written.error().message()));
        return;
    }
    WorkerIdentityDiagnostics::ConfigIdentity identity{YamlLineEditor::extractTopLevelString(u"worker_id", yaml),
                                                       YamlLineEditor::extractTopLevelString(u"coordinator_url", yaml)};
    (void) WorkerIdentityDiagnostics::write(identity, path, WorkerIdentitySource::configStore, m_clock.now());
    m_rawYAML = yaml;
    m_dirtyFields.clear();
    reconcileInMemoryInUseCeilingsWithPausePolicy();
    qCInfo(lcStore, "WorkerConfigStore saved to %s", qUtf8Printable(path));
    Q_EMIT saved();
    if (payoutEdited)
        enqueueCurrentPayoutPrefsSyncIfNeeded();
}

QString WorkerConfigStore::buildYAML(const QString& base) const
{
    ConfigLines lines = ConfigLines::split(base);
    QStringList& l = lines.lines;
    auto flat = [&](const char* key, const QString& value) {
        if (auto r = YamlLineEditor::setFlatScalar(QString::fromLatin1(key), value, l); !r)
            qCWarning(lcStore, "WorkerConfigStore left %s unchanged: %s", key, qUtf8Printable(r.error().message()));
    };
    auto nested = [&](const char* section, const char* key, const QString& value) {
        if (auto r = YamlLineEditor::setNestedScalar(QString::fromLatin1(section), QString::fromLatin1(key), value, l); !r)
            qCWarning(lcStore, "WorkerConfigStore left %s.%s unchanged: %s", section, key,
                      qUtf8Printable(r.error().message()));
    };
    // The writer holds the store's own rule, so the file never gets a value the store would refuse.
    auto payout = [&](const char* key, const QString& value) {
        if (isAllowedPayoutValue(value))
            flat(key, yaml::plainOrQuoted(value));
        else
            qCWarning(lcStore, "WorkerConfigStore left %s unchanged: not one of the allowed values", key);
    };
    payout("payout_method", m_payoutMethod);
    payout("payout_schedule", m_payoutSchedule);
    nested("idle_detection", "pause_on_meeting", WorkerConfigYAML::boolValue(m_pauseOnMeeting));
    nested("idle_detection", "pause_on_heavy_app", WorkerConfigYAML::boolValue(m_pauseOnHeavyApp));
    nested("idle_detection", "pause_on_activity", WorkerConfigYAML::boolValue(m_pauseOnActivity));
    nested("idle_detection", "min_idle_minutes", integerText(m_idleMinutes));
    nested("run_schedule", "run_mode", yaml::singleQuoted(m_runMode));
    nested("run_schedule", "enabled", WorkerConfigYAML::boolValue(YamlLineEditor::scheduleHasQuietHours(m_scheduleGrid)));
    nested("resource_policy", "away_cpu_ceiling_pct", integerText(m_awayCpuCeiling));
    nested("resource_policy", "away_ram_ceiling_gb", integerText(m_awayRamCeilingGB));
    nested("resource_policy", "in_use_cpu_ceiling_pct", m_pauseOnActivity ? QStringLiteral("0") : integerText(m_inUseCpuCeiling));
    nested("resource_policy", "in_use_ram_ceiling_gb", m_pauseOnActivity ? QStringLiteral("0") : integerText(m_inUseRamCeilingGB));
    nested("polling", "max_shards", QString::number(std::clamp(m_batchDepth, 1, 8)));
    YamlLineEditor::setNestedWeeklyGrid(u"schedule", u"weekly_grid", m_scheduleGrid, l);
    nested("model_preferences", "serving_mode", yaml::plainOrQuoted(m_modelServingMode));
    nested("model_preferences", "allow_transcription", WorkerConfigYAML::boolValue(m_modelAllowTranscription));
    return lines.join();
}

void WorkerConfigStore::reconcileInMemoryInUseCeilingsWithPausePolicy()
{
    if (!m_pauseOnActivity || (m_inUseCpuCeiling == 0 && m_inUseRamCeilingGB == 0))
        return;
    m_isApplyingExternalState = true;
    setInUseCpuCeiling(0);
    setInUseRamCeilingGB(0);
    m_isApplyingExternalState = false;
    notify(Registry::computeBudget);
}

QString WorkerConfigStore::currentYAMLForRuntimeReads() const
{
    if (!m_rawYAML.isEmpty())
        return m_rawYAML;
    if (auto t = configfile::readText(configfile::currentPath()))
        return *t;
    return configfile::readText(configfile::legacyPath()).value_or(QString());
}

QString WorkerConfigStore::payoutPrefsDefaultsNamespace(const QString& yaml)
{
    return defaultsNamespace(ConfigLines::split(yaml).lines);
}

} // namespace mirvo
