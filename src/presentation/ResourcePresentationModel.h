#pragma once

#include "platform/ThermalState.h"
#include "presentation/Electricity.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace mirvo {
class UserDefaults;
struct ResourceHistorySnapshot;
} // namespace mirvo

namespace mirvo::presentation {

// The estimated power of the work.
struct PowerDrawEstimate {
    Q_GADGET
    Q_PROPERTY(QString chipDisplay MEMBER chipDisplay)
    Q_PROPERTY(double estimatedWatts MEMBER estimatedWatts)
    Q_PROPERTY(double envelopeWatts MEMBER envelopeWatts)

public:
    QString chipDisplay;        // the chip it was computed for
    double estimatedWatts = 0;  // what every caller prices
    double envelopeWatts = 0;   // the chip's calibrated envelope

    bool operator==(const PowerDrawEstimate&) const = default;
};

// The machine's own resources and what the work's electricity costs: CPU and memory histories of
// Mirvo's share and of everything else, live readings, fans, thermal level and the cooling tip, the
// electricity rate with its preset, and the work's power estimate. Holds no timers and samples
// nothing: the state model feeds it on its tick. Main thread only.
//
// Every stored property notifies on its own signal, only when its value changes (lists element by
// element; NaN is never equal). Derived values are kept current with their inputs and notify the
// same way. To QML an absent value is undefined, the thermal level and the preset are their texts.
class ResourcePresentationModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int totalCores READ totalCores NOTIFY totalCoresChanged FINAL)
    Q_PROPERTY(double totalRAM_GB READ totalRAM_GB NOTIFY totalRAM_GBChanged FINAL)
    Q_PROPERTY(QString chipDisplay READ chipDisplay NOTIFY chipDisplayChanged FINAL)
    Q_PROPERTY(QList<double> cpuMirvoHistory READ cpuMirvoHistory NOTIFY cpuMirvoHistoryChanged FINAL)
    Q_PROPERTY(QList<double> cpuOtherHistory READ cpuOtherHistory NOTIFY cpuOtherHistoryChanged FINAL)
    Q_PROPERTY(QList<double> ramMirvoHistory READ ramMirvoHistory NOTIFY ramMirvoHistoryChanged FINAL)
    Q_PROPERTY(QList<double> ramOtherHistory READ ramOtherHistory NOTIFY ramOtherHistoryChanged FINAL)
    Q_PROPERTY(QVariant liveCpuMirvoPercent READ liveCpuMirvoPercentValue NOTIFY liveCpuMirvoPercentChanged FINAL)
    Q_PROPERTY(QVariant liveCpuOtherPercent READ liveCpuOtherPercentValue NOTIFY liveCpuOtherPercentChanged FINAL)
    Q_PROPERTY(QVariant liveCpuMirvoProcessPercent READ liveCpuMirvoProcessPercentValue NOTIFY
                   liveCpuMirvoProcessPercentChanged FINAL)
    Q_PROPERTY(QVariant liveCpuOtherProcessPercent READ liveCpuOtherProcessPercentValue NOTIFY
                   liveCpuOtherProcessPercentChanged FINAL)
    Q_PROPERTY(QVariant liveRamMirvoPercent READ liveRamMirvoPercentValue NOTIFY liveRamMirvoPercentChanged FINAL)
    Q_PROPERTY(QVariant liveRamOtherPercent READ liveRamOtherPercentValue NOTIFY liveRamOtherPercentChanged FINAL)
    Q_PROPERTY(QVariant liveFanRPM READ liveFanRPMValue NOTIFY liveFanRPMChanged FINAL)
    Q_PROPERTY(QString thermalLevel READ thermalLevelText NOTIFY thermalLevelChanged FINAL)
    Q_PROPERTY(QVariant thermalThrottleResidencyLastHour READ thermalThrottleResidencyLastHourValue NOTIFY
                   thermalThrottleResidencyLastHourChanged FINAL)
    Q_PROPERTY(int thermalStepDownAdjustmentCount READ thermalStepDownAdjustmentCount NOTIFY
                   thermalStepDownAdjustmentCountChanged FINAL)
    Q_PROPERTY(QVariant coolingPerformanceTipDismissedUntil READ coolingPerformanceTipDismissedUntilValue NOTIFY
                   coolingPerformanceTipDismissedUntilChanged FINAL)
    Q_PROPERTY(double electricityRatePerKWh READ electricityRatePerKWh NOTIFY electricityRatePerKWhChanged FINAL)
    Q_PROPERTY(QString electricityRatePreset READ electricityRatePresetText NOTIFY electricityRatePresetChanged FINAL)
    Q_PROPERTY(bool energyDashboardEnabled READ energyDashboardEnabled NOTIFY energyDashboardEnabledChanged FINAL)
    Q_PROPERTY(QVariant electricityWorkCPUPercent READ electricityWorkCPUPercentValue NOTIFY
                   electricityWorkCPUPercentChanged FINAL)
    // Derived.
    Q_PROPERTY(double mirvoMachineCpuPercent READ mirvoMachineCpuPercent NOTIFY mirvoMachineCpuPercentChanged FINAL)
    Q_PROPERTY(double otherMachineCpuPercent READ otherMachineCpuPercent NOTIFY otherMachineCpuPercentChanged FINAL)
    Q_PROPERTY(double mirvoRamPercent READ mirvoRamPercent NOTIFY mirvoRamPercentChanged FINAL)
    Q_PROPERTY(double mirvoRamGB READ mirvoRamGB NOTIFY mirvoRamGBChanged FINAL)
    Q_PROPERTY(double otherRamGB READ otherRamGB NOTIFY otherRamGBChanged FINAL)
    Q_PROPERTY(QList<double> cpuMirvoProcessHistory READ cpuMirvoProcessHistory NOTIFY
                   cpuMirvoProcessHistoryChanged FINAL)
    Q_PROPERTY(QList<double> ramMirvoGBHistory READ ramMirvoGBHistory NOTIFY ramMirvoGBHistoryChanged FINAL)
    Q_PROPERTY(QList<double> ramOtherGBHistory READ ramOtherGBHistory NOTIFY ramOtherGBHistoryChanged FINAL)
    Q_PROPERTY(double electricityCostCPUProcessPercent READ electricityCostCPUProcessPercent NOTIFY
                   electricityCostCPUProcessPercentChanged FINAL)
    Q_PROPERTY(mirvo::presentation::PowerDrawEstimate mirvoWorkPowerDrawEstimate READ mirvoWorkPowerDrawEstimate
                   NOTIFY mirvoWorkPowerDrawEstimateChanged FINAL)

