/*
 * Turns facts the caller passes in (disk figures, the battery reading, whether a tray host runs,
 * the chosen limits) into the wording the setup pages show, and keeps no state of its own. Disk
 * and RAM figures that vary go through wholeNumber, after the calling function has picked the
 * direction of rounding. The low-disk test and its warning both rest on requiredFreeGB, which adds
 * a model's size to the budget's reserve, so the verdict and the figure shown agree. The done
 * step's texts are built in two passes: surfaceTexts fills five of them by surface, then make adds
 * the two tour rows.
 */
#include "onboarding/OnboardingPageCopy.h"

#include "config/DiskBudgetPolicy.h"
#include "config/OnboardingConfiguration.h"
#include "domain/ModelIdentifier.h"
#include "modelstore/ModelCatalog.h"
#include "sensing/MachineHealth.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

namespace {

constexpr double gibibyte = 1073741824.0;
const QString dash = u"—"_s;

// A whole number from a figure already rounded; "—" when it is not finite.
QString wholeNumber(double rounded)
{
    // Must come before the clamp: NaN has no order for std::clamp to work with, and converting NaN
    // to an integer is undefined.
    if (!std::isfinite(rounded))
        return dash;
    // Past 2^53 every double is whole; clamp so the conversion stays defined.
    const double clamped = std::clamp(rounded, -9.0e15, 9.0e15);
    // The cast drops a fraction toward zero, so callers round first; a raw 19.6 would read 19.
    return QString::number(qint64(clamped));
}

} // namespace

namespace OnboardingStorageCopy {

QString minimumHint()
{
    return u"Minimum %1 GB — enough for one Whisper model."_s.arg(int(DiskBudgetPolicy::minimumGB));
}

QString defaultHint()
{
    return u"Default %1 GB. You can change this later on the Models page."_s.arg(int(DiskBudgetPolicy::defaultGB));
}

QString sliderValue(double gigabytes)
{
    return wholeNumber(std::round(gigabytes)) + u" GB"_s;
}

QString freeSpaceLine(double freeGB)
{
    // Rounding down keeps the line from promising space that is not there: 5.9 reads 5. std::floor
    // leaves NaN and infinity as they are, so wholeNumber still turns them into the dash.
    return u"About "_s + wholeNumber(std::floor(freeGB)) + u" GB free on this computer"_s;
}

quint64 defaultModelSizeBytes()
{
    const ModelIdentifier id{QString(whisperBackendIdentifier), u"whisper-large-v3-turbo-q4"_s, u"1"_s};
    for (const auto& entry : ModelCatalog::shipped().all()) {
        // A matching entry with a size of 0 is passed over like a missing one; otherwise the space
        // needed would be understated by a whole model. When nothing matches, the built-in figure
        // below stands in.
        if (entry.identifier == id && entry.expectedSizeBytes > 0)
            return entry.expectedSizeBytes;
    }
    return builtInModelSizeBytes;
}

double requiredFreeGB(double budgetGB, quint64 modelSizeBytes)
{
    // NaN would fail the comparison with the minimum and reach diskBudgetPolicy unchanged, so
    // figures that are not finite are replaced before the lower bound is applied. Zero and
    // negative budgets end up at the minimum.
    double b = std::isfinite(budgetGB) ? budgetGB : DiskBudgetPolicy::defaultGB;
    if (b <= DiskBudgetPolicy::minimumGB)
        b = DiskBudgetPolicy::minimumGB;
    const auto policy = diskBudgetPolicy(b);
    // With no policy for this budget there is no reserve to add to, so the answer falls back to
    // the minimum budget and the model size is left out.
    if (!policy)
        return DiskBudgetPolicy::minimumGB;
    quint64 sum = 0;
    // Saturates in place of wrapping: a wrapped sum would be small and make a nearly full disk
    // look roomy enough.
    if (qAddOverflow(policy->reserveBytes, modelSizeBytes, &sum))
        sum = std::numeric_limits<quint64>::max();
    // Keeps the fraction, which the callers compare or round. With the built-in model size,
    // 574041195 bytes or about 0.53 GB, a reserve of 10 GB gives about 10.53.
    return double(sum) / gibibyte;
}

double requiredFreeGB(double budgetGB)
{
    return requiredFreeGB(budgetGB, defaultModelSizeBytes());
}

bool isLowDisk(double freeGB, double budgetGB)
{
    // NaN compares false with everything, so without the first test an unreadable figure would
    // pass as enough space. Free space exactly equal to the need is not low.
    return !std::isfinite(freeGB) || freeGB < requiredFreeGB(budgetGB);
}

QString lowDiskWarning(double freeGB, double budgetGB)
{
    // Free space is rounded down and the need below is rounded up, so whenever isLowDisk holds for
    // a finite figure the sentence shows a smaller number first. With 5.1 free and 5.4 needed it
    // reads 5 and 6; rounding both to the nearest would read 5 and 5. A negative figure shows as
    // 0.
    const QString freeText = std::isfinite(freeGB) ? wholeNumber(std::max(0.0, std::floor(freeGB))) : dash;
    const QString needed = wholeNumber(std::max(1.0, std::ceil(requiredFreeGB(budgetGB))));
    return u"Only "_s + freeText + u" GB free on this computer — Mirvo needs about "_s + needed +
           u" GB free before it can download a model. "_s +
           u"Free up space in the file manager (Empty Trash, move large files off this computer), then return "
           "here before model download."_s;
}

} // namespace OnboardingStorageCopy

