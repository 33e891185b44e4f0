#pragma once

#include <cstdint>

namespace mirvo::presentation {

// SplitMix64's output step: a well-mixed 64-bit value of any 64-bit input.
constexpr std::uint64_t splitMix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The demo data's only source of variation: a value in [0, 1) with four decimals, a pure function of
// the seed and an index. Each kind of demo value takes its own range of indices.
constexpr double unitNoise(std::uint64_t seed, std::uint64_t index)
{
    return double(splitMix64(seed + 0x9E3779B97F4A7C15ULL + index) % 10000) / 10000.0;
}

} // namespace mirvo::presentation
