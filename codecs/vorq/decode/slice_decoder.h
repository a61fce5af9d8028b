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

/// Decodes quarter `index` of a picture: a slice of the standard layout, or a run of rows of the extended layout. The
/// four write different pixels and may run at the same time. False when the data is malformed.
[[nodiscard]] bool decode_slice(const coded_picture& coded, int index);

}  // namespace Processing::QEL::Codecs::details::vorq
