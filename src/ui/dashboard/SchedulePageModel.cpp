/*
 * Feeds the schedule page: it reads pause state, limits and the weekly grid, and routes the
 * owner's edits back. Until setContext() runs, getters give neutral defaults and edits are
 * dropped. Afterwards m_copy decides the path: when set, reads and writes stay in it, otherwise
 * they go to the configuration store. The store's own signals, the pause model's and a midnight
 * timer all end in changed(), which is also forwarded to each slider, so one signal refreshes the
 * bindings.
 */
#include "ui/dashboard/SchedulePageModel.h"

#include "appstate/AppModel.h"
#include "platform/Clock.h"
#include "platform/DesktopClockFormat.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "onboarding/PerformanceStepState.h"
#include "sensing/PauseControlModel.h"
#include "services/MachineInfo.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/ScheduleGridPainter.h"
#include "ui/dashboard/SchedulePageCopy.h"
#include "ui/dashboard/TimedPausePreset.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

namespace {

// Cuts toward zero, so 49.9 gives 49. Infinity and NaN are caught first, because converting them
// to an integer is undefined.
qint64 cutToWhole(double value)
{
    return std::isfinite(value) ? qint64(std::trunc(value)) : 0;
}

} // namespace

// ---- One slider

ScheduleSliderField::ScheduleSliderField(Binding binding, QObject* parent) : QObject(parent), m_b(std::move(binding)) {}

// The recommendation replaces NaN or infinity for display only; nothing is written back.
double ScheduleSliderField::value() const
{
    const double v = m_b.read();
    return std::isfinite(v) ? v : m_b.recommended();
}

QString ScheduleSliderField::valueText() const
{
    return QString::number(cutToWhole(value())) + m_b.unit;
}

// Compares the whole numbers the owner sees, so 49.9 counts as recommended when the recommendation
// is 49.2.
bool ScheduleSliderField::isRecommended() const
{
    return cutToWhole(value()) == cutToWhole(m_b.recommended());
}

QString ScheduleSliderField::resetText() const
{
    return u"RESET TO "_s + QString::number(cutToWhole(m_b.recommended())) + m_b.unit.toUpper();
}

// The upper bound is raised to the minimum if needed, since std::clamp requires ordered bounds.
// Nothing is emitted here: the new value shows once the write leads to the page's changed().
void ScheduleSliderField::move(double value)
{
    if (std::isfinite(value))
        m_b.write(std::clamp(value, m_b.minimum, std::max(m_b.minimum, m_b.maximum())));
}

void ScheduleSliderField::reset()
{
    m_b.write(m_b.recommended());
}

// ---- The page

SchedulePageModel::SchedulePageModel(QObject* parent)
    : QObject(parent), m_limits(std::make_unique<onboarding::PerformanceLimits>())
{
    // These lambdas read m_limits when called, not now. setContext() assigns new figures into the
    // same object, so the sliders built below pick them up without being rebuilt.
    const auto cpuHint = [](double v) { return onboarding::PerformanceLimits::cpuCapHint(v); };
    const auto ramHint = [this](double v) { return m_limits->ramCapHint(v); };
    const auto ramMax = [this] { return m_limits->ramMaximum; };
    // A timed pause's resume time follows the desktop's clock format.
    connect(&DesktopClockFormat::shared(), &DesktopClockFormat::hourCycleChanged, this,
            &SchedulePageModel::changed);
    // The three functions are the maximum, the recommendation and the hint, in that order. Idle
    // time runs from 1, set in makeField(), to 30 minutes.
    m_idle = makeField(u"Idle for at least"_s, u" min"_s, Ceiling::idle, [] { return 30.0; }, [] { return 3.0; },
                       [](double) { return u"No keyboard, mouse, or touchpad input."_s; });
    m_awayCpu = makeField(u"Up to CPU"_s, u"%"_s, Ceiling::awayCpu, [] { return 95.0; },
                          [this] { return m_limits->recommendedAwayCpu; }, cpuHint);
    m_awayRam = makeField(u"Up to RAM"_s, u" GB"_s, Ceiling::awayRam, ramMax,
                          [this] { return m_limits->recommendedAwayRam; }, ramHint);
    m_inUseCpu = makeField(u"Up to CPU"_s, u"%"_s, Ceiling::inUseCpu, [] { return 95.0; },
                           [this] { return m_limits->recommendedInUseCpu; }, cpuHint);
    m_inUseRam = makeField(u"Up to RAM"_s, u" GB"_s, Ceiling::inUseRam, ramMax,
                           [this] { return m_limits->recommendedInUseRam; }, ramHint);
}

