#pragma once

#include <array>
#include <cstdint>

#include "codecs/vorq/picture.h"
#include "codecs/vorq/strip.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Where a row of a block keeps the coefficient of a column: the even frequencies come first, then the odd ones.
constexpr int stored_column(int column) { return column % 2 * 4 + column / 2; }

/// The steps of the coefficients in sixteenths, row by row in stored order.
struct alignas(16) dequant_table : std::array<std::int16_t, 64> {
    explicit dequant_table(int quality);
};

/// The transform computes in eighths of a sample.
inline constexpr int fraction_bits = 3;

/// The levels of eight lines of a strip. Each block has the place of its samples.
struct alignas(64) coefficient_band {
    std::array<strip_line, block_size> rows;

    /// In each block's first column: a value that the transform adds to all of its results, in eighths of a sample. The
    /// other columns are never read.
    strip_line offsets;

    /// For each block, a scan index that no level lies beyond; 0 when `rows` holds nothing of it.
    std::array<std::uint8_t, strip_blocks> extents;
};

using coefficient_strip = banded_strip<coefficient_band>;

/// The offset that turns a block without any level into the 11-bit `sample`, truncated where the output has 8 bits. It
/// takes out the transform's rounding and leaves room for the small errors of its passes. Flat blocks can thus share a
/// vector with others.
constexpr std::int16_t flat_offset(int sample) { return static_cast<std::int16_t>((sample << fraction_bits) + 4 - 32); }

/// Dequantises and transforms at least the first `macroblocks` of a strip, and writes the pixels of their first `lines`
/// lines to `to`, whose lines are a whole strip wide, with the same result on every CPU. Uses `samples` for the chroma
/// and alpha on the way. Leaves the strip's `rows` zero for the next one.
void inverse_dct(coefficient_strip& levels, format_code format, int macroblocks, const dequant_table& steps,
                 sample_strip& samples, int lines, const output_picture& to);

}  // namespace Processing::QEL::Codecs::details::vorq
