#include "codecs/vorq/encode/forward_dct.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codecs/vorq/encode/forward_dct.cpp"
#include <hwy/foreach_target.h>

#include "codecs/vorq/dct_ops-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE {
namespace {

constexpr auto matrices = make_row_matrices(direction::forward);

// clang-format off
/// Added before the last shift. The few that are not 8 offset the truncations of the passes.
constexpr repeated<64> rounders({
    6, 8, 8, 8, 6, 8, 8, 8,
    10, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8,
    6, 8, 8, 8, 6, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8});
// clang-format on

HWY_INLINE block_rows column_pass(const strip_line* lines, int x) {
    const words x0 = load(lines[0], x), x1 = load(lines[1], x), x2 = load(lines[2], x), x3 = load(lines[3], x);
    const words x4 = load(lines[4], x), x5 = load(lines[5], x), x6 = load(lines[6], x), x7 = load(lines[7], x);
    const words s07 = x0 + x7, s16 = x1 + x6, s25 = x2 + x5, s34 = x3 + x4;
    const words d07 = x0 - x7, d16 = x1 - x6, d25 = x2 - x5, d34 = x3 - x4;

    const words one = constant<1>(), cosine = constant<cos_4>();
    const words a = s07 + s34, b = s07 - s34, c = s16 + s25, d = s16 - s25;
    const words e = hn::MulFixedPoint15(d16 + d25, cosine), f = hn::MulFixedPoint15(d16 - d25, cosine);
    const words g = d34 + f, h = d34 - f, i = d07 + e, j = d07 - e;
    return {a + c,
            i + scale_down<tan_1>(g),
            (b + scale_down<tan_2>(d)) | one,
            j - (h + scale_down<tan_3_less_one>(h)),
            a - c,
            j + scale_down<tan_3_less_one>(j) + h,
            (scale_down<tan_2>(b) - d) | one,
            scale_down<tan_1>(i) - g};
}

HWY_INLINE words row_pass(words values, int row) {
    const words mirrored = mirror(values);
    const sums even = multiply_add<0>(hn::Zero(sum_tag()), values + mirrored, matrices[row].even);
    const sums odd = multiply_add<0>(hn::Zero(sum_tag()), values - mirrored, matrices[row].odd);
    return hn::ShiftRight<4>(interleave_upper_halves(even, odd) + rounders.vector(row));
}

void transform_band(const strip_line* lines, int columns, const scale_table& scales, level_band& band) {
    const word_tag d;
    const unsigned_tag du;
    for (int x = 0; x < columns; x += lanes) {
        const block_rows rows = column_pass(lines, x);
        words non_zero = hn::Zero(d);
        HWY_UNROLL(8)
        for (int row = block_size - 1; row >= 0; --row) {
            const words scale = hn::LoadDup128(d, &scales[row * block_size]);
            const words levels = hn::MulFixedPoint15(row_pass(rows[row], row), scale);
            store(levels, band.rows[row], x);
            non_zero =
                non_zero + non_zero + hn::BitCast(d, hn::Min(hn::BitCast(du, levels), hn::BitCast(du, constant<1>())));
        }
        store(non_zero, band.non_zero, x);
    }
}

}  // namespace
}  // namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Processing::QEL::Codecs::details::vorq {

HWY_EXPORT(transform_band);

void forward_dct(const sample_strip& samples, format_code format, int macroblocks, const scale_table& scales,
                 level_strip& levels) {
    const auto transform = &HWY_DYNAMIC_DISPATCH(transform_band);
    for (const component which : all_components) {
        const auto [across, down] = shape_of(format, which);
        for (int band = 0; band < down; ++band)
            transform(&samples[which][band * block_size], macroblocks * across * block_size, scales,
                      levels[which][band]);
    }
}

}  // namespace Processing::QEL::Codecs::details::vorq
#endif
