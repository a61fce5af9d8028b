#pragma once

#include <cstdint>

#include "convert/plane.h"

struct AVFrame;

namespace Processing::QEL::Codecs::details::color_conversion {

/// Writes a picture that FFmpeg decoded in a host's layout. False, with nothing written, for a pair that is not listed:
///
///     planar 4:2:2, without or with alpha    "UYVY", "UYVA", "BGRA", "BGRX", "RGBA", "RGBX"
///     planar 4:2:0                           those and "NV12"
///     NV12, planar 10-bit 4:2:0, P010        those and "P216"
///
/// RGB comes by the matrix that the picture signals: BT.601, BT.709 or BT.2020. A picture that signals none of them is
/// taken as BT.709 at 8 bits and as BT.2020 when deeper. A picture without alpha is opaque. Any thread may call.
bool convert(const AVFrame& picture, std::uint32_t layout, gorlib::plane to);

}  // namespace Processing::QEL::Codecs::details::color_conversion
