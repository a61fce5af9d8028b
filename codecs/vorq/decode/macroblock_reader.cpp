#include "codecs/vorq/decode/macroblock_reader.h"

#include <algorithm>
#include <bit>

#include "codecs/vorq/decode/lookup_tables.h"
#include "codecs/vorq/tables.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

using ac_step = lookup_tables::ac_step;

constexpr unsigned last_index = lookup_tables::last_index;
constexpr std::size_t scan_indices = lookup_tables::scan_indices;

/// One block of a band.
struct block_ref {
    coefficient_band& band;
    int index;

    void store_level(std::size_t scan_index, std::int16_t level) const {
        std::byte* const dc = reinterpret_cast<std::byte*>(&band) + index * block_size * sizeof level;
        lib::store_le<std::int16_t>(dc + code_lookup.scan_offsets[scan_index], level);
    }

    bool first_row_is_zero() const {
        return std::ranges::count(std::span(band.rows[0]).subspan(index * block_size, block_size), 0) == block_size;
    }

    void describe(std::int16_t dc, std::int16_t offset, unsigned extent) const {
        band.rows[0][index * block_size] = dc;
        band.offsets[index * block_size] = offset;
        band.extents[index] = static_cast<std::uint8_t>(extent);
    }
};

/// A block's place as the loop over a macroblock's blocks needs it, worked out once rather than at each block.
struct coded_place {
    std::uint16_t band_offset;  ///< bytes from the strip to the block's band
    component which;
    std::uint8_t column;
    std::uint8_t across_shift;        ///< log2 of the blocks of its component across a macroblock
    lookup_tables::dc_table next_dc;  ///< the table of the DC that may follow its codes

    constexpr int index_in(int macroblock) const { return (macroblock << across_shift) + column; }
};

static_assert(sizeof(coefficient_strip) == 2 * all_components.size() * sizeof(coefficient_band) &&
              sizeof(coefficient_strip) <= UINT16_MAX);

/// A component has one or two blocks across a macroblock. The codes of the last block are followed by the luma of
/// the next macroblock, at once or, when `head_follows`, after its head.
template <std::size_t Count>
constexpr std::array<coded_place, Count> coded_places(std::span<const block_place> places, bool head_follows) {
    std::array<coded_place, Count> coded{};
    for (std::size_t i = 0; i < Count; ++i) {
        const block_place place = places[i];
        const bool last = i + 1 == Count;
        coded[i] = {static_cast<std::uint16_t>(place.which * sizeof(coefficient_strip::value_type) +
                                               place.band * sizeof(coefficient_band)),
                    place.which, place.column, static_cast<std::uint8_t>(place.across / 2),
                    last ? (head_follows ? lookup_tables::luma_dc_after_head : lookup_tables::luma_dc)
                    : is_chroma(places[i + 1].which) ? lookup_tables::chroma_dc
                                                     : lookup_tables::luma_dc};
    }
    return coded;
}

/// Each as the last blocks of a macroblock of the standard layout, and of the extended one.
template <std::size_t Count>
constexpr std::array<std::array<coded_place, Count>, 2> coded_both(std::span<const block_place> places) {
    return {coded_places<Count>(places, false), coded_places<Count>(places, true)};
}

constexpr auto coded_420 = coded_both<6>(colour_blocks(format_code::yuv420));
constexpr auto coded_422 = coded_both<8>(colour_blocks(format_code::yuv422));
constexpr auto coded_444 = coded_both<12>(colour_blocks(format_code::yuv444));
constexpr auto coded_alpha = coded_both<alpha_blocks.size()>(alpha_blocks);

/// The alpha skip bit follows the colour blocks where there is alpha.
constexpr std::span<const coded_place> coded_colour(format_code format, bool extended) {
    const bool head_follows = extended && !has_alpha(format);
    if (has_full_chroma(format)) return coded_444[head_follows];
    if (format == format_code::yuv420) return coded_420[head_follows];
    return coded_422[head_follows];
}

/// What the AC codes of a block came to.
struct ac_summary {
    unsigned extent;         ///< the scan index of the last level; beyond `last_index` when the codes are malformed
    bool zero_in_first_row;  ///< an escape put a level of 0 there
};

/// The DC word that would follow if the block ended here, looked up before the branch that tells whether it does. The
/// end of a block is seldom foreseen, and what was looked up before a mispredicted branch is not lost with it. Not on
/// 32-bit machines, where a refill serves two steps: the look-up at every step was not shown to pay there.
struct dc_guess {
    static constexpr bool taken = sizeof(std::size_t) == 8;

