#pragma once

#include "codecs/vorq/picture.h"
#include "codecs/vorq/strip.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Converts `lines` lines, each a whole strip wide and beginning where the planes do, to 11-bit samples. Chroma keeps
/// the input's resolution. The two planes of NV12 are given apart, also where they are contiguous.
void load_lines(const picture& from, input_format input, bool with_alpha, int lines, sample_strip& to);

/// Replaces the chroma lines 0 to 7 by the rounded means of each two of the sixteen.
void downsample_chroma_420(sample_strip& samples);

}  // namespace Processing::QEL::Codecs::details::vorq
