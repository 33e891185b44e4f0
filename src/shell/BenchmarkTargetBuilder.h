#pragma once

#include "benchmark/BenchmarkTargets.h"
#include "domain/AnyError.h"
#include "domain/ChipTier.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace mirvo {
class Clock;
}

namespace mirvo::shell {

// The sweeps of the one-time benchmark: the default Whisper model at three context-pool sizes, Parakeet
// at two levels of concurrency, and a 1 MiB download probe against the coordinator.
inline constexpr std::array<qint64, 3> benchmarkWhisperPoolCapacities{1, 2, 4};
inline constexpr std::array<qint64, 2> benchmarkParakeetConcurrencyLevels{1, 2};
inline constexpr qint64 benchmarkNetworkProbeBytes = 1048576;

// Where the installed models are and how handlers are made; the benchmark never downloads a model.
struct BenchmarkTargetSources {
    using HandlerResult = std::expected<std::shared_ptr<ModelHandler>, AnyError>;
    ChipTier chipTier = ChipTier::t1;
    // The default Whisper model's folder when its weights are cached and verified; none: no Whisper
    // target. Fails when the weights check fails.
    std::function<QCoro::Task<std::expected<std::optional<QString>, AnyError>>()> whisperModelDirectory;
    std::function<QCoro::Task<HandlerResult>(QString directory, ChipTier tier, qint64 poolCapacity)> makeWhisper;
    // The Parakeet weights folder when the models are installed; none: no Parakeet target.
    std::function<std::optional<QString>()> parakeetDirectory;
    std::function<QCoro::Task<HandlerResult>(QString directory, ChipTier tier)> makeParakeet;
    Clock* clock = nullptr; // measures the load times; none: the system clock
};

// Load and swap seconds of a Parakeet target: level 1 loads when nothing was loaded before, swaps when
// another model was; level 2 reports neither.
struct BenchmarkLoadSwap {
    std::optional<double> loadSeconds;
    std::optional<double> swapSeconds;
    bool operator==(const BenchmarkLoadSwap&) const = default;
};
BenchmarkLoadSwap parakeetLoadSwap(qint64 level, const std::optional<QString>& previousModelKey,
                                   const QString& parakeetModelKey, double measuredSeconds);

// The targets in their order (Whisper 1, 2, 4, then Parakeet 1, 2); every handler stays held by its
// target. The first failure (weights check, handler creation) ends the building.
QCoro::Task<std::expected<QList<benchmark::BenchmarkTarget>, AnyError>> makeBenchmarkTargets(
    BenchmarkTargetSources sources, std::stop_token stop = {});

} // namespace mirvo::shell