    const lookup_tables::dc_size* table = nullptr;  ///< of the next block's component
    std::uint8_t size = 0;                          ///< a `lookup_tables::dc_size`
    unsigned seen = 0;  ///< the bits it was looked up from; 0 before a strip's first block ends, after a flag and after
                        ///< a block without codes

    [[gnu::always_inline]] void look_up(const bit_reader& bits) {
        if constexpr (!taken) return;
        size = std::bit_cast<std::uint8_t>(table[bits.peek(lookup_tables::dc_window)]);
        // Keeps the look-up ahead of the branch, which would otherwise take it to the one place that uses it.
        asm volatile("" : "+r"(size));
    }

    /// Once the block has ended: the last step looked up from all the bits that the reservoir still holds. Noted here
    /// rather than at each step, where GCC kept the count on the stack.
    [[gnu::always_inline]] void block_ended(const bit_reader& bits) { seen = bits.available(); }

    lookup_tables::dc_size entry() const { return std::bit_cast<lookup_tables::dc_size>(size); }
    /// A length of 0, where the table has no word, fails too.
    bool holds() const { return taken && entry().word_length - 1U < seen; }
};

/// An escape or a word longer than the window.
[[gnu::always_inline]] inline lookup_tables::ac_word peek_long_code(bit_reader bits) {
    if (bits.peek(escape.length) != escape.bits) {
        bits.skip(lookup_tables::long_word_zeros);
        return code_lookup.long_words[bits.peek(lookup_tables::long_word_window)];
    }
    bits.skip(escape.length);
    const auto run = static_cast<std::uint8_t>(bits.read(escape_run_bits));
    const auto level = static_cast<std::int16_t>(bits.read(escape_level_bits) - escape_level_bias);
    return {escape.length + escape_run_bits + escape_level_bits, run, level};
}

/// How many steps one refill serves: four on a 64-bit machine, two on a 32-bit one. Fewer refills take the reservoir
/// out of the chain of dependent loads from one step to the next, which bounds the speed of this loop. A long code
/// refills for itself.
constexpr int steps_per_refill = bit_reader::refilled_bits / lookup_tables::ac_window;

/// What a macroblock's head, a block's prefix bit and its DC take at the most, a word of 10 bits and a value of 11; and
/// the steps that the refill before them still serves: two on a 64-bit machine, which is all that most blocks need.
constexpr unsigned longest_dc = lookup_tables::whole_macroblock_head.length + 1 + 10 + 11;
constexpr int steps_after_dc = (bit_reader::refilled_bits - longest_dc) / lookup_tables::ac_window;
static_assert(steps_after_dc >= 0);

/// Takes up to `Steps` steps from what the reservoir holds. True once the block has ended, well or not: `index` is then
/// beyond `last_index` when the codes are malformed. The end of a block is known from the small table of lengths alone,
/// so a wrong guess of the branch that leaves the loop costs little.
template <int Steps>
[[gnu::always_inline]] inline bool take_steps(bit_reader& bits, block_ref block, std::size_t& index,
                                              bool& zero_in_first_row, dc_guess& guess) {
    for (int step_count = 0; step_count < Steps; ++step_count) {
        const std::uint32_t window = bits.peek(lookup_tables::ac_window);
        const unsigned length = code_lookup.ac_step_lengths[window];
        if (length == 0) [[unlikely]] {
            bits.refill();
            const lookup_tables::ac_word word = peek_long_code(bits);
            if (word.length == 0) {
                index = scan_indices;
                return true;
            }
            bits.skip(word.length);
            index += word.run + 1;
            block.store_level(index, word.level);
            if (word.level == 0 && code_lookup.scan_offsets[index] < sizeof(strip_line)) zero_in_first_row = true;
            return index > last_index;
        }

        const ac_step step = code_lookup.ac_steps[window];
        bits.skip(length % lookup_tables::ends_block);
        guess.look_up(bits);
        for (int i = 0; i < ac_step::max_levels; ++i) block.store_level(index + step.offset(i), step.level(i));
        index += step.advance();
        if (length >= lookup_tables::ends_block) return true;
        if (index > last_index) [[unlikely]]
            return true;
    }
    return false;
}

