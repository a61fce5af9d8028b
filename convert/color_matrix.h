#pragma once

#include <cstdint>

namespace Processing::QEL::Codecs::details::gorlib {

/// Studio-range YCbCr to full-range RGB, in 64ths. With l = luma_gain * Y + luma_offset and chroma centred on 0:
///
///     R = l + cr_to_red * Cr,  G = l - cb_to_green * Cb - cr_to_green * Cr,  B = l + cb_to_blue * Cb
///
/// Each is rounded down and clamped to 0..255. Hosts get exactly these bytes, by which nominal white is 253.
struct color_matrix {
    static constexpr int fraction_bits = 6;
    static constexpr int luma_gain = 74;
    static constexpr int luma_offset = -1192;
    static constexpr int neutral_chroma = 128;

    std::int16_t cr_to_red;
    std::int16_t cb_to_green;
    std::int16_t cr_to_green;
    std::int16_t cb_to_blue;

    bool operator==(const color_matrix&) const = default;
};

// For 8-bit sources.
inline constexpr color_matrix bt601{102, 25, 52, 128};
inline constexpr color_matrix bt709{115, 14, 34, 128};

// For deeper sources, and for the pictures that signal a matrix without one of their depth above.
inline constexpr color_matrix bt601_deep{102, 25, 52, 129};
inline constexpr color_matrix bt709_deep{115, 14, 34, 135};
inline constexpr color_matrix bt2020{107, 12, 42, 137};

}  // namespace Processing::QEL::Codecs::details::gorlib
