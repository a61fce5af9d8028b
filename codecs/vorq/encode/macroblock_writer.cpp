#include "codecs/vorq/encode/macroblock_writer.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codecs/vorq/encode/macroblock_writer.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cstring>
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

/// The same masks made by byte shuffles: for each scan index, which byte of a block's row flags holds its column (the
/// low byte of a little-endian column), and its row's bit. The DC's byte has the top bit set, which a shuffle reads as
/// zero.
struct scan_flag_places {
    alignas(64) std::array<std::uint8_t, 64> byte;
    alignas(64) std::array<std::uint8_t, 64> bit;
};
constexpr scan_flag_places scan_flags = [] {
    scan_flag_places places{};
    places.byte[0] = 0x80;
    places.bit[0] = 1;
    for (int index = 1; index < 64; ++index) {
        places.byte[index] = static_cast<std::uint8_t>(zigzag_scan[index] % block_size * sizeof(std::int16_t));
        places.bit[index] = static_cast<std::uint8_t>(1U << zigzag_scan[index] / block_size);
    }
    return places;
}();

/// A 64-bit machine takes the scan's offsets from the code tables, whose base it holds anyway: a base of their own was
/// one register too many for the extended layout. A 32-bit ARM reaches the offsets' own table with a shifted index,
/// where from the code tables it would take an add for each word.
inline std::uint16_t scan_offset(unsigned index) {
    if constexpr (sizeof(std::size_t) >= sizeof(std::uint64_t))
        return code_tables.scan_offset(index);
    else
        return scan_offsets_in_band[index];
}

/// The keys are stored a whole vector at a time. x86 wants such a store aligned to the vector, which may be 64 bytes
/// wide. NEON does not, and a band aligned beyond the 8 bytes of 32-bit ARM's stack costs the writer a register there.
#if HWY_ARCH_X86
inline constexpr std::size_t key_alignment = 64;
#else
inline constexpr std::size_t key_alignment = alignof(std::uint16_t);
#endif

/// What the writer reads of a band of levels on its fast path: each coefficient's key, and for each column whether
/// one of its levels lies beyond the table and must be escaped. Keys lie where their levels do.
struct alignas(key_alignment) key_band {
    std::array<std::array<std::uint16_t, strip_width>, block_size> rows;
    std::array<std::uint8_t, strip_width> escapes;
};
using key_strip = banded_strip<key_band>;

/// The key of the lowest listed level at each place of a block; a level adds its distance from that level times the
/// runs of a row.
alignas(16) constexpr auto key_bases = [] {
    std::array<std::array<std::uint16_t, block_size>, block_size> bases{};
    for (unsigned index = 1; index < 64; ++index)
        bases[zigzag_scan[index] / block_size][zigzag_scan[index] % block_size] =
            static_cast<std::uint16_t>(vlc_tables::key_of(-vlc_tables::max_listed_level, index));
    return bases;
}();
/// All ones but where a block's DC lies.
alignas(16) constexpr std::array<std::uint16_t, block_size> ac_lanes = {0,      0xffff, 0xffff, 0xffff,
                                                                        0xffff, 0xffff, 0xffff, 0xffff};
constexpr int key_level_shift = std::countr_zero(vlc_tables::max_runs);
static_assert(vlc_tables::max_runs == 1U << key_level_shift);
static_assert(vlc_tables::key_of(vlc_tables::max_listed_level, 63) <= UINT16_MAX);

inline void write_skip_run(bit_writer& bits, int run) {
    for (; run >= long_skip_run; run -= long_skip_run) bits.put(long_skip_word);
    const auto number = static_cast<std::uint32_t>(run + 1);
    const unsigned zeros = std::bit_width(number) - 1;
    bits.put(code_word{0, zeros}.followed_by(1, 1).followed_by(number - (1U << zeros), zeros));
}

}  // namespace
}  // namespace Processing::QEL::Codecs::details::vorq
#endif

