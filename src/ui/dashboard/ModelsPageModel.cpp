/*
 * Gathers state from the app model, the earnings model, the worker configuration and the user
 * defaults, and hands it to the models page as variant maps. Rows are not cached: each getter
 * builds them afresh through models(), and a single changed() signal tells the view to read again.
 * What is kept here is the measured disk figures and the page's own choices, such as the filter
 * and the open row. Work starts in appear(), which needs both a context and a completed component,
 * in either order. Many actions only write to a store and rely on its signal, wired in
 * connectSources(), to refresh the view.
 */
#include "ui/dashboard/ModelsPageModel.h"

#include "account/AccountTypes.h"
#include "account/EarningsTypes.h"
#include "appstate/AppModel.h"
#include "config/AppSupportDirectories.h"
#include "config/DiskBudgetPolicy.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "domain/EngineFacts.h"
#include "modelstore/ModelCache.h"
#include "modelstore/ModelCatalog.h"
#include "presentation/EarningsModel.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/ModelsPageCopy.h"

#include <QDir>

namespace mirvo::dashboard {

using namespace Qt::StringLiterals;
namespace ModelsCopy = ModelsPageCopy;

namespace {

// Must follow the order of ModelsPageFilter's values: filterText() uses the enum value as an
// index, and setFilter() casts an index back to the enum.
constexpr std::array modelsFilterNames{"all"_L1, "installed"_L1, "available"_L1, "update"_L1};
// A negative entry means never and is labelled so in evictionChipsValue(). setPurgeDays() accepts
// these values and no others.
constexpr std::array evictionChoices{7, 30, 90, -1};

} // namespace

// Qt drops an event filter by itself when either object is destroyed, so the destructor has
// nothing to undo.
ModelsPageModel::ModelsPageModel(QObject* parent) : QObject(parent)
{
    // The texts are rebuilt when the owner changes the locale while the page is open.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool ModelsPageModel::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application object sees the events of other objects as well, hence the test
    // of watched. Once setLocale() has given a locale, a change of the system's no longer matters.
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance() && !m_locale)
        Q_EMIT changed();
    // Passes the event on rather than consuming it, so the rest of the application still gets it.
    return QObject::eventFilter(watched, event);
}

ModelsPageModel::~ModelsPageModel() = default;

void ModelsPageModel::setContext(DashboardContext* context)
{
    if (m_context == context)
        return;
    if (m_context)
        disconnect(m_context, nullptr, this, nullptr);
    m_context = context;
    // The section's open state is read back from the context, where toggleModelsSection() stores
    // it, so a new page object starts as the last one was left.
    if (m_context)
        m_showModelsSection = m_context->showsModelsSection();
    connectSources();
    Q_EMIT contextChanged();
    // A context set before the component is complete only gets connected here; componentComplete()
    // then starts the page. Whichever of the two comes second calls appear().
    if (m_completed)
        appear();
    Q_EMIT changed();
}

void ModelsPageModel::setLocale(const QLocale& locale, const QTimeZone& zone)
{
    m_locale = locale;
    m_zone = zone;
    Q_EMIT changed();
}