SchedulePageModel::~SchedulePageModel()
{
    // The day-turn coroutine may still be waiting on the clock, so it is told to stop as the page
    // goes.
    m_dayTurns.request_stop();
}

// Static and with parameters by value, because the coroutine can outlive the page: its frame keeps
// its own guarded pointer and stop token, not a bare this.
QCoro::Task<> SchedulePageModel::followDayTurns(QPointer<SchedulePageModel> self, std::stop_token stop)
{
    while (self && self->m_context && !stop.stop_requested()) {
        appstate::AppModel& model = self->m_context->model();
        // Midnight belongs to the page's zone, the one pauseTitle() compares days in. At 22:00 the
        // wait is 7,200,000 + 1,000 ms; at 23:59:30 the sum is 31,000 and is raised to 60,000, so
        // the page wakes at 00:00:30.
        const QDateTime now = model.currentDate().toTimeZone(self->m_zone);
        const QDateTime midnight(now.date().addDays(1), QTime(0, 0), self->m_zone);
        // A second past midnight, and never a busy loop.
        const qint64 wait = std::max<qint64>(60'000, now.msecsTo(midnight) + 1000);
        // The page may be destroyed during the sleep, so self is tested again before the emit. The
        // model reference is fetched anew in each round.
        if (!co_await model.clock().sleep(Milliseconds(wait), stop) || !self)
            co_return;
        Q_EMIT self->changed();
    }
}

std::unique_ptr<ScheduleSliderField> SchedulePageModel::makeField(const QString& label, const QString& unit,
                                                                  Ceiling which, std::function<double()> maximum,
                                                                  std::function<double()> recommended,
                                                                  std::function<QString(double)> hint)
{
    ScheduleSliderField::Binding b;
    b.label = label;
    b.unit = unit;
    // Only the idle time starts at 1; the CPU and RAM ceilings may go down to 0.
    b.minimum = which == Ceiling::idle ? 1 : 0;
    b.maximum = std::move(maximum);
    // The fields exist from the constructor on, before there is a context, so reading gives 0 and
    // writing does nothing until one is set.
    b.read = [this, which] { return m_context ? read(which) : 0.0; };
    b.write = [this, which](double v) {
        if (m_context)
            write(which, v);
    };
    b.recommended = std::move(recommended);
    b.hint = std::move(hint);
    auto field = std::make_unique<ScheduleSliderField>(std::move(b));
    // Forwards the page's signal, which is how a slider learns of a new value, limit or
    // recommendation.
    connect(this, &SchedulePageModel::changed, field.get(), &ScheduleSliderField::changed);
    return field;
}

QObject* SchedulePageModel::gridObject() const { return m_grid.get(); }
QObject* SchedulePageModel::idleSlider() const { return m_idle.get(); }
QObject* SchedulePageModel::awayCpuSlider() const { return m_awayCpu.get(); }
QObject* SchedulePageModel::awayRamSlider() const { return m_awayRam.get(); }
QObject* SchedulePageModel::inUseCpuSlider() const { return m_inUseCpu.get(); }
QObject* SchedulePageModel::inUseRamSlider() const { return m_inUseRam.get(); }

// Dereferences the context, so callers must make sure there is one first.
WorkerConfigStore& SchedulePageModel::store() const
{
    return m_context->model().configStore();
}

QString SchedulePageModel::locale() const
{
    return m_locale.value_or(SchedulePageCopy::currentLocale());
}

void SchedulePageModel::setContext(DashboardContext* context)
{
    // Null is ignored too, so a context once set cannot be cleared through here.
    if (m_context == context || !context)
        return;
    if (m_context) {
        disconnect(m_context, nullptr, this, nullptr);
        disconnect(&m_context->model(), nullptr, this, nullptr);
    }
    m_context = context;
    appstate::AppModel& model = context->model();
    WorkerConfigStore& config = store();
    UserDefaults& defaults = model.userDefaults();

    const bool screenshot = model.screenshotMode();
    if (screenshot) {
        // Fixed figures: the capture machine's, as setup's pictures recommend them.
        using Limits = onboarding::PerformanceLimits;
        *m_limits = Limits::of(Limits::captureChipTier, Limits::captureRAMGB);
    } else {
        *m_limits = onboarding::PerformanceLimits::of(config.machine().tier, model.machine().totalRAM_GB);
    }

    ScheduleGrid initialGrid = config.scheduleGrid();
    if (screenshot) {
        // The demonstration figures, kept here: the owner's store and its pending save stay as they are.
        Values copy;
        copy.idleMinutes = 3;
        copy.awayCpu = m_limits->recommendedAwayCpu;
        copy.awayRamGB = m_limits->recommendedAwayRam;
        copy.inUseCpu = m_limits->recommendedInUseCpu;
        copy.inUseRamGB = m_limits->recommendedInUseRam;
        copy.pauseOnMeeting = config.pauseOnMeeting();
        copy.pauseOnHeavyApp = config.pauseOnHeavyApp();
        // Shown working while in use, so the in-use tab has its figures to show.
        copy.pauseOnActivity = false;
        // m_copy must be set before loadedGrid(), which otherwise returns the store's grid.
        m_copy = copy;
        initialGrid = loadedGrid();
    }
    // Edits on the heatmap come back through this callback. It looks at m_copy at each edit, so
    // demonstration edits stay out of the store.
    m_grid = std::make_unique<ScheduleGridPainter>(initialGrid, 6, [this](const ScheduleGrid& grid) {
        if (m_copy)
            m_copy->grid = grid;
        else if (m_context)
            store().setScheduleGrid(grid);
    });
    // Needs both the limits and m_copy in place: the first gives the maximum, the second decides
    // where write() puts the lowered value.
    clampRamCeilings();

    const auto notify = [this] { Q_EMIT changed(); };
    // Another worker on this machine: its grid is loaded afresh, as when the page opens.
    m_workerID = model.machine().workerID;
    // The signal can also come without a change of worker. The id is compared so that the grid is
    // reloaded only for a different one.
    connect(&model, &appstate::AppModel::machineChanged, this, [this] {
        if (!m_context || m_context->model().machine().workerID == m_workerID)
            return;
        m_workerID = m_context->model().machine().workerID;
        m_grid->reloadGrid(loadedGrid());
        Q_EMIT changed();
    });
    // A page on its copy does not listen to the store, whose values it does not show.
    if (!m_copy) {
        for (auto signal : {&WorkerConfigStore::idleMinutesChanged, &WorkerConfigStore::pauseOnMeetingChanged,
                            &WorkerConfigStore::pauseOnHeavyAppChanged, &WorkerConfigStore::pauseOnActivityChanged,
                            &WorkerConfigStore::awayCpuCeilingChanged, &WorkerConfigStore::awayRamCeilingGBChanged,
                            &WorkerConfigStore::inUseCpuCeilingChanged, &WorkerConfigStore::inUseRamCeilingGBChanged})
            connect(&config, signal, this, notify);
        // The grid goes straight to the painter and not through changed(), as no property with
        // that notifier shows it. The owner's own heatmap edits pass through the store, so this
        // can also run in answer to them.
        connect(&config, &WorkerConfigStore::scheduleGridChanged, this, [this] {
            if (m_context && !m_copy)
                m_grid->setSourceGrid(store().scheduleGrid());
        });
    }
    // Other keys share this signal and are skipped, so an unrelated setting does not refresh the
    // page.
    connect(&defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == tabKey)
            Q_EMIT changed();
    });
    PauseControlModel& pause = model.pauseControl();
    // Capture mode holds still.
    m_dayTurns.request_stop();
    // A stop source cannot be rearmed after a request, so a new loop needs a new one. The old
    // token stays stopped and ends any earlier loop.
    m_dayTurns = std::stop_source();
    if (!screenshot)
        followDayTurns(this, m_dayTurns.get_token());
    connect(&pause, &PauseControlModel::pausedUntilChanged, this, notify);
    connect(&pause, &PauseControlModel::isManuallyPausedChanged, this, notify);
    connect(&model, &appstate::AppModel::pauseActionsChanged, this, notify);
    connect(&model, &appstate::AppModel::phaseChanged, this, notify);
    connect(&model, &appstate::AppModel::currentDateOverrideChanged, this, notify);
    // Emitted last, when grid, limits and connections are ready, since bindings read the page at
    // once. The grid property follows contextChanged, most others follow changed, so both are
    // needed.
    Q_EMIT contextChanged();
    Q_EMIT changed();
}

