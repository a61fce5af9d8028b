/*
 * Turns a request for a picture conversion into a walk over rows: a kernel is taken from a table
 * and walk_rows gets it with the input planes, the output planes and a size. Unqualified kernels()
 * is the table of packed formats, gorlib::kernels() the one for separate planes. Conversions from
 * packed pixels, except YUY2, first cut the size to whole pairs. NV12 output is made in two walks,
 * since only the even rows give chroma.
 */
#include "codecs/kernels/pixel_conversion.h"

#include <cstring>

#include "codecs/kernels/packed_kernels.h"
#include "convert/row_kernels.h"

namespace Processing::QEL::Codecs::details::pixel_conversion {

using gorlib::copy_rows;
using gorlib::walk_rows;

namespace {

// With `first` 0 or 1 this views the even or odd rows as a plane of their own: row k of the result
// is row first + 2k. No samples move.
template <class Plane>
Plane every_second_row(Plane rows, int first) {
    return {rows.row(first), 2 * rows.stride};
}

}  // namespace

void bgra_to_uyvy(const_plane from, plane to, plane to_alpha, picture_size size) {
    // The order within the braces matters: the kernel's sink writes UYVY to its first output and
    // alpha to its second.
    walk_rows(kernels().bgra_to_uyva, {from}, {to, to_alpha}, size.whole_pairs());
}

void rgba_to_uyvy(const_plane from, plane to, plane to_alpha, picture_size size) {
    walk_rows(kernels().rgba_to_uyva, {from}, {to, to_alpha}, size.whole_pairs());
}

void bgrx_to_uyvy(const_plane from, plane to, picture_size size) {
    walk_rows(kernels().bgrx_to_uyvy, {from}, {to}, size.whole_pairs());
}

void rgbx_to_uyvy(const_plane from, plane to, picture_size size) {
    walk_rows(kernels().rgbx_to_uyvy, {from}, {to}, size.whole_pairs());
}

void bgr_to_uyvy(const_plane from, plane to, picture_size size) {
    walk_rows(kernels().weighted_bgr_to_uyvy, {from}, {to}, size.whole_pairs());
}

void uyvy_to_bgra(const_plane from, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().uyvy_to_bgra, {from}, {to}, size.whole_pairs(), matrix);
}

void uyvy_to_rgba(const_plane from, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().uyvy_to_rgba, {from}, {to}, size.whole_pairs(), matrix);
}

void uyva_to_bgra(const_plane from, const_plane alpha, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().uyva_to_bgra, {from, alpha}, {to}, size.whole_pairs(), matrix);
}

void uyva_to_rgba(const_plane from, const_plane alpha, plane to, picture_size size, color_matrix matrix) {
    walk_rows(kernels().uyva_to_rgba, {from, alpha}, {to}, size.whole_pairs(), matrix);
}

void uyvy_to_rgb24(const_plane from, plane to, picture_size size, color_matrix matrix) {
    // The coefficients are built into these two kernels, so the matrix only picks one and is not
    // passed on.
    const auto& kernel = matrix == gorlib::bt601 ? kernels().uyvy_to_rgb24_bt601 : kernels().uyvy_to_rgb24_bt709;
    walk_rows(kernel, {from}, {to}, size.whole_pairs());
}

void ayuv_to_uyva(const_plane from, plane to, plane to_alpha, picture_size size) {
    walk_rows(kernels().ayuv_to_uyva, {from}, {to, to_alpha}, size.whole_pairs());
}

bool ayuv_to_uyva_opaque(const_plane from, plane to, plane to_alpha, picture_size size) {
    ayuv_to_uyva(from, to, to_alpha, size);
    const picture_size written = size.whole_pairs();
    // A bit cleared by one byte stays cleared, so 255 survives only if all bytes are 255. The scan
    // stops at the whole pairs, as nothing was written beyond them.
    std::uint8_t in_all = 255;
    for (int row = 0; row < written.height; ++row)
        for (int x = 0; x < written.width; ++x) in_all &= to_alpha.row(row)[x];
    return in_all == 255;
}

void uyvy_luma_to_alpha(const_plane from, plane to, picture_size size, luma_range range) {
    // Expanded maps a luma of 17 or less to 0 and 235 to 218 + 38 = 256, clamped to 255.
    const auto& kernel = range == luma_range::expanded ? kernels().uyvy_to_expanded_luma : kernels().uyvy_to_luma;
    walk_rows(kernel, {from}, {to}, size.whole_pairs());
}

void uyvy_to_nv12(const_plane from, plane to_y, plane to_uv, picture_size size) {
    if (size.empty()) return;
    const picture_size odd_rows = size.whole_pairs().half_height();
    // The even rows get the odd one out: a height of 5 gives 2 odd rows and 3 even ones.
    const picture_size even_rows{odd_rows.width, size.height - odd_rows.height};
    // `to_uv` keeps its own stride because it has a row only for each even picture row: rows 0, 2,
    // 4 fill chroma rows 0, 1, 2.
    walk_rows(kernels().uyvy_to_semi_planar, {every_second_row(from, 0)}, {every_second_row(to_y, 0), to_uv},
              even_rows);
    if (!odd_rows.empty()) uyvy_luma_to_alpha(every_second_row(from, 1), every_second_row(to_y, 1), odd_rows);
}

void yuy2_to_uyvy(const_plane from, plane to, picture_size size) {
    walk_rows(kernels().yuy2_to_uyvy, {from}, {to}, size);
}

void p216_to_uyvy(const_plane y, const_plane uv, plane to, picture_size size) {
    walk_rows(gorlib::kernels().semi_planar16_to_uyvy, {y, uv}, {to}, size);
}

void alpha16_to_alpha8(const_plane from, plane to, picture_size size) {
    walk_rows(gorlib::kernels().plane16_to_8, {from}, {to}, size);
}

void plane8_to_plane16(const_plane from, plane to, picture_size size) {
    walk_rows(gorlib::kernels().plane8_to_16, {from}, {to}, size);
}

void nv12_to_p216(const_plane y, const_plane uv, plane to_y, plane to_uv, picture_size size) {
    plane8_to_plane16(y, to_y, size);
    // A chroma row holds as many bytes as a luma row, so the same kernel and width serve both.
    walk_rows(gorlib::kernels().plane8_to_16, {gorlib::input_rows::halved(uv)}, {to_uv}, size);
}

void fill_plane(plane to, picture_size size, std::uint8_t value) {
    if (size.empty()) return;
    // Going row by row leaves the bytes between the width and the stride untouched.
    for (int row = 0; row < size.height; ++row) std::memset(to.row(row), value, static_cast<std::size_t>(size.width));
}

void copy_plane(const_plane from, plane to, picture_size size) { copy_rows(from, to, size, 1); }

void copy_uyvy(const_plane from, plane to, picture_size size) { copy_rows(from, to, size, 2); }

void copy_nv12(const_plane y, const_plane uv, plane to_y, plane to_uv, picture_size size) {
    copy_plane(y, to_y, size);
    // A 7x5 picture copies 2 chroma rows of 6 bytes, where uyvy_to_nv12 would write 3 rows.
    copy_plane(uv, to_uv, size.whole_pairs().half_height());
}

void i420_to_nv12(const_plane y, const_plane u, const_plane v, plane to_y, plane to_uv, picture_size size) {
    copy_plane(y, to_y, size);
    walk_rows(gorlib::kernels().chroma8_to_8, {u, v}, {to_uv}, size.whole_pairs().half_height());
}

}  // namespace Processing::QEL::Codecs::details::pixel_conversion