void ModelsPageModel::connectSources()
{
    if (!m_context)
        return;
    appstate::AppModel& model = m_context->model();
    const auto notify = [this] { Q_EMIT changed(); };
    // The braced list compiles only because these signals share one member pointer type. A signal
    // with other parameters needs a connect of its own.
    for (const auto signal :
         {&appstate::AppModel::modelDownloadProgressChanged, &appstate::AppModel::installedModelIDsChanged,
          &appstate::AppModel::queuedModelInstallsChanged, &appstate::AppModel::pendingModelRecommendationChanged,
          &appstate::AppModel::latestBenchmarkUploadAtChanged, &appstate::AppModel::machineChanged,
          &appstate::AppModel::screenshotModeChanged, &appstate::AppModel::currentDateOverrideChanged,
          &appstate::AppModel::activeUIReviewScenarioIDChanged})
        connect(&model, signal, this, notify);
    // The walk of the models folder has ended (see measureDisk).
    connect(m_context, &DashboardContext::modelsOnDiskMeasured, this, [this] {
        // The walk's result counts only where measureDisk() would have started a walk: the demo
        // adds up row sizes instead, and a modelsOnDisk service gives its figure directly. The
        // context is tested when the signal arrives, as it may have been cleared since.
        if (!m_context || m_context->model().isDemo() || m_context->services().modelsOnDisk)
            return;
        m_modelsOnDiskGB = gigabytesOnDisk(m_context->modelsOnDiskBytes());
        Q_EMIT changed();
    });
    // A model installed or removed changes what the folder holds and the room left beside it.
    connect(&model, &appstate::AppModel::installedModelIDsChanged, this, [this] {
        // Before the component is complete there is nothing to refresh, as appear() will measure
        // anyway.
        if (m_completed)
            measureDisk();
    });
    presentation::EarningsModel& earnings = model.earningsModel();
    connect(&earnings, &presentation::EarningsModel::servicesSummaryChanged, this, notify);
    connect(&earnings, &presentation::EarningsModel::topJobsChanged, this, notify);
    connect(&earnings, &presentation::EarningsModel::earningsEstimateChanged, this, notify);
    connect(&earnings, &presentation::EarningsModel::hourlyEstimateChanged, this, notify);
    WorkerConfigStore& config = model.configStore();
    connect(&config, &WorkerConfigStore::modelServingModeChanged, this, notify);
    connect(&config, &WorkerConfigStore::modelAllowTranscriptionChanged, this, notify);
    connect(&config, &WorkerConfigStore::blockedModelIdentifiersChanged, this, notify);
    // Passes on only the keys that bear on this page, so other settings cause no rebuild.
    // setDiskBudget() and setPurgeDays() emit nothing themselves and depend on this connection to
    // reach the view.
    connect(&model.userDefaults(), &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == DiskBudgetPolicy::defaultsKey || key == purgeDaysKey || key == screenshotVariantKey ||
            key == appstate::AppModel::dismissedRecommendationKey)
            Q_EMIT changed();
    });
}

// QML calls this once the object's initial properties are set, so a context assigned in markup is
// already there.
void ModelsPageModel::componentComplete()
{
    m_completed = true;
    if (m_context)
        appear();
}

// The order matters: the volume comes first, then the budget is corrected against it, and only
// then are the rows read for a screenshot.
void ModelsPageModel::appear()
{
    if (!m_context)
        return;
    appstate::AppModel& model = m_context->model();
    if (model.isDemo()) {
        // Both conditions are needed for the "ready" volume. A demo outside screenshot mode gets
        // the other one, whatever the variant setting says.
        const bool ready = model.screenshotMode() &&
                           model.userDefaults().string(QString(screenshotVariantKey)) == u"ready"_s;
        m_volume = VolumeInfo::demo(ready);
    } else {
        measureDisk();
    }
    // Writes only when a correction comes back, so a fitting budget is left alone. It uses the
    // disk figure at hand now: a folder walk that ends later updates the display but does not run
    // this again.
    if (const auto corrected = correctedDiskBudgetGB(model.userDefaults(), m_volume, mirvoDiskUsedGB()))
        model.userDefaults().setDouble(DiskBudgetPolicy::defaultsKey, *corrected);
    // A screenshot shows what the scenario is about: the table, with the default Whisper model's row open.
    if (model.screenshotMode()) {
        // Set directly, not through toggleModelsSection(), so the context's remembered state stays
        // as it was.
        m_showModelsSection = true;
        const QList<ModelsPageRow> rows = models();
        const auto whisper = std::ranges::find_if(rows, [](const ModelsPageRow& row) {
            return row.modelIdentifier && row.modelIdentifier->model.contains(u"large-v3-turbo"_s);
        });
        // Without a match the first row opens; with no rows at all the open row stays as it was.
        if (whisper != rows.end())
            m_detailID = whisper->id;
        else if (!rows.isEmpty())
            m_detailID = rows.first().id;
    }
    Q_EMIT changed();
}

void ModelsPageModel::measureDisk()
{
    if (!m_context || m_context->model().isDemo())
        return;
    // A probe or measure supplied through the services takes the place of the real one. The volume
    // is read at once, while the size of the folder may arrive later through modelsOnDiskMeasured.
    const auto& probe = m_context->services().modelsVolume;
    m_volume = probe ? probe() : VolumeInfo::current();
    if (const auto& measure = m_context->services().modelsOnDisk) {
        m_modelsOnDiskGB = measure();
    } else {
        // The last figure until the walk, off the main thread, ends (modelsOnDiskMeasured).
        m_modelsOnDiskGB = gigabytesOnDisk(m_context->modelsOnDiskBytes());
        m_context->measureModelsOnDisk(ModelCache::defaultRootDirectory());
    }
    // Emitted without waiting for the walk, so the new volume figures show straight away.
    Q_EMIT changed();
}

