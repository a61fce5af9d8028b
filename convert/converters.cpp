/*
 * Converts planar and semi-planar YCbCr pictures to packed formats or to other plane layouts, by
 * choosing a row kernel and the input rows that go with each output row. Where 4:2:0 chroma has to
 * fill an output of full height, a helper serves each of its rows twice; 4:2:2 chroma is passed as
 * it is, so both can share the planar kernels. The stride of the luma plane decides for the whole
 * call whether the caller's size counts. A matrix is passed only where the output is RGB.
 */
#include "convert/converters.h"

#include "convert/row_kernels.h"

namespace Processing::QEL::Codecs::details::gorlib {

namespace {

input_rows halved(const_plane chroma) { return input_rows::halved(chroma); }

/// Where an odd height promises no chroma row for the last row, that one shares the row before.
input_rows halved_down(const_plane chroma, picture_size size) { return input_rows::halved(chroma, size.height / 2); }

// A luma stride of 0 puts a default size in place of the caller's, whatever the other planes hold.
picture_size samples_of(const_plane y, picture_size size) { return y.stride == 0 ? picture_size{} : size; }
// For kernels whose pixels share one Cb and one Cr between two neighbours, so that a row is made
// of whole pairs.
picture_size pairs_of(const_plane y, picture_size size) { return samples_of(y, size).whole_pairs(); }

}  // namespace

void yuv420p_to_bgra(const_plane y, const_plane u, const_plane v, plane to, picture_size size, color_matrix matrix) {
    // No row limit is given for chroma, so an odd height needs the rounded-up half: 5 rows use
    // chroma rows 0, 1 and 2.
    walk_rows(kernels().planar_to_bgra, {y, halved(u), halved(v)}, {to}, pairs_of(y, size), matrix);
}

void yuv420p_to_rgba(const_plane y, const_plane u, const_plane v, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().planar_to_rgba, {y, halved(u), halved(v)}, {to}, pairs_of(y, size), matrix);
}

void yuv420p_to_uyvy(const_plane y, const_plane u, const_plane v, plane to, picture_size size) {
    // Here the limit applies: 5 rows count on only 2 chroma rows, and row 4 uses chroma row 1
    // again.
    walk_rows(kernels().planar_to_uyvy, {y, halved_down(u, size), halved_down(v, size)}, {to}, pairs_of(y, size));
}

void yuv420p_to_yuva(const_plane y, const_plane u, const_plane v, plane to, picture_size size) {
    walk_rows(kernels().planar_to_yuva, {y, halved_down(u, size), halved_down(v, size)}, {to}, pairs_of(y, size));
}

void nv12_to_bgra(const_plane y, const_plane uv, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().semi_planar_to_bgra, {y, halved(uv)}, {to}, pairs_of(y, size), matrix);
}

void nv12_to_rgba(const_plane y, const_plane uv, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().semi_planar_to_rgba, {y, halved(uv)}, {to}, pairs_of(y, size), matrix);
}

void nv12_to_uyvy(const_plane y, const_plane uv, plane to, picture_size size) {
    walk_rows(kernels().semi_planar_to_uyvy, {y, halved_down(uv, size)}, {to}, pairs_of(y, size));
}

void nv12_to_yuva(const_plane y, const_plane uv, plane to, picture_size size) {
    walk_rows(kernels().semi_planar_to_yuva, {y, halved_down(uv, size)}, {to}, pairs_of(y, size));
}

void yuv422p_to_bgra(const_plane y, const_plane u, const_plane v, plane to, picture_size size, color_matrix matrix) {
    // Chroma has a row for each luma row, so the planes go unhalved into the kernel that
    // `yuv420p_to_bgra` uses.
    walk_rows(kernels().planar_to_bgra, {y, u, v}, {to}, pairs_of(y, size), matrix);
}

void yuv422p_to_rgba(const_plane y, const_plane u, const_plane v, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().planar_to_rgba, {y, u, v}, {to}, pairs_of(y, size), matrix);
}

