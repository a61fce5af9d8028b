#pragma once

#include <array>
#include <cstdint>

#include "codecs/vorq/tables.h"

namespace Processing::QEL::Codecs::details::vorq {

/// The decoder's side of the codes. Each table is indexed by the next bits of the stream.
struct lookup_tables {
    static constexpr unsigned dc_window = 10, ac_window = 12;

    /// The words that are too long for the window, but for the escape, begin with this many zeros.
    static constexpr unsigned long_word_zeros = 7, long_word_window = 10;

    /// In one byte, which keeps the table in the cache beside the others.
    struct dc_size {
        std::uint8_t word_length : 4 = 0;
        std::uint8_t size : 4 = 0;  ///< the bits of the value that follows
    };

    /// Every AC code that lies whole in the window, up to two levels and the end of the block, in 32 bits so that the
    /// table stays in the first-level cache. A step with one level stores it twice, and one without any stores a zero
    /// in the next place, so that all steps run the same instructions.
    class ac_step {
    public:
        static constexpr int max_levels = 2;

        constexpr ac_step() = default;

        /// `offsets` from the scan index to the place of each level.
        constexpr ac_step(unsigned advance, std::array<unsigned, max_levels> offsets,
                          std::array<int, max_levels> levels) {
            bits_ = field(advance, 0);
            for (int i = 0; i < max_levels; ++i) bits_ |= field(offsets[i], 1 + i);
            for (int i = 0; i < max_levels; ++i) {
                if (levels[i] < -(1 << (level_bits - 1)) || levels[i] >= 1 << (level_bits - 1))
                    throw "a level does not fit";
                bits_ |= (static_cast<std::uint32_t>(levels[i]) & level_mask)
                         << (field_bits * (1 + max_levels) + level_bits * i);
            }
        }

        /// Of the scan index.
        constexpr unsigned advance() const { return bits_ & field_mask; }
        constexpr unsigned offset(int i) const { return bits_ >> field_bits * (1 + i) & field_mask; }
        constexpr std::int16_t level(int i) const {
            return static_cast<std::int16_t>(static_cast<std::int32_t>(bits_ << level_bits * (max_levels - 1 - i)) >>
                                             (32 - level_bits));
        }

    private:
        static constexpr unsigned field_bits = 6, field_mask = (1 << field_bits) - 1;
        static constexpr unsigned level_bits = 7, level_mask = (1 << level_bits) - 1;
        static_assert(field_bits * (1 + max_levels) + level_bits * max_levels == 32);

        static constexpr std::uint32_t field(unsigned value, int index) {
            if (value > field_mask) throw "a field does not fit";
            return value << field_bits * index;
        }

        std::uint32_t bits_ = 0;
    };

    /// Marks the length of a step whose codes end the block.
    static constexpr unsigned ends_block = 64;

    struct ac_word {
        std::uint8_t length = 0;  ///< 0 where there is no word
        std::uint8_t run = 0;
        std::int16_t level = 0;
    };

    /// The bits that each step takes, 0 when the first code is longer than the window. The next step can begin once
    /// this small table has answered, whether or not the larger one of the levels is in the cache.
    std::array<std::uint8_t, 1 << ac_window> ac_step_lengths{};
    std::array<ac_step, 1 << ac_window> ac_steps{};

    /// A skip run of 0, the shortest of its codes; and what begins most macroblocks of the extended layout, that run
    /// and a mode bit of 1.
    static constexpr code_word no_skip_run = {0b1, 1};
    static constexpr code_word whole_macroblock_head = no_skip_run.followed_by(1, 1);

    /// The DC tables by what they decode: luma and alpha, chroma, and the luma of a macroblock whose head comes
    /// first. That last one counts the head in the word's length, and holds a length of 0 where the window begins
    /// with another head, or the head and the word don't lie in it together.
    enum dc_table : std::uint8_t { luma_dc, chroma_dc, luma_dc_after_head };
    std::array<std::array<dc_size, 1 << dc_window>, 3> dc_sizes{};

    /// By the bits after the zeros.
    std::array<ac_word, 1 << long_word_window> long_words{};

    /// The bytes from a block's DC to the level of each scan index. The indices that a bad run reaches lead to an
    /// unused column of the offsets, so that a step can store its levels first and be checked afterwards. Here rather
    /// than on its own, so that the loop over the steps reaches every table from one register.
    static constexpr unsigned last_index = 63, scan_indices = 128;
    std::array<std::uint16_t, scan_indices> scan_offsets{};
};

/// Built by the compiler and shared by every decoder.
extern const lookup_tables code_lookup;

}  // namespace Processing::QEL::Codecs::details::vorq