#include "codecs/vorq/vector_ops-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE {
namespace {

/// Keys the first `columns` of a band, a vector at a time, so that no word needs a level's sign or size worked out.
HWY_INLINE void make_keys(const level_band& levels, int columns, key_band& keys) {
    const unsigned_tag du;
    const auto bias = hn::Set(du, vlc_tables::max_listed_level);
    // Added to a biased level, this carries into bit 8 exactly when the level is not in the table.
    const auto beyond_table = hn::Set(du, 255 - 2 * vlc_tables::max_listed_level);
    for (int x = 0; x < columns; x += lanes) {
        auto largest = hn::Zero(du);
        HWY_UNROLL(8)
        for (int row = 0; row < block_size; ++row) {
            const auto biased = hn::BitCast(du, load(levels.rows[row], x)) + bias;
            const auto key = hn::ShiftLeft<key_level_shift>(biased) + hn::LoadDup128(du, key_bases[row].data());
            hn::Store(key, du, &keys.rows[row][x]);
            // The DC has words of its own.
            largest = hn::Max(largest, row == 0 ? hn::And(biased, hn::LoadDup128(du, ac_lanes.data())) : biased);
        }
        const auto escapes = hn::ShiftRight<8>(hn::SaturatedAdd(largest, beyond_table));
        hn::Store(hn::DemoteTo(narrow_tag(), hn::BitCast(word_tag(), escapes)), narrow_tag(), &keys.escapes[x]);
    }
}

template <format_code Format>
HWY_INLINE void make_keys(const level_strip& levels, int macroblocks, key_strip& keys) {
    for (const component which : all_components) {
        const auto [across, down] = shape_of(Format, which);
        for (int band = 0; band < down; ++band)
            make_keys(levels[which][band], macroblocks * across * block_size, keys[which][band]);
    }
}

/// Whether a level of the block at `x` must be escaped.
inline bool has_escape(const key_band& keys, int x) {
    std::uint64_t flags;
    std::memcpy(&flags, &keys.escapes[x], sizeof(flags));
    return flags != 0;
}

/// Set in a block's mask of levels, where the DC lies, when a level of the block needs an escape.
constexpr std::uint64_t escape_flag = 1;

/// A block as the stream sees it.
struct coded_block {
    const std::byte* levels;
    const std::byte* keys;
    std::uint64_t ac_mask;  ///< bit n is set when the level of scan index n is not zero; bit 0 is `escape_flag`
    int dc_difference;
    component which;

