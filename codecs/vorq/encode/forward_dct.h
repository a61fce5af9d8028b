#pragma once

#include <array>
#include <cstdint>

#include "codecs/vorq/encode/quantiser.h"
#include "codecs/vorq/strip.h"

namespace Processing::QEL::Codecs::details::vorq {

/// The quantised coefficients of eight lines of a strip. Each block keeps the place of its samples.
struct alignas(64) level_band {
    std::array<strip_line, block_size> rows;

    /// For each column, bit r tells that the level in row r is not zero.
    strip_line non_zero;
};

using level_strip = banded_strip<level_band>;

/// Transforms and quantises at least the first `macroblocks` of a strip, with the same result on every CPU.
void forward_dct(const sample_strip& samples, format_code format, int macroblocks, const scale_table& scales,
                 level_strip& levels);

}  // namespace Processing::QEL::Codecs::details::vorq