public:
    static constexpr auto energyDashboardEnabledKey = "energy.dashboard.enabled";
    static constexpr auto coolingTipDismissedUntilKey = "qel.overview.coolingTip.dismissedUntil";
    static constexpr qint64 coolingTipDismissalSeconds = 7 * 24 * 3600;
    // Work CPU samples below this (idle moments between shards) never lower the average.
    static constexpr double minimumWorkCPUPercent = 5;

    // Every key goes through `defaults`. The thermal level starts nominal with demo data, else it is
    // read from `thermal` (none, or an unknown state: nominal).
    ResourcePresentationModel(UserDefaults& defaults, bool isDummyDataMode, int totalCores, double totalRAM_GB,
                              QString chipDisplay, ThermalStateReader* thermal = nullptr, QObject* parent = nullptr);
    ~ResourcePresentationModel() override;

    // ---- Stored properties --------------------------------------------------------------------------
    // At least 1.
    int totalCores() const { return m_totalCores; }
    void setTotalCores(int cores);
    // Never negative.
    double totalRAM_GB() const { return m_totalRAM_GB; }
    void setTotalRAM_GB(double gigabytes);
    const QString& chipDisplay() const { return m_chipDisplay; }
    void setChipDisplay(QString chip);
    // Per-minute averages in percent of the whole machine, oldest first.
    const QList<double>& cpuMirvoHistory() const { return m_cpuMirvoHistory; }
    void setCpuMirvoHistory(QList<double> history);
    const QList<double>& cpuOtherHistory() const { return m_cpuOtherHistory; }
    void setCpuOtherHistory(QList<double> history);
    const QList<double>& ramMirvoHistory() const { return m_ramMirvoHistory; }
    void setRamMirvoHistory(QList<double> history);
    const QList<double>& ramOtherHistory() const { return m_ramOtherHistory; }
    void setRamOtherHistory(QList<double> history);
    // Latest shares of the whole machine, percent 0 to 100.
    std::optional<double> liveCpuMirvoPercent() const { return m_liveCpuMirvoPercent; }
    void setLiveCpuMirvoPercent(std::optional<double> percent);
    std::optional<double> liveCpuOtherPercent() const { return m_liveCpuOtherPercent; }
    void setLiveCpuOtherPercent(std::optional<double> percent);
    // Latest CPU in percent of one core.
    std::optional<double> liveCpuMirvoProcessPercent() const { return m_liveCpuMirvoProcessPercent; }
    void setLiveCpuMirvoProcessPercent(std::optional<double> percent);
    std::optional<double> liveCpuOtherProcessPercent() const { return m_liveCpuOtherProcessPercent; }
    void setLiveCpuOtherProcessPercent(std::optional<double> percent);
    std::optional<double> liveRamMirvoPercent() const { return m_liveRamMirvoPercent; }
    void setLiveRamMirvoPercent(std::optional<double> percent);
    std::optional<double> liveRamOtherPercent() const { return m_liveRamOtherPercent; }
    void setLiveRamOtherPercent(std::optional<double> percent);
    const std::optional<QList<double>>& liveFanRPM() const { return m_liveFanRPM; }
    void setLiveFanRPM(std::optional<QList<double>> rpm);
    // Never unknown: an unknown state shows as nominal.
    ThermalState thermalLevel() const { return m_thermalLevel; }
    void setThermalLevel(ThermalState level);
    std::optional<double> thermalThrottleResidencyLastHour() const { return m_thermalThrottleResidencyLastHour; }
    void setThermalThrottleResidencyLastHour(std::optional<double> fraction);
    int thermalStepDownAdjustmentCount() const { return m_thermalStepDownAdjustmentCount; }
    void setThermalStepDownAdjustmentCount(int count);
    const std::optional<QDateTime>& coolingPerformanceTipDismissedUntil() const { return m_coolingTipDismissedUntil; }
    // 0 to 2 dollars per kWh; changed through the operations below.
    double electricityRatePerKWh() const { return m_electricityRatePerKWh; }
    ElectricityRatePreset electricityRatePreset() const { return m_electricityRatePreset; }
    bool energyDashboardEnabled() const { return m_energyDashboardEnabled; }
    void setEnergyDashboardEnabled(bool enabled);
    // The smoothed CPU of Mirvo's work in percent of one core, 5 to 10000; recorded below.
    std::optional<double> electricityWorkCPUPercent() const { return m_electricityWorkCPUPercent; }

    UserDefaults& userDefaults() const { return m_defaults; }

    // ---- Derived values -----------------------------------------------------------------------------
    // Live value, else the history's last entry, else 0.
    double mirvoMachineCpuPercent() const { return m_derived.mirvoMachineCpuPercent; }
    double otherMachineCpuPercent() const { return m_derived.otherMachineCpuPercent; }
    double mirvoRamPercent() const { return m_derived.mirvoRamPercent; }
    double mirvoRamGB() const { return m_derived.mirvoRamGB; }
    double otherRamGB() const { return m_derived.otherRamGB; }
    // The CPU history in percent of one core, and the memory histories in GB (negative entries as 0).
    const QList<double>& cpuMirvoProcessHistory() const { return m_derived.cpuMirvoProcessHistory; }
    const QList<double>& ramMirvoGBHistory() const { return m_derived.ramMirvoGBHistory; }
    const QList<double>& ramOtherGBHistory() const { return m_derived.ramOtherGBHistory; }
    // The work CPU to assume while none has been recorded.
    double electricityCostCPUProcessPercent() const { return m_derived.electricityCostCPUProcessPercent; }
    const PowerDrawEstimate& mirvoWorkPowerDrawEstimate() const { return m_derived.mirvoWorkPowerDrawEstimate; }

    // ---- Operations ---------------------------------------------------------------------------------
    void applySamplerSnapshot(const ResourceHistorySnapshot& snapshot);
    // Clears the histories, live readings, fans and thermal counters; the thermal level, machine
    // metrics and electricity settings stay.
    void resetLiveResourceState();
    void syncMachineMetrics(int totalCores, double totalRAM_GB, QString chipDisplay);
    // Demo data: each live share becomes its history's last entry (none for an empty history).
    void pinDummyLivePercentsFromHistory();
    // Folds a CPU sample (percent of one core) taken while shards run into the smoothed work CPU and
    // stores it.
    void recordElectricityWorkCPUPercentIfNeeded(double percent, bool shouldRecord);
    // The owner's own rate (sanitised); the preset becomes custom. Both are stored.
    Q_INVOKABLE void setElectricityRatePerKWh(double ratePerKWh);
    // A preset other than custom brings its rate. Stored.
    void setElectricityRatePreset(ElectricityRatePreset preset);
    void refreshElectricityRateFromDefaults();
    void refreshEnergyDashboardEnabledFromDefaults();
    // A throttled hour (residency above 0.3 and more than one step-down), unless dismissed past `now`.
    Q_INVOKABLE bool shouldShowCoolingPerformanceTip(const QDateTime& now) const;
    // Hides the tip for seven days from `now`, across restarts.
    void dismissCoolingPerformanceTip(const QDateTime& now);

    // The stored dismissal: seconds since 1970 above 0 and finite; otherwise none.
    static std::optional<QDateTime> persistedCoolingTipDismissedUntilDate(const UserDefaults& defaults);
    // A percentage as shown, without the sign: "0.4" below 1 (0 or less, or not finite: "0.0"),
    // otherwise rounded half away from zero ("13" for 12.5).
    Q_INVOKABLE static QString formattedMachinePercent(double percent);

