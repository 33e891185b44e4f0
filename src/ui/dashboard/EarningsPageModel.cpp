/*
 * Feeds the earnings page: it reads the app model behind the context and turns its state into the
 * texts, chart points and flags the page binds to. setContext() does the wiring, joining the
 * model's signals to one changed() and building the job feed and the payouts part for that model.
 * The getters compute their value on every read, so changed() is all a binding needs to be right
 * again. Choices and wording come from the earnings rules, while the methods here gather the
 * inputs and cover the case of no context. A picked range goes into the user defaults and to the
 * app model, and appear() brings the stored one back.
 */
#include "ui/dashboard/EarningsPageModel.h"

#include "account/PayoutTypes.h"
#include "appstate/AppModel.h"
#include "appstate/EarningsSeries.h"
#include "config/UserDefaults.h"
#include "domain/RawValue.h"
#include "presentation/EarningsModel.h"
#include "presentation/Electricity.h"
#include "presentation/ResourcePresentationModel.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/EarningsRules.h"
#include "ui/dashboard/JobFeedTicker.h"
#include "ui/dashboard/PayoutsPage.h"
#include "ui/design/ChartGeometry.h"

#include <QLocale>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

using presentation::EarningsRange;
namespace rules = earnings;

EarningsPageModel::EarningsPageModel(QObject* parent) : QObject(parent) {}

// Defined here, where JobFeedTicker and PayoutsPage are complete types, as deleting them requires.
EarningsPageModel::~EarningsPageModel() = default;

// Setting the same context again does nothing, so connections aren't doubled and the feed and
// payouts keep their state. A null context is allowed: both stay empty and the getters fall back
// to their values for no context.
void EarningsPageModel::setContext(DashboardContext* context)
{
    if (m_context == context)
        return;
    // Both were built on the old context's model, and the feed's callback holds a reference to it,
    // so they go before the switch.
    m_feed.reset();
    m_payouts.reset();
    if (m_context)
        disconnect(&m_context->model(), nullptr, this, nullptr);
    m_context = context;
    if (context) {
        appstate::AppModel& model = context->model();
        // One handler for every signal below: whatever changes, all bindings on changed() read
        // again. A getter that starts to use another model value needs that value's signal in one
        // of these lists, or the page keeps showing the old one.
        const auto notify = [this] { Q_EMIT changed(); };
        using A = appstate::AppModel;
        // The braced list deduces a single type, so only signals with the same signature can share
        // it.
        for (auto signal : {&A::earningsSeriesChanged, &A::loadStatesChanged, &A::statusChanged,
                            &A::statusLabelChanged, &A::electricityChanged, &A::currentDateOverrideChanged,
                            &A::screenshotModeChanged})
            connect(&model, signal, this, notify);
        using E = presentation::EarningsModel;
        for (auto signal : {&E::todayEarningsChanged, &E::hourlyEstimateChanged, &E::monthEarningsChanged,
                            &E::monthProjectionChanged, &E::lifetimeEarningsChanged, &E::earningsRangeChanged,
                            &E::earningsVisibleRangeChanged, &E::recentActivityChanged})
            connect(&model.earningsModel(), signal, this, notify);
        using R = presentation::ResourcePresentationModel;
        for (auto signal : {&R::electricityRatePerKWhChanged, &R::mirvoWorkPowerDrawEstimateChanged})
            connect(&model.resourcePresentation(), signal, this, notify);

        // The callback reads the model afresh whenever the feed asks for its inputs. The last
        // input is true only in a demo run outside capture mode; a demo run taking screenshots
        // passes false.
        m_feed = std::make_unique<JobFeedTicker>(model.clock(), [&model] {
            return JobFeedTicker::Inputs{model.earningsModel().topJobs(), model.currentDate(),
                                         model.isDemo() && !model.screenshotMode()};
        });
        m_payouts = std::make_unique<PayoutsPage>(model, context->services(), account::ManualPayoutMethodType::paypal);
    }
    // Sent for a null context too, so that bindings drop the old model's values.
    Q_EMIT contextChanged();
    Q_EMIT changed();
}

// ---- Range -------------------------------------------------------------------------------------------

void EarningsPageModel::appear()
{
    if (!m_context)
        return;
    appstate::AppModel& model = m_context->model();
    // A screenshot scenario's range is the one to show, not the owner's stored choice.
    if (model.screenshotMode())
        return;
    const EarningsRange stored = rules::storedRange(model.userDefaults().string(QString(rangeKey)));
    // Set only when it differs, so returning to the page with an unchanged range doesn't set it
    // again.
    if (model.earningsModel().earningsRange() != stored)
        model.setEarningsRange(stored);
}

void EarningsPageModel::pickRange(const QString& segmentLabel)
{
    // Turns the text made by segmentLabel() back into a range; a label that matches none changes
    // nothing, neither the stored choice nor the model.
    const std::optional<EarningsRange> range = presentation::earningsRangeFromSegmentLabel(segmentLabel);
    if (!range || !m_context)
        return;
    // Stored first, so the choice survives a load that never finishes.
    m_context->model().userDefaults().setString(QString(rangeKey), rawString(*range));
    m_context->model().setEarningsRange(*range);
}