// Collects the inputs and leaves the row rules to buildModelsCatalog(). The whole list is rebuilt
// on every call, so a caller that needs it more than once should keep the result.
QList<ModelsPageRow> ModelsPageModel::models() const
{
    if (!m_context)
        return {};
    const appstate::AppModel& model = m_context->model();
    const presentation::EarningsModel& earnings = model.earningsModel();
    // Several fields are raw pointers into the app and earnings models, with null for "no data".
    // They borrow and do not copy, so the struct is meant for this one call and must not be
    // stored.
    ModelsCatalogInputs in;
    const auto& download = model.modelDownloadProgress();
    in.download = download ? &*download : nullptr;
    in.installed = model.installedModelIDs();
    in.queued = model.queuedModelInstalls();
    in.serviceEntries = earnings.servicesSummary() ? &earnings.servicesSummary()->entries : nullptr;
    in.jobs = &earnings.topJobs();
    in.estimate = earnings.earningsEstimate() ? &*earnings.earningsEstimate() : nullptr;
    in.hourlyEstimate = earnings.hourlyEstimate();
    in.chipDisplay = model.machine().chipDisplay;
    in.machineRAMGB = model.machine().totalRAM_GB;
    in.now = model.currentDate();
    in.locale = locale();
    // Weights the catalogue names no download for go in by hand, in the engine's folder.
    if (!ModelCatalog::shipped().modelSpec(parakeetEngineFacts.identifier())) {
        QString folder = QDir(AppSupportDirectories::applicationSupportDirectory())
                             .filePath(QString(AppSupportDirectories::rootName) + u"/models/parakeet-tdt-0.6b-v2"_s);
        // Shortens the path for display: with a home of /home/u, "/home/u/x" becomes "~/x". The
        // slash in the test keeps a sibling such as /home/u2 from matching.
        if (const QString home = QDir::homePath(); folder.startsWith(home + u'/'))
            folder = u'~' + folder.mid(home.size());
        in.handInstallFolders.insert(u"parakeet-tdt-0.6b-v2"_s, folder);
    }
    return buildModelsCatalog(in);
}

QList<ModelsPageRow> ModelsPageModel::installedModels() const
{
    QList<ModelsPageRow> rows = models();
    rows.removeIf([](const ModelsPageRow& r) { return !r.installed; });
    return rows;
}

// The measured figure wins over the estimate. In the demo, without a context or before any
// measurement, the installed rows' sizes are added up: 0.53 and 1.5 GB give 2.03.
double ModelsPageModel::mirvoDiskUsedGB() const
{
    // What is on disk, measured with the volume, where it can be; else what the installed models download.
    if (m_modelsOnDiskGB && m_context && !m_context->model().isDemo())
        return *m_modelsOnDiskGB;
    double sum = 0;
    for (const ModelsPageRow& row : installedModels())
        sum += row.sizeGB;
    return sum;
}

// Before a volume has been read, a default VolumeInfo stands in, so the slider still gets an upper
// bound.
double ModelsPageModel::budgetSliderMax() const
{
    return diskBudgetSliderUpperBoundGB(m_volume.value_or(VolumeInfo{}).freeGB);
}

FullDiskAllocation ModelsPageModel::diskAllocation() const
{
    const double stored = m_context ? storedDiskBudgetGB(m_context->model().userDefaults()) : DiskBudgetPolicy::defaultGB;
    // The qualifier is needed: inside the class the plain name finds this member, which hides the
    // namespace's function.
    return dashboard::diskAllocation(m_volume.value_or(VolumeInfo{}), mirvoDiskUsedGB(), stored, budgetSliderMax());
}

bool ModelsPageModel::computeModelAllow(const ModelsPageRow& row) const
{
    // With no configuration to ask, a model counts as allowed.
    if (!m_context)
        return true;
    const WorkerConfigStore& config = m_context->model().configStore();
    return dashboard::computeModelAllow(config.modelServingMode(), config.modelAllowTranscription(),
                                        config.blockedModelIdentifiers(), row);
}

QString ModelsPageModel::filterText() const
{
    return QString(modelsFilterNames[size_t(m_filter)]);
}

