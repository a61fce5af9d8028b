#pragma once

#include "convert/color_matrix.h"
#include "convert/plane.h"

// Packed pixels to and from UYVY, and the plane operations around them. Any thread may call these: they keep no state
// and allocate nothing. The caller sees to it that the planes cover the picture and do not overlap. An empty size
// converts nothing. "UYVA" is a UYVY picture with an 8-bit alpha plane; 16-bit samples fill the high bits.
namespace Processing::QEL::Codecs::details::pixel_conversion {

using gorlib::color_matrix;
using gorlib::const_plane;
using gorlib::picture_size;
using gorlib::plane;

// ---- By pairs of pixels: the last column of an odd width is neither read nor written. ----

// Four bytes a pixel to studio-range BT.709. A pair takes U from its even pixel and V from its odd one.
void bgra_to_uyvy(const_plane from, plane to, plane to_alpha, picture_size size);
void rgba_to_uyvy(const_plane from, plane to, plane to_alpha, picture_size size);
void bgrx_to_uyvy(const_plane from, plane to, picture_size size);
void rgbx_to_uyvy(const_plane from, plane to, picture_size size);
/// "BGR " has four bytes a pixel too: the fourth, in 256ths, scales the colour towards black.
void bgr_to_uyvy(const_plane from, plane to, picture_size size);

// Without an alpha plane the fourth byte is 255, so the first two serve BGRX and RGBX as well.
void uyvy_to_bgra(const_plane from, plane to, picture_size size, color_matrix matrix = gorlib::bt709);
void uyvy_to_rgba(const_plane from, plane to, picture_size size, color_matrix matrix = gorlib::bt709);
void uyva_to_bgra(const_plane from, const_plane alpha, plane to, picture_size size,
                  color_matrix matrix = gorlib::bt709);
void uyva_to_rgba(const_plane from, const_plane alpha, plane to, picture_size size,
                  color_matrix matrix = gorlib::bt709);
/// "RGB ": three bytes a pixel, B, G, R. It has finer coefficients of its own, for bt601 or else BT.709.
void uyvy_to_rgb24(const_plane from, plane to, picture_size size, color_matrix matrix = gorlib::bt709);

/// Y, U, V, A for each pixel; a pair takes the chroma of its even pixel.
void ayuv_to_uyva(const_plane from, plane to, plane to_alpha, picture_size size);
/// The same; tells whether every alpha byte written is 255.
bool ayuv_to_uyva_opaque(const_plane from, plane to, plane to_alpha, picture_size size);

enum class luma_range { unchanged, expanded };

/// May work in place, when both planes start at one address and `to` has at most half the stride.
void uyvy_luma_to_alpha(const_plane from, plane to, picture_size size, luma_range range = luma_range::unchanged);

/// Takes the chroma of the even rows, and so writes (height + 1) / 2 chroma rows.
void uyvy_to_nv12(const_plane from, plane to_y, plane to_uv, picture_size size);

// ---- By samples: `width` of them in each row, also when that is odd. ----

void yuy2_to_uyvy(const_plane from, plane to, picture_size size);
void p216_to_uyvy(const_plane y, const_plane uv, plane to, picture_size size);
void alpha16_to_alpha8(const_plane from, plane to, picture_size size);
void plane8_to_plane16(const_plane from, plane to, picture_size size);
/// Reads (height + 1) / 2 chroma rows and repeats each.
void nv12_to_p216(const_plane y, const_plane uv, plane to_y, plane to_uv, picture_size size);

// The width of these two is in bytes.
void fill_plane(plane to, picture_size size, std::uint8_t value);
void copy_plane(const_plane from, plane to, picture_size size);

void copy_uyvy(const_plane from, plane to, picture_size size);

// All the luma, and height / 2 rows of width / 2 chroma pairs.
void copy_nv12(const_plane y, const_plane uv, plane to_y, plane to_uv, picture_size size);
void i420_to_nv12(const_plane y, const_plane u, const_plane v, plane to_y, plane to_uv, picture_size size);

}  // namespace Processing::QEL::Codecs::details::pixel_conversion

namespace pixel_conversion = Processing::QEL::Codecs::details::pixel_conversion;
