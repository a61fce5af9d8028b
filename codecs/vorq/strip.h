#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "codecs/vorq/macroblock.h"

namespace Processing::QEL::Codecs::details::vorq {

/// The codec works on strips of macroblocks that lie side by side: wide enough to fill the widest vector with chroma,
/// small enough to stay in the first-level cache.
inline constexpr int strip_macroblocks = 4;
inline constexpr int strip_width = strip_macroblocks * macroblock_size;
inline constexpr int strip_blocks = strip_width / block_size;

/// Subsampled chroma uses the first half of a line, and in 4:2:0 the first half of the lines.
using strip_line = std::array<std::int16_t, strip_width>;
using strip_plane = std::array<strip_line, macroblock_size>;

/// The samples of a strip, by component.
struct alignas(64) sample_strip : std::array<strip_plane, all_components.size()> {};

/// One `Band` for each eight lines of each component.
template <class Band>
using banded_strip = std::array<std::array<Band, 2>, all_components.size()>;

/// The bytes from the first value of a block in consecutive strip lines to another of its values.
constexpr std::uint16_t offset_in_band(int row, int column) {
    return static_cast<std::uint16_t>(row * sizeof(strip_line) + column * sizeof(std::int16_t));
}

/// Asks the cache for what follows a strip's `size` bytes at `line`. A strip crosses more lines than a processor's own
/// prefetcher keeps track of. Nothing is read, so the picture may end there.
template <class Byte>
void prefetch_next_strip(Byte* line, std::size_t size) {
    constexpr std::size_t cache_line = 64;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(line) + size;
    for (std::size_t ahead = cache_line; ahead <= size; ahead += cache_line)
        __builtin_prefetch(reinterpret_cast<const void*>(end + ahead - 1), !std::is_const_v<Byte>);
}

/// A rectangle of a picture, in pixels.
struct region {
    int x;
    int y;
    int columns;
    int lines;
};

}  // namespace Processing::QEL::Codecs::details::vorq
