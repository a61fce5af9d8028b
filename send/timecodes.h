#pragma once

#include <cstdint>

#include "core/clock.h"

// Arithmetic on times in 100 ns. A host may give any number as a timecode, so sums wrap.
namespace qel::reference::send {

constexpr std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrapping_subtract(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

/// How long `count` units take at a positive `rate` a second, to the nearest.
constexpr std::int64_t duration_of(std::int32_t count, std::int32_t rate) {
    return (count * std::int64_t{lib::duration_100ns::period::den} + rate / 2) / rate;
}

/// The present time in place of the values by which a host asks for it.
inline std::int64_t resolve_timestamp(std::int64_t given) {
    return given == 0 || given >= INT64_MAX - 1 ? lib::timestamp_100ns() : given;
}

}  // namespace qel::reference::send