Q_SIGNALS:
    void totalCoresChanged();
    void totalRAM_GBChanged();
    void chipDisplayChanged();
    void cpuMirvoHistoryChanged();
    void cpuOtherHistoryChanged();
    void ramMirvoHistoryChanged();
    void ramOtherHistoryChanged();
    void liveCpuMirvoPercentChanged();
    void liveCpuOtherPercentChanged();
    void liveCpuMirvoProcessPercentChanged();
    void liveCpuOtherProcessPercentChanged();
    void liveRamMirvoPercentChanged();
    void liveRamOtherPercentChanged();
    void liveFanRPMChanged();
    void thermalLevelChanged();
    void thermalThrottleResidencyLastHourChanged();
    void thermalStepDownAdjustmentCountChanged();
    void coolingPerformanceTipDismissedUntilChanged();
    void electricityRatePerKWhChanged();
    void electricityRatePresetChanged();
    void energyDashboardEnabledChanged();
    void electricityWorkCPUPercentChanged();
    void mirvoMachineCpuPercentChanged();
    void otherMachineCpuPercentChanged();
    void mirvoRamPercentChanged();
    void mirvoRamGBChanged();
    void otherRamGBChanged();
    void cpuMirvoProcessHistoryChanged();
    void ramMirvoGBHistoryChanged();
    void ramOtherGBHistoryChanged();
    void electricityCostCPUProcessPercentChanged();
    void mirvoWorkPowerDrawEstimateChanged();