bool ModelsPageModel::isManual() const
{
    // Without a context this is false, so the page then presents itself as managed automatically.
    return m_context && isManualServing(m_context->model().configStore().modelServingMode());
}

bool ModelsPageModel::screenshotMode() const
{
    return m_context && m_context->model().screenshotMode();
}

QVariantMap ModelsPageModel::rowValue(const ModelsPageRow& row) const
{
    const bool manual = isManual();
    const bool categoryAllowed = m_context && m_context->model().configStore().modelAllowTranscription();
    const bool unsupported = row.unsupportedReason.has_value();
    // A row is managed in automatic mode, with its category off, or when unsupported.
    // detailFooter() drops the note again for unsupported rows, so it shows only for the first two
    // reasons.
    const bool managed = !manual || !categoryAllowed || unsupported;
    const ModelsCopy::StatusTagText tag = ModelsCopy::statusTag(row);
    const ModelsCopy::DetailFooter footer = ModelsCopy::detailFooter(row, managed);
    // A list of title and value pairs, because a QVariantMap sorts by key and would lose the order
    // set by detailFacts().
    QVariantList facts;
    for (const auto& [title, value] : ModelsCopy::detailFacts(row))
        facts.append(QVariantMap{{u"title"_s, title}, {u"value"_s, value}});
    // The keys are what the view reads, so renaming one here means renaming it there. Styles cross
    // as plain integers. A missing percentage is an invalid QVariant, which QML sees as undefined
    // and can tell from 0.
    return {
        {u"id"_s, row.id},
        {u"name"_s, row.name},
        {u"functionTag"_s, ModelsCopy::categoryKey(row.cat)},
        {u"unsupported"_s, unsupported},
        {u"unsupportedReason"_s, row.unsupportedReason.value_or(QString())},
        {u"dotStyle"_s, int(ModelsCopy::tableDotStyle(row))},
        {u"throughputDotStyle"_s, int(ModelsCopy::throughputDotStyle(row.status))},
        {u"tagLabel"_s, tag.label},
        {u"tagPercent"_s, tag.percent ? QVariant(*tag.percent) : QVariant()},
        {u"tagStyle"_s, int(tag.style)},
        {u"sizeText"_s, ModelsCopy::gbText(row.sizeGB)},
        {u"estimateText"_s, ModelsCopy::estimateText(row.hourlyEstimateUSD)},
        {u"earnedText"_s, ModelsCopy::optionalMoney(row.earnings7dUSD)},
        {u"earnedPositive"_s, row.earnings7dUSD.value_or(0) > 0},
        {u"lastServed"_s, row.lastServed},
        {u"compactSummary"_s, ModelsCopy::compactSummary(row)},
        {u"trailing"_s, ModelsCopy::trailingControl(row)},
        {u"allow"_s, computeModelAllow(row)},
        {u"toggleEnabled"_s, manual && categoryAllowed},
        {u"expanded"_s, row.id == m_detailID},
        {u"desc"_s, row.desc},
        {u"facts"_s, facts},
        {u"managedNote"_s, footer.managedNote},
        {u"firstAction"_s, footer.firstAction},
        {u"removeButton"_s, footer.removeButton},
        {u"installLabel"_s, footer.installLabel},
        {u"removeLabel"_s, footer.removeLabel},
        {u"partners"_s, row.topPartners.isEmpty() ? QString() : QString(u"· "_s + row.topPartners.join(u", "_s))},
        {u"audioToday"_s, ModelsCopy::optionalMinutes(row.shardsTodayCount)},
        {u"audio7d"_s, ModelsCopy::optionalMinutes(row.shards7dCount)},
        {u"earnedToday"_s, ModelsCopy::optionalMoney(row.earningsTodayUSD)},
        {u"earned7d"_s, ModelsCopy::optionalMoney(row.earnings7dUSD)},
    };
}

QVariantList ModelsPageModel::shownRowsValue() const
{
    QVariantList out;
    // The same two tests as in groupValue(), so the number of rows here equals the "shown" half of
    // its count text. Change them together.
    for (const ModelsPageRow& row : models())
        if (row.cat == ModelsPageCategory::transcription && filterKeeps(m_filter, row))
            out.append(rowValue(row));
    return out;
}

// Covers installed models of every category and ignores the filter, which belongs to the models
// table.
QVariantList ModelsPageModel::throughputRowsValue() const
{
    QVariantList out;
    for (const ModelsPageRow& row : installedModels())
        out.append(rowValue(row));
    return out;
}