// The grid the page loads: the store's, or in capture mode the variant's (the recommended week without
// one), which also picks the limits tab. The variant is read here, each time the grid loads.
ScheduleGrid SchedulePageModel::loadedGrid()
{
    if (!m_copy)
        return store().scheduleGrid();
    // Starts again from the recommended week, so a reload discards edits made to the copy's grid.
    m_copy->grid = ScheduleGrid::recommended();
    if (const std::optional<QString> variant = m_context->model().userDefaults().string(screenshotVariantKey)) {
        // "custom" opens the "using" tab and any other text "away". The override hides the stored
        // tab until the owner selects one.
        m_tabOverride = *variant == u"custom"_s ? u"using"_s : u"away"_s;
        m_copy->grid = screenshotScheduleGrid(*variant);
    }
    return m_copy->grid;
}

// Returns the raw figure, which may be above the limit or not finite; ScheduleSliderField::value()
// handles the latter.
double SchedulePageModel::read(Ceiling which) const
{
    if (m_copy) {
        switch (which) {
        case Ceiling::idle: return m_copy->idleMinutes;
        case Ceiling::awayCpu: return m_copy->awayCpu;
        case Ceiling::awayRam: return m_copy->awayRamGB;
        case Ceiling::inUseCpu: return m_copy->inUseCpu;
        case Ceiling::inUseRam: return m_copy->inUseRamGB;
        }
    }
    const WorkerConfigStore& s = store();
    switch (which) {
    case Ceiling::idle: return s.idleMinutes();
    case Ceiling::awayCpu: return s.awayCpuCeiling();
    case Ceiling::awayRam: return s.awayRamCeilingGB();
    case Ceiling::inUseCpu: return s.inUseCpuCeiling();
    case Ceiling::inUseRam: return s.inUseRamCeilingGB();
    }
    return 0;
}

