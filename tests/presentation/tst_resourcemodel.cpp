#include "TestEnvironment.h"
#include "TestMain.h"

#include "config/UserDefaults.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/ResourceRecords.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;
using namespace mirvo;
using namespace mirvo::presentation;

namespace MIRVO_TEST_UNIT {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

const QString workCPUKey = QString::fromLatin1(ElectricityCostSettings::workCPUPercentKey);
const QString tipKey = QString::fromLatin1(ResourcePresentationModel::coolingTipDismissedUntilKey);

std::unique_ptr<ResourcePresentationModel> makeModel(UserDefaults& defaults, int cores = 8, double ramGB = 16,
                                                     const QString& chip = u"Apple M2 Pro"_s)
{
    return std::make_unique<ResourcePresentationModel>(defaults, false, cores, ramGB, chip);
}

ResourceHistorySnapshot snapshot()
{
    ResourceHistorySnapshot s;
    s.cpuMirvo = {10, 20};
    s.cpuOther = {30, 40};
    s.cpuMirvoProcess = {999};
    s.ramMirvo = {5, 6};
    s.ramOther = {50, 60};
    s.latestCpuMirvo = 21;
    s.latestCpuOther = 41;
    s.latestCpuMirvoProcess = 168;
    s.latestCpuOtherProcess = 328;
    s.latestRamMirvo = 6.5;
    s.latestRamOther = 61;
    s.latestFanRPM = std::vector<double>{1200, 1450};
    s.thermalThrottleResidencyLastHour = 0.4;
    s.thermalStepDownAdjustmentCount = 3;
    return s;
}

class ResourceModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void constructionClamps_data()
    {
        QTest::addColumn<int>("cores");
        QTest::addColumn<double>("ramGB");
        QTest::addColumn<int>("storedCores");
        QTest::addColumn<double>("storedRAM");
        QTest::newRow("no cores, negative memory") << 0 << -4.0 << 1 << 0.0;
        QTest::newRow("negative cores") << -3 << 16.0 << 1 << 16.0;
        QTest::newRow("memory not finite") << 1 << nan << 1 << 0.0;
        QTest::newRow("as given") << 10 << 32.0 << 10 << 32.0;
    }
    void constructionClamps()
    {
        QFETCH(int, cores);
        QFETCH(double, ramGB);
        QFETCH(int, storedCores);
        QFETCH(double, storedRAM);
        auto defaults = UserDefaults::inMemory();
        auto model = makeModel(*defaults, cores, ramGB);
        QCOMPARE(model->totalCores(), storedCores);
        QCOMPARE(model->totalRAM_GB(), storedRAM);
        auto other = makeModel(*defaults, 4, 8);
        other->syncMachineMetrics(cores, ramGB, u"Apple M1"_s);
        QCOMPARE(other->totalCores(), storedCores);
        QCOMPARE(other->totalRAM_GB(), storedRAM);
        QCOMPARE(other->chipDisplay(), u"Apple M1"_s);
    }

    void initialState()
    {
        auto defaults = UserDefaults::inMemory();
        FakeThermalStateReader thermal;
        thermal.state = ThermalState::Serious;
        const ResourcePresentationModel real(*defaults, false, 4, 8, u"x"_s, &thermal);
        QCOMPARE(real.thermalLevel(), ThermalState::Serious);
        QCOMPARE(real.property("thermalLevel").toString(), u"serious"_s);
        const ResourcePresentationModel demo(*defaults, true, 4, 8, u"x"_s, &thermal);
        QCOMPARE(demo.thermalLevel(), ThermalState::Nominal);
        thermal.state = ThermalState::Unknown;
        const ResourcePresentationModel unknown(*defaults, false, 4, 8, u"x"_s, &thermal);
        QCOMPARE(unknown.thermalLevel(), ThermalState::Nominal);

        // Nothing live and no history reads as 0; absent values are undefined to QML.
        QCOMPARE(real.mirvoMachineCpuPercent(), 0.0);
        QCOMPARE(real.mirvoRamPercent(), 0.0);
        QCOMPARE(real.mirvoRamGB(), 0.0);
        QVERIFY(!real.property("liveCpuMirvoPercent").isValid());
        QVERIFY(!real.property("liveFanRPM").isValid());
        QCOMPARE(real.electricityRatePerKWh(), 0.162);
        QCOMPARE(real.property("electricityRatePreset").toString(), u"national-average"_s);
        QVERIFY(!real.energyDashboardEnabled());

        defaults->setBool(QString::fromLatin1(ResourcePresentationModel::energyDashboardEnabledKey), true);
        QVERIFY(makeModel(*defaults)->energyDashboardEnabled());
    }