// Counts in one pass over the transcription rows. With five such rows, two kept by the filter and
// three installed and supported, countText is "2 / 5" and eligible is "3": the filter does not
// touch eligible or total.
QVariantMap ModelsPageModel::groupValue() const
{
    int shown = 0, total = 0, eligible = 0;
    for (const ModelsPageRow& row : models()) {
        if (row.cat != ModelsPageCategory::transcription)
            continue;
        ++total;
        // Eligible to serve: on disk and supported here.
        eligible += row.installed && !row.unsupportedReason ? 1 : 0;
        shown += filterKeeps(m_filter, row) ? 1 : 0;
    }
    const bool on = m_context && m_context->model().configStore().modelAllowTranscription();
    return {
        {u"title"_s, ModelsCopy::categoryTitle(ModelsPageCategory::transcription)},
        {u"countText"_s, u"%1 / %2"_s.arg(shown).arg(total)},
        {u"servingOn"_s, on},
        // Serving in the earning green only while some model can serve.
        {u"servingEarns"_s, on && eligible > 0},
        {u"eligible"_s, QString::number(eligible)},
        {u"total"_s, QString::number(total)},
        {u"subheading"_s, isManual() ? u"You are driving. Only models you enable will serve jobs."_s
                                      : u"Mirvo is managing these. Toggles only take effect in manual mode."_s},
    };
}

QVariantList ModelsPageModel::categoriesValue() const
{
    const QList<ModelsPageRow> rows = models();
    QVariantList out;
    for (const auto category : {ModelsPageCategory::transcription, ModelsPageCategory::imagegen,
                                ModelsPageCategory::embeddings, ModelsPageCategory::textgen}) {
        const auto count = std::ranges::count_if(rows, [&](const ModelsPageRow& r) { return r.cat == category; });
        // Only transcription can be switched on. The other categories are listed with their
        // counts, but isOn stays false for them whatever the configuration holds.
        const bool offered = category == ModelsPageCategory::transcription;
        out.append(QVariantMap{
            {u"key"_s, ModelsCopy::categoryKey(category)},
            {u"title"_s, ModelsCopy::categoryTitle(category)},
            {u"offered"_s, offered},
            {u"isOn"_s, offered && m_context && m_context->model().configStore().modelAllowTranscription()},
            {u"countText"_s, QString(QString::number(count) + (count == 1 ? u" catalog model"_s : u" catalog models"_s))},
        });
    }
    return out;
}

QVariantMap ModelsPageModel::storageValue() const
{
    const FullDiskAllocation a = diskAllocation();
    const double bound = budgetSliderMax();
    const double stored = m_context ? storedDiskBudgetGB(m_context->model().userDefaults()) : DiskBudgetPolicy::defaultGB;
    // What is shown is the stored budget after effectiveDiskBudgetGB() has weighed it against the
    // slider's bound. The stored value itself is not changed here.
    const double budget = effectiveDiskBudgetGB(stored, bound);
    const VolumeInfo volume = m_volume.value_or(VolumeInfo{});
    // usedFigure is rounded while the wholeGB() texts are cut: 12.6 gives "13" in the first and
    // would give "12" in the others. The fractions run in the same order as legendValues().
    return {
        {u"usedFigure"_s, QString::number(a.mirvoGB, 'f', 0)},
        {u"budgetFigure"_s, ModelsCopy::wholeGB(budget)},
        {u"budget"_s, budget},
        {u"sliderMax"_s, bound},
        {u"limitText"_s, QString(ModelsCopy::wholeGB(budget) + u" GB LIMIT"_s)},
        {u"budgetText"_s, QString(ModelsCopy::wholeGB(budget) + u" GB"_s)},
        {u"sliderValueText"_s, ModelsPageAccessibilityCopy::diskBudgetSliderValue(budget)},
        {u"sliderHint"_s, ModelsPageAccessibilityCopy::diskBudgetSliderHint(DiskBudgetPolicy::minimumGB, bound)},
        {u"fractions"_s, QVariantList{a.osUserGB / a.totalGB, a.mirvoGB / a.totalGB, a.reservedGB / a.totalGB,
                                      a.freeGB / a.totalGB}},
        {u"legend"_s, ModelsCopy::legendValues(a)},
        {u"hoverText"_s, ModelsCopy::fullDiskHoverText(a)},
        {u"accessibilityValue"_s, ModelsCopy::fullDiskAccessibilityValue(a)},
        {u"freeText"_s, QString(ModelsCopy::wholeGB(a.freeGB) + u" GB free"_s)},
        {u"volumeTotalText"_s, QString(ModelsCopy::wholeGB(volume.totalGB) + u" GB"_s)},
        {u"volumeFreeText"_s, QString(ModelsCopy::wholeGB(volume.freeGB) + u" GB"_s)},
        // The figures alone, for the sentence that sets them in the monospaced face: a monospaced blank
        // before "GB" reads as two.
        {u"volumeTotalFigure"_s, ModelsCopy::wholeGB(volume.totalGB)},
        {u"volumeFreeFigure"_s, ModelsCopy::wholeGB(volume.freeGB)},
    };
}

