#pragma once

#include "codecs/vorq/picture.h"
#include "codecs/vorq/strip.h"

namespace Processing::QEL::Codecs::details::vorq {

/// What stands in for the samples that a macroblock has beyond the picture's right and bottom edges. The choice is
/// invisible in the picture but shows in the coded bytes.
enum class edge_padding {
    by_input,  ///< `encoder`: the last samples or grey, by rules that differ between input formats
    grey,      ///< `encoder_slices`
};

/// Completes the macroblocks of a strip of which `columns` and `lines` were loaded, before its chroma is downsampled.
void pad_strip(sample_strip& samples, edge_padding padding, input_format input, format_code format, int columns,
               int lines);

}  // namespace Processing::QEL::Codecs::details::vorq
