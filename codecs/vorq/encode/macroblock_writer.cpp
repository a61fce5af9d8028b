#include "codecs/vorq/encode/macroblock_writer.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codecs/vorq/encode/macroblock_writer.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <span>
#include <utility>

#include "codecs/vorq/encode/vlc_tables.h"

// The tables and the skip runs once; the rest once for each target, where it gains the bit instructions that the
// baseline of the processor lacks.
#ifndef QEL_VORQ_MACROBLOCK_WRITER_ONCE
#define QEL_VORQ_MACROBLOCK_WRITER_ONCE
namespace Processing::QEL::Codecs::details::vorq {
namespace {

/// For each column of a block and each set of its rows, their bits in scan order; the DC has none. With it the levels
/// themselves never have to be reordered.
constexpr auto scan_masks = [] {
    std::array<std::array<std::uint64_t, 256>, block_size> masks{};
    for (int index = 1; index < 64; ++index)
        for (int rows = 0; rows < 256; ++rows)
            if (rows >> (zigzag_scan[index] / block_size) & 1)
                masks[zigzag_scan[index] % block_size][rows] |= std::uint64_t{1} << index;
    return masks;
}();

/// The bytes from a block's DC to the level of each scan index.
constexpr auto scan_offsets = [] {
    std::array<std::uint16_t, 64> offsets{};
    for (int index = 0; index < 64; ++index)
        offsets[index] = offset_in_band(zigzag_scan[index] / block_size, zigzag_scan[index] % block_size);
    return offsets;
}();

inline void write_skip_run(bit_writer& bits, int run) {
    for (; run >= long_skip_run; run -= long_skip_run) bits.put(long_skip_word);
    const auto number = static_cast<std::uint32_t>(run + 1);
    const unsigned zeros = std::bit_width(number) - 1;
    bits.put(code_word{0, zeros}.followed_by(1, 1).followed_by(number - (1U << zeros), zeros));
}

}  // namespace
}  // namespace Processing::QEL::Codecs::details::vorq
#endif

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE {
namespace {

/// A block as the stream sees it.
struct coded_block {
    const std::byte* levels;
    std::uint64_t ac_mask;  ///< bit n is set when the level of scan index n is not zero
    int dc_difference;
    component which;

    bool is_empty() const { return (ac_mask | static_cast<unsigned>(dc_difference)) == 0; }

    /// The bits that a prefix saves.
    int prefix_gain() const {
        const int without_ac = dc_difference != 0 ? 2 : is_chroma(which) ? 4 : 5;
        return ac_mask != 0 ? -1 : without_ac;
    }
};

[[gnu::always_inline]] inline coded_block code_block(const level_strip& levels, int macroblock, block_place place,
                                                     bool short_dc, dc_predictors& predictors) {
    const level_band& band = levels[place.which][place.band];
    const int x = place.index_in(macroblock) * block_size;
    std::uint64_t ac_mask = 0;
#pragma GCC unroll 8
    for (int column = 0; column < block_size; ++column) ac_mask |= scan_masks[column].data()[band.non_zero[x + column]];

    // The brightest 16-bit samples round up to a short DC of 256, which a decoder's dequantiser would wrap to black.
    int dc = band.rows[0][x];
    if (short_dc && dc > max_sample >> short_dc_shift && ac_mask != 0) --dc;

    const int difference = predictors[place.which] - dc;
    predictors[place.which] = static_cast<std::uint16_t>(dc);
    return {reinterpret_cast<const std::byte*>(&band) + x * sizeof(std::int16_t), ac_mask, difference, place.which};
}

/// The longest word of a block: an escape with its run and level.
constexpr unsigned longest_word = escape.length + escape_run_bits + escape_level_bits;

/// Words put together in the order of the stream, to be appended at once.
struct joined_words {
    std::size_t bits = 0;
    unsigned length = 0;

    joined_words() = default;
    explicit joined_words(code_word first) : bits(first.bits), length(first.length) {}

    joined_words& operator+=(code_word next) {
        bits |= std::size_t{next.bits} << length;
        length += next.length;
        return *this;
    }
};

/// The word of the level at scan index `index`, where `last` is the index of the level or DC written before it.
[[gnu::always_inline]] inline code_word ac_word(const coded_block& block, unsigned index, unsigned& last) {
    const code_word word = code_tables.ac_code(std::size_t{index} - last - 1,
                                               lib::load_le<std::int16_t>(block.levels + scan_offsets[index]));
    last = index;
    return word;
}

[[gnu::always_inline]] inline void write_block(bit_writer& bits, const coded_block& block) {
    const code_word dc = code_tables.dc_code(block.which, block.dc_difference);
    unsigned last = 0;
    if constexpr (bit_writer::max_bits_at_once >= 2 * longest_word) {
        // Two words to a store, which halves the stores and the shifts between them.
        joined_words words(dc);
        std::uint64_t mask = block.ac_mask;
        const auto next_word = [&] {
            const code_word word = ac_word(block, std::countr_zero(mask), last);
            mask &= mask - 1;
            return word;
        };
        while (mask != 0) {
            words += next_word();
            bits.put(words.bits, words.length);
            words = {};
            if (mask == 0) break;
            words = joined_words(next_word());
        }
        words += end_of_block;
        bits.put(words.bits, words.length);
    } else {
        bits.put(dc);
        // One machine word of the mask at a time: 64-bit arithmetic is slow on the 32-bit target.
        constexpr unsigned word_bits = 8 * sizeof(std::size_t);
        for (unsigned first = 0; first < 64; first += word_bits)
            for (auto mask = static_cast<std::size_t>(block.ac_mask >> first); mask != 0; mask &= mask - 1)
                bits.put(ac_word(block, first + std::countr_zero(mask), last));
        bits.put(end_of_block);
    }
}

[[gnu::always_inline]] inline void write_blocks(bit_writer& bits, std::span<const coded_block> blocks, bool prefixed) {
    for (const coded_block& block : blocks) {
        if (prefixed && block.ac_mask == 0) {
            const code_word dc = code_tables.dc_code(block.which, block.dc_difference);
            bits.put(block.dc_difference != 0 ? dc_only_prefix.followed_by(dc.bits, dc.length) : empty_block_prefix);
            continue;
        }
        if (prefixed) bits.put(whole_block_prefix);
        write_block(bits, block);
    }
}

inline bool all_empty(std::span<const coded_block> blocks) {
    return std::ranges::all_of(blocks, &coded_block::is_empty);
}

inline bool prefixes_pay(std::span<const coded_block> blocks) {
    int gain = 0;
    for (const coded_block& block : blocks) gain += block.prefix_gain();
    return gain >= 0;
}

/// The colour blocks of a macroblock and then its alpha blocks, in coding order.
template <format_code Format>
constexpr auto places_in = [] {
    const auto colour = colour_blocks(Format);
    std::array<block_place, colour_blocks(Format).size() + (has_alpha(Format) ? alpha_blocks.size() : 0)> all{};
    std::ranges::copy(colour, all.begin());
    std::copy(alpha_blocks.begin(), alpha_blocks.begin() + (all.size() - colour.size()), all.begin() + colour.size());
    return all;
}();

/// Codes each block from a place that the compiler knows, so that finding its levels and predictor takes no arithmetic.
template <format_code Format, std::size_t... Index>
[[gnu::always_inline]] inline void code_blocks(std::array<coded_block, sizeof...(Index)>& blocks,
                                               const level_strip& levels, int macroblock,
                                               macroblock_writer::state& state, std::index_sequence<Index...>) {
    ((blocks[Index] = code_block(levels, macroblock, places_in<Format>[Index], state.short_dc, state.predictors)), ...);
}

template <format_code Format>
void write_strip_as(macroblock_writer::state& state, const level_strip& levels, int macroblocks) {
    // A copy stays in registers; the state would have to be reloaded after every byte stored.
    bit_writer bits = state.bits;
    constexpr std::size_t colour_count = colour_blocks(Format).size();
    constexpr std::size_t opacity_count = places_in<Format>.size() - colour_count;
    std::array<coded_block, places_in<Format>.size()> blocks;

    for (int macroblock = 0; macroblock < macroblocks; ++macroblock) {
        code_blocks<Format>(blocks, levels, macroblock, state, std::make_index_sequence<blocks.size()>());

        if (!state.extended) {
            write_blocks(bits, blocks, false);
        } else if (all_empty(blocks)) {
            ++state.skip_run;
        } else {
            write_skip_run(bits, std::exchange(state.skip_run, 0));
            const bool prefixed = prefixes_pay(blocks);
            bits.put_bit(!prefixed);
            write_blocks(bits, std::span(blocks).first(colour_count), prefixed);
            if constexpr (opacity_count != 0) {
                const auto opacity = std::span(blocks).last(opacity_count);
                const bool skip_alpha = all_empty(opacity);
                bits.put_bit(skip_alpha);
                if (!skip_alpha) write_blocks(bits, opacity, prefixed);
            }
        }
    }
    state.bits = bits;
}

}  // namespace

void write_strip(macroblock_writer::state& state, const level_strip& levels, int macroblocks) {
    switch (state.format) {
        case format_code::yuv420: return write_strip_as<format_code::yuv420>(state, levels, macroblocks);
        case format_code::yuv422: return write_strip_as<format_code::yuv422>(state, levels, macroblocks);
        case format_code::yuv444: return write_strip_as<format_code::yuv444>(state, levels, macroblocks);
        case format_code::yuva422: return write_strip_as<format_code::yuva422>(state, levels, macroblocks);
        case format_code::yuva444: return write_strip_as<format_code::yuva444>(state, levels, macroblocks);
    }
}

}  // namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Processing::QEL::Codecs::details::vorq {

HWY_EXPORT(write_strip);

void macroblock_writer::write(const level_strip& levels, int macroblocks) {
    HWY_DYNAMIC_DISPATCH(write_strip)(state_, levels, macroblocks);
}

std::uint8_t* macroblock_writer::finish() {
    if (state_.skip_run != 0) write_skip_run(state_.bits, std::exchange(state_.skip_run, 0));
    return state_.bits.finish();
}

}  // namespace Processing::QEL::Codecs::details::vorq
#endif
