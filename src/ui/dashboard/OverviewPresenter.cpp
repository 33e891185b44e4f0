/*
 * Feeds the overview page from the app model: its getters compute texts, numbers and maps on
 * demand, mostly through the OverviewPageCopy functions, and keep no copy of the figures.
 * setContext connects the model's notifications to two signals, changed and resourcesChanged,
 * which tell the page to read again. Sampler updates take a longer way: onResourcesChanged gathers
 * a burst into one queued call of tellResources, which also emits changed when the minute has
 * turned. Without a context the getters return placeholders such as empty texts, zeros or a
 * loading state, and the actions do nothing.
 */
#include "ui/dashboard/OverviewPresenter.h"

#include "appstate/AppModel.h"
#include "presentation/EarningsModel.h"
#include "presentation/ModelDownloadCopy.h"
#include "presentation/ResourcePresentationModel.h"
#include "presentation/UpcomingFridays.h"
#include "sensing/ResourceSampler.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/OverviewPageCopy.h"

#include <QMetaProperty>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

namespace OverviewCopy = OverviewPageCopy;
using appstate::AppModel;
using Kind = appstate::ModelDownloadProgress::Phase::Kind;

namespace {

// The resource charts span the last hour, a minute a sample, "now" last: a younger history is preceded
// by empty minutes, so the axis under it says when each sample was taken.
QList<double> overviewHourOfMinutes(QList<double> history)
{
    // With room for 60 samples and a history of 12, 48 zeros go in front and the newest sample
    // stays at the end. A history that is already long enough is returned as it is. The list is
    // taken by value, so the caller's own is not padded.
    const qsizetype missing = qsizetype(ResourceSampler::historyLength) - history.size();
    if (missing > 0)
        history.insert(0, missing, 0.0);
    return history;
}

// Every property notification of `source` reaches `signalIndex` of `target`.
void forwardNotifications(QObject& source, QObject& target, int signalIndex, QList<QMetaObject::Connection>& out)
{
    // Starting at propertyOffset leaves out inherited properties, such as QObject's objectName. A
    // property declared in a base class of the source would not be forwarded either.
    const QMetaObject* meta = source.metaObject();
    QSet<int> seen;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Several properties can share one notify signal. Without the set, a single emission would
        // reach the target once for each of them.
        if (property.hasNotifySignal() && !seen.contains(property.notifySignalIndex())) {
            seen.insert(property.notifySignalIndex());
            // Connecting by index does not compare signatures, so the target method should take no
            // arguments, as the ones passed in here do. The connection is kept so that setContext
            // can undo it later.
            out.append(QMetaObject::connect(&source, property.notifySignalIndex(), &target, signalIndex));
        }
    }
}

QVariantMap noticeValue(const OverviewCopy::Notice& notice)
{
    // The keys are plain strings that the compiler does not check; rename one here and the page's
    // lookup of it has to change too.
    return {{u"icon"_s, notice.icon},
            {u"title"_s, notice.title},
            {u"body"_s, notice.body},
            {u"closeTooltip"_s, notice.closeTooltip},
            {u"closeAccessibilityLabel"_s, notice.closeAccessibilityLabel}};
}

} // namespace

OverviewPresenter::OverviewPresenter(QObject* parent) : QObject(parent) {}

OverviewPresenter::~OverviewPresenter() = default;