bool isHighCharge(const std::optional<BatteryCharge>& battery)
{
    // Exactly 80 does not count, 81 does. No battery reading gives false.
    return battery && battery->isOnACPower && battery->currentPercent > 80;
}

QString trayRowHint(bool hasTrayHost)
{
    return hasTrayHost ? u"On by default — status and earnings live here."_s
                       : u"On by default — the icon appears when this desktop has a tray."_s;
}

QString taskbarRowHint(bool hasTrayHost)
{
    return hasTrayHost ? u"Off by default — Mirvo lives in the tray."_s
                       : u"Always on here — this desktop has no tray, so Mirvo lives in the dashboard window."_s;
}

bool taskbarEntryShown(bool wanted, bool hasTrayHost)
{
    // False in one case alone: the owner does not want the entry and a tray host is there to reach
    // Mirvo by.
    return wanted || !hasTrayHost;
}

QString startupLead(bool hasTrayHost, bool openAtLoginAvailable)
{
    // Tested before the tray, because without Open at Login both of the sentences below would be
    // untrue.
    if (!openAtLoginAvailable)
        return u"In a local run Mirvo starts with the run, not at login."_s;
    return hasTrayHost ? u"Open at Login keeps the tray worker ready after your computer restarts."_s
                       : u"Open at Login starts Mirvo's worker again after your computer restarts."_s;
}

QString preSetupWelcomeLead(bool hasTrayHost)
{
    const QString steps = u"Seven quick steps and your computer is part of the network. "_s;
    return hasTrayHost ? steps + u"You can close this window anytime — the tray app keeps running."_s
                       : steps + u"You can close this window anytime — start Mirvo again from the applications menu to come back."_s;
}

QString openAtLoginHint(bool hasTrayHost)
{
    return hasTrayHost
               ? u"Optional. Off until you turn it on. Keep Mirvo open at sign-in so the tray worker is ready after restarts."_s
               : u"Optional. Off until you turn it on. Start Mirvo at sign-in so it keeps working after restarts."_s;
}

QString startupFooterHint(bool openAtLoginAvailable)
{
    return openAtLoginAvailable ? u"You can change Open at Login, tray, and taskbar later in Settings."_s
                                : u"You can change tray and taskbar later in Settings."_s;
}

QString loginItemUnavailableHint()
{
    return u"Off in a local run. Its profile lives in the build folder, which no login reads, so Mirvo would not "
           "start from it after a restart."_s;
}

QString surfacesIntro(bool hasTrayHost)
{
    // Whether a taskbar lists the window is the desktop's affair (some have none): nothing here says so.
    return hasTrayHost
               ? u"Choose whether Mirvo shows in the tray and the taskbar. Keep at least one on so you can open Mirvo later."_s
               : u"This desktop has no tray, so Mirvo lives in its dashboard window. Mirvo's icon appears in the tray "
                 "if one starts later and Show in tray is on."_s;
}

DoneStepSurfaceCopy DoneStepSurfaceCopy::make(bool livesInTray, bool hasTrayHost)
{
    // The tour rows come back empty from here and are filled below. They depend on livesInTray
    // alone, while surfaceTexts looks at hasTrayHost first, so livesInTray must be true only where
    // a tray host runs; otherwise the popover would be mentioned next to texts that say there is
    // no tray.
    DoneStepSurfaceCopy copy = surfaceTexts(livesInTray, hasTrayHost);
    const QString posts = u" Numbers update after completed paid work posts."_s;
    const QString shows = u"The first screen shows model download progress, worker state, and earnings. "_s;
    if (livesInTray) {
        copy.earningsTourBody = u"Today's total appears in the popover and on Overview."_s + posts;
        copy.dashboardTourBody = shows + u"Pause from the popover or the Schedule & limits page."_s;
    } else {
        copy.earningsTourBody = u"Today's total appears on Overview."_s + posts;
        copy.dashboardTourBody = shows + u"Pause from the Schedule & limits page."_s;
    }
    return copy;
}