private:
    struct Derived {
        double mirvoMachineCpuPercent = 0;
        double otherMachineCpuPercent = 0;
        double mirvoRamPercent = 0;
        double mirvoRamGB = 0;
        double otherRamGB = 0;
        QList<double> cpuMirvoProcessHistory;
        QList<double> ramMirvoGBHistory;
        QList<double> ramOtherGBHistory;
        double electricityCostCPUProcessPercent = 0;
        PowerDrawEstimate mirvoWorkPowerDrawEstimate;
    };
    // Holds back the derived values until the outermost batch ends, so one operation notifies each
    // derived value at most once.
    class Batch;

    Derived computeDerived() const;
    void updateDerived();
    void setElectricityRate(double rate);
    void setElectricityRatePresetValue(ElectricityRatePreset preset);
    void setElectricityWorkCPUPercent(std::optional<double> percent);

    QVariant liveCpuMirvoPercentValue() const;
    QVariant liveCpuOtherPercentValue() const;
    QVariant liveCpuMirvoProcessPercentValue() const;
    QVariant liveCpuOtherProcessPercentValue() const;
    QVariant liveRamMirvoPercentValue() const;
    QVariant liveRamOtherPercentValue() const;
    QVariant liveFanRPMValue() const;
    QString thermalLevelText() const;
    QVariant thermalThrottleResidencyLastHourValue() const;
    QVariant coolingPerformanceTipDismissedUntilValue() const;
    QString electricityRatePresetText() const;
    QVariant electricityWorkCPUPercentValue() const;

    UserDefaults& m_defaults;
    int m_totalCores = 1;
    double m_totalRAM_GB = 0;
    QString m_chipDisplay;
    QList<double> m_cpuMirvoHistory;
    QList<double> m_cpuOtherHistory;
    QList<double> m_ramMirvoHistory;
    QList<double> m_ramOtherHistory;
    std::optional<double> m_liveCpuMirvoPercent;
    std::optional<double> m_liveCpuOtherPercent;
    std::optional<double> m_liveCpuMirvoProcessPercent;
    std::optional<double> m_liveCpuOtherProcessPercent;
    std::optional<double> m_liveRamMirvoPercent;
    std::optional<double> m_liveRamOtherPercent;
    std::optional<QList<double>> m_liveFanRPM;
    ThermalState m_thermalLevel = ThermalState::Nominal;
    std::optional<double> m_thermalThrottleResidencyLastHour;
    int m_thermalStepDownAdjustmentCount = 0;
    std::optional<QDateTime> m_coolingTipDismissedUntil;
    double m_electricityRatePerKWh = defaultElectricityRatePerKWh;
    ElectricityRatePreset m_electricityRatePreset = ElectricityRatePreset::nationalAverage;
    bool m_energyDashboardEnabled = false;
    std::optional<double> m_electricityWorkCPUPercent;

    Derived m_derived;
    int m_batchDepth = 0;
};

} // namespace mirvo::presentation