    void samplerSnapshot()
    {
        auto defaults = UserDefaults::inMemory();
        auto model = makeModel(*defaults, 8, 16);
        model->applySamplerSnapshot(snapshot());
        QCOMPARE(model->liveCpuMirvoPercent(), std::optional(21.0));
        QCOMPARE(model->liveCpuOtherPercent(), std::optional(41.0));
        QCOMPARE(model->liveCpuMirvoProcessPercent(), std::optional(168.0));
        QCOMPARE(model->liveCpuOtherProcessPercent(), std::optional(328.0));
        QCOMPARE(model->liveRamMirvoPercent(), std::optional(6.5));
        QCOMPARE(model->liveRamOtherPercent(), std::optional(61.0));
        QCOMPARE(model->liveFanRPM(), std::optional(QList<double>{1200, 1450}));
        QCOMPARE(model->thermalThrottleResidencyLastHour(), std::optional(0.4));
        QCOMPARE(model->thermalStepDownAdjustmentCount(), 3);
        QCOMPARE(model->cpuMirvoHistory(), (QList<double>{10, 20}));
        QCOMPARE(model->ramOtherHistory(), (QList<double>{50, 60}));
        // The machine's process history is the share history times the cores, not the sampler's own.
        QCOMPARE(model->cpuMirvoProcessHistory(), (QList<double>{80, 160}));
        QCOMPARE(model->ramOtherGBHistory(), (QList<double>{8, 9.6}));
        QCOMPARE(model->mirvoRamGB(), 6.5 / 100 * 16);

        // Equal histories: no history signal, while the live readings still move.
        QSignalSpy cpuHistory(model.get(), &ResourcePresentationModel::cpuMirvoHistoryChanged);
        QSignalSpy processHistory(model.get(), &ResourcePresentationModel::cpuMirvoProcessHistoryChanged);
        QSignalSpy live(model.get(), &ResourcePresentationModel::liveCpuMirvoPercentChanged);
        QSignalSpy machine(model.get(), &ResourcePresentationModel::mirvoMachineCpuPercentChanged);
        auto next = snapshot();
        next.latestCpuMirvo = 25;
        model->applySamplerSnapshot(next);
        QCOMPARE(cpuHistory.size(), 0);
        QCOMPARE(processHistory.size(), 0);
        QCOMPARE(live.size(), 1);
        QCOMPARE(machine.size(), 1);

        // Empty histories keep the model's own.
        ResourceHistorySnapshot empty;
        empty.latestCpuMirvo = 3;
        model->applySamplerSnapshot(empty);
        QCOMPARE(cpuHistory.size(), 0);
        QCOMPARE(model->cpuMirvoHistory(), (QList<double>{10, 20}));
        QCOMPARE(model->liveCpuMirvoPercent(), std::optional(3.0));
        QCOMPARE(model->liveFanRPM(), std::nullopt);

        // A reset clears the live side and keeps the rest.
        model->setThermalLevel(ThermalState::Critical);
        model->resetLiveResourceState();
        QVERIFY(model->cpuMirvoHistory().isEmpty());
        QCOMPARE(model->liveCpuMirvoPercent(), std::nullopt);
        QCOMPARE(model->thermalThrottleResidencyLastHour(), std::nullopt);
        QCOMPARE(model->thermalStepDownAdjustmentCount(), 0);
        QCOMPARE(model->thermalLevel(), ThermalState::Critical);
        QCOMPARE(model->totalCores(), 8);
    }

