#include "codecs/vorq/decode/lookup_tables.h"

#include "codecs/vorq/tables.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

using ac_step = lookup_tables::ac_step;
using ac_word = lookup_tables::ac_word;
using word_table = std::array<ac_word, 1 << lookup_tables::ac_window>;

/// Sets every entry whose index begins with `word`.
template <class Table>
constexpr void enter(Table& table, code_word word, typename Table::value_type entry) {
    for (std::size_t index = word.bits; index < table.size(); index += std::size_t{1} << word.length)
        table[index] = entry;
}

constexpr ac_step make_step(const word_table& short_words, unsigned window) {
    ac_step step;
    step.offsets.fill(1);
    for (int count = 0;; ++count) {
        const unsigned rest = window >> step.length, bits_left = lookup_tables::ac_window - step.length;
        if (bits_left >= end_of_block.length && rest % (1 << end_of_block.length) == end_of_block.bits) {
            step.length += end_of_block.length;
            step.advance += ac_step::ends_block;
            return step;
        }

        const ac_word word = short_words[rest];
        if (count == ac_step::max_levels || word.length == 0 || word.length > bits_left) return step;
        step.length += word.length;
        step.advance += word.run + 1;
        for (int slot = count; slot < ac_step::max_levels; ++slot) {
            step.offsets[slot] = step.advance;
            step.levels[slot] = static_cast<std::int8_t>(word.level);
        }
    }
}

constexpr lookup_tables make_tables() {
    lookup_tables tables;
    for (const bool chroma : {false, true})
        for_each_word(chroma ? chroma_dc_words : luma_dc_words, [&](int size, code_word word) {
            enter(tables.dc_sizes[chroma], word, {std::uint8_t(word.length), std::uint8_t(size)});
        });

    word_table short_words{};
    for_each_run_level([&](int run, int level, code_word word) {
        constexpr unsigned zeros = lookup_tables::long_word_zeros;
        const ac_word entry{std::uint8_t(word.length), std::uint8_t(run), std::int16_t(level)};
        if (word.length <= lookup_tables::ac_window)
            enter(short_words, word, entry);
        else
            enter(tables.long_words, {word.bits >> zeros, word.length - zeros}, entry);
    });

    for (unsigned window = 0; window < tables.ac_steps.size(); ++window)
        tables.ac_steps[window] = make_step(short_words, window);
    return tables;
}

}  // namespace

constinit const lookup_tables code_lookup = make_tables();

}  // namespace Processing::QEL::Codecs::details::vorq
