#pragma once

#include "convert/row_walker.h"

namespace Processing::QEL::Codecs::details::gorlib {

/// The row kernels of the planar and semi-planar sources. How many rows share their chroma is the walker's business.
struct row_kernels {
    row_kernel planar_to_bgra, planar_to_rgba, planar_to_uyvy, planar_to_yuva;
    row_kernel planar_alpha_to_bgra, planar_alpha_to_rgba;
    row_kernel planar10_to_bgra, planar10_to_rgba, planar10_to_uyvy;
    row_kernel semi_planar_to_bgra, semi_planar_to_rgba, semi_planar_to_uyvy, semi_planar_to_yuva;
    row_kernel semi_planar16_to_bgra, semi_planar16_to_rgba, semi_planar16_to_uyvy;

    /// One plane from one sample size to another.
    row_kernel plane8_to_16, plane10_to_8, plane10_to_16, plane16_to_8;

    /// A U and a V plane to one plane of both.
    row_kernel chroma8_to_8, chroma10_to_8, chroma10_to_16;
};

/// Those for the best instruction set of this processor.
const row_kernels& kernels();

}  // namespace Processing::QEL::Codecs::details::gorlib