void EarningsPageModel::retry()
{
    if (m_context)
        m_context->model().requestRefresh();
}

QStringList EarningsPageModel::rangeOptions() const
{
    // The order here is the order of the segments. rangeSelection() makes its text with the same
    // function, so it can be matched to one of these by comparing strings.
    QStringList out;
    for (EarningsRange range : {EarningsRange::day, EarningsRange::week, EarningsRange::month, EarningsRange::quarter,
                                EarningsRange::all})
        out.append(presentation::segmentLabel(range));
    return out;
}

QString EarningsPageModel::rangeSelection() const
{
    // The picker follows earningsRange, the chart methods follow earningsVisibleRange. They are
    // separate values, so anything drawn with the chart must read the visible one to agree with
    // its points.
    return m_context ? presentation::segmentLabel(m_context->model().earningsModel().earningsRange()) : QString();
}

// ---- Empty state ---------------------------------------------------------------------------------------

bool EarningsPageModel::showEmptyState() const
{
    if (!m_context)
        return false;
    const appstate::AppModel& model = m_context->model();
    return rules::showEmptyState(chartValues(), model.earningsModel().lifetimeEarnings(),
                                 model.earningsLoadState().state(), model.earningsModel().todayEarnings());
}

QString EarningsPageModel::emptyPillLabel() const
{
    if (!m_context)
        return {};
    const appstate::AppModel& model = m_context->model();
    return rules::emptyPillLabel(model.status() == appstate::WorkerStatus::earning, model.statusLabel());
}

int EarningsPageModel::emptyPillStyle() const
{
    const bool earning = m_context && m_context->model().status() == appstate::WorkerStatus::earning;
    return int(earning ? PillStyle::earning : PillStyle::idle);
}

QString EarningsPageModel::emptyMessage() const
{
    // With no context the page still gets a message, the one for an app not yet configured or
    // enrolled.
    if (!m_context)
        return rules::emptyMessage(appstate::PopoverStage::notConfigured, appstate::WorkerStatus::notEnrolled);
    return rules::emptyMessage(m_context->model().statusStage(), m_context->model().status());
}

// ---- Chart ---------------------------------------------------------------------------------------------

QString EarningsPageModel::chartSubtitle() const
{
    if (!m_context)
        return {};
    return EarningsProjectionCopy::areaChartSubtitle(
        rules::rangeLabel(m_context->model().earningsModel().earningsVisibleRange()));
}

int EarningsPageModel::loadState() const
{
    return m_context ? int(m_context->model().earningsLoadState().state()) : int(rules::LoadCase::loading);
}

bool EarningsPageModel::showsLoadingIndicator() const
{
    // Shown only while the series loads and the chart has nothing above zero to draw. Values of 0,
    // 0, 0.4 hide it, so a refresh leaves a drawn chart alone; 0, 0 or an empty list shows it, as
    // none_of is true for an empty list.
    if (!m_context || !m_context->model().earningsSeriesLoading())
        return false;
    const QList<double> values = chartValues();
    return std::ranges::none_of(values, [](double v) { return v > 0; });
}

// The one source of the chart's values: the points, the cost line's length, the projection and the
// empty state all build on it. Nothing is cached, so callers that use the list more than once keep
// it in a local.
QList<double> EarningsPageModel::chartValues() const
{
    if (!m_context)
        return {};
    const appstate::AppModel& model = m_context->model();
    return rules::chartValues(model.earningsChartSeries(), model.earningsModel().earningsVisibleRange());
}

QVariantList EarningsPageModel::chartPoints() const
{
    if (!m_context)
        return {};
    const appstate::AppModel& model = m_context->model();
    const QList<double> values = chartValues();
    // Read once, so the axis and its labels are worked out for the same moment, and taken from the
    // model so that a date override applies.
    const QDateTime now = model.currentDate();
    const auto axis = appstate::earnings::chartAxisRange(model.earningsModel().earningsVisibleRange(),
                                                         model.currentEarningsSnapshot().startDate, now);
    const auto labels = ChartAxis::positionedLabels(axis, int(values.size()), now, QLocale(),
                                                    QTimeZone::systemTimeZone());
    QVariantList points;
    points.reserve(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        QVariantMap point{{u"v"_s, values[i]}};
        // Labels are optional per position and the list may be shorter than the values. A point
        // without one has no "label" key at all, only "v".
        if (i < labels.size() && labels[i])
            point.insert(u"label"_s, *labels[i]);
        points.append(point);
    }
    return points;
}

// Needs a context: it is dereferenced unchecked, so callers test m_context first, as
// costPerHourText() does.
double EarningsPageModel::costPerWorkHour() const
{
    const auto& resources = m_context->model().resourcePresentation();
    return presentation::PowerMonitor::costPerHourUSD(resources.mirvoWorkPowerDrawEstimate().estimatedWatts,
                                                      resources.electricityRatePerKWh());
}

