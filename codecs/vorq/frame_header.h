#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "codecs/vorq/format.h"

namespace Processing::QEL::Codecs::details::vorq {

/// The start of a frame. A frame has one of two layouts:
///
/// - Standard: the quality and a 24-bit field offset, then four slices for the picture or for each of two fields. Slice
///   s holds the whole macroblocks of rows s, s + 4 and so on; the last slice ends with the macroblocks that the right
///   edge cuts, from top to bottom.
/// - Extended: the quality plus 100, the picture's size, its format and the DC precision, then the macroblock rows in
///   order. Empty macroblocks and blocks are skipped. A frame always holds one picture.
///
/// Every slice and every extended row begins with its size in bytes, those three included.
struct frame_header {
    /// The field offset of a standard frame that holds one picture.
    static constexpr std::uint32_t one_picture = 4;

    int quality = 0;
    bool extended = false;
    bool short_dc = false;                     ///< DC levels have 8 bits in place of 11; extended layout only
    std::uint32_t field_offset = one_picture;  ///< where the second field's slices begin; standard layout only

    /// Nothing when `frame` is shorter than its header.
    static std::optional<frame_header> read(std::span<const std::uint8_t> frame);

    /// `frame` has room for `size()` bytes. Readers take the geometry from the message and ignore it here.
    void write(std::span<std::uint8_t> frame, int width, int height, format_code format) const;

    std::size_t size() const { return extended ? 8 : 4; }
};

}  // namespace Processing::QEL::Codecs::details::vorq