bool ModelsPageModel::hasRecommendation() const
{
    return m_context && m_context->model().visibleManualModelRecommendation().has_value();
}

QString ModelsPageModel::recommendationReason() const
{
    if (!m_context)
        return {};
    const auto r = m_context->model().visibleManualModelRecommendation();
    return r ? r->reason : QString();
}

QString ModelsPageModel::sectionSummary() const
{
    // The first number covers installed rows of all categories, the second the whole catalogue;
    // the filter affects neither.
    return ModelsCopy::sectionSummary(int(installedModels().size()), int(modelsCatalog().size()));
}

QString ModelsPageModel::benchmarkDate() const
{
    if (!m_context || !m_context->model().latestBenchmarkUploadAt())
        return {};
    return ModelsCopy::benchmarkDate(*m_context->model().latestBenchmarkUploadAt(), locale(), m_zone);
}

QVariantList ModelsPageModel::evictionChipsValue() const
{
    const auto stored = m_context ? m_context->model().userDefaults().number(QString(purgeDaysKey)) : std::nullopt;
    // With nothing stored, the 30-day chip is shown as chosen without writing anything. A stored
    // value that is not among the choices, such as 45, leaves every chip off.
    const double chosen = stored.value_or(30);
    QVariantList out;
    for (const int days : evictionChoices)
        out.append(QVariantMap{{u"label"_s, days < 0 ? u"Never"_s : QString(QString::number(days) + u" days"_s)},
                               {u"days"_s, days},
                               {u"on"_s, chosen == days}});
    return out;
}

QString ModelsPageModel::estimateNote() const
{
    return ModelsCopy::estimateNote;
}

bool ModelsPageModel::isFullTable(double width)
{
    return modelsTableLayout(width) == ModelsTableLayout::full;
}

// Returns a copy, since models() builds a temporary list and a reference into it would dangle. An
// empty result is normal for an id that is no longer listed, so the actions below test for it.
std::optional<ModelsPageRow> ModelsPageModel::rowWithID(const QString& id) const
{
    for (const ModelsPageRow& row : models())
        if (row.id == id)
            return row;
    return std::nullopt;
}

void ModelsPageModel::setFilter(const QString& filter)
{
    // The view points into the temporary byte array, which lives only to the end of this
    // statement, so it must not be pulled out into a variable.
    const auto it = std::ranges::find(modelsFilterNames, QLatin1StringView(filter.toLatin1()));
    // An unknown name is ignored, and choosing the current filter again causes no rebuild.
    if (it == modelsFilterNames.end() || filterText() == filter)
        return;
    m_filter = ModelsPageFilter(it - modelsFilterNames.begin());
    Q_EMIT changed();
}

void ModelsPageModel::toggleDetail(const QString& id)
{
    // At most one row is open: a second call with the same id closes it, and another id moves the
    // opening there.
    m_detailID = m_detailID == id ? QString() : id;
    Q_EMIT changed();
}

void ModelsPageModel::toggleModelsSection()
{
    m_showModelsSection = !m_showModelsSection;
    // Stored in the context for setContext() to read back.
    if (m_context)
        m_context->setShowsModelsSection(m_showModelsSection);
    Q_EMIT changed();
}

void ModelsPageModel::toggleBlock(const QString& id)
{
    // The view offers the switch only in manual mode with the category on; the rule holds here too.
    const auto row = rowWithID(id);
    // A row without a model identifier has nothing to block, so it is turned away together with
    // the mode and category checks. No changed() follows here; the store's
    // blockedModelIdentifiersChanged brings it.
    if (!m_context || !row || !row->modelIdentifier || !isManual() ||
        !m_context->model().configStore().modelAllowTranscription())
        return;
    m_context->model().configStore().toggleModelBlock(*row->modelIdentifier);
}

