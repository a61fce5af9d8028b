#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codecs/vorq/format.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Lines of samples that somebody else owns, at any alignment.
template <class Byte>
struct basic_plane {
    Byte* data = nullptr;
    std::ptrdiff_t stride = 0;  ///< bytes from one line to the next

    Byte* line(int y) const { return data + y * stride; }

    /// The even (0) or the odd (1) lines.
    basic_plane field(int index) const { return {data ? line(index) : nullptr, 2 * stride}; }
};

using source_plane = basic_plane<const std::uint8_t>;
using output_plane = basic_plane<std::uint8_t>;

/// How the planes of an encoder's `picture` are laid out, and the formats that each layout can be coded as.
enum class input_format {
    uyvy = 0,             ///< U Y V Y; 4:2:0 or 4:2:2
    yuy2 = 2,             ///< Y U Y V; 4:2:0 or 4:2:2
    nv12_contiguous = 8,  ///< luma, followed in the same plane by Cb/Cr pairs at half height; 4:2:0
    p216 = 16,            ///< 16-bit luma, Cb/Cr pairs and alpha; 4:2:0 or 4:2:2 (alpha not read), or with alpha
    uyva = 17,            ///< U Y V Y, and 8-bit alpha; 4:2:0 or 4:2:2 (alpha not read), or with alpha
    nv12 = 257,           ///< luma, and Cb/Cr pairs at half height; 4:2:0
    yuv422p = 258,        ///< luma, Cb and Cr; 4:2:2
};

constexpr bool is_nv12(input_format input) {
    return input == input_format::nv12 || input == input_format::nv12_contiguous;
}

/// What an encoder reads: the planes of its `input_format` in order, as large as the encoder was created for. A UYVY
/// line of odd width is read to the end of its last pixel pair unless the stride is too short to hold that.
struct picture {
    std::array<source_plane, 3> planes;
};

enum class output_format {
    uyvy,  ///< 8 bits
    p216,  ///< 16 bits
};

/// What the decoder writes: always 4:2:2, and no byte outside the picture's own columns.
struct output_picture {
    output_format format = output_format::uyvy;
    output_plane pixels = {};  ///< U Y V Y, or the luma of P216
    output_plane chroma = {};  ///< the Cb/Cr pairs of P216
    output_plane alpha = {};   ///< optional, at the same depth; filled opaque when the stream has none
};

}  // namespace Processing::QEL::Codecs::details::vorq
