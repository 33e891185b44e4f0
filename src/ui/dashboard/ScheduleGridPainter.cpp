/*
 * Turns pointer input on a 7 × 24 grid into edits of a draft and hands the finished draft to a
 * commit callback. Points are matched against the cell frames the view reported earlier, so until
 * frames arrive painting does nothing. Strokes, toggles and presets all change the draft through
 * setDraft, which signals the view, and end in commitIfChanged, which compares it with the last
 * source grid. Label changes run separately, through a revision counter and their own signal.
 */
#include "ui/dashboard/ScheduleGridPainter.h"

#include "platform/DesktopClockFormat.h"
#include "ui/dashboard/SchedulePageCopy.h"

#include <QCoreApplication>
#include <QEvent>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

namespace {

// Must stay in the order of presetTitles(): applyPreset takes an index into that list and looks it
// up here.
constexpr std::array schedulePresetOrder{
    WeeklySchedulePreset::allHours,     WeeklySchedulePreset::nightsOnly, WeeklySchedulePreset::nightsAndWeekends,
    WeeklySchedulePreset::weekendsOnly, WeeklySchedulePreset::invert,     WeeklySchedulePreset::clear,
};

// With frames spanning 0 to 20 and 20 to 40, x = 20 belongs to the second alone, so a shared edge
// never matches two cells.
bool holdsHalfOpen(const QRectF& frame, QPointF point)
{
    return point.x() >= frame.left() && point.x() < frame.right() && point.y() >= frame.top()
        && point.y() < frame.bottom();
}

} // namespace

// The draft copies the grid before the source moves from it, which relies on m_draft being
// declared first. A step below 1 becomes 1, since axisLabels() takes a remainder by it.
ScheduleGridPainter::ScheduleGridPainter(ScheduleGrid grid, int axisLabelStep, Commit commit, QObject* parent)
    : QObject(parent), m_draft(grid), m_source(std::move(grid)), m_axisLabelStep(std::max(axisLabelStep, 1)),
      m_commit(std::move(commit))
{
    // The labels follow a locale change and the desktop's clock format.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
    connect(&DesktopClockFormat::shared(), &DesktopClockFormat::hourCycleChanged, this, [this] {
        ++m_labelsRevision;
        Q_EMIT labelsChanged();
    });
}

ScheduleGridPainter::~ScheduleGridPainter() = default;

void ScheduleGridPainter::setSourceGrid(const ScheduleGrid& grid)
{
    // Updated even during a stroke, so the release compares the draft with the newest source.
    m_source = grid;
    if (!isPainting())
        setDraft(grid);
}

void ScheduleGridPainter::reloadGrid(const ScheduleGrid& grid)
{
    m_source = grid;
    setDraft(grid);
}

void ScheduleGridPainter::setLocale(std::optional<QString> locale)
{
    if (m_locale == locale)
        return;
    m_locale = std::move(locale);
    // cellName() has no notify signal of its own; a binding that also reads the revision is
    // evaluated again when this changes.
    ++m_labelsRevision;
    Q_EMIT labelsChanged();
}

QString ScheduleGridPainter::locale() const
{
    return m_locale.value_or(SchedulePageCopy::currentLocale());
}

QList<bool> ScheduleGridPainter::cells() const
{
    // Row by row, matching cellIndexAt(): day 1, hour 9 is entry 33.
    QList<bool> cells;
    cells.reserve(7 * 24);
    for (int day = 0; day < 7; ++day)
        for (int hour = 0; hour < 24; ++hour)
            cells.append(m_draft.isAllowed(day, hour));
    return cells;
}

int ScheduleGridPainter::allowedHours() const
{
    return WeeklySchedule::allowedHoursPerWeek(m_draft);
}

QString ScheduleGridPainter::hoursLine() const
{
    return QString::number(allowedHours()) + u" / 168 hours per week"_s;
}