void ModelsPageModel::install(const QString& id)
{
    const auto row = rowWithID(id);
    // During a UI review scenario the button does nothing, so a staged page starts no real
    // download.
    if (!m_context || !row || !row->modelIdentifier || m_context->model().isUIReviewScenarioActive())
        return;
    // The request is a callback that may not be set, in which case the click has no effect.
    if (const auto& request = m_context->model().requestModelInstall())
        request(*row->modelIdentifier);
}

void ModelsPageModel::remove(const QString& id)
{
    const auto row = rowWithID(id);
    if (m_context && row && row->modelIdentifier && !m_context->model().isUIReviewScenarioActive())
        if (const auto& request = m_context->model().requestModelRemove())
            request(*row->modelIdentifier);
    // The detail closes even when no request went out, for example for an unknown id or in a
    // review scenario.
    m_detailID.clear();
    Q_EMIT changed();
}

void ModelsPageModel::chooseAutomatic()
{
    if (m_context)
        m_context->model().configStore().setModelServingMode(u"auto"_s);
}

// Only raises the confirmation; the mode itself is written by confirmManualMode(). Asking while
// already in manual mode does nothing.
void ModelsPageModel::requestManualMode()
{
    if (isManual() || !m_context)
        return;
    m_showingManualModeConfirmation = true;
    Q_EMIT changed();
}

void ModelsPageModel::confirmManualMode()
{
    // Lowered before the mode is written, because the store's signal can make the view read at
    // once, and it would still find the confirmation up.
    m_showingManualModeConfirmation = false;
    if (m_context)
        m_context->model().configStore().setModelServingMode(u"manual"_s);
    Q_EMIT changed();
}

void ModelsPageModel::cancelManualMode()
{
    m_showingManualModeConfirmation = false;
    Q_EMIT changed();
}

void ModelsPageModel::toggleTranscription()
{
    if (!m_context)
        return;
    WorkerConfigStore& config = m_context->model().configStore();
    // No changed() here: modelAllowTranscriptionChanged from the store refreshes the page.
    config.setModelAllowTranscription(!config.modelAllowTranscription());
}

void ModelsPageModel::dismissRecommendation()
{
    if (!m_context)
        return;
    appstate::AppModel& model = m_context->model();
    const auto& pending = model.pendingModelRecommendation();
    if (!pending)
        return;
    // The etag has to be saved first: pending can refer to the model's own value, which the next
    // call clears.
    model.userDefaults().setString(QString(appstate::AppModel::dismissedRecommendationKey), pending->etag);
    model.setPendingModelRecommendation(std::nullopt);
}

void ModelsPageModel::installRecommendation()
{
    if (m_context)
        m_context->model().acceptPendingModelRecommendation();
}

// Rounds to the nearest 5 and then clamps, so 137 becomes 135 and 138 becomes 140. A bound that is
// no multiple of 5 can still be reached: with a maximum of 212, a value of 214 rounds to 215 and
// is clamped to 212. std::clamp needs budgetSliderMax() to be no lower than the minimum. NaN is
// refused up front because it would pass through both steps and be stored.
void ModelsPageModel::setDiskBudget(double gigabytes)
{
    if (!m_context || screenshotMode() || !std::isfinite(gigabytes))
        return;
    // The slider's steps: multiples of 5 within its range.
    const double stepped = std::clamp(std::round(gigabytes / 5) * 5, DiskBudgetPolicy::minimumGB, budgetSliderMax());
    UserDefaults& defaults = m_context->model().userDefaults();
    // Dragging within one step gives the same value, so nothing is written and no rebuild follows.
    if (defaults.number(DiskBudgetPolicy::defaultsKey) == stepped)
        return;
    defaults.setDouble(DiskBudgetPolicy::defaultsKey, stepped);
}

void ModelsPageModel::setPurgeDays(int days)
{
    // Any number of days outside the offered choices is ignored, which keeps one chip matching
    // whatever is stored from here.
    if (m_context && std::ranges::contains(evictionChoices, days))
        m_context->model().userDefaults().setInteger(QString(purgeDaysKey), days);
}

} // namespace mirvo::dashboard
