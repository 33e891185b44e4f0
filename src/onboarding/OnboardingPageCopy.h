#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace mirvo {
struct BatteryCharge;
struct OnboardingConfiguration;
} // namespace mirvo

namespace mirvo::onboarding {

// The storage step's texts and its free-space rule. "GB" is 2^30 bytes. A figure that is not a finite
// number reads "—" in every text.
namespace OnboardingStorageCopy {

QString minimumHint();
QString defaultHint();
// "20 GB": rounded half away from zero.
QString sliderValue(double gigabytes);
// "About 5 GB free on this computer": rounded down.
QString freeSpaceLine(double freeGB);
// Free space the first model download needs under this budget: the budget's reserve plus the default
// Whisper model (its catalogue size, else the built-in one).
double requiredFreeGB(double budgetGB);
double requiredFreeGB(double budgetGB, quint64 modelSizeBytes);
// The default Whisper model's size in the shipped catalogue, else the built-in figure.
quint64 defaultModelSizeBytes();
inline constexpr quint64 builtInModelSizeBytes = 574041195;
// Low when the free figure is not finite or below what the budget needs.
bool isLowDisk(double freeGB, double budgetGB);
QString lowDiskWarning(double freeGB, double budgetGB);

} // namespace OnboardingStorageCopy

// The "Show in tray" and "Show in taskbar" rows, in setup's startup step and in Settings alike: where no
// tray host runs, the dashboard window is where Mirvo lives.
QString trayRowHint(bool hasTrayHost);
QString taskbarRowHint(bool hasTrayHost);
// Whether the taskbar switch reads On: the owner's choice, except that with no tray host the dashboard
// window is always listed (it is the only way back), so the switch shows that and cannot be turned off.
bool taskbarEntryShown(bool wanted, bool hasTrayHost);

// The startup step's sentences, true on a desktop with a tray host and on one without, and where Open at
// Login cannot be had (a local run).
QString startupLead(bool hasTrayHost, bool openAtLoginAvailable = true);
// The pre-setup card's welcome: what closing its window leaves running, where the owner finds Mirvo again.
QString preSetupWelcomeLead(bool hasTrayHost);
QString startupFooterHint(bool openAtLoginAvailable);
QString openAtLoginHint(bool hasTrayHost);
// Where no login reads the profile (a local run), setup's and Settings' switch says so in place of its hint.
QString loginItemUnavailableHint();
QString surfacesIntro(bool hasTrayHost);

// The startup step's battery advice stands out above 80 % on mains power; charging plays no part.
bool isHighCharge(const std::optional<BatteryCharge>& battery);

// The done step's texts for where Mirvo lives: the tray (chosen and a tray host shows it), the taskbar,
// or, on a desktop with no tray host, the dashboard window that setup opens when it finishes.
struct DoneStepSurfaceCopy {
    QString completionBody;
    QString tourTitle;
    QString tourBody;
    QString statusDotsBody;
    QString footerHint;
    // The tour's earnings and dashboard rows: the popover, with its pause controls, only where a tray
    // icon opens it; Overview itself has no pause controls.
    QString earningsTourBody;
    QString dashboardTourBody;

    static DoneStepSurfaceCopy make(bool livesInTray, bool hasTrayHost = true);

private:
    static DoneStepSurfaceCopy surfaceTexts(bool livesInTray, bool hasTrayHost);
};

// The done step's four summary cells, row by row.
struct DoneSummaryCell {
    QString label;
    QString value;
    bool operator==(const DoneSummaryCell&) const = default;
};
QList<DoneSummaryCell> doneSummaryCells(const OnboardingConfiguration& configuration, const QString& workerID);

// The status dot's legend: one entry per colour bucket, in the buckets' order.
struct StatusLegendEntry {
    QString bucket;  // the bucket's raw value, which names its dot colour
    QString title;
    QString description;
};
QList<StatusLegendEntry> statusLegend();

} // namespace mirvo::onboarding