/// Follows the DC, from the refill before it.
[[gnu::always_inline]] inline ac_summary decode_coefficients(bit_reader& bits, block_ref block, dc_guess& guess) {
    std::size_t index = 0;
    bool zero_in_first_row = false;
    if (!take_steps<steps_after_dc>(bits, block, index, zero_in_first_row, guess)) {
        do bits.refill();
        while (!take_steps<steps_per_refill>(bits, block, index, zero_in_first_row, guess));
    }
    guess.block_ended(bits);
    return {static_cast<unsigned>(index), zero_in_first_row};
}

/// Reads the blocks of a strip. It holds a copy of the bit reader, which can stay in registers.
struct block_reader {
    /// On a 64-bit machine each block's refill follows it and also serves the next macroblock's head: between
    /// macroblocks the reservoir has been refilled, and no more than a skip run taken from it since. On a 32-bit one,
    /// where a refill holds less, each block and head refills first.
    static constexpr bool refill_after = sizeof(std::size_t) == 8;

    bit_reader bits;
    dc_predictors& predictors;
    coefficient_strip& levels;
    int dc_shift;
    int macroblock = 0;
    dc_guess guess{};

    [[gnu::always_inline]] block_ref block_at(const coded_place& place) const {
        std::byte* const band = reinterpret_cast<std::byte*>(&levels) + place.band_offset;
        return {*reinterpret_cast<coefficient_band*>(band), place.index_in(macroblock)};
    }

    [[gnu::always_inline]] std::int16_t predicted_dc(component which) const {
        return static_cast<std::int16_t>(predictors[which] << dc_shift);
    }

    [[gnu::always_inline]] void fill_predicted(const coded_place& place) const {
        block_at(place).describe(0, flat_offset(std::clamp<int>(predicted_dc(place.which), 0, max_sample)), 0);
    }

    [[gnu::always_inline]] void fill_predicted(std::span<const coded_place> places) const {
        for (const coded_place& place : places) fill_predicted(place);
    }

    /// `guessed` when the block's DC follows the codes of the block before it, with no prefix between.
    [[gnu::always_inline]] void read_dc(component which, bool guessed = false) {
        lookup_tables::dc_size entry = guess.entry();
        if (!guessed || !guess.holds()) [[unlikely]]
            entry = code_lookup.dc_sizes[is_chroma(which)][bits.peek(lookup_tables::dc_window)];
        const auto [word_length, size] = entry;
        bits.skip(word_length);
        const int largest = (1 << size) - 1, value = static_cast<int>(bits.read(size));
        const int negative = (2 * value - largest) >> 31;  // all ones when the value's top bit is 0
        predictors[which] = static_cast<std::uint16_t>(predictors[which] - (value - (largest & negative)));
    }

    /// A block without AC codes is flat, unless its prefix has promised some.
    [[gnu::always_inline]] bool read_ac(const coded_place& place, bool prefixed) {
        const block_ref block = block_at(place);
        guess.table = code_lookup.dc_sizes[place.next_dc].data();
        const auto [extent, zero_in_first_row] = decode_coefficients(bits, block, guess);
        if (extent > last_index) return false;

        const std::int16_t dc = predicted_dc(place.which);
        if (extent == 0 && !prefixed) {
            fill_predicted(place);
        } else if ((dc > max_sample || dc < -max_sample) && !zero_in_first_row && block.first_row_is_zero())
            [[unlikely]] {
            // A DC that is alone in its row doesn't pass the dequantiser, which would wrap this one.
            block.describe(0, static_cast<std::int16_t>(dc << fraction_bits), extent | 1);
        } else {
            block.describe(dc, 0, extent | 1);
        }
        return true;
    }

    template <bool Prefixed>
    [[gnu::always_inline]] bool read_block(const coded_place& place) {
        if (Prefixed && bits.read(whole_block_prefix.length) != whole_block_prefix.bits) {
            const bool dc_only = bits.read(1) != 0;
            if (dc_only) read_dc(place.which);
            fill_predicted(place);
            guess.seen = 0;
            return true;
        }
        read_dc(place.which, !Prefixed);
        return read_ac(place, Prefixed);
    }

    /// A macroblock's colour blocks are followed by the luma of the next one, or by its own alpha, which codes its DC
    /// as luma does.
    template <bool Prefixed>
    [[gnu::always_inline]] bool read_blocks(std::span<const coded_place> places) {
        for (const coded_place& place : places) {
            if (!refill_after) bits.refill();
            if (!read_block<Prefixed>(place)) return false;
            if (refill_after) bits.refill();
        }
        return true;
    }