void OverviewPresenter::setContext(DashboardContext* context)
{
    // Setting the same context again does nothing, so connections are not doubled and the page is
    // not told to re-read.
    if (m_context == context)
        return;
    // The old model's connections must go first, or it would keep triggering updates after the
    // page has moved to another context.
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_context = context;
    if (context) {
        AppModel& model = context->model();
        // Looked up by signature text: a renamed signal gives -1 at run time, not a compile error,
        // so keep these strings in step with the header.
        const int changedIndex = metaObject()->indexOfSignal("changed()");
        const int resourcesIndex = metaObject()->indexOfSignal("resourcesChanged()");
        // The sampler's figures change every sample; they re-read only what shows them.
        forwardNotifications(model, *this, changedIndex, m_connections);
        // The model's own notifications drive both signals, because getters for the resource cards
        // read the model directly as well: ramCap and memoryText take the machine's memory from
        // it.
        forwardNotifications(model, *this, resourcesIndex, m_connections);
        forwardNotifications(model.earningsModel(), *this, changedIndex, m_connections);
        // A slot rather than a signal, so it is looked up with indexOfMethod, which finds it only
        // while it is declared to the meta-object system.
        const int resourcesSlot = metaObject()->indexOfMethod("onResourcesChanged()");
        forwardNotifications(model.resourcePresentation(), *this, resourcesSlot, m_connections);
        // These signals are connected by pointer and each drives both page signals. The list
        // deduces a single pointer type, so a signal with a different parameter list cannot be
        // added to it and needs its own connect.
        for (auto signal : {&AppModel::modelDownloadProgressChanged, &AppModel::upcomingDisbursementsChanged,
                            &AppModel::currentDateOverrideChanged, &AppModel::machineChanged,
                            &AppModel::lastRefreshAtChanged}) {
            m_connections.append(connect(&model, signal, this, &OverviewPresenter::changed));
            m_connections.append(connect(&model, signal, this, &OverviewPresenter::resourcesChanged));
        }
        // The starting point for tellResources: changed is not emitted again until the model's
        // date reaches a different minute from this one.
        m_notifiedMinute = model.currentDate().toSecsSinceEpoch() / 60;
    }
    // Emitted after the wiring is complete, so handlers that read back see the new context. This
    // also runs for a null context, which makes the page fall back to the placeholders.
    Q_EMIT contextChanged();
    Q_EMIT changed();
    Q_EMIT resourcesChanged();
}

void OverviewPresenter::onResourcesChanged()
{
    // A sample moves several figures at once: the page reads them again once, after the last.
    if (m_resourcesPending)
        return;
    m_resourcesPending = true;
    // Queued, so it runs from the event loop after the current burst of notifications has
    // finished: five figures changing together lead to one resourcesChanged. Qt drops the pending
    // call if this object is destroyed first.
    QMetaObject::invokeMethod(this, &OverviewPresenter::tellResources, Qt::QueuedConnection);
}

void OverviewPresenter::tellResources()
{
    // Cleared before the signal goes out, so that a notification arriving while the page re-reads
    // queues another pass instead of being swallowed.
    m_resourcesPending = false;
    Q_EMIT resourcesChanged();
    // The texts that read the date (the coming Fridays, how long ago) follow it when the minute turns, on
    // the sampler's beat rather than a clock of their own.
    if (!m_context)
        return;
    // The context is checked again above because it may have been taken away between the queuing
    // and this call. Whole minutes are compared: second 119 falls in minute 1 and second 120 in
    // minute 2, so changed follows.
    const qint64 minute = m_context->model().currentDate().toSecsSinceEpoch() / 60;
    // Compares for equality, not for a later minute, so a date that jumps backwards also refreshes
    // the texts.
    if (minute == m_notifiedMinute)
        return;
    m_notifiedMinute = minute;
    Q_EMIT changed();
}

// ---- Optional items ------------------------------------------------------------------------------------

bool OverviewPresenter::showsDownloadCard() const
{
    if (!m_context)
        return false;
    const auto& progress = m_context->model().modelDownloadProgress();
    // A progress record alone is not enough; it must also call itself visible.
    return progress && progress->isVisible();
}

bool OverviewPresenter::showsCoolingTip() const
{
    if (!m_context)
        return false;
    const AppModel& model = m_context->model();
    // Asks with the model's date, the same one that the payment dates use, rather than reading the
    // system clock.
    return model.resourcePresentation().shouldShowCoolingPerformanceTip(model.currentDate());
}

bool OverviewPresenter::showsSilentWorkerNudge() const
{
    return m_context && m_context->model().shouldShowSilentWorkerNudge();
}

QVariantMap OverviewPresenter::coolingTip() const
{
    return noticeValue(OverviewCopy::coolingTip());
}

QVariantMap OverviewPresenter::silentWorkerNudge() const
{
    return noticeValue(OverviewCopy::silentWorkerNudge());
}

