#pragma once

#include "domain/ChipTier.h"
#include "domain/DemoMachine.h"
#include "onboarding/SetupPageState.h"

#include <QVariantList>
#include <QVariantMap>

namespace mirvo {
struct OnboardingConfiguration;
}

namespace mirvo::onboarding {

// The performance page's limits for one machine, from its chip tier and memory (GB of 2^30 bytes).
struct PerformanceLimits {
    enum class Field { awayCpu, awayRam, inUseCpu, inUseRam };

    double ramMaximum = 4;  // RAM − 4 above 8 GB, else 4
    double ramReserve = 4;  // what the RAM hint reports as held back
    double recommendedAwayCpu = 0;
    double recommendedInUseCpu = 0;
    double recommendedAwayRam = 0;
    double recommendedInUseRam = 0;

    static PerformanceLimits of(ChipTier tier, double ramGB);
    // The one machine capture mode shows, in setup and on the schedule page alike, so both recommend the
    // same plan: the demo machine, of the second tier.
    static constexpr ChipTier captureChipTier = ChipTier::t2;
    static constexpr double captureRAMGB = DemoMachine::memoryGB;

    double recommended(Field field) const;
    double maximum(Field field) const;
    // The value a slider's move to v stores (CPU fields also make the preset custom); a non-finite v
    // changes nothing.
    void write(OnboardingConfiguration& configuration, Field field, double v) const;
    void reset(OnboardingConfiguration& configuration, Field field) const;
    static double read(const OnboardingConfiguration& configuration, Field field);

    static QString cpuCapHint(double percent);
    QString ramCapHint(double gigabytes) const;
    // The whole-number part, or "—" for a figure that is not finite.
    static QString wholeNumber(double value);
};

// What the performance page binds to: its tab, the idle delay, the pause switches and the four limit
// fields, each edit going straight into the setup model's configuration. Main thread.
class PerformanceStepState : public SetupPageState {
    Q_OBJECT
    // 0 away, 1 while in use; the page opens on away.
    Q_PROPERTY(int selectedProfile READ selectedProfile WRITE setSelectedProfile NOTIFY selectedProfileChanged FINAL)
    Q_PROPERTY(QVariantList idleDelayOptions READ idleDelayOptions CONSTANT FINAL)
    Q_PROPERTY(int idleDelayMinutes READ idleDelayMinutes NOTIFY changed FINAL)
    Q_PROPERTY(bool pauseOnMeeting READ pauseOnMeeting NOTIFY changed FINAL)
    Q_PROPERTY(bool pauseOnHeavyApp READ pauseOnHeavyApp NOTIFY changed FINAL)
    Q_PROPERTY(bool runsWhileInUse READ runsWhileInUse NOTIFY changed FINAL)
    Q_PROPERTY(QString estimate READ estimate NOTIFY changed FINAL)
    // { label, unit, valueText, value, min, max, isRecommended, resetLabel, hint }
    Q_PROPERTY(QVariantMap awayCpu READ awayCpu NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap awayRam READ awayRam NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap inUseCpu READ inUseCpu NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap inUseRam READ inUseRam NOTIFY changed FINAL)

public:
    explicit PerformanceStepState(QObject* parent = nullptr);

    int selectedProfile() const { return m_selectedProfile; }
    void setSelectedProfile(int profile);
    static QVariantList idleDelayOptions();
    // The stored delay when it is one of the offered ones, else 3.
    int idleDelayMinutes() const;
    bool pauseOnMeeting() const;
    bool pauseOnHeavyApp() const;
    bool runsWhileInUse() const;
    QString estimate() const;
    QVariantMap awayCpu() const { return field(PerformanceLimits::Field::awayCpu); }
    QVariantMap awayRam() const { return field(PerformanceLimits::Field::awayRam); }
    QVariantMap inUseCpu() const { return field(PerformanceLimits::Field::inUseCpu); }
    QVariantMap inUseRam() const { return field(PerformanceLimits::Field::inUseRam); }
    QVariantMap field(PerformanceLimits::Field field) const;
    PerformanceLimits limits() const;

    Q_INVOKABLE void setIdleDelayMinutes(int minutes);
    Q_INVOKABLE void setPauseOnMeeting(bool on);
    Q_INVOKABLE void setPauseOnHeavyApp(bool on);
    Q_INVOKABLE void setRunsWhileInUse(bool on);
    // `field`: "awayCpu", "awayRam", "inUseCpu", "inUseRam".
    Q_INVOKABLE void setFieldValue(const QString& field, double value);
    Q_INVOKABLE void resetField(const QString& field);

Q_SIGNALS:
    void selectedProfileChanged();

private:
    template <class Edit>
    void edit(Edit&& change);

    int m_selectedProfile = 0;
};

} // namespace mirvo::onboarding