// The value is taken as given; the range is applied by the callers, such as
// ScheduleSliderField::move().
void SchedulePageModel::write(Ceiling which, double value)
{
    if (m_copy) {
        double* slot = nullptr;
        switch (which) {
        case Ceiling::idle: slot = &m_copy->idleMinutes; break;
        case Ceiling::awayCpu: slot = &m_copy->awayCpu; break;
        case Ceiling::awayRam: slot = &m_copy->awayRamGB; break;
        case Ceiling::inUseCpu: slot = &m_copy->inUseCpu; break;
        case Ceiling::inUseRam: slot = &m_copy->inUseRamGB; break;
        }
        // The copy has no signals, so the page announces the change itself, and only if the value
        // differs. On the store's path the connections made in setContext() do this.
        if (*slot != value) {
            *slot = value;
            Q_EMIT changed();
        }
        return;
    }
    WorkerConfigStore& s = store();
    switch (which) {
    case Ceiling::idle: s.setIdleMinutes(value); break;
    case Ceiling::awayCpu: s.setAwayCpuCeiling(value); break;
    case Ceiling::awayRam: s.setAwayRamCeilingGB(value); break;
    case Ceiling::inUseCpu: s.setInUseCpuCeiling(value); break;
    case Ceiling::inUseRam: s.setInUseRamCeilingGB(value); break;
    }
}

