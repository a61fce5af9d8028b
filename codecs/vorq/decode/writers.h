#pragma once

#include "codecs/vorq/picture.h"
#include "codecs/vorq/strip.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Stores samples that have the depth which `inverse_dct` gives for the output into `area` of the picture, at most a
/// strip, and into no other byte. 4:2:0 chroma serves two lines; 4:4:4 chroma is averaged over each pixel pair.
void write_strip(const sample_strip& samples, format_code format, region area, const output_picture& to);

/// Gives column `x` of `lines` lines from `y`, which the stream doesn't carry, the pixel on its left; or mid grey and
/// opaque when that one isn't carried either (`beside_known` false). `x` is even and the picture's last column.
void complete_last_column(const output_picture& to, int x, int y, int lines, bool beside_known);

}  // namespace Processing::QEL::Codecs::details::vorq