QVariantList EarningsPageModel::costPoints() const
{
    if (!m_context)
        return {};
    const appstate::AppModel& model = m_context->model();
    const auto& resources = model.resourcePresentation();
    // Asks for as many costs as the chart has values, so that a cost and an earnings point at the
    // same index belong together.
    const QList<double> costs
        = rules::costSeries(model.earningsChartSeries(), chartValues().size(),
                            resources.mirvoWorkPowerDrawEstimate().estimatedWatts, resources.electricityRatePerKWh(),
                            model.grossEarningsPerWorkHourUSD());
    QVariantList points;
    points.reserve(costs.size());
    for (double v : costs)
        points.append(QVariantMap{{u"v"_s, v}});
    return points;
}

int EarningsPageModel::projectionIndex() const
{
    // -1 means there is no position for today; hasProjection() relies on it being negative.
    return m_context ? m_context->model().earningsChartTodayIndex() : -1;
}

double EarningsPageModel::projectionProgress() const
{
    if (!m_context)
        return 0;
    const appstate::AppModel& model = m_context->model();
    // The day range uses the progress of the current hour, every other range that of the current
    // day.
    return model.earningsModel().earningsVisibleRange() == EarningsRange::day ? model.currentHourProgress()
                                                                              : model.todayProgress();
}

bool EarningsPageModel::hasProjection() const
{
    const int index = projectionIndex();
    // Index 0 is a real position and is passed on; only a negative one becomes "none".
    return rules::hasProjection(chartValues(), index >= 0 ? std::optional<int>(index) : std::nullopt,
                                projectionProgress());
}

QString EarningsPageModel::chartAccessibilityValue() const
{
    if (!m_context)
        return {};
    return rules::chartAccessibilityValue(m_context->model().earningsModel().earningsVisibleRange(), hasProjection());
}

// ---- Metrics ---------------------------------------------------------------------------------------------

QString EarningsPageModel::weekText() const
{
    // A missing amount is passed on as nullopt, not as 0, so the rule can tell unknown from
    // nothing earned. The other amounts below do the same.
    return rules::dollars(m_context ? m_context->model().weekEarnings() : std::nullopt);
}

QString EarningsPageModel::monthText() const
{
    return rules::dollars(m_context ? m_context->model().earningsModel().monthEarnings() : std::nullopt);
}

QString EarningsPageModel::lifetimeText() const
{
    return rules::dollars(m_context ? m_context->model().lifetimeEarnings() : std::nullopt);
}

// True only with both a context and an hourly estimate. paceText() and paceMonthText() dereference
// both after this one check, so neither condition can be dropped here.
bool EarningsPageModel::hasPace() const
{
    return m_context && m_context->model().earningsModel().hourlyEstimate().has_value();
}

QString EarningsPageModel::paceText() const
{
    if (!hasPace())
        return u"—"_s;
    return rules::dollars(m_context->model().earningsModel().hourlyEstimate());
}

QString EarningsPageModel::paceMonthText() const
{
    if (!hasPace())
        return u"Accumulating data"_s;
    const auto& earnings = m_context->model().earningsModel();
    return rules::paceMonthText(*earnings.hourlyEstimate(), earnings.monthProjection());
}

QString EarningsPageModel::impactSubtitle() const
{
    return u"Uses marginal Mirvo work power, "_s
        + (m_context ? m_context->model().electricityCostSummaryCaption() : QString());
}

QString EarningsPageModel::costPerHourText() const
{
    return rules::costPerHourText(m_context ? costPerWorkHour() : 0.0);
}

QString EarningsPageModel::grossTodayText() const
{
    return rules::currencyLabel(m_context ? m_context->model().earningsModel().todayEarnings() : std::nullopt);
}

QString EarningsPageModel::powerCostText() const
{
    return rules::currencyLabel(m_context ? m_context->model().estimatedElectricityCostToday() : std::nullopt);
}

QString EarningsPageModel::netTodayText() const
{
    if (!m_context)
        return rules::currencyLabel(std::nullopt);
    const appstate::AppModel& model = m_context->model();
    return rules::currencyLabel(
        rules::netToday(model.earningsModel().todayEarnings(), model.estimatedElectricityCostToday()));
}

QString EarningsPageModel::costShareText() const
{
    if (!m_context)
        return rules::costShareLabel(std::nullopt, std::nullopt);
    const appstate::AppModel& model = m_context->model();
    // Cost first, then earnings, the reverse of netToday() above. Both are optional amounts, so a
    // swap would compile unnoticed.
    return rules::costShareLabel(model.estimatedElectricityCostToday(), model.earningsModel().todayEarnings());
}

QString EarningsPageModel::lagNote() const
{
    if (!m_context)
        return {};
    const appstate::AppModel& model = m_context->model();
    // The rule may give no note; the page then gets an empty text.
    return rules::unpaidLagNote(!model.recentEstimatedActivity().isEmpty(), model.estimatedRecentUnpaidCompletedWork())
        .value_or(QString());
}

} // namespace mirvo::dashboard
