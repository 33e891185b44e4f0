/*
 * Feeds the weekly summary card from one of two sources: fixed summaries with demo data, or a
 * summary loaded by a coroutine with real data. setContext() wires the signals, start() lets
 * refreshes trigger loads, and reload() hands a stop token to runLoad(), whose result comes back
 * through apply(). The text getters store nothing: they derive their strings from cardState() and
 * shownSummary() when read, so changed() is what makes QML read them again.
 */
#include "ui/dashboard/WeeklySummaryCardModel.h"

#include "appstate/AppModel.h"
#include "presentation/DummyDataProvider.h"
#include "presentation/EarningsModel.h"
#include "ui/dashboard/DashboardContext.h"

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

using account::WorkerWeeklySummary;
using appstate::AppModel;
using Result = std::expected<WorkerWeeklySummary, account::CoordinatorAPIError>;
using Loader = std::function<QCoro::Task<Result>(std::stop_token)>;

namespace {

// The arguments are taken by value because they must live in the coroutine's frame across the
// co_await; references would dangle once reload() has returned. The apply callback holds a bare
// pointer to the card, so it may run only after self has been checked.
QCoro::Task<> runLoad(QPointer<WeeklySummaryCardModel> self, Loader loader, std::stop_token stop,
                      std::function<void(const Result&)> apply)
{
    const Result result = co_await loader(stop);
    // Superseded or ended with the card: nothing is applied.
    if (self && !stop.stop_requested())
        apply(result);
}

} // namespace

WeeklySummaryCardModel::WeeklySummaryCardModel(QObject* parent) : QObject(parent) {}

WeeklySummaryCardModel::~WeeklySummaryCardModel()
{
    // Destroying a stop_source does not request a stop, so a running load has to be told here.
    if (m_load)
        m_load->request_stop();
}

void WeeklySummaryCardModel::setContext(DashboardContext* context)
{
    if (m_context == context)
        return;
    // The connections are kept as handles because the lambda below cannot be disconnected by
    // member pointer. Left in place, they would let the old context's model go on triggering this
    // card.
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_context = context;
    if (context) {
        AppModel& model = context->model();
        // Demo data: the choice between the two fixed summaries follows the earnings and the shards.
        const presentation::EarningsModel& earnings = model.earningsModel();
        // With real data today's earnings matter here too: shownSummary() raises the week to them,
        // so the earned text has to be read again.
        for (auto signal : {&presentation::EarningsModel::lifetimeEarningsChanged,
                            &presentation::EarningsModel::todayEarningsChanged,
                            &presentation::EarningsModel::jobsCompletedTodayChanged,
                            &presentation::EarningsModel::recentCompletedShardsChanged})
            m_connections.append(connect(&earnings, signal, this, &WeeklySummaryCardModel::changed));
        m_connections.append(connect(&model, &AppModel::liveShardsChanged, this, &WeeklySummaryCardModel::changed));
        m_connections.append(connect(&model, &AppModel::lastRefreshAtChanged, this, [this] {
            if (m_started)
                reload();
        }));
    }
    Q_EMIT contextChanged();
    Q_EMIT changed();
    // Before start() a new context is only connected, and the load is left to start().
    if (m_started)
        reload();
}

void WeeklySummaryCardModel::start()
{
    if (m_started)
        return;
    m_started = true;
    reload();
}

void WeeklySummaryCardModel::retry()
{
    reload();
}

void WeeklySummaryCardModel::reload()
{
    if (!m_context || m_context->model().isDemo())
        return;
    // The old source must be stopped before emplace() replaces it. Its token lives on in the
    // running coroutine, and without the request both loads would apply their results, in
    // whichever order they finish.
    if (m_load)
        m_load->request_stop();
    m_load.emplace();
    Loader loader = m_context->services().weeklySummaryLoader;
    // Calling an empty std::function throws, so the default fetch steps in when the services bring
    // no loader.
    if (!loader)
        loader = [](std::stop_token stop) { return account::WeeklySummaryClient::fetch({}, std::move(stop)); };
    // The token is taken from the new source, so only the next reload() or the destructor can stop
    // this load.
    runLoad(QPointer(this), std::move(loader), m_load->get_token(), [this](const Result& result) { apply(result); });
}