// With a limit of 8 GB a ceiling of 12 becomes 8 and one of 6 stays. NaN fails the comparison and
// is not touched.
void SchedulePageModel::clampRamCeilings()
{
    // Only ceilings above the limit come down; a non-finite one is left for the owner to set.
    for (Ceiling which : {Ceiling::awayRam, Ceiling::inUseRam})
        if (read(which) > m_limits->ramMaximum)
            write(which, m_limits->ramMaximum);
}

// ---- Pause card

QString SchedulePageModel::pauseRow() const
{
    if (!m_context)
        return u"running"_s;
    const appstate::AppModel& model = m_context->model();
    const PauseControlModel& pause = model.pauseControl();
    // A timed pause wins if both kinds hold. Requiring the resume time as well lets pauseTitle()
    // dereference it.
    if (pause.isPausedUntilDate() && pause.pausedUntil())
        return u"timed"_s;
    // Paused is paused, also while new terms wait and the resume waits for them.
    if (pause.isManuallyPaused())
        return u"indefinite"_s;
    return u"running"_s;
}

QString SchedulePageModel::pauseTitle() const
{
    const QString row = pauseRow();
    if (row == u"timed"_s) {
        // The "timed" row implies both a context and a resume time, so neither is tested again
        // here.
        const appstate::AppModel& model = m_context->model();
        return SchedulePageCopy::timedPauseResumeDescription(*model.pauseControl().pausedUntil(), model.currentDate(),
                                                             m_zone, locale());
    }
    if (row == u"indefinite"_s)
        return u"Paused indefinitely"_s;
    return u"Mirvo is running normally."_s;
}

QString SchedulePageModel::pauseDetail() const
{
    const QString row = pauseRow();
    if (row == u"timed"_s)
        return u"Work is stopped. It resumes automatically."_s;
    if (row == u"indefinite"_s)
        return u"Work is stopped until you resume."_s;
    return u"Pausing stops work immediately."_s;
}

bool SchedulePageModel::pauseActionsEnabled() const
{
    return m_context && m_context->model().isPauseActionEnabled();
}

// Only id and title go to QML; the id comes back through applyPausePreset().
QVariantList SchedulePageModel::pausePresets() const
{
    QVariantList list;
    for (const TimedPausePreset& preset : TimedPausePreset::popoverPresets())
        list << QVariantMap{{u"id"_s, preset.id}, {u"title"_s, preset.title}};
    return list;
}

void SchedulePageModel::applyPausePreset(const QString& id)
{
    if (!m_context)
        return;
    // An unknown id finds no preset and does nothing. The preset gets the page's zone, so it works
    // with the same calendar days as pauseTitle().
    if (const TimedPausePreset* preset = TimedPausePreset::named(id))
        preset->apply(m_context->model(), m_zone);
}

void SchedulePageModel::resumeNow()
{
    // The state model ignores it while pause actions are not allowed.
    if (m_context)
        m_context->model().togglePause();
}

// ---- Limits card

QString SchedulePageModel::tab() const
{
    if (m_tabOverride)
        return *m_tabOverride;
    if (!m_context)
        return u"away"_s;
    // A missing setting compares unequal to "using" and so falls to "away".
    return m_context->model().userDefaults().string(tabKey) == u"using"_s ? u"using"_s : u"away"_s;
}

void SchedulePageModel::selectTab(const QString& tab)
{
    if (!m_context || (tab != u"away"_s && tab != u"using"_s))
        return;
    // The override goes before the setting is written, so a refresh caused by the write already
    // reads the stored tab. The emit below covers the case where the stored text was already this
    // tab: with override "using" and stored "away", choosing "away" changes only the override.
    const bool overridden = m_tabOverride.has_value();
    m_tabOverride.reset();
    m_context->model().userDefaults().setString(tabKey, tab);
    if (overridden)
        Q_EMIT changed();
}