    void pinsDemoLiveValues()
    {
        auto defaults = UserDefaults::inMemory();
        auto model = makeModel(*defaults);
        model->setCpuMirvoHistory({1, 2, 3});
        model->setRamOtherHistory({40});
        model->setLiveCpuOtherPercent(9);
        model->setLiveCpuMirvoProcessPercent(77);
        model->pinDummyLivePercentsFromHistory();
        QCOMPARE(model->liveCpuMirvoPercent(), std::optional(3.0));
        QCOMPARE(model->liveCpuOtherPercent(), std::nullopt);
        QCOMPARE(model->liveRamOtherPercent(), std::optional(40.0));
        QCOMPARE(model->liveCpuMirvoProcessPercent(), std::optional(77.0));
    }

    void recordsWorkCPU()
    {
        auto defaults = UserDefaults::inMemory();
        auto model = makeModel(*defaults);
        model->recordElectricityWorkCPUPercentIfNeeded(8, true);
        QCOMPARE(model->electricityWorkCPUPercent(), std::optional(8.0));
        model->recordElectricityWorkCPUPercentIfNeeded(20, true);
        QCOMPARE(model->electricityWorkCPUPercent(), std::optional(11.0));
        for (double ignored : {4.0, 0.0, -10.0, nan})
            model->recordElectricityWorkCPUPercentIfNeeded(ignored, true);
        model->recordElectricityWorkCPUPercentIfNeeded(500, false);
        QCOMPARE(model->electricityWorkCPUPercent(), std::optional(11.0));
        QCOMPARE(defaults->doubleValue(workCPUKey), 11.0);
        QCOMPARE(makeModel(*defaults)->electricityWorkCPUPercent(), std::optional(11.0));

        auto fresh = UserDefaults::inMemory();
        auto capped = makeModel(*fresh);
        capped->recordElectricityWorkCPUPercentIfNeeded(20000, true);
        QCOMPARE(capped->electricityWorkCPUPercent(), std::optional(10000.0));
        QCOMPARE(fresh->doubleValue(workCPUKey), 10000.0);
    }

    void fallbackCPU()
    {
        auto defaults = UserDefaults::inMemory();
        auto model = makeModel(*defaults, 4);
        // Busy minutes older than the last 15 do not count.
        QList<double> history{50, 50};
        history.append(QList<double>(15, 0.01));
        model->setCpuMirvoHistory(history);
        model->setLiveCpuMirvoProcessPercent(37);
        QCOMPARE(model->electricityCostCPUProcessPercent(), 37.0);
        model->setLiveCpuMirvoProcessPercent(std::nullopt);
        model->setLiveCpuMirvoPercent(2.5);
        QCOMPARE(model->electricityCostCPUProcessPercent(), 10.0);
        model->setLiveCpuMirvoPercent(std::nullopt);
        QCOMPARE(model->electricityCostCPUProcessPercent(), 0.01 * 4);

        // Busy recent minutes: their mean, idle ones left out.
        history.append({10, nan, 20});
        model->setCpuMirvoHistory(history);
        model->setLiveCpuMirvoProcessPercent(37);
        QCOMPARE(model->electricityCostCPUProcessPercent(), 60.0);
        // A recorded work CPU takes over from the fallback.
        model->recordElectricityWorkCPUPercentIfNeeded(200, true);
        QCOMPARE(model->mirvoWorkPowerDrawEstimate().estimatedWatts, 35 * 200.0 / 400);
    }

