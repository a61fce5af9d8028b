#pragma once

#include <cstdint>

#include "core/clock.h"

// Arithmetic on times that a peer or the host chose, which may lie anywhere in their range.
namespace Processing::QEL::Plugins::Lib {

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? (b < 0 ? INT64_MIN : INT64_MAX) : sum;
}

constexpr std::int64_t saturating_subtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    return __builtin_sub_overflow(a, b, &difference) ? (b < 0 ? INT64_MAX : INT64_MIN) : difference;
}

constexpr std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrapping_subtract(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

/// How long `count` periods take at a positive `rate` a second, to the nearest unit. The count has at most 32 bits.
constexpr std::int64_t duration_of(std::int64_t count, std::int64_t rate,
                                   std::int64_t units_per_second = duration_100ns::period::den) {
    return (count * units_per_second + rate / 2) / rate;
}

}  // namespace Processing::QEL::Plugins::Lib
