#include "sensing/HeavyAppDetector.h"

#include "platform/ForegroundApp.h"
#include "platform/HardwareInfo.h"
#include "platform/Log.h"
#include "platform/ProcessTable.h"
#include "platform/ProcessorInfo.h"
#include "sensing/GateReasons.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace mirvo {

MIRVO_LOG_CATEGORY(lcHeavyApp, "HeavyAppDetector")

using namespace Qt::StringLiterals;

namespace {

// Applications judged by their average load over the window rather than sample by sample, for tools
// whose load comes in bursts. None is listed on this platform yet.
const QHash<QString, HeavyAppDetector::TriggerStrategy>& strategyOverrides()
{
    static const QHash<QString, HeavyAppDetector::TriggerStrategy> table;
    return table;
}

} // namespace

// ---- SystemSampler

HeavyAppDetector::SystemSampler::SystemSampler(std::shared_ptr<ForegroundAppSource> foreground,
                                               std::shared_ptr<ProcessTable> processes, int coreCount,
                                               double physicalMemoryBytes, const Clock& clock)
    : m_foreground(std::move(foreground)),
      m_processes(std::move(processes)),
      m_coreCount(std::max(coreCount, 1)),
      m_physicalMemory(physicalMemoryBytes),
      m_clock(clock)
{
}

std::unique_ptr<HeavyAppDetector::SystemSampler> HeavyAppDetector::SystemSampler::forThisMachine()
{
    LinuxProcessorInfo processor;
    const auto memory = HardwareInfo::system().installedMemoryBytes();
    return std::make_unique<SystemSampler>(systemForegroundAppSource(), std::make_shared<LinuxProcessTable>(),
                                           processor.logicalCpuCount(), memory ? double(*memory) : 0.0);
}

std::optional<HeavyAppDetector::ForegroundAppSample> HeavyAppDetector::SystemSampler::sampleForegroundApp()
{
    const auto app = m_foreground->foregroundApp();
    if (!app || app->processID < 1)
        return std::nullopt;
    const auto stat = m_processes->stat(app->processID);
    if (!stat)
        return std::nullopt;
    const auto now = m_clock.monotonicNow();
    const std::uint64_t ticksPerSecond = std::max<std::uint64_t>(m_processes->ticksPerSecond(), 1);
    const std::uint64_t total = std::uint64_t(double(stat->cpuTicks) * (1e9 / double(ticksPerSecond)));

    double cpu = 0;
    if (const auto previous = m_previousCPUReadings.constFind(app->processID);
        previous != m_previousCPUReadings.constEnd()) {
        const double elapsed = std::chrono::duration<double>(now - previous->sampledAt).count();
        if (elapsed > 0) {
            const std::uint64_t used = total > previous->totalNanos ? total - previous->totalNanos : 0;
            cpu = double(used) / 1e9 / elapsed * 100.0 / m_coreCount;
        }
    }
    m_previousCPUReadings.insert(app->processID, CPUReading{total, now});
    // Readings of processes that are gone would pile up for as long as the session lasts.
    m_previousCPUReadings.removeIf([this, current = app->processID](const auto& entry) {
        return entry.key() != current && !m_processes->stat(entry.key());
    });

    double memory = 0;
    if (m_physicalMemory > 0)
        memory = double(m_processes->residentBytes(app->processID).value_or(0)) / m_physicalMemory * 100.0;

    ForegroundAppSample sample;
    sample.processID = app->processID;
    sample.applicationID = app->applicationID;
    sample.localizedName = app->name.value_or(app->applicationID.value_or(u"Foreground app"_s));
    sample.cpuPercent = std::max(cpu, 0.0);
    sample.memoryPercent = std::max(memory, 0.0);
    sample.strategy = strategyFor(app->applicationID);
    return sample;
}

// ---- HeavyAppDetector

HeavyAppDetector::HeavyAppDetector(EligibilityGate& gate, std::function<bool()> pauseOnHeavyApp,
                                   std::unique_ptr<Sampling> sampler, StatusCallback onStatusChange, Clock& clock,
                                   std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent),
      m_gate(gate),
      m_pauseOnHeavyApp(std::move(pauseOnHeavyApp)),
      m_sampler(sampler ? std::move(sampler) : SystemSampler::forThisMachine()),
      m_onStatusChange(std::move(onStatusChange)),
      m_clock(clock),
      m_interval(interval)
{
}

HeavyAppDetector::~HeavyAppDetector() = default;

