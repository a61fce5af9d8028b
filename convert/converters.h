#pragma once

#include "convert/color_matrix.h"
#include "convert/plane.h"

// Planar and semi-planar pictures to the layouts that hosts and the encoder take. Any thread may call these: they keep
// no state and allocate nothing. The caller sees to it that the planes cover the picture and do not overlap.
//
// - An empty size or a luma stride of 0 converts nothing.
// - Pixels go in pairs: the last column of an odd width is neither read nor written, unless a function says otherwise.
// - Chroma is repeated, never interpolated. A 4:2:0 source has (height + 1) / 2 chroma rows, unless a function says
//   otherwise; an NV12 destination gets height / 2.
// - Deeper samples are cut to 8 bits without rounding. The fourth byte of RGB is 255 where the source has no alpha.
namespace Processing::QEL::Codecs::details::gorlib {

// 8-bit planar 4:2:0.
void yuv420p_to_bgra(const_plane y, const_plane u, const_plane v, plane to, picture_size size,
                     color_matrix matrix = bt709);
void yuv420p_to_rgba(const_plane y, const_plane u, const_plane v, plane to, picture_size size,
                     color_matrix matrix = bt709);
/// Reads only max(height / 2, 1) chroma rows, as a host's picture may have no more.
void yuv420p_to_uyvy(const_plane y, const_plane u, const_plane v, plane to, picture_size size);
/// Y, U, V and 255 for each pixel. Reads the chroma rows that yuv420p_to_uyvy reads.
void yuv420p_to_yuva(const_plane y, const_plane u, const_plane v, plane to, picture_size size);

// 8-bit semi-planar 4:2:0.
void nv12_to_bgra(const_plane y, const_plane uv, plane to, picture_size size, color_matrix matrix = bt709);
void nv12_to_rgba(const_plane y, const_plane uv, plane to, picture_size size, color_matrix matrix = bt709);
/// Reads only max(height / 2, 1) chroma rows, as a host's picture may have no more.
void nv12_to_uyvy(const_plane y, const_plane uv, plane to, picture_size size);
/// Y, U, V and 255 for each pixel. Reads the chroma rows that nv12_to_uyvy reads.
void nv12_to_yuva(const_plane y, const_plane uv, plane to, picture_size size);

// 8-bit planar 4:2:2, without and with an alpha plane.
void yuv422p_to_bgra(const_plane y, const_plane u, const_plane v, plane to, picture_size size,
                     color_matrix matrix = bt709);
void yuv422p_to_rgba(const_plane y, const_plane u, const_plane v, plane to, picture_size size,
                     color_matrix matrix = bt709);
void yuv422p_to_uyvy(const_plane y, const_plane u, const_plane v, plane to, picture_size size);
void yuva422p_to_bgra(const_plane y, const_plane u, const_plane v, const_plane alpha, plane to, picture_size size,
                      color_matrix matrix = bt709);
void yuva422p_to_rgba(const_plane y, const_plane u, const_plane v, const_plane alpha, plane to, picture_size size,
                      color_matrix matrix = bt709);

// Semi-planar 4:2:0 with the samples in the high bits of 16-bit words.
void p010_to_bgra(const_plane y, const_plane uv, plane to, picture_size size, color_matrix matrix = bt2020);
void p010_to_rgba(const_plane y, const_plane uv, plane to, picture_size size, color_matrix matrix = bt2020);
void p010_to_uyvy(const_plane y, const_plane uv, plane to, picture_size size);
/// These two convert `width` samples of each row of both planes, also when that is odd.
void p010_to_nv12(const_plane y, const_plane uv, plane to_y, plane to_uv, picture_size size);
void p010_to_p216(const_plane y, const_plane uv, plane to_y, plane to_uv, picture_size size);

// Planar 4:2:0 with the samples in the low 10 bits of 16-bit words. Higher bits count only in conversions to RGB.
void yuv420p10_to_bgra(const_plane y, const_plane u, const_plane v, plane to, picture_size size,
                       color_matrix matrix = bt2020);
void yuv420p10_to_rgba(const_plane y, const_plane u, const_plane v, plane to, picture_size size,
                       color_matrix matrix = bt2020);
void yuv420p10_to_uyvy(const_plane y, const_plane u, const_plane v, plane to, picture_size size);
void yuv420p10_to_nv12(const_plane y, const_plane u, const_plane v, plane to_y, plane to_uv, picture_size size);
void yuv420p10_to_p216(const_plane y, const_plane u, const_plane v, plane to_y, plane to_uv, picture_size size);

}  // namespace Processing::QEL::Codecs::details::gorlib
