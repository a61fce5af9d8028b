#pragma once

#include "codecs/vorq/picture.h"
#include "codecs/vorq/strip.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Stores samples that have the depth which `inverse_dct` gives for the output into `area` of the picture, at most a
/// strip, and into no other byte. 4:2:0 chroma serves two lines; 4:4:4 chroma is averaged over each pixel pair.
void write_strip(const sample_strip& samples, format_code format, region area, const output_picture& to);

}  // namespace Processing::QEL::Codecs::details::vorq