    /// The bits that a prefix saves.
    int prefix_gain() const {
        const int without_ac = dc_difference != 0 ? 2 : is_chroma(which) ? 4 : 5;
        return ac_mask != 0 ? -1 : without_ac;
    }
};

/// Where vectors hold a block's whole scan in one or two and give up a bit for each byte at once, shuffles make its
/// mask with a load instead of sixteen.
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128
using flag_tag = hn::CappedTag<std::uint8_t, 64>;
constexpr bool shuffled_scan_masks = hn::MaxLanes(flag_tag()) >= 32;
#else
using flag_tag = narrow_tag;
constexpr bool shuffled_scan_masks = false;
#endif

/// The scan mask of the block at `x`: by shuffles, or one look-up for each column, each at a place that the compiler
/// knows.
template <std::size_t... Column>
[[gnu::always_inline]] inline std::uint64_t scan_mask(const level_band& band, int x, std::index_sequence<Column...>) {
    if constexpr (shuffled_scan_masks) {
        const flag_tag d;
        constexpr std::size_t chunk = hn::MaxLanes(d);
        const auto flags = hn::LoadDup128(d, reinterpret_cast<const std::uint8_t*>(&band.non_zero[x]));
        std::uint64_t mask = 0;
        for (std::size_t first = 0; first < 64; first += chunk) {
            const auto column_flags = hn::TableLookupBytesOr0(flags, hn::Load(d, &scan_flags.byte[first]));
            std::uint64_t bits = 0;
            hn::StoreMaskBits(d, hn::TestBit(column_flags, hn::Load(d, &scan_flags.bit[first])),
                              reinterpret_cast<std::uint8_t*>(&bits));
            mask |= bits << first;
        }
        return mask;
    } else {
        const std::uint64_t* const table = scan_masks.front().data();
        return (table[Column * scan_masks.front().size() + static_cast<std::uint16_t>(band.non_zero[x + Column])] |
                ...);
    }
}

[[gnu::always_inline]] inline coded_block code_block(const level_strip& levels, const key_strip& keys, bool keyed,
                                                     int macroblock, block_place place, bool short_dc,
                                                     dc_predictors& predictors) {
    const level_band& band = levels[place.which][place.band];
    const key_band& key_band_of = keys[place.which][place.band];
    const int x = place.index_in(macroblock) * block_size;
    const std::uint64_t ac_mask = scan_mask(band, x, std::make_index_sequence<block_size>());

    // The brightest 16-bit samples round up to a short DC of 256, which a decoder's dequantiser would wrap to black.
    int dc = band.rows[0][x];
    if (short_dc && dc > max_sample >> short_dc_shift && ac_mask != 0) --dc;

    const int difference = predictors[place.which] - dc;
    predictors[place.which] = static_cast<std::uint16_t>(dc);
    return {reinterpret_cast<const std::byte*>(&band) + x * sizeof(std::int16_t),
            reinterpret_cast<const std::byte*>(&key_band_of) + x * sizeof(std::uint16_t),
            keyed && has_escape(key_band_of, x) ? ac_mask | escape_flag : ac_mask, difference, place.which};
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

/// The word of the level at scan index `index`, where `last` is the index of the level or DC written before it, from
/// `levels`, a block's keys or its levels.
template <bool FromKeys>
[[gnu::always_inline]] inline code_word ac_word(const std::byte* levels, unsigned index, unsigned& last) {
    code_word word;
    if constexpr (!FromKeys)
        word =
            code_tables.ac_code(std::size_t{index} - last - 1, lib::load_le<std::int16_t>(levels + scan_offset(index)));
    else
        word = code_tables.ac_code_at(lib::load_le<std::uint16_t>(levels + scan_offset(index)) - last);
    last = index;
    return word;
}

template <bool FromKeys>
[[gnu::always_inline]] inline void write_block(bit_writer& bits, const coded_block& block) {
    const code_word dc = code_tables.dc_code(block.which, block.dc_difference);
    // A copy: the record lies in memory, which every store of bits might have changed for all the compiler knows.
    const std::byte* const levels = FromKeys ? block.keys : block.levels;
    unsigned last = 0;
    if constexpr (bit_writer::max_bits_at_once >= 2 * longest_word + end_of_block.length) {
        // Up to three words to a store, which saves stores and the shifts between them. The first store holds the DC
        // and one word; a third word goes with two others where no escape makes them too long, which is seldom. Blocks
        // written from keys have many short words, and a fourth to a store saves more than its test costs; blocks
        // written from levels have too few.
        constexpr unsigned room = bit_writer::max_bits_at_once - end_of_block.length;
        joined_words words(dc);
        std::uint64_t mask = block.ac_mask & ~escape_flag;
        const auto next_word = [&] {
            const code_word word = ac_word<FromKeys>(levels, std::countr_zero(mask), last);
            mask &= mask - 1;
            return word;
        };
        if (mask != 0) words += next_word();
        while (mask != 0) {
            bits.put(words.bits, words.length);
            words = joined_words(next_word());
            if (mask == 0) break;
            words += next_word();
            if (mask == 0) break;
            const code_word third = next_word();
            if (words.length + third.length > room) [[unlikely]] {
                bits.put(words.bits, words.length);
                words = {};
            }
            words += third;
            if constexpr (FromKeys) {
                if (mask == 0) break;
                const code_word fourth = next_word();
                if (words.length + fourth.length > room) [[unlikely]] {
                    bits.put(words.bits, words.length);
                    words = {};
                }
                words += fourth;
            }
        }
        words += end_of_block;
        bits.put(words.bits, words.length);
    } else {
        bits.put(dc);
        // One machine word of the mask at a time: 64-bit arithmetic is slow on the 32-bit target.
        constexpr unsigned word_bits = 8 * sizeof(std::size_t);
        for (unsigned first = 0; first < 64; first += word_bits)
            for (auto mask = static_cast<std::size_t>((block.ac_mask & ~escape_flag) >> first); mask != 0;
                 mask &= mask - 1)
                bits.put(ac_word<FromKeys>(levels, first + std::countr_zero(mask), last));
        bits.put(end_of_block);
    }
}

/// Blocks without keys, or with an escape, are written from their levels.
[[gnu::always_inline]] inline void write_block(bit_writer& bits, const coded_block& block, bool keyed) {
    if (keyed && (block.ac_mask & escape_flag) == 0) [[likely]]
        write_block<true>(bits, block);
    else
        write_block<false>(bits, block);
}

[[gnu::always_inline]] inline void write_blocks(bit_writer& bits, std::span<const coded_block> blocks, bool prefixed,
                                                bool keyed) {
    for (const coded_block& block : blocks) {
        if (prefixed && block.ac_mask == 0) {
            const code_word dc = code_tables.dc_code(block.which, block.dc_difference);
            bits.put(block.dc_difference != 0 ? dc_only_prefix.followed_by(dc.bits, dc.length) : empty_block_prefix);
            continue;
        }
        if (prefixed) bits.put(whole_block_prefix);
        write_block(bits, block, keyed);
    }
}

/// Without a branch for each block: most macroblocks are not empty, and which are is hard to foresee.
[[gnu::always_inline]] inline bool all_empty(std::span<const coded_block> blocks) {
    std::uint64_t levels = 0;
    for (const coded_block& block : blocks) levels |= block.ac_mask | static_cast<unsigned>(block.dc_difference);
    return levels == 0;
}

/// What the blocks of a macroblock hold, gathered as they are coded, while their records are still in registers.
struct macroblock_summary {
    std::uint64_t levels = 0;     ///< not 0 when a block has a level or a DC difference
    bool any_without_ac = false;  ///< a block has no AC levels
};

/// Only blocks without AC levels gain from a prefix, and in a busy picture nearly every macroblock has none.
inline bool prefixes_pay(std::span<const coded_block> blocks, const macroblock_summary& summary) {
    if (!summary.any_without_ac) return false;
    int gain = 0;
    for (const coded_block& block : blocks) gain += block.prefix_gain();
    return gain >= 0;
}

/// The bytes a block takes on average above which keys are worth making.
constexpr int dense_block_bytes = 6;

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
[[gnu::always_inline]] inline macroblock_summary code_blocks(std::array<coded_block, sizeof...(Index)>& blocks,
                                                             const level_strip& levels, const key_strip& keys,
                                                             bool keyed, int macroblock,
                                                             macroblock_writer::state& state,
                                                             std::index_sequence<Index...>) {
    macroblock_summary summary;
    const auto note = [&](const coded_block& block) {
        summary.levels |= block.ac_mask | static_cast<unsigned>(block.dc_difference);
        summary.any_without_ac |= block.ac_mask == 0;
    };
    (note(blocks[Index] =
              code_block(levels, keys, keyed, macroblock, places_in<Format>[Index], state.short_dc, state.predictors)),
     ...);
    return summary;
}

template <format_code Format, bool Keyed>
void write_strip_as(macroblock_writer::state& state, const level_strip& levels, int macroblocks) {
    // A copy stays in registers; the state would have to be reloaded after every byte stored.
    bit_writer bits = state.bits;
    constexpr std::size_t colour_count = colour_blocks(Format).size();
    constexpr std::size_t opacity_count = places_in<Format>.size() - colour_count;
    std::array<coded_block, places_in<Format>.size()> blocks;
    const std::uint8_t* const start = bits.next_byte();
    key_strip keys;
    if constexpr (Keyed) make_keys<Format>(levels, macroblocks, keys);

    for (int macroblock = 0; macroblock < macroblocks; ++macroblock) {
        const macroblock_summary summary = code_blocks<Format>(blocks, levels, keys, Keyed, macroblock, state,
                                                               std::make_index_sequence<blocks.size()>());

        if (!state.extended) {
            write_blocks(bits, blocks, false, Keyed);
        } else if (summary.levels == 0) {
            ++state.skip_run;
        } else {
            write_skip_run(bits, std::exchange(state.skip_run, 0));
            const bool prefixed = prefixes_pay(blocks, summary);
            bits.put_bit(!prefixed);
            write_blocks(bits, std::span(blocks).first(colour_count), prefixed, Keyed);
            if constexpr (opacity_count != 0) {
                const auto opacity = std::span(blocks).last(opacity_count);
                const bool skip_alpha = all_empty(opacity);
                bits.put_bit(skip_alpha);
                if (!skip_alpha) write_blocks(bits, opacity, prefixed, Keyed);
            }
        }
    }
    state.dense = bits.next_byte() - start > std::ptrdiff_t{dense_block_bytes * blocks.size()} * macroblocks;
    state.bits = bits;
}

/// Keys save work on each word and cost some on each block, so they pay only where blocks have many words: the strip
/// before tells, as strips next to each other look alike. On a 32-bit machine, where a store takes one word, they
/// save too little.
constexpr bool keys_pay = bit_writer::max_bits_at_once >= 2 * longest_word + end_of_block.length;

template <format_code Format>
void write_strip_as(macroblock_writer::state& state, const level_strip& levels, int macroblocks) {
    if constexpr (keys_pay) {
        if (state.dense) return write_strip_as<Format, true>(state, levels, macroblocks);
    }
    write_strip_as<Format, false>(state, levels, macroblocks);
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
