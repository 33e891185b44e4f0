/*
 * Loads model handlers one after another and wraps them in benchmark targets, timing the loads on
 * a monotonic clock. makeBenchmarkTargets goes through the Whisper pool sizes, then the Parakeet
 * levels, and carries over the last Whisper model key, from which parakeetLoadSwap tells a first
 * load from a swap. An engine without a folder or a factory is skipped, while a failure or a stop
 * ends the coroutine and drops the targets built so far.
 */
#include "shell/BenchmarkTargetBuilder.h"

#include "benchmark/BenchmarkRunner.h"
#include "platform/Clock.h"

#include <vector>

using namespace Qt::StringLiterals;

namespace mirvo::shell {

namespace {

using benchmark::BenchmarkConfiguration;
using benchmark::BenchmarkTarget;
using Kind = BenchmarkConfiguration::Kind;

// The backend is part of the key, so equal model names under two backends still count as different
// models.
QString benchmarkModelKey(const ModelIdentifier& id)
{
    return id.backend + u':' + id.model;
}

double secondsSince(Clock& clock, const Clock::MonotonicTime& start)
{
    return std::chrono::duration<double>(clock.monotonicNow() - start).count();
}

} // namespace

// With 3.5 measured seconds at level 1, no previous key gives a load of 3.5, a different key gives
// a swap of 3.5, and the same key gives neither.
BenchmarkLoadSwap parakeetLoadSwap(qint64 level, const std::optional<QString>& previousModelKey,
                                   const QString& parakeetModelKey, double measuredSeconds)
{
    if (level != 1)
        return {};
    if (!previousModelKey)
        return {measuredSeconds, std::nullopt};
    if (*previousModelKey != parakeetModelKey)
        return {std::nullopt, measuredSeconds};
    return {};
}

// The sources are taken by value so that the callbacks stay in the coroutine frame across each
// co_await. The clock inside is still a bare pointer.
QCoro::Task<std::expected<QList<BenchmarkTarget>, AnyError>> makeBenchmarkTargets(BenchmarkTargetSources sources,
                                                                                  std::stop_token stop)
{
    Clock& clock = sources.clock ? *sources.clock : Clock::system();
    QList<BenchmarkTarget> targets;
    std::optional<QString> previousKey;

    // A stop ends the building at once: the owner of the sources (and of the clock) may be gone.
    auto stopped = [&] { return stop.stop_requested(); };
    const auto cancelled = [] { return std::unexpected(AnyError(benchmark::BenchmarkCancelled{})); };

    std::optional<QString> whisperFolder;
    if (sources.whisperModelDirectory) {
        auto folder = co_await sources.whisperModelDirectory();
        // The stop is tested before the result, so a call that failed after a stop is reported as
        // cancelled, not as its own error.
        if (stopped())
            co_return cancelled();
        if (!folder)
            co_return std::unexpected(folder.error());
        whisperFolder = *folder;
    }
    if (whisperFolder && sources.makeWhisper) {
        for (const qint64 capacity : benchmarkWhisperPoolCapacities) {
            if (stopped())
                co_return cancelled();
            const auto start = clock.monotonicNow();
            auto handler = co_await sources.makeWhisper(*whisperFolder, sources.chipTier, capacity);
            // Has to precede secondsSince, which reads the clock again after the suspension.
            if (stopped())
                co_return cancelled();
            if (!handler)
                co_return std::unexpected(handler.error());
            const double seconds = secondsSince(clock, start);
            // Read the identifier first: the handler is moved into the target below.
            previousKey = benchmarkModelKey((*handler)->identifier());
            // The concurrency stays 1 while the capacity goes through 1, 2 and 4. Of these three
            // targets, the first alone carries a load time.
            targets.append(BenchmarkTarget(
                std::move(*handler),
                // The engine picks its own encoder (whisper.cpp on this machine's CPU); the benchmark
                // forces none.
                BenchmarkConfiguration(Kind::whisperPoolSweep, 1, capacity,
                                       BenchmarkConfiguration::WhisperEncoderPath::automatic),
                capacity == 1 ? std::optional<double>(seconds) : std::nullopt));
        }
    }

    if (stopped())
        co_return cancelled();
    const std::optional<QString> parakeetFolder = sources.parakeetDirectory ? sources.parakeetDirectory() : std::nullopt;
    if (parakeetFolder && sources.makeParakeet) {
        for (const qint64 level : benchmarkParakeetConcurrencyLevels) {
            std::vector<std::shared_ptr<ModelHandler>> group;
            const auto start = clock.monotonicNow();
            for (qint64 i = 0; i < level; ++i) {
                if (stopped())
                    co_return cancelled();
                auto handler = co_await sources.makeParakeet(*parakeetFolder, sources.chipTier);
                if (stopped())
                    co_return cancelled();
                if (!handler)
                    co_return std::unexpected(handler.error());
                group.push_back(std::move(*handler));
            }
            // Covers the creation of the whole group: at level 2 that is two handlers made in
            // turn, and parakeetLoadSwap discards the figure.
            const double seconds = secondsSince(clock, start);
            // Worked out before the group is moved into make(). front() exists because each level
            // is at least 1.
            const BenchmarkLoadSwap times =
                parakeetLoadSwap(level, previousKey, benchmarkModelKey(group.front()->identifier()), seconds);
            auto target = BenchmarkTarget::make(
                std::move(group), BenchmarkConfiguration(Kind::parakeetConcurrencySweep, level, std::nullopt, std::nullopt),
                times.loadSeconds, times.swapSeconds);
            // When make() yields no target, the level is left out and the building goes on.
            if (target)
                targets.append(std::move(*target));
        }
    }
    co_return targets;
}

} // namespace mirvo::shell