QString ScheduleGridPainter::warningText() const
{
    return SchedulePageCopy::lowAllowedHoursWarning(m_draft).value_or(QString());
}

QStringList ScheduleGridPainter::presetTitles()
{
    return {u"All hours"_s, u"Nights only"_s, u"Nights & weekends"_s, u"Weekends only"_s, u"Invert"_s, u"Clear"_s};
}

QStringList ScheduleGridPainter::axisLabels() const
{
    const QString loc = locale();
    QStringList labels;
    // Hours without a label get an empty string, so the list keeps 24 entries; a step of 6 labels
    // 0, 6, 12 and 18.
    for (int hour = 0; hour < 24; ++hour)
        labels << (hour % m_axisLabelStep == 0 ? SchedulePageCopy::scheduleAxisHourLabel(hour, loc) : QString());
    return labels;
}

QString ScheduleGridPainter::accessibilityValue() const
{
    return SchedulePageCopy::heatmapAccessibilityValue(locale());
}

QString ScheduleGridPainter::accessibilityDescription() const
{
    return accessibilityValue() + u' ' + SchedulePageCopy::heatmapAccessibilityHint();
}

QString ScheduleGridPainter::cellName(int day, int hour) const
{
    return SchedulePageCopy::dayName(day) + u' ' + SchedulePageCopy::scheduleHourLabel(hour, locale());
}

void ScheduleGridPainter::reportCellFrame(int day, int hour, const QRectF& frame)
{
    if (day < 0 || day > 6 || hour < 0 || hour > 23)
        return;
    m_frames.insert(ScheduleGridCell{day, hour}, frame);
}

std::optional<ScheduleGridCell> ScheduleGridPainter::cellAt(QPointF point) const
{
    for (auto it = m_frames.cbegin(); it != m_frames.cend(); ++it)
        if (holdsHalfOpen(it.value(), point))
            return it.key();
    return std::nullopt;
}

int ScheduleGridPainter::cellIndexAt(QPointF point) const
{
    const std::optional<ScheduleGridCell> cell = cellAt(point);
    return cell ? cell->day * 24 + cell->hour : -1;
}

void ScheduleGridPainter::paintAt(QPointF point)
{
    const std::optional<ScheduleGridCell> cell = cellAt(point);
    if (!cell)
        return;
    // Painted on a copy, so setDraft can still compare old with new and signal only a real change.
    ScheduleGrid grid = m_draft;
    m_session.paint(*cell, grid);
    setDraft(grid);
}

void ScheduleGridPainter::finishStroke()
{
    if (!isPainting())
        return;
    // Cleared before the commit, so a callback that calls setSourceGrid is no longer held back by
    // the stroke.
    m_session = {};
    commitIfChanged();
}

void ScheduleGridPainter::toggleCell(int day, int hour)
{
    ScheduleGrid grid = m_draft;
    grid.setAllowed(!grid.isAllowed(day, hour), day, hour);
    setDraft(grid);
    commitIfChanged();
}

void ScheduleGridPainter::applyPreset(int index)
{
    if (index < 0 || index >= int(schedulePresetOrder.size()))
        return;
    // With the stroke dropped, a release that follows directly finds nothing to finish.
    m_session = {};
    setDraft(WeeklySchedule::grid(schedulePresetOrder[size_t(index)], m_draft));
    commitIfChanged();
}

void ScheduleGridPainter::setDraft(const ScheduleGrid& grid)
{
    if (m_draft == grid)
        return;
    m_draft = grid;
    Q_EMIT gridChanged();
}

void ScheduleGridPainter::commitIfChanged()
{
    if (m_draft == m_source)
        return;
    // Set before the callback runs, so the same draft is not committed twice.
    m_source = m_draft;
    if (m_commit)
        m_commit(m_draft);
}

bool ScheduleGridPainter::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application object sees other objects' events too, hence the check on the
    // receiver.
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance()) {
        ++m_labelsRevision;
        Q_EMIT labelsChanged();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace mirvo::dashboard
