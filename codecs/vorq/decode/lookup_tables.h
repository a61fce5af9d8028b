#pragma once

#include <array>
#include <cstdint>

namespace Processing::QEL::Codecs::details::vorq {

/// The decoder's side of the codes. Each table is indexed by the next bits of the stream.
struct lookup_tables {
    static constexpr unsigned dc_window = 10, ac_window = 12;

    /// The words that are too long for the window, but for the escape, begin with this many zeros.
    static constexpr unsigned long_word_zeros = 7, long_word_window = 10;

    struct dc_size {
        std::uint8_t word_length = 0;
        std::uint8_t size = 0;  ///< the bits of the value that follows
    };

    /// Every AC code that lies whole in the window, up to three levels and the end of the block. A step with fewer
    /// levels repeats its last one, or stores a zero in the next place, so that all steps run the same instructions.
    struct alignas(8) ac_step {
        static constexpr int max_levels = 3;
        static constexpr unsigned ends_block = 128;

        std::uint8_t length = 0;   ///< 0 when the first code is longer than the window
        std::uint8_t advance = 0;  ///< of the scan index, plus `ends_block` when the end is among the codes
        std::array<std::uint8_t, max_levels> offsets{};
        std::array<std::int8_t, max_levels> levels{};
    };

    struct ac_word {
        std::uint8_t length = 0;  ///< 0 where there is no word
        std::uint8_t run = 0;
        std::int16_t level = 0;
    };

    std::array<ac_step, 1 << ac_window> ac_steps{};

    /// For luma and alpha, and for chroma.
    std::array<std::array<dc_size, 1 << dc_window>, 2> dc_sizes{};

    /// By the bits after the zeros.
    std::array<ac_word, 1 << long_word_window> long_words{};
};

/// Built by the compiler and shared by every decoder.
extern const lookup_tables code_lookup;

}  // namespace Processing::QEL::Codecs::details::vorq
