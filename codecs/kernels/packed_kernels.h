#pragma once

#include "convert/row_walker.h"

namespace Processing::QEL::Codecs::details::pixel_conversion {

/// The row kernels of the packed sources.
struct packed_kernels {
    gorlib::row_kernel bgra_to_uyva, rgba_to_uyva, bgrx_to_uyvy, rgbx_to_uyvy, weighted_bgr_to_uyvy;
    gorlib::row_kernel ayuv_to_uyva, yuy2_to_uyvy;
    gorlib::row_kernel uyvy_to_bgra, uyvy_to_rgba, uyva_to_bgra, uyva_to_rgba;
    gorlib::row_kernel uyvy_to_rgb24_bt601, uyvy_to_rgb24_bt709;
    gorlib::row_kernel uyvy_to_semi_planar, uyvy_to_luma, uyvy_to_expanded_luma;
};

/// Those for the best instruction set of this processor.
const packed_kernels& kernels();

}  // namespace Processing::QEL::Codecs::details::pixel_conversion