bool SchedulePageModel::pauseOnMeeting() const
{
    // Without a copy or a context this is false; the store is reached only after the context test.
    return m_copy ? m_copy->pauseOnMeeting : m_context && store().pauseOnMeeting();
}

bool SchedulePageModel::pauseOnHeavyApp() const
{
    return m_copy ? m_copy->pauseOnHeavyApp : m_context && store().pauseOnHeavyApp();
}

bool SchedulePageModel::runWhileUsing() const
{
    // The switch is the inverse of the stored "pause on activity" flag, yet it too is off without
    // a context.
    return m_copy ? !m_copy->pauseOnActivity : m_context && !store().pauseOnActivity();
}

void SchedulePageModel::setPauseOnMeeting(bool on)
{
    setSwitch(&Values::pauseOnMeeting, &WorkerConfigStore::setPauseOnMeeting, on);
}

void SchedulePageModel::setPauseOnHeavyApp(bool on)
{
    setSwitch(&Values::pauseOnHeavyApp, &WorkerConfigStore::setPauseOnHeavyApp, on);
}

// The two member pointers must name the same setting, one in the copy and one in the store. Only
// the copy's branch emits; the store reports its own changes.
void SchedulePageModel::setSwitch(bool Values::*copied, void (WorkerConfigStore::*stored)(bool), bool on)
{
    if (m_copy) {
        m_copy.value().*copied = on;
        Q_EMIT changed();
    } else if (m_context) {
        (store().*stored)(on);
    }
}

void SchedulePageModel::setRunWhileUsing(bool on)
{
    if (m_copy) {
        m_copy->pauseOnActivity = !on;
        // Switching off zeroes both in-use ceilings, so a figure of 40 is not remembered:
        // switching on again brings the recommendation.
        if (!on) {
            m_copy->inUseCpu = 0;
            m_copy->inUseRamGB = 0;
        } else {
            // Written as a negated comparison so that NaN is replaced as well as zero. A ceiling
            // already above zero is kept.
            if (!(m_copy->inUseCpu > 0))
                m_copy->inUseCpu = m_limits->recommendedInUseCpu;
            if (!(m_copy->inUseRamGB > 0))
                m_copy->inUseRamGB = m_limits->recommendedInUseRam;
        }
        Q_EMIT changed();
    } else if (m_context) {
        // The recommendations go along because the store does not know this page's limits.
        store().setRunWhileUsing(on, m_limits->recommendedInUseCpu, m_limits->recommendedInUseRam);
    }
}

double SchedulePageModel::heatmapDayLabelWidth(double cardWidth)
{
    // Five percent of the card, kept within 32 and 56: a width of 500 gives 25 and so 32, 800
    // gives 40, and 1200 gives 60 and so 56.
    const double width = cardWidth > 0 ? std::max(0.05 * cardWidth, 32.0) : 40.0;
    return std::min(width, 56.0);
}

ScheduleGrid SchedulePageModel::screenshotScheduleGrid(const QString& variant)
{
    // Any name but "custom", an unknown one included, gets the recommended week.
    if (variant != u"custom"_s)
        return ScheduleGrid::recommended();
    ScheduleGrid::Rows rows;
    // Day 0 is Monday. Weekdays allow hours 0–6 and 19–23, 12 a day and 60 in all; the weekend
    // allows 10–21, 12 a day and 24 in all, which makes the 84.
    for (int day = 0; day < 7; ++day) {
        QList<bool> row;
        for (int hour = 0; hour < 24; ++hour)
            row << (day < 5 ? (hour <= 6 || hour >= 19) : (hour >= 10 && hour <= 21));
        rows << row;
    }
    return ScheduleGrid(rows);
}

} // namespace mirvo::dashboard
