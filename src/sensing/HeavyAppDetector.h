#pragma once

#include "platform/Clock.h"
#include "sensing/EligibilityGate.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mirvo {

class ForegroundAppSource;
class ProcessTable;

// Gives the machine back to the owner while the application in front keeps it busy: samples the
// foreground application every 30 s, keeps its last ten samples, pauses the eligibility gate once the
// whole window is heavy, and lets go on the first light sample, when another application comes to
// the front, or when the owner turns the setting off. Main thread only.
class HeavyAppDetector : public QObject {
    Q_OBJECT

public:
    enum class TriggerStrategy { sustainedEverySample, averageWindow };

    struct ForegroundAppSample {
        qint32 processID = 0;
        std::optional<QString> applicationID;
        QString localizedName;
        double cpuPercent = 0;    // share of the whole machine
        double memoryPercent = 0; // share of physical memory
        TriggerStrategy strategy = TriggerStrategy::sustainedEverySample;
        bool operator==(const ForegroundAppSample&) const = default;
    };

    struct WindowSample {
        double cpuPercent = 0;
        double memoryPercent = 0;
        bool operator==(const WindowSample&) const = default;
    };

    class Sampling {
    public:
        virtual ~Sampling() = default;
        // The foreground application now; none when there is none or it cannot be measured.
        virtual std::optional<ForegroundAppSample> sampleForegroundApp() = 0;
    };

    // The desktop's foreground window and its process's CPU time and resident size from /proc. CPU is
    // the share of all cores since the previous sample of the same process (0 on the first).
    class SystemSampler final : public Sampling {
    public:
        SystemSampler(std::shared_ptr<ForegroundAppSource> foreground, std::shared_ptr<ProcessTable> processes,
                      int coreCount, double physicalMemoryBytes, const Clock& clock = Clock::system());
        // This session and machine.
        static std::unique_ptr<SystemSampler> forThisMachine();
        std::optional<ForegroundAppSample> sampleForegroundApp() override;
        // Processes with a CPU reading kept for the next sample; only those still running.
        std::size_t trackedProcessCount() const { return std::size_t(m_previousCPUReadings.size()); }

    private:
        struct CPUReading {
            std::uint64_t totalNanos = 0;
            Clock::MonotonicTime sampledAt;
        };
        std::shared_ptr<ForegroundAppSource> m_foreground;
        std::shared_ptr<ProcessTable> m_processes;
        double m_coreCount;
        double m_physicalMemory;
        const Clock& m_clock;
        QHash<qint32, CPUReading> m_previousCPUReadings;
    };

    static constexpr std::chrono::milliseconds samplingInterval{30000};
    static constexpr std::size_t windowLength = 10;
    static constexpr double triggerThresholdPercent = 50;
    static constexpr double releaseThresholdPercent = 25;

    using StatusCallback = std::function<void(const std::optional<QString>& description)>;

    // pauseOnHeavyApp: the owner's setting, read on every step. No sampler: the system's.
    HeavyAppDetector(EligibilityGate& gate, std::function<bool()> pauseOnHeavyApp, std::unique_ptr<Sampling> sampler,
                     StatusCallback onStatusChange, Clock& clock = Clock::system(),
                     std::chrono::milliseconds interval = samplingInterval, QObject* parent = nullptr);
    ~HeavyAppDetector() override;

    // Samples once at once, then every interval. Does nothing while running.
    void start();
    // Stops sampling, forgets the application and gives a held pause back.
    void stop();
    // Forgets everything and gives the pause back when the setting is off; nothing otherwise.
    void syncConfiguration();
    // Forgets the application and its window and gives a held pause back; sampling goes on.
    void reset();
    // One step with one sample.
    void evaluate(const std::optional<ForegroundAppSample>& sample);

    bool isRunning() const { return m_running; }
    bool isPausing() const { return m_pauseHandle != nullptr; }
    const std::vector<WindowSample>& window() const { return m_window; }
    std::optional<QString> currentPauseDescription() const { return m_currentPauseDescription; }

    // Ten samples, each heavy through either measure (sustained), or heavy on average over the window.
    static bool shouldPause(const std::vector<WindowSample>& window, TriggerStrategy strategy);
    // "Paused — <name> is using 73% CPU" ("RAM" when memory is the larger share).
    static QString pauseDescription(const ForegroundAppSample& sample);
    static TriggerStrategy strategyFor(const std::optional<QString>& applicationID);

private:
    struct AppIdentity {
        qint32 processID = 0;
        std::optional<QString> applicationID;
        bool operator==(const AppIdentity&) const = default;
    };

    void arm();
    void tick();
    void forget();
    void releasePause();

    EligibilityGate& m_gate;
    const std::function<bool()> m_pauseOnHeavyApp;
    const std::unique_ptr<Sampling> m_sampler;
    const StatusCallback m_onStatusChange;
    Clock& m_clock;
    const std::chrono::milliseconds m_interval;
    Clock::Timer m_timer;
    bool m_running = false;
    std::optional<AppIdentity> m_trackedApp;
    std::vector<WindowSample> m_window;
    EligibilityGate::PauseHandlePtr m_pauseHandle;
    std::optional<QString> m_currentPauseDescription;
};

} // namespace mirvo