QVariantMap OverviewPresenter::download() const
{
    if (!showsDownloadCard())
        return {};
    // The dereference relies on showsDownloadCard having just confirmed both the context and the
    // progress record; keep that check first.
    const appstate::ModelDownloadProgress& progress = *m_context->model().modelDownloadProgress();
    const std::optional<double> fraction = progress.fractionComplete();
    const std::optional<QString> remaining
        = presentation::ModelDownloadCopy::remainingTimeLine(progress.estimatedSecondsRemaining());
    // The map carries the progress texts and the failure texts together, whatever the phase, and
    // "failed" tells them apart. An unknown fraction sets "indeterminate", and an unknown
    // remaining time becomes an empty text.
    return {
        {u"failed"_s, progress.phase.kind == Kind::failed},
        {u"sentence"_s, OverviewCopy::downloadSentence(progress.modelDisplayName)},
        {u"percent"_s, presentation::ModelDownloadCopy::percentText(fraction)},
        {u"indeterminate"_s, !fraction.has_value()},
        {u"fraction"_s, presentation::ModelDownloadCopy::barFraction(fraction)},
        {u"bytes"_s, OverviewCopy::downloadBytesText(progress.phase.bytes, progress.phase.total)},
        {u"remaining"_s, remaining.value_or(QString())},
        {u"resumed"_s, OverviewCopy::downloadResumedText(progress.resumedFromBytes)},
        {u"connection"_s, OverviewCopy::downloadConnectionText(progress.bytesPerSecond)},
        {u"message"_s, progress.phase.description},
        {u"explanation"_s, OverviewCopy::downloadFailureExplanation(progress.modelDisplayName)},
    };
}

// ---- Hero ----------------------------------------------------------------------------------------------

namespace {

OverviewCopy::HeroEarnings heroOf(const AppModel& model)
{
    // Shared by heroVariant and heroAmount, so the variant and the figure follow from the same
    // rule and cannot contradict each other while the model is unchanged.
    return OverviewCopy::heroEarningsVariant(model.earningsLoadState().state(), model.earningsModel().todayEarnings());
}

} // namespace

QString OverviewPresenter::heroVariant() const
{
    // No context yet counts as loading, in agreement with earningsLoading.
    if (!m_context)
        return u"loading"_s;
    switch (heroOf(m_context->model()).variant) {
    case OverviewCopy::HeroEarningsVariant::amount: return u"amount"_s;
    case OverviewCopy::HeroEarningsVariant::staleAmount: return u"staleAmount"_s;
    case OverviewCopy::HeroEarningsVariant::loading: return u"loading"_s;
    case OverviewCopy::HeroEarningsVariant::noEarnings: return u"noEarnings"_s;
    case OverviewCopy::HeroEarningsVariant::noEarningsStale: return u"noEarningsStale"_s;
    case OverviewCopy::HeroEarningsVariant::unavailable: return u"unavailable"_s;
    }
    return {};
}

QString OverviewPresenter::heroAmount() const
{
    if (!m_context)
        return {};
    const OverviewCopy::HeroEarnings hero = heroOf(m_context->model());
    // The figure can be empty while the variant is "staleAmount", when the state is stale and no
    // earnings are known.
    return hero.value ? OverviewCopy::heroAmount(*hero.value) : QString();
}

bool OverviewPresenter::earning() const
{
    return m_context && m_context->model().status() == appstate::WorkerStatus::earning;
}

QString OverviewPresenter::pillLabel() const
{
    if (!m_context)
        return {};
    const AppModel& model = m_context->model();
    return OverviewCopy::statusPillLabel(model.statusLabel(), model.earningsModel().activeMinutesToday());
}

int OverviewPresenter::pillStyle() const
{
    return m_context ? int(m_context->model().statusPillStyle()) : 0;
}

QString OverviewPresenter::paceHourly() const
{
    return m_context ? OverviewCopy::paceHourlyText(m_context->model().earningsModel().hourlyEstimate()) : QString();
}

QString OverviewPresenter::paceMonthly() const
{
    if (!m_context)
        return {};
    const auto& earnings = m_context->model().earningsModel();
    // The hourly estimate is passed along because the monthly text is withheld without it.
    return OverviewCopy::paceMonthlyText(earnings.hourlyEstimate(), earnings.monthProjection());
}

bool OverviewPresenter::earningsLoading() const
{
    return !m_context || m_context->model().earningsLoadState().state() == OverviewCopy::LoadCase::loading;
}