void yuv422p_to_uyvy(const_plane y, const_plane u, const_plane v, plane to, picture_size size) {
    walk_rows(kernels().planar_to_uyvy, {y, u, v}, {to}, pairs_of(y, size));
}

void yuva422p_to_bgra(const_plane y, const_plane u, const_plane v, const_plane alpha, plane to, picture_size size,
                      color_matrix matrix) {
    walk_rows(kernels().planar_alpha_to_bgra, {y, u, v, alpha}, {to}, pairs_of(y, size), matrix);
}

void yuva422p_to_rgba(const_plane y, const_plane u, const_plane v, const_plane alpha, plane to, picture_size size,
                      color_matrix matrix) {
    walk_rows(kernels().planar_alpha_to_rgba, {y, u, v, alpha}, {to}, pairs_of(y, size), matrix);
}

void p010_to_bgra(const_plane y, const_plane uv, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().semi_planar16_to_bgra, {y, halved(uv)}, {to}, pairs_of(y, size), matrix);
}

void p010_to_rgba(const_plane y, const_plane uv, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().semi_planar16_to_rgba, {y, halved(uv)}, {to}, pairs_of(y, size), matrix);
}

void p010_to_uyvy(const_plane y, const_plane uv, plane to, picture_size size) {
    walk_rows(kernels().semi_planar16_to_uyvy, {y, halved(uv)}, {to}, pairs_of(y, size));
}

void p010_to_nv12(const_plane y, const_plane uv, plane to_y, plane to_uv, picture_size size) {
    walk_rows(kernels().plane16_to_8, {y}, {to_y}, samples_of(y, size));
    // A row of Cb/Cr pairs has as many samples as a row of luma, so the same kernel narrows both
    // planes and only the height differs.
    walk_rows(kernels().plane16_to_8, {uv}, {to_uv}, samples_of(y, size).half_height());
}

void p010_to_p216(const_plane y, const_plane uv, plane to_y, plane to_uv, picture_size size) {
    copy_rows(y, to_y, samples_of(y, size), sizeof(std::uint16_t));
    // P216 has chroma for every row, so each source row is copied twice. 1920 pixels have 960
    // pairs, which is again 1920 samples or 3840 bytes.
    copy_rows(halved(uv), to_uv, samples_of(y, size), sizeof(std::uint16_t));
}

void yuv420p10_to_bgra(const_plane y, const_plane u, const_plane v, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().planar10_to_bgra, {y, halved(u), halved(v)}, {to}, pairs_of(y, size), matrix);
}

void yuv420p10_to_rgba(const_plane y, const_plane u, const_plane v, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().planar10_to_rgba, {y, halved(u), halved(v)}, {to}, pairs_of(y, size), matrix);
}

void yuv420p10_to_uyvy(const_plane y, const_plane u, const_plane v, plane to, picture_size size) {
    walk_rows(kernels().planar10_to_uyvy, {y, halved(u), halved(v)}, {to}, pairs_of(y, size));
}

void yuv420p10_to_nv12(const_plane y, const_plane u, const_plane v, plane to_y, plane to_uv, picture_size size) {
    walk_rows(kernels().plane10_to_8, {y}, {to_y}, pairs_of(y, size));
    // The output chroma has half height like the source, so `u` and `v` are walked row for row and
    // the size is halved instead.
    walk_rows(kernels().chroma10_to_8, {u, v}, {to_uv}, pairs_of(y, size).half_height());
}

void yuv420p10_to_p216(const_plane y, const_plane u, const_plane v, plane to_y, plane to_uv, picture_size size) {
    walk_rows(kernels().plane10_to_16, {y}, {to_y}, pairs_of(y, size));
    // The output chroma has full height, so the size stays whole and each row of `u` and `v`
    // serves two output rows.
    walk_rows(kernels().chroma10_to_16, {halved(u), halved(v)}, {to_uv}, pairs_of(y, size));
}

}  // namespace Processing::QEL::Codecs::details::gorlib
