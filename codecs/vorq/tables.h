#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The constants of the bit stream. Most are the intra tables of ISO/IEC 13818-2.
namespace Processing::QEL::Codecs::details::vorq {

// clang-format off
/// In raster order. A coefficient's step is its entry times (100 - quality) / 16.
inline constexpr std::array<std::uint8_t, 64> intra_matrix = {
     8, 16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83,
};

/// The raster position of each scan index.
inline constexpr std::array<std::uint8_t, 64> zigzag_scan = {
     0,  1,  8, 16,  9,  2,  3, 10,
    17, 24, 32, 25, 18, 11,  4,  5,
    12, 19, 26, 33, 40, 48, 41, 34,
    27, 20, 13,  6,  7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46,
    53, 60, 61, 54, 47, 55, 62, 63,
};
// clang-format on

/// The words for the DC sizes 0 to 11 (tables B.12 and B.13). Alpha uses those of luma.
inline constexpr std::string_view luma_dc_words =
    "100 00 01 101 110 1110 11110 111110 1111110 11111110 111111110 111111111";
inline constexpr std::string_view chroma_dc_words =
    "00 01 10 110 1110 11110 111110 1111110 11111110 111111110 1111111110 1111111111";

/// For each run of zeros, the words for the levels from 1 upwards; a sign bit follows. This is table B.15, with ten
/// more levels of the runs 1 to 4 in words that it leaves free. No word begins with twelve zeros.
inline constexpr std::array<std::string_view, 32> run_level_words = {
    "10 110 0111 11100 11101 000101 000100 1111011 1111100 00100011 00100010 11111010 11111011 11111110 "
    "11111111 00000000011111 00000000011110 00000000011101 00000000011100 00000000011011 00000000011010 "
    "00000000011001 00000000011000 00000000010111 00000000010110 00000000010101 00000000010100 "
    "00000000010011 00000000010010 00000000010001 00000000010000 000000000011000 000000000010111 "
    "000000000010110 000000000010101 000000000010100 000000000010011 000000000010010 000000000010001 "
    "000000000010000",
    "010 00110 1111001 00100111 00100000 0000000010110 0000000010101 000000000011111 000000000011110 "
    "000000000011101 000000000011100 000000000011011 000000000011010 000000000011001 0000000000010011 "
    "0000000000010010 0000000000010001 0000000000010000 0000000011000 0000000010111",
    "00101 0000111 11111100 0000001100 0000000010100 000000011000 000000010100 000000010011 000000010000 "
    "0000000011010 0000000011001",
    "00111 00100110 000000011100 0000000010011 000000011011",
    "000110 11111101 000000010010 000000011101",
    "000111 000000100 0000000010010",
    "0000110 000000011110 0000000000010100",
    "0000100 000000010101",
    "0000101 000000010001",
    "1111000 0000000010001",
    "1111010 0000000010000",
    "00100001 0000000000011010",
    "00100101 0000000000011001",
    "00100100 0000000000011000",
    "000000101 0000000000010111",
    "000000111 0000000000010110",
    "0000001101 0000000000010101",
    "000000011111",
    "000000011010",
    "000000011001",
    "000000010111",
    "000000010110",
    "0000000011111",
    "0000000011110",
    "0000000011101",
    "0000000011100",
    "0000000011011",
    "0000000000011111",
    "0000000000011110",
    "0000000000011101",
    "0000000000011100",
    "0000000000011011",
};

/// Bits of the stream, the first of them in bit 0.
struct code_word {
    std::uint32_t bits = 0;
    unsigned length = 0;

    constexpr code_word followed_by(std::uint32_t value, unsigned count) const {
        return {bits | value << length, length + count};
    }
};

/// Calls `visit(index, word)` for each word of a list above.
template <class Visit>
constexpr void for_each_word(std::string_view words, Visit visit) {
    code_word word;
    int index = 0;
    for (const char digit : words) {
        if (digit == ' ') {
            visit(index++, word);
            word = {};
        } else {
            word = word.followed_by(digit == '1', 1);
        }
    }
    visit(index, word);
}

/// Calls `visit(run, level, word)` for each run and signed level that has a word, its sign bit included.
template <class Visit>
constexpr void for_each_run_level(Visit visit) {
    for (int run = 0; run < int{run_level_words.size()}; ++run)
        for_each_word(run_level_words[run], [&](int index, code_word word) {
            visit(run, index + 1, word.followed_by(0, 1));
            visit(run, -(index + 1), word.followed_by(1, 1));
        });
}

inline constexpr code_word end_of_block = {0b0110, 4};

/// Any pair can be sent as this word, the run, and the level plus a bias.
inline constexpr code_word escape = {0b100000, 6};
inline constexpr unsigned escape_run_bits = 6, escape_level_bits = 12;
inline constexpr int escape_level_bias = 2048;

/// What each block begins with in a macroblock of the extended layout whose mode bit is 0.
inline constexpr code_word whole_block_prefix = {0b0, 1}, empty_block_prefix = {0b01, 2}, dc_only_prefix = {0b11, 2};

/// Stands for `long_skip_run` empty macroblocks, and another skip run follows. Shorter runs are Exp-Golomb codes.
inline constexpr code_word long_skip_word = {0, 5};
inline constexpr int long_skip_run = 31;

}  // namespace Processing::QEL::Codecs::details::vorq
