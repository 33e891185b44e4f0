#include "domain/ScheduleGrid.h"

#include "platform/HardwareInfo.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mirvo {

MIRVO_LOG_CATEGORY(lcSchedule, "ScheduleRAMPlan")

namespace {

constexpr int days = 7;
constexpr int hours = 24;

template <typename Cell>
ScheduleGrid gridOf(Cell cell)
{
    ScheduleGrid::Rows rows(days, QList<bool>(hours, false));
    for (int d = 0; d < days; ++d) {
        for (int h = 0; h < hours; ++h)
            rows[d][h] = cell(d, h);
    }
    return ScheduleGrid(rows);
}

bool night(int hour)
{
    return hour < 8 || hour >= 18;
}

bool weekend(int day)
{
    return day >= 5;
}

} // namespace

// --- ScheduleGrid

ScheduleGrid::ScheduleGrid() : ScheduleGrid(Rows{})
{
}

ScheduleGrid::ScheduleGrid(const Rows& rows)
{
    weeklyGrid = Rows(days, QList<bool>(hours, false));
    for (int d = 0; d < days; ++d) {
        for (int h = 0; h < hours; ++h) {
            const bool present = d < rows.size() && h < rows[d].size();
            weeklyGrid[d][h] = present ? rows[d][h] : recommendedCell(d, h);
        }
    }
}

bool ScheduleGrid::recommendedCell(int day, int hour)
{
    return day > 4 || hour < 9 || hour > 16;
}

ScheduleGrid ScheduleGrid::recommended()
{
    return ScheduleGrid();
}

bool ScheduleGrid::isAllowed(int day, int hour) const
{
    if (day >= 0 && day < weeklyGrid.size() && hour >= 0 && hour < weeklyGrid[day].size())
        return weeklyGrid[day][hour];
    return recommendedCell(day, hour);
}

void ScheduleGrid::setAllowed(bool value, int day, int hour)
{
    if (day < 0 || day >= weeklyGrid.size() || hour < 0 || hour >= weeklyGrid[day].size())
        return;
    weeklyGrid[day][hour] = value;
}

size_t qHash(const ScheduleGridCell& cell, size_t seed) noexcept
{
    return qHashMulti(seed, cell.day, cell.hour);
}

// --- Paint session

void ScheduleGridPaintSession::paint(ScheduleGridCell cell, ScheduleGrid& grid)
{
    if (!targetAllowed)
        targetAllowed = !grid.isAllowed(cell.day, cell.hour);

    QList<ScheduleGridCell> line;
    if (!lastCell) {
        line.append(cell);
    } else {
        const int dd = cell.day - lastCell->day;
        const int dh = cell.hour - lastCell->hour;
        const int steps = std::max(std::abs(dd), std::abs(dh));
        if (steps == 0) {
            line.append(cell);
        } else {
            for (int i = 0; i <= steps; ++i) {
                const double t = double(i) / double(steps);
                // std::round rounds halves away from zero.
                line.append(ScheduleGridCell{lastCell->day + int(std::round(t * dd)),
                                             lastCell->hour + int(std::round(t * dh))});
            }
        }
    }

    for (const ScheduleGridCell& c : line) {
        if (paintedCells.contains(c))
            continue;
        paintedCells.insert(c);
        grid.setAllowed(*targetAllowed, c.day, c.hour);
    }
    lastCell = cell;
}

// --- Presets

namespace WeeklySchedule {

ScheduleGrid allHours()
{
    return gridOf([](int, int) { return true; });
}

ScheduleGrid clear()
{
    return gridOf([](int, int) { return false; });
}

ScheduleGrid nightsOnly()
{
    return gridOf([](int, int h) { return night(h); });
}

ScheduleGrid weekendsOnly()
{
    return gridOf([](int d, int) { return weekend(d); });
}

ScheduleGrid nightsAndWeekends()
{
    return gridOf([](int d, int h) { return weekend(d) || night(h); });
}

ScheduleGrid inverted(const ScheduleGrid& grid)
{
    return gridOf([&](int d, int h) { return !grid.isAllowed(d, h); });
}

int allowedHoursPerWeek(const ScheduleGrid& grid)
{
    int count = 0;
    for (int d = 0; d < days; ++d) {
        for (int h = 0; h < hours; ++h)
            count += grid.isAllowed(d, h) ? 1 : 0;
    }
    return count;
}

ScheduleGrid grid(WeeklySchedulePreset preset, const ScheduleGrid& current)
{
    switch (preset) {
    case WeeklySchedulePreset::allHours: return allHours();
    case WeeklySchedulePreset::nightsOnly: return nightsOnly();
    case WeeklySchedulePreset::nightsAndWeekends: return nightsAndWeekends();
    case WeeklySchedulePreset::weekendsOnly: return weekendsOnly();
    case WeeklySchedulePreset::invert: return inverted(current);
    case WeeklySchedulePreset::clear: return clear();
    }
    return current;
}

} // namespace WeeklySchedule

// --- RAM plan

ScheduleRAMPlan ScheduleRAMPlan::fromPhysicalMemoryBytes(quint64 bytes)
{
    return ScheduleRAMPlan{double(bytes) / 1073741824.0};
}

ScheduleRAMPlan ScheduleRAMPlan::of(const HardwareInfo& hardware)
{
    if (auto bytes = hardware.installedMemoryBytes())
        return fromPhysicalMemoryBytes(*bytes);
    qCWarning(lcSchedule) << "Installed memory is unreadable; recommending the smallest RAM ceilings";
    return ScheduleRAMPlan{0};
}

ScheduleRAMPlan ScheduleRAMPlan::current()
{
    return of(HardwareInfo::system());
}

namespace {

double awayCap(double ram)
{
    return ram > 8 ? std::max(ram - 4, 4.0) : 4.0;
}

} // namespace

double ScheduleRAMPlan::recommendedAwayCeilingGB() const
{
    return std::round(awayCap(machineRAMGB));
}

double ScheduleRAMPlan::recommendedInUseCeilingGB() const
{
    return std::round(std::min(0.375 * machineRAMGB, awayCap(machineRAMGB)));
}

// --- CPU defaults

ScheduleResourceDefaults::ScheduleResourceDefaults(ChipTier tier, ScheduleRAMPlan plan) : ramPlan(plan)
{
    double away = 75;
    double inUse = 35;
    switch (tier) {
    case ChipTier::t1: away = 75; inUse = 35; break;
    case ChipTier::t2: away = 85; inUse = 50; break;
    case ChipTier::t3: away = 90; inUse = 60; break;
    case ChipTier::t4: away = 95; inUse = 70; break;
    }
    const double ram = plan.machineRAMGB;
    const double adjustment = ram <= 16 ? -5 : (ram >= 64 ? 5 : 0);
    recommendedAwayCpuCeiling = std::clamp(away + adjustment, 40.0, 95.0);
    recommendedInUseCpuCeiling = std::clamp(inUse + adjustment, 10.0, 70.0);
}

} // namespace mirvo