void WeeklySummaryCardModel::apply(const Result& result)
{
    if (result) {
        m_liveSummary = *result;
        m_liveState = WeeklySummaryCopy::classify(*result);
    } else if (m_liveState == WeeklySummaryCardState::loading) {
        // The error itself is dropped; a summary or the notice already shown stays.
        m_liveState = WeeklySummaryCardState::unavailable;
    } else {
        // For example, a refresh that fails while a success is shown changes nothing, so no signal
        // is sent.
        return;
    }
    Q_EMIT changed();
}

std::optional<WorkerWeeklySummary> WeeklySummaryCardModel::shownSummary() const
{
    if (!m_context)
        return std::nullopt;
    const AppModel& model = m_context->model();
    if (model.isDemo()) {
        const presentation::EarningsModel& e = model.earningsModel();
        const bool zero = WeeklySummaryCopy::showsZeroDemoSummary(e.lifetimeEarnings(), e.todayEarnings(),
                                                                  e.jobsCompletedToday(), e.recentCompletedShards(),
                                                                  !model.activeShards().isEmpty());
        // The demo week is the demo provider's, so its figures agree with today's and the earnings page's.
        return zero ? account::WeeklySummaryClient::zeroSummary()
                    : presentation::DummyDataProvider::shared().weeklySummary();
    }
    if (m_liveState == WeeklySummaryCardState::loading || m_liveState == WeeklySummaryCardState::unavailable
        || !m_liveSummary)
        return std::nullopt;
    // The hero's today and the earnings' lifetime come from other answers: the week agrees with them.
    WorkerWeeklySummary shown = *m_liveSummary;
    // The correction goes on a copy made for this read. m_liveSummary keeps the loaded figure, so
    // a later change in today's earnings is applied to that figure and not on top of an earlier
    // correction.
    shown.earningsMicrousd = WeeklySummaryCopy::earnedBesideMicrousd(
        shown.earningsMicrousd, shown.currency, model.earningsModel().todayEarnings(), model.lifetimeEarnings());
    return shown;
}

WeeklySummaryCardState WeeklySummaryCardModel::cardState() const
{
    // With a demo model shownSummary() holds one of the two fixed summaries, so it can be
    // dereferenced here.
    if (m_context && m_context->model().isDemo())
        return WeeklySummaryCopy::classify(*shownSummary());
    return m_liveState;
}

QString WeeklySummaryCardModel::stateText() const
{
    // There is no default case, so a compiler can warn when a new state has no text.
    switch (cardState()) {
    case WeeklySummaryCardState::success: return u"success"_s;
    case WeeklySummaryCardState::sparse: return u"sparse"_s;
    case WeeklySummaryCardState::zero: return u"zero"_s;
    case WeeklySummaryCardState::loading: return u"loading"_s;
    case WeeklySummaryCardState::unavailable: return u"unavailable"_s;
    }
    return {};
}

QString WeeklySummaryCardModel::title() const
{
    switch (cardState()) {
    case WeeklySummaryCardState::loading: return u"This week"_s;
    case WeeklySummaryCardState::unavailable: return u"Week summary unavailable"_s;
    default: return WeeklySummaryCopy::title(shownSummary()->dataSufficient);
    }
}

QString WeeklySummaryCardModel::worked() const
{
    // Without a summary, as while loading, the text is empty; the getters for the other figures do
    // the same.
    const auto s = shownSummary();
    return s ? WeeklySummaryCopy::formatWorkHours(s->workMinutes) : QString();
}

QString WeeklySummaryCardModel::earned() const
{
    const auto s = shownSummary();
    return s ? WeeklySummaryCopy::formatMicrousd(s->earningsMicrousd, s->currency) : QString();
}

QString WeeklySummaryCardModel::coverage() const
{
    const auto s = shownSummary();
    return s ? WeeklySummaryCopy::coverageCaption(s->observedMinutes, s->eligibleMinutes, s->dataSufficient)
             : QString();
}

QString WeeklySummaryCardModel::quietTime() const
{
    const auto s = shownSummary();
    return s ? WeeklySummaryCopy::peakCaption(s->availability.peakId, s->availability.buckets) : QString();
}

QString WeeklySummaryCardModel::tip() const
{
    const auto s = shownSummary();
    return s ? s->tip.message : QString();
}

QString WeeklySummaryCardModel::accessibilityLabel() const
{
    switch (cardState()) {
    case WeeklySummaryCardState::loading: return u"Loading week summary"_s;
    case WeeklySummaryCardState::unavailable:
        return u"Week summary unavailable. Couldn\u2019t load this week\u2019s summary. Try again in a moment."_s;
    default: return WeeklySummaryCopy::accessibilityLabel(*shownSummary());
    }
}

} // namespace mirvo::dashboard