DoneStepSurfaceCopy DoneStepSurfaceCopy::surfaceTexts(bool livesInTray, bool hasTrayHost)
{
    // Comes first so that a desktop with no tray host gets the dashboard texts whatever
    // livesInTray says.
    if (!hasTrayHost) {
        // The values fill the struct by position and all seven fields are QString, so reordering
        // the fields in the header would still compile and put sentences in the wrong places. Keep
        // this list and the two below in the order of the declaration.
        return {
            u"Setup is complete. The dashboard opens next; Mirvo keeps working when you close it."_s,
            u"Next: the Mirvo dashboard"_s,
            u"This desktop shows no tray icons, so the dashboard window is the app after setup. Start Mirvo again "
            "(from the applications menu, or the way you started it) to bring it back."_s,
            u"The colored status dot in the dashboard shows worker state at a glance."_s,
            u"Start Mirvo again anytime, from the applications menu or the way you started it."_s,
            {}, // the tour rows, set by make()
            {},
        };
    }
    if (livesInTray) {
        return {
            u"Setup is complete. Mirvo lives in your tray — open the dashboard any time from there."_s,
            u"Look up — Mirvo is in your tray"_s,
            u"Click the Mirvo icon near the clock to open the status popover. That popover is the app after setup."_s,
            u"The colored dot on the tray icon (and in the popover) shows worker state at a glance."_s,
            u"Click the Mirvo icon in the tray anytime for status and earnings."_s,
            {}, // the tour rows, set by make()
            {},
        };
    }
    return {
        u"Setup is complete. Mirvo lives in your taskbar. Open the dashboard any time from there."_s,
        u"Look down: Mirvo is in your taskbar"_s,
        u"Click the Mirvo icon in your taskbar to open the dashboard. That window is the app after setup."_s,
        u"The colored status dot in the dashboard shows worker state at a glance."_s,
        u"Click the Mirvo icon in your taskbar anytime for status and earnings."_s,
        {}, // the tour rows, set by make()
        {},
    };
}

QList<DoneSummaryCell> doneSummaryCells(const OnboardingConfiguration& configuration, const QString& workerID)
{
    // RAM ceilings are truncated toward zero.
    const auto limits = [](int cpuPercent, double ramGB) {
        // A cap of 50 with a ceiling of 7.9 reads "50% CPU · 7 GB RAM", so the cell does not show
        // more memory than was allowed.
        return QString::number(cpuPercent) + u"% CPU · "_s + wholeNumber(std::trunc(ramGB)) + u" GB RAM"_s;
    };
    // When work pauses on activity the in-use limits have no effect to report, so the cell says so
    // and leaves the numbers out.
    const QString inUse = configuration.pauseOnActivity
                              ? u"Off · away only"_s
                              : limits(configuration.activeCpuCapPercent, configuration.inUseRamCeilingGB);
    // The 168 in the last cell is the hours in a week, 7 × 24, so a schedule that allows
    // everything reads "168 / 168 per week".
    return {
        {u"Worker"_s, workerID},
        {u"Away limits"_s, limits(configuration.idleCpuCapPercent, configuration.awayRamCeilingGB)},
        {u"Using my computer"_s, inUse},
        {u"Active hours"_s,
         QString::number(WeeklySchedule::allowedHoursPerWeek(configuration.schedule)) + u" / 168 per week"_s},
    };
}

QList<StatusLegendEntry> statusLegend()
{
    // The first string of an entry is a key and not display text: "idle" is shown as "Ready".
    // Rewording a key would cut the entry off from its dot colour, while the title and description
    // can change freely.
    return {
        {u"earning"_s, u"Earning"_s, u"Processing paid work right now"_s},
        {u"idle"_s, u"Ready"_s, u"Looking for work or between jobs"_s},
        {u"updating"_s, u"Getting ready"_s, u"Downloading or preparing a model"_s},
        {u"unplugged"_s, u"Needs power"_s, u"Waiting for AC power"_s},
        {u"notNow"_s, u"Paused for now"_s, u"Idle wait, schedule, or you paused"_s},
        {u"needsYou"_s, u"Needs you"_s, u"Sign-in, offline, or needs attention"_s},
    };
}

} // namespace mirvo::onboarding
