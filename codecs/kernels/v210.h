#pragma once

#include "convert/plane.h"

// V210 has the samples of UYVY, in that order, at 10 bits: three in each little-endian 32-bit word, from the low bits
// up, and so six pixels in 16 bytes. Both functions convert whole pairs of pixels and may be called from any thread.
namespace Processing::QEL::Codecs::details::pixel_conversion {

void v210_to_p216(gorlib::const_plane from, gorlib::plane to_y, gorlib::plane to_uv, gorlib::picture_size size);

/// Keeps the destination's other bits: the top two of each word, and the samples that the width does not reach.
void p216_to_v210(gorlib::const_plane y, gorlib::const_plane uv, gorlib::plane to, gorlib::picture_size size);

}  // namespace Processing::QEL::Codecs::details::pixel_conversion
