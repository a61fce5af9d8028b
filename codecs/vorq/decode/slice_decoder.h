#pragma once

#include <cstdint>
#include <span>

#include "codecs/vorq/frame_header.h"
#include "codecs/vorq/picture.h"

namespace Processing::QEL::Codecs::details::vorq {

/// One picture or field, and where it goes.
struct coded_picture {
    frame_header header;
    format_code format;
    int width;
    int height;
    std::span<const std::uint8_t> body;  ///< from its first length on
    output_picture output;
};

/// The most pieces that `decode_slice` divides a picture into.
inline constexpr int most_slices = 16;

/// How many pieces `decode_slice` divides `coded` into: the four slices of the standard layout, or runs of rows of the
/// extended layout. Runs are shorter than a quarter of the picture, so that the jobs that share a picture can even out
/// rows that take longer to decode, and a worker that starts late.
int slice_count(const coded_picture& coded);

/// Decodes piece `index` of a picture. The pieces write different pixels and may run at the same time. False when the
/// data is malformed.
[[nodiscard]] bool decode_slice(const coded_picture& coded, int index);

}  // namespace Processing::QEL::Codecs::details::vorq