QString OverviewPresenter::cpuText() const
{
    // With no context, 0 goes through the usual formatter, as it does in cpuFraction, so the label
    // and the bar still match.
    return OverviewCopy::cpuUsageText(m_context ? m_context->model().resourcePresentation().mirvoMachineCpuPercent() : 0);
}

double OverviewPresenter::cpuFraction() const
{
    return OverviewCopy::cpuUsageFraction(m_context ? m_context->model().resourcePresentation().mirvoMachineCpuPercent() : 0);
}

QString OverviewPresenter::memoryText() const
{
    if (!m_context)
        return {};
    const AppModel& model = m_context->model();
    return OverviewCopy::memoryUsageText(model.resourcePresentation().mirvoRamGB(), model.machine().totalRAM_GB);
}

double OverviewPresenter::memoryFraction() const
{
    // Converts a percentage to a share and limits it, so 140 percent fills the bar and no more; a
    // NaN fills it as well.
    return m_context ? OverviewCopy::trackFraction(m_context->model().resourcePresentation().mirvoRamPercent() / 100) : 0;
}

QVariantList OverviewPresenter::activeJobs() const
{
    QVariantList rows;
    if (!m_context)
        return rows;
    // The rows are rebuilt on each read, in the order in which the model lists its shards.
    for (const AppModel::ActiveShard& shard : m_context->model().activeShards()) {
        const OverviewCopy::ActiveJobDisplay row = OverviewCopy::activeJobDisplay(shard);
        rows.append(QVariantMap{{u"id"_s, row.id},
                                {u"label"_s, OverviewCopy::jobTypeLabel(row.type)},
                                {u"detail"_s, row.detail},
                                {u"progress"_s, OverviewCopy::trackFraction(row.progress)},
                                {u"eta"_s, row.eta}});
    }
    return rows;
}

QString OverviewPresenter::activeShardsTitle()
{
    return QString(OverviewCopy::activeShardsTitle);
}

QString OverviewPresenter::jobsToday() const
{
    return OverviewCopy::jobsTodayText(m_context ? m_context->model().earningsModel().jobsCompletedToday() : 0);
}

// ---- Balance card and footnote -------------------------------------------------------------------------

int OverviewPresenter::balanceState() const
{
    // Passed as the number of the load case, so the page's numbering depends on the enumerators'
    // order. Empty and error have already been turned into loaded.
    return int(OverviewCopy::balanceCardState(m_context ? m_context->model().balanceLoadState().state()
                                                : OverviewCopy::LoadCase::loading));
}

QDateTime OverviewPresenter::balanceStaleSince() const
{
    // An invalid date stands for "not stale"; the reader has to test its validity before
    // formatting it.
    return m_context ? m_context->model().balanceLoadState().staleSince().value_or(QDateTime()) : QDateTime();
}

QVariantList OverviewPresenter::paymentColumns() const
{
    if (!m_context)
        return {};
    const AppModel& model = m_context->model();
    // Stays empty unless the model holds coordinator entries, and it is this emptiness that makes
    // the copy function choose the local Fridays and balances.
    std::optional<std::pair<OverviewCopy::DisbursementEntry, OverviewCopy::DisbursementEntry>> sent;
    if (const auto& upcoming = model.upcomingDisbursements())
        sent = std::pair{OverviewCopy::DisbursementEntry{upcoming->thisFriday.dateLabel, upcoming->thisFriday.amountUSD},
                         OverviewCopy::DisbursementEntry{upcoming->nextFriday.dateLabel, upcoming->nextFriday.amountUSD}};
    // The local Fridays are worked out even when the coordinator's entries are present; they are
    // then simply not used.
    const auto [first, second] = OverviewCopy::paymentColumns(sent, presentation::upcomingFridays(model.currentDate()),
                                                      model.earningsModel().availableBalance(),
                                                      model.earningsModel().heldBalance());
    QVariantList out;
    for (const OverviewCopy::PaymentColumn& column : {first, second})
        out.append(QVariantMap{{u"label"_s, column.dateLabel},
                               {u"amount"_s, OverviewCopy::paymentAmountText(column.amount)},
                               {u"caption"_s, OverviewCopy::paymentCaption(column.emphasized)},
                               {u"emphasized"_s, column.emphasized}});
    return out;
}

