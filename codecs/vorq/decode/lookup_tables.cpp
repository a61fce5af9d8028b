/*
 * Builds, while compiling, the tables that turn the next bits of a stream into codes. Streams are
 * read least significant bit first, so a word owns each index whose low bits equal it. AC words
 * are first entered singly in a temporary table, which must be complete before `make_step` chains
 * them into steps.
 */
#include "codecs/vorq/decode/lookup_tables.h"

#include <cstddef>
#include <tuple>
#include <utility>

#include "codecs/vorq/decode/inverse_dct.h"
#include "codecs/vorq/tables.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

using ac_step = lookup_tables::ac_step;
using ac_word = lookup_tables::ac_word;
using word_table = std::array<ac_word, 1 << lookup_tables::ac_window>;

/// Sets every entry whose index begins with `word`.
template <class Table>
constexpr void enter(Table& table, code_word word, typename Table::value_type entry) {
    // A 2-bit word 0b10 takes 2, 6, 10 and so on, a quarter of the table. The word must not be
    // longer than the index.
    for (std::size_t index = word.bits; index < table.size(); index += std::size_t{1} << word.length)
        table[index] = entry;
}

/// The step of a window, and its length.
constexpr std::pair<ac_step, std::uint8_t> make_step(const word_table& short_words, unsigned window) {
    unsigned length = 0, advance = 0;
    std::array<unsigned, ac_step::max_levels> offsets;
    std::array<int, ac_step::max_levels> levels{};
    offsets.fill(1);
    for (int count = 0;; ++count) {
        const unsigned rest = window >> length, bits_left = lookup_tables::ac_window - length;
        // Tested before the count of levels, so that the end of the block can still join a step
        // that is full.
        if (bits_left >= end_of_block.length && rest % (1 << end_of_block.length) == end_of_block.bits)
            return {{advance, offsets, levels}, std::uint8_t(length + end_of_block.length + lookup_tables::ends_block)};

        const ac_word word = short_words[rest];
        // The shift brought zeros in from above, so a word longer than `bits_left` may have
        // matched bits that the window doesn't hold. It is left to the next step.
        if (count == ac_step::max_levels || word.length == 0 || word.length > bits_left)
            return {{advance, offsets, levels}, std::uint8_t(length)};
        length += word.length;
        advance += word.run + 1;
        // A second level overwrites only the last slot: runs of 0 and 2 give the offsets 1 and 4,
        // and an advance of 4.
        for (int slot = count; slot < ac_step::max_levels; ++slot) {
            offsets[slot] = advance;
            levels[slot] = word.level;
        }
    }
}

constexpr lookup_tables make_tables() {
    lookup_tables tables;
    for (const bool chroma : {false, true})
        for_each_word(chroma ? chroma_dc_words : luma_dc_words, [&](int size, code_word word) {
            enter(tables.dc_sizes[chroma], word, {std::uint8_t(word.length), std::uint8_t(size)});
        });
    constexpr code_word head = lookup_tables::whole_macroblock_head;
    for_each_word(luma_dc_words, [&](int size, code_word word) {
        if (head.length + word.length <= lookup_tables::dc_window)
            enter(tables.dc_sizes[lookup_tables::luma_dc_after_head], head.followed_by(word.bits, word.length),
                  {std::uint8_t(head.length + word.length), std::uint8_t(size)});
    });

    // One word past the start of `offsets`, since the first column holds a value that the
    // transform reads.
    tables.scan_offsets.fill(offsetof(coefficient_band, offsets) + sizeof(std::int16_t));
    for (unsigned index = 0; index <= lookup_tables::last_index; ++index)
        tables.scan_offsets[index] =
            offset_in_band(zigzag_scan[index] / block_size, stored_column(zigzag_scan[index] % block_size));

    word_table short_words{};
    for_each_run_level([&](int run, int level, code_word word) {
        constexpr unsigned zeros = lookup_tables::long_word_zeros;
        // The entry keeps the full length even in `long_words`, whose index leaves the zeros out:
        // a 16-bit word is entered there with 9 bits but still counts 16.
        const ac_word entry{std::uint8_t(word.length), std::uint8_t(run), std::int16_t(level)};
        if (word.length <= lookup_tables::ac_window)
            enter(short_words, word, entry);
        else
            enter(tables.long_words, {word.bits >> zeros, word.length - zeros}, entry);
    });

    for (unsigned window = 0; window < tables.ac_steps.size(); ++window)
        std::tie(tables.ac_steps[window], tables.ac_step_lengths[window]) = make_step(short_words, window);
    return tables;
}

}  // namespace

// With `constinit`, a value that doesn't fit an `ac_step` stops the build.
constinit const lookup_tables code_lookup = make_tables();

}  // namespace Processing::QEL::Codecs::details::vorq
