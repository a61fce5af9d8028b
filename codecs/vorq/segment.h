#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"

namespace Processing::QEL::Codecs::details::vorq {

/// A picture of the standard layout always has this many slices.
inline constexpr int standard_slices = 4;

/// The size of the number that leads a slice or an extended row, and of the field offset.
inline constexpr std::size_t length_size = 3;
inline constexpr std::size_t max_length = (1 << 24) - 1;

inline std::uint32_t load_length(const std::uint8_t* from) {
    return lib::load_le<std::uint16_t>(from) | std::uint32_t{from[2]} << 16;
}

inline void store_length(std::uint8_t* to, std::size_t length) {
    lib::store_le<std::uint16_t>(to, static_cast<std::uint16_t>(length));
    to[2] = static_cast<std::uint8_t>(length >> 16);
}

}  // namespace Processing::QEL::Codecs::details::vorq