QString OverviewPresenter::footnote() const
{
    // Remains empty both without a context and without disbursement data; in either case the
    // footnote falls back to the general wording about a hold period.
    std::optional<qint64> hold;
    if (m_context)
        if (const auto& upcoming = m_context->model().upcomingDisbursements())
            hold = upcoming->effectiveHoldDays;
    return OverviewCopy::footnoteText(OverviewCopy::holdCopy(hold));
}

// ---- Resource cards ------------------------------------------------------------------------------------

QList<double> OverviewPresenter::cpuMirvoHistory() const
{
    // Without a context the empty list is padded to full length, so the chart receives a flat line
    // of zeros rather than no samples.
    return overviewHourOfMinutes(m_context ? m_context->model().resourcePresentation().cpuMirvoHistory() : QList<double>());
}

QList<double> OverviewPresenter::cpuOtherHistory() const
{
    return overviewHourOfMinutes(m_context ? m_context->model().resourcePresentation().cpuOtherHistory() : QList<double>());
}

QList<double> OverviewPresenter::ramMirvoHistory() const
{
    return overviewHourOfMinutes(m_context ? m_context->model().resourcePresentation().ramMirvoGBHistory() : QList<double>());
}

QList<double> OverviewPresenter::ramOtherHistory() const
{
    return overviewHourOfMinutes(m_context ? m_context->model().resourcePresentation().ramOtherGBHistory() : QList<double>());
}

double OverviewPresenter::ramCap() const
{
    const double total = m_context ? m_context->model().machine().totalRAM_GB : 0;
    // Never zero, negative or infinite, so the chart has a usable upper bound even while the
    // machine's memory is unknown.
    return std::isfinite(total) && total > 0 ? total : 1;
}

QString OverviewPresenter::cpuChartValue() const
{
    if (!m_context)
        return {};
    const auto& resources = m_context->model().resourcePresentation();
    return OverviewCopy::cpuChartAccessibilityValue(resources.mirvoMachineCpuPercent(), resources.otherMachineCpuPercent());
}

QString OverviewPresenter::ramChartValue() const
{
    if (!m_context)
        return {};
    const AppModel& model = m_context->model();
    const auto& resources = model.resourcePresentation();
    // Uses the same whole-gigabyte rule as the visible memory text, so the spoken total and the
    // shown total agree.
    return OverviewCopy::ramChartAccessibilityValue(resources.mirvoRamGB(), resources.otherRamGB(),
                                            OverviewCopy::wholeGigabytes(model.machine().totalRAM_GB));
}

QVariantMap OverviewPresenter::thermalBadge() const
{
    if (!m_context)
        return {};
    const ThermalState state = m_context->model().resourcePresentation().thermalLevel();
    const auto indicator = OverviewCopy::thermalIndicator(state);
    // A nominal state yields an empty map, meaning no badge, so the nominal colours are not used
    // here. An unknown state does get a badge: "Thermal pressure", with a fg3 dot and fg2 text.
    if (!indicator)
        return {};
    const auto [dot, text] = OverviewCopy::thermalBadgeColors(state);
    return {{u"label"_s, indicator->label},
            {u"accessibilityLabel"_s, indicator->accessibilityLabel},
            {u"accessibilityValue"_s, indicator->accessibilityValue},
            {u"dot"_s, dot},
            {u"text"_s, text}};
}

// ---- Actions -------------------------------------------------------------------------------------------

void OverviewPresenter::pageAppeared()
{
    // showsSilentWorkerNudge merely asks the model, so this call on appearance is where the page
    // has the nudge evaluated afresh, against the model's own stored settings.
    if (m_context)
        m_context->model().refreshSilentWorkerNudge(m_context->model().userDefaults());
}

void OverviewPresenter::dismissCoolingTip()
{
    // Nothing is emitted here. The page learns of the result through the forwarded notifications,
    // as it does after the other actions below.
    if (m_context)
        m_context->model().dismissCoolingPerformanceTip();
}

void OverviewPresenter::dismissSilentWorkerNudge()
{
    if (m_context)
        m_context->model().dismissSilentWorkerNudge();
}

void OverviewPresenter::retryModelDownload()
{
    if (m_context)
        m_context->model().retryModelDownload();
}

void OverviewPresenter::refresh()
{
    if (m_context)
        m_context->model().requestRefresh();
}

} // namespace mirvo::dashboard
