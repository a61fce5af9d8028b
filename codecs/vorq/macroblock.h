#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "codecs/vorq/format.h"

namespace Processing::QEL::Codecs::details::vorq {

inline constexpr int block_size = 8;
inline constexpr int macroblock_size = 16;

constexpr int macroblocks_covering(int pixels) { return (pixels + macroblock_size - 1) / macroblock_size; }

/// Samples have 11 bits inside the codec, whatever the picture's depth.
inline constexpr int max_sample = 2047, mid_grey = 1024;
inline constexpr int shift_from_8_bits = 3, shift_to_16_bits = 5;

/// A short DC level lacks this many low bits.
inline constexpr int short_dc_shift = 3;

enum component : std::uint8_t { luma, cb, cr, alpha };
inline constexpr std::array all_components = {luma, cb, cr, alpha};

constexpr bool is_chroma(component which) { return which == cb || which == cr; }

/// How many blocks of a component lie across and down a macroblock.
struct component_shape {
    int across;
    int down;
};

constexpr component_shape shape_of(format_code format, component which) {
    if (which == alpha && !has_alpha(format)) return {0, 0};
    if (!is_chroma(which) || has_full_chroma(format)) return {2, 2};
    return {1, format == format_code::yuv420 ? 1 : 2};
}

/// Where a block lies in its macroblock.
struct block_place {
    component which;
    std::uint8_t band;    ///< 0 in the upper eight lines, 1 in the lower
    std::uint8_t column;  ///< 0 on the left, 1 on the right
    std::uint8_t across;  ///< blocks of its component across a macroblock

    /// The block's index in its band of a run of macroblocks.
    constexpr int index_in(int macroblock) const { return macroblock * across + column; }
};

// clang-format off
inline constexpr std::array<block_place, 8> subsampled_blocks = {{
    {luma, 0, 0, 2}, {luma, 0, 1, 2}, {luma, 1, 0, 2}, {luma, 1, 1, 2},
    {cb, 0, 0, 1}, {cr, 0, 0, 1}, {cb, 1, 0, 1}, {cr, 1, 0, 1}}};
inline constexpr std::array<block_place, 12> full_chroma_blocks = {{
    {luma, 0, 0, 2}, {luma, 0, 1, 2}, {luma, 1, 0, 2}, {luma, 1, 1, 2},
    {cb, 0, 0, 2}, {cr, 0, 0, 2}, {cb, 1, 0, 2}, {cr, 1, 0, 2},
    {cb, 0, 1, 2}, {cr, 0, 1, 2}, {cb, 1, 1, 2}, {cr, 1, 1, 2}}};
// clang-format on

/// The alpha blocks in coding order. They follow the colour blocks.
inline constexpr std::array<block_place, 4> alpha_blocks = {
    {{alpha, 0, 0, 2}, {alpha, 0, 1, 2}, {alpha, 1, 0, 2}, {alpha, 1, 1, 2}}};

/// The luma and chroma blocks in coding order.
constexpr std::span<const block_place> colour_blocks(format_code format) {
    if (has_full_chroma(format)) return full_chroma_blocks;
    return std::span(subsampled_blocks).first(format == format_code::yuv420 ? 6 : 8);
}

/// The last DC level of each component. A block carries the predictor minus its own level, modulo 2^16.
using dc_predictors = std::array<std::uint16_t, all_components.size()>;

/// The predictors at the start of a row, and of each macroblock of the standard layout's edge column.
constexpr dc_predictors restarted_predictors(bool short_dc) {
    const std::uint16_t grey = short_dc ? mid_grey >> short_dc_shift : mid_grey;
    return {grey, grey, grey, grey};
}

}  // namespace Processing::QEL::Codecs::details::vorq