void HeavyAppDetector::start()
{
    if (m_running)
        return;
    m_running = true;
    arm();
    tick();
}

void HeavyAppDetector::arm()
{
    m_timer = m_clock.callAfter(m_interval, this, [this] {
        if (!m_running)
            return;
        arm();
        tick();
    });
}

void HeavyAppDetector::tick()
{
    evaluate(m_sampler->sampleForegroundApp());
}

void HeavyAppDetector::stop()
{
    m_timer.cancel();
    m_running = false;
    reset();
}

void HeavyAppDetector::syncConfiguration()
{
    if (!m_pauseOnHeavyApp())
        reset();
}

void HeavyAppDetector::reset()
{
    forget();
    releasePause();
}

void HeavyAppDetector::forget()
{
    m_trackedApp.reset();
    m_window.clear();
}

void HeavyAppDetector::releasePause()
{
    if (const auto handle = std::exchange(m_pauseHandle, nullptr)) {
        handle->release();
        qCInfo(lcHeavyApp) << "Heavy-application pause released";
    }
    if (m_currentPauseDescription) {
        m_currentPauseDescription.reset();
        if (m_onStatusChange)
            m_onStatusChange(std::nullopt);
    }
}

void HeavyAppDetector::evaluate(const std::optional<ForegroundAppSample>& sample)
{
    if (!m_pauseOnHeavyApp() || !sample) {
        forget();
        releasePause();
        return;
    }

    const AppIdentity identity{sample->processID, sample->applicationID};
    if (!m_trackedApp || *m_trackedApp != identity) {
        m_trackedApp = identity;
        m_window.clear();
        if (m_pauseHandle)
            releasePause();
    }

    m_window.push_back({sample->cpuPercent, sample->memoryPercent});
    if (m_window.size() > windowLength)
        m_window.erase(m_window.begin(), m_window.end() - windowLength);

    if (m_pauseHandle) {
        if (sample->cpuPercent < releaseThresholdPercent && sample->memoryPercent < releaseThresholdPercent) {
            releasePause();
            return;
        }
        const QString description = pauseDescription(*sample);
        if (m_currentPauseDescription != description) {
            m_currentPauseDescription = description;
            if (m_onStatusChange)
                m_onStatusChange(description);
        }
        return;
    }

    if (!shouldPause(m_window, sample->strategy))
        return;
    const QString description = pauseDescription(*sample);
    if (auto handle = m_gate.pause(description)) {
        qCInfo(lcHeavyApp).noquote() << "Heavy-application pause:" << description;
        m_pauseHandle = std::move(handle);
        m_currentPauseDescription = description;
        if (m_onStatusChange)
            m_onStatusChange(description);
    }
}

bool HeavyAppDetector::shouldPause(const std::vector<WindowSample>& window, TriggerStrategy strategy)
{
    if (window.size() < windowLength)
        return false;
    switch (strategy) {
    case TriggerStrategy::sustainedEverySample:
        return std::ranges::all_of(window, [](const WindowSample& s) {
            return s.cpuPercent >= triggerThresholdPercent || s.memoryPercent >= triggerThresholdPercent;
        });
    case TriggerStrategy::averageWindow: {
        const double n = double(window.size());
        const double cpu = std::accumulate(window.begin(), window.end(), 0.0,
                                           [](double sum, const WindowSample& s) { return sum + s.cpuPercent; });
        const double memory = std::accumulate(window.begin(), window.end(), 0.0,
                                              [](double sum, const WindowSample& s) { return sum + s.memoryPercent; });
        return cpu / n >= triggerThresholdPercent || memory / n >= triggerThresholdPercent;
    }
    }
    return false;
}

QString HeavyAppDetector::pauseDescription(const ForegroundAppSample& sample)
{
    const double value = std::max(sample.cpuPercent, sample.memoryPercent);
    const QString unit = sample.memoryPercent > sample.cpuPercent ? u"RAM"_s : u"CPU"_s;
    const qint64 rounded = std::isfinite(value) ? qint64(std::clamp(std::round(value), -1e15, 1e15)) : 0;
    return QString(GateReason::heavyAppPrefix) + sample.localizedName + u" is using "_s + QString::number(rounded)
        + u"% "_s + unit;
}

HeavyAppDetector::TriggerStrategy HeavyAppDetector::strategyFor(const std::optional<QString>& applicationID)
{
    if (!applicationID)
        return TriggerStrategy::sustainedEverySample;
    return strategyOverrides().value(*applicationID, TriggerStrategy::sustainedEverySample);
}

} // namespace mirvo