    [[gnu::always_inline]] bool read_bit() {
        guess.seen = 0;
        bits.refill();
        return bits.read(1) != 0;
    }

    /// Stops early once the run is longer than `limit`.
    [[gnu::always_inline]] int read_skip_run(int limit) {
        int run = 0;
        for (bits.refill(); bits.peek(long_skip_word.length) == long_skip_word.bits; bits.refill()) {
            bits.skip(long_skip_word.length);
            if ((run += long_skip_run) > limit) return run;
        }
        const int zeros = std::countr_zero(bits.peek(long_skip_word.length));
        bits.skip(zeros + 1);
        return run + (1 << zeros) - 1 + static_cast<int>(bits.read(zeros));
    }

    /// Each form of the blocks' loop on its own keeps the flag out of the loop.
    template <bool Prefixed>
    [[gnu::always_inline]] bool read_macroblock(format_code format, bool extended) {
        if (!read_blocks<Prefixed>(coded_colour(format, extended))) return false;
        if (!has_alpha(format)) return true;

        const bool skip_alpha = extended && read_bit();
        if (skip_alpha) fill_predicted(coded_alpha[extended]);
        return skip_alpha || read_blocks<Prefixed>(coded_alpha[extended]);
    }

    /// Most extended macroblocks follow the one before at once: their head is a skip run of 0, one bit, and the mode
    /// bit. Takes such a head and tells whether the blocks carry prefixes; nothing where a longer skip run comes. The
    /// head of a whole macroblock is left to the DC word that the last block looked up past it, where that is known.
    [[gnu::always_inline]] std::optional<bool> read_short_head() {
        if (!refill_after) bits.refill();
        if (bits.peek(lookup_tables::no_skip_run.length) != lookup_tables::no_skip_run.bits) return std::nullopt;
        const bool prefixed =
            bits.peek(lookup_tables::whole_macroblock_head.length) != lookup_tables::whole_macroblock_head.bits;
        if (prefixed || !guess.holds()) {
            bits.skip(lookup_tables::whole_macroblock_head.length);
            guess.seen = 0;
        }
        return prefixed;
    }
};

}  // namespace

void macroblock_reader::start_row(int macroblocks) {
    predictors_ = restarted_predictors(short_dc_);
    left_in_row_ = macroblocks;
    skip_run_.reset();
}

bool macroblock_reader::read(coefficient_strip& levels, int macroblocks) {
    // With both forms of the blocks' loop inside one loop over macroblocks, clang kept the reservoir on the stack. On a
    // 32-bit machine a loop for each layout cost more than it saved.
    if constexpr (sizeof(std::size_t) == 8)
        return extended_ ? read_layout<layout::extended>(levels, macroblocks)
                         : read_layout<layout::standard>(levels, macroblocks);
    return read_layout<layout::either>(levels, macroblocks);
}

template <macroblock_reader::layout Form>
bool macroblock_reader::read_layout(coefficient_strip& levels, int macroblocks) {
    const bool extended = Form == layout::either ? extended_ : Form == layout::extended;
    block_reader blocks{bits_, predictors_, levels, short_dc_ ? short_dc_shift : 0};
    if (block_reader::refill_after) blocks.bits.refill();
    for (; blocks.macroblock < macroblocks; ++blocks.macroblock, --left_in_row_) {
        bool prefixed = false;
        if (const std::optional<bool> short_head = extended && !skip_run_ ? blocks.read_short_head() : std::nullopt) {
            prefixed = *short_head;
        } else if (extended) {
            if (!skip_run_) {
                skip_run_ = blocks.read_skip_run(left_in_row_);
                if (*skip_run_ > left_in_row_) return false;
            }
            if (skip_run_ > 0) {
                --*skip_run_;
                blocks.fill_predicted(coded_colour(format_, extended));
                if (has_alpha(format_)) blocks.fill_predicted(coded_alpha[extended]);
                continue;
            }
            skip_run_.reset();
            prefixed = !blocks.read_bit();
        }
        if (!(prefixed ? blocks.read_macroblock<true>(format_, extended)
                       : blocks.read_macroblock<false>(format_, extended)))
            return false;
    }
    bits_ = blocks.bits;
    return !bits_.overran();
}

}  // namespace Processing::QEL::Codecs::details::vorq
