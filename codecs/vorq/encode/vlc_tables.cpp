/*
 * Fills the encoder's code tables in a constant expression, so that writing a symbol takes a
 * look-up in place of a search.
 */
#include "codecs/vorq/encode/vlc_tables.h"

namespace Processing::QEL::Codecs::details::vorq {

constexpr vlc_tables::vlc_tables() {
    for (const component which : all_components)
        for_each_word(is_chroma(which) ? chroma_dc_words : luma_dc_words, [&](int size, code_word word) {
            // Size 3 covers 4 to 7 and their negatives: 5 is followed by the bits 101, and -5 by 7
            // - 5 = 2, or 010.
            const int largest = (1 << size) - 1;
            auto* const row = &dc_[which * dc_row + max_sample];
            for (int value = (largest + 1) / 2; value <= largest; ++value) {
                row[value] = pack(word.followed_by(value, size));
                row[-value] = pack(word.followed_by(largest - value, size));
            }
        });

    const auto set_ac = [&](unsigned run, int level, code_word word) {
        // Must match key_of and ac_code: level -1 after a run of 2 lands at 63 * 64 + 2 = 4034.
        const std::size_t place = static_cast<unsigned>(level + max_listed_level) * max_runs + run;
        if constexpr (split_ac) {
            ac_bits_[place] = word.bits;
            ac_lengths_[place] = word.length;
        } else {
            ac_[place] = word;
        }
    };
    // Every place gets its escape first, and the pairs with a shorter word then overwrite theirs;
    // the reverse order would lose them.
    for (int level = -max_listed_level; level <= max_listed_level; ++level)
        for (unsigned run = 0; run < max_runs; ++run) set_ac(run, level, escaped(run, level));
    for_each_run_level([&](int run, int level, code_word word) { set_ac(static_cast<unsigned>(run), level, word); });
}

constinit const vlc_tables code_tables;

}  // namespace Processing::QEL::Codecs::details::vorq