    void powerEstimate_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<double>("workCPU");
        QTest::addColumn<double>("watts");
        QTest::addColumn<double>("envelope");
        QTest::newRow("M2 Pro at 500 %") << u"Apple M2 Pro"_s << 500.0 << 17.5 << 35.0;
        QTest::newRow("M2 Pro above 1000 %") << u"Apple M2 Pro"_s << 1500.0 << 35.0 << 35.0;
        QTest::newRow("unknown chip") << u"AMD Ryzen 7 7840U w/ Radeon 780M Graphics"_s << 500.0 << 10.0 << 20.0;
    }
    void powerEstimate()
    {
        QFETCH(QString, chip);
        QFETCH(double, workCPU);
        QFETCH(double, watts);
        QFETCH(double, envelope);
        auto defaults = UserDefaults::inMemory();
        auto model = makeModel(*defaults, 10, 16, chip);
        QSignalSpy estimate(model.get(), &ResourcePresentationModel::mirvoWorkPowerDrawEstimateChanged);
        model->recordElectricityWorkCPUPercentIfNeeded(workCPU, true);
        QCOMPARE(estimate.size(), 1);
        QCOMPARE(model->mirvoWorkPowerDrawEstimate(), (PowerDrawEstimate{chip, watts, envelope}));
        const auto qml = model->property("mirvoWorkPowerDrawEstimate").value<PowerDrawEstimate>();
        QCOMPARE(qml.estimatedWatts, watts);
    }

    void coolingTip_data()
    {
        QTest::addColumn<QVariant>("residency");
        QTest::addColumn<int>("stepDowns");
        QTest::addColumn<QVariant>("dismissedFor");  // seconds after now; none: not dismissed
        QTest::addColumn<bool>("shows");
        const QVariant none;
        QTest::newRow("residency 0.3") << QVariant(0.3) << 5 << none << false;
        QTest::newRow("0.31 with 2 step-downs") << QVariant(0.31) << 2 << none << true;
        QTest::newRow("one step-down") << QVariant(0.9) << 1 << none << false;
        QTest::newRow("no residency") << none << 5 << none << false;
        QTest::newRow("dismissed until now + 1 s") << QVariant(0.9) << 5 << QVariant(1) << false;
        QTest::newRow("dismissed until now") << QVariant(0.9) << 5 << QVariant(0) << true;
    }
    void coolingTip()
    {
        QFETCH(QVariant, residency);
        QFETCH(int, stepDowns);
        QFETCH(QVariant, dismissedFor);
        QFETCH(bool, shows);
        const QDateTime now = QDateTime::fromString(u"2026-04-10T12:00:00.500Z"_s, Qt::ISODate);
        auto defaults = UserDefaults::inMemory();
        if (dismissedFor.isValid())
            defaults->setDouble(tipKey, now.toMSecsSinceEpoch() / 1000.0 + dismissedFor.toDouble());
        auto model = makeModel(*defaults);
        model->setThermalThrottleResidencyLastHour(residency.isValid() ? std::optional(residency.toDouble()) : std::nullopt);
        model->setThermalStepDownAdjustmentCount(stepDowns);
        QCOMPARE(model->shouldShowCoolingPerformanceTip(now), shows);
    }

    void dismissalSurvivesANewModel()
    {
        const QDateTime now = QDateTime::fromString(u"2026-04-10T12:00:00Z"_s, Qt::ISODate);
        auto defaults = UserDefaults::inMemory();
        auto model = makeModel(*defaults);
        model->setThermalThrottleResidencyLastHour(0.9);
        model->setThermalStepDownAdjustmentCount(4);
        model->dismissCoolingPerformanceTip(now);
        QVERIFY(!model->shouldShowCoolingPerformanceTip(now.addDays(6)));
        QCOMPARE(defaults->object(tipKey), std::optional<UserDefaults::Value>(now.toSecsSinceEpoch() + 604800.0));

        auto next = makeModel(*defaults);
        next->setThermalThrottleResidencyLastHour(0.9);
        next->setThermalStepDownAdjustmentCount(4);
        QCOMPARE(next->coolingPerformanceTipDismissedUntil(), std::optional(now.addDays(7)));
        QVERIFY(!next->shouldShowCoolingPerformanceTip(now.addSecs(604799)));
        QVERIFY(next->shouldShowCoolingPerformanceTip(now.addSecs(604800)));
        // A reset of the live side keeps the dismissal.
        next->resetLiveResourceState();
        QCOMPARE(next->coolingPerformanceTipDismissedUntil(), std::optional(now.addDays(7)));

        // Far-future, zero, negative and unreadable stored dates.
        defaults->setDouble(tipKey, 1e300);
        QCOMPARE(makeModel(*defaults)->coolingPerformanceTipDismissedUntil()->date().year(), 9999);
        for (const UserDefaults::Value& stored : {UserDefaults::Value(0.0), UserDefaults::Value(-5.0),
                                                 UserDefaults::Value(nan), UserDefaults::Value(u"soon"_s)}) {
            defaults->set(tipKey, stored);
            QCOMPARE(makeModel(*defaults)->coolingPerformanceTipDismissedUntil(), std::nullopt);
        }
    }

    void machinePercentText_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.04") << 0.04 << u"0.0"_s;
        QTest::newRow("0.4") << 0.4 << u"0.4"_s;
        QTest::newRow("0.96") << 0.96 << u"1.0"_s;
        QTest::newRow("1.4") << 1.4 << u"1"_s;
        QTest::newRow("12.5 rounds up") << 12.5 << u"13"_s;
        QTest::newRow("99.5") << 99.5 << u"100"_s;
        QTest::newRow("-3") << -3.0 << u"0.0"_s;
        QTest::newRow("not a number") << nan << u"0.0"_s;
    }
    void machinePercentText()
    {
        QFETCH(double, percent);
        QFETCH(QString, text);
        QCOMPARE(ResourcePresentationModel::formattedMachinePercent(percent), text);
    }

    void electricityRate_data()
    {
        QTest::addColumn<double>("typed");
        QTest::addColumn<double>("rate");
        QTest::newRow("3") << 3.0 << 2.0;
        QTest::newRow("-1") << -1.0 << 0.0;
        QTest::newRow("not a number") << nan << 0.162;
        QTest::newRow("0.21") << 0.21 << 0.21;
    }
    void electricityRate()
    {
        QFETCH(double, typed);
        QFETCH(double, rate);
        auto defaults = UserDefaults::inMemory();
        auto model = makeModel(*defaults);
        model->setElectricityRatePreset(ElectricityRatePreset::texas);
        model->setElectricityRatePerKWh(typed);
        QCOMPARE(model->electricityRatePerKWh(), rate);
        QCOMPARE(model->electricityRatePreset(), ElectricityRatePreset::custom);
        QCOMPARE(defaults->object(u"electricity.rate.usd_per_kwh"_s), std::optional<UserDefaults::Value>(rate));
        QCOMPARE(defaults->string(u"electricity.rate.preset"_s), u"custom"_s);
        QCOMPARE(makeModel(*defaults)->electricityRatePerKWh(), rate);
    }

    void electricityPresets()
    {
        auto defaults = UserDefaults::inMemory();
        auto model = makeModel(*defaults);
        QSignalSpy rate(model.get(), &ResourcePresentationModel::electricityRatePerKWhChanged);
        model->setElectricityRatePerKWh(0.3);
        model->setElectricityRatePreset(ElectricityRatePreset::custom);
        QCOMPARE(model->electricityRatePerKWh(), 0.3);
        model->setElectricityRatePreset(ElectricityRatePreset::texas);
        QCOMPARE(model->electricityRatePerKWh(), 0.108);
        QCOMPARE(rate.size(), 2);
        QCOMPARE(defaults->string(u"electricity.rate.preset"_s), u"texas"_s);
        QCOMPARE(defaults->doubleValue(u"electricity.rate.usd_per_kwh"_s), 0.108);

        // Setup wrote other values into the store: the refreshes pick them up.
        defaults->setString(u"electricity.rate.preset"_s, u"california"_s);
        defaults->setDouble(u"electricity.rate.usd_per_kwh"_s, 0.329);
        defaults->setBool(QString::fromLatin1(ResourcePresentationModel::energyDashboardEnabledKey), true);
        model->refreshElectricityRateFromDefaults();
        model->refreshEnergyDashboardEnabledFromDefaults();
        QCOMPARE(model->electricityRatePreset(), ElectricityRatePreset::california);
        QCOMPARE(model->electricityRatePerKWh(), 0.329);
        QVERIFY(model->energyDashboardEnabled());
    }

    void everyKeyGoesThroughTheGivenStore()
    {
        mirvo::test::TestEnvironment environment;
        auto defaults = UserDefaults::inMemory();
        auto model = makeModel(*defaults);
        model->setElectricityRatePerKWh(0.2);
        model->setElectricityRatePreset(ElectricityRatePreset::florida);
        model->recordElectricityWorkCPUPercentIfNeeded(50, true);
        model->dismissCoolingPerformanceTip(QDateTime::currentDateTimeUtc());
        QCOMPARE(defaults->keys().size(), 4);
        QVERIFY(!QFile::exists(UserDefaults::standardPath()));
    }
};

} // namespace

MIRVO_TEST_MAIN(ResourceModelTest)
#include "tst_resourcemodel.moc"
