#include "codecs/vorq/encode/forward_dct.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codecs/vorq/encode/forward_dct.cpp"
#include <hwy/foreach_target.h>

#include "codecs/vorq/dct_ops-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE {
namespace {

#if HWY_TARGET == HWY_NEON
constexpr auto matrices = make_row_matrices(direction::forward);
#endif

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

#if HWY_TARGET == HWY_NEON

HWY_INLINE words row_pass(words values, int row) {
    const words mirrored = mirror(values);
    const sums even = multiply_add<0>(hn::Zero(sum_tag()), values + mirrored, matrices[row].even);
    const sums odd = multiply_add<0>(hn::Zero(sum_tag()), values - mirrored, matrices[row].odd);
    return hn::ShiftRight<4>(interleave_upper_halves(even, odd) + rounders.vector(row));
}

#else

// Each pair of words of a row's sums (or differences) is multiplied by the factors of one frequency. The pairs that a
// frequency still lacks lie in the next 32 bits, so the same row with its pairs swapped gives the rest of every sum,
// and no pair needs to be repeated across the block first.

/// The factors for a half of a row as it stands and with its pairs swapped, each pair for the frequency of its 32 bits.
struct pair_factors {
    repeated<8> straight, swapped;
};

struct row_pair_factors {
    pair_factors even, odd;
};

constexpr std::array<row_pair_factors, block_size> make_pair_factors() {
    std::array<row_pair_factors, block_size> rows{};
    for (int row = 0; row < block_size; ++row)
        for (int odd = 0; odd < 2; ++odd)
            for (int swapped = 0; swapped < 2; ++swapped)
                for (int word = 0; word < block_size; ++word) {
                    // Word w of the sums holds position min(w, 7 - w); the differences past the middle are negated.
                    // Swapping neighbouring pairs of words moves word w to w ^ 2.
                    const int from = swapped ? word ^ 2 : word, position = std::min(from, block_size - 1 - from);
                    const int frequency = word / 2 * 2 + odd;
                    const int factor = row_factor(row, frequency, position) * (odd && from >= block_size / 2 ? -1 : 1);
                    pair_factors& half = odd ? rows[row].odd : rows[row].even;
                    (swapped ? half.swapped : half.straight).set(word, static_cast<std::int16_t>(factor));
                }
    return rows;
}

constexpr auto pair_matrices = make_pair_factors();

/// The four sums of products of a half of a row, in 32 bits each.
HWY_INLINE sums half_products(words half, const pair_factors& by) {
    const sum_tag wide;
    const words swapped = hn::BitCast(word_tag(), hn::Shuffle2301(hn::BitCast(wide, half)));
    sums rest = hn::Zero(wide);
    const sums sum = hn::ReorderWidenMulAccumulate(wide, half, by.straight.vector(0), hn::Zero(wide), rest);
    return hn::RearrangeToOddPlusEven(hn::ReorderWidenMulAccumulate(wide, swapped, by.swapped.vector(0), sum, rest),
                                      rest);
}

HWY_INLINE words row_pass(words values, int row) {
    const words mirrored = mirror(values);
    const sums even = half_products(values + mirrored, pair_matrices[row].even);
    const sums odd = half_products(values - mirrored, pair_matrices[row].odd);
    return hn::ShiftRight<4>(interleave_upper_halves(even, odd) + rounders.vector(row));
}

#endif

/// For each column, a bit for each row seen so far, from which `non_zero_rows` tells where the levels are not zero.
using row_flags = hn::Vec<unsigned_tag>;

// AVX-512 compares into mask registers, and turning one into a vector takes another shuffle on the port that the row
// passes' shuffles already keep busy; plain arithmetic runs on either of two.
#if HWY_TARGET == HWY_NEON || (HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3)

// From the last row up, each row doubles the flags of those below it and adds its own, so row r ends in bit r.
constexpr bool rows_downwards = false;

HWY_INLINE row_flags push_row(row_flags below, words levels) {
    return below + below + hn::Min(hn::BitCast(unsigned_tag(), levels), hn::Set(unsigned_tag(), 1));
}

/// Bit r set where the level in row r is not zero.
HWY_INLINE words non_zero_rows(row_flags rows) { return hn::BitCast(word_tag(), rows); }

#else

// From the first row down, each row halves the flags of those above it and adds half of all ones where its level is
// zero, so row r ends in bit 8 + r. The halves are exact, as every sum but the last is even.
constexpr bool rows_downwards = true;

HWY_INLINE row_flags push_row(row_flags above, words levels) {
    const words zero = hn::Zero(word_tag());
    return hn::AverageRound(above, hn::BitCast(unsigned_tag(), hn::VecFromMask(word_tag(), levels == zero)));
}

HWY_INLINE words non_zero_rows(row_flags rows) { return hn::BitCast(word_tag(), hn::ShiftRight<8>(hn::Not(rows))); }

#endif

HWY_INLINE void transform_band(const strip_line* lines, int columns, const scale_table& scales, level_band& band) {
    const word_tag d;
    const unsigned_tag du;
    for (int x = 0; x < columns; x += lanes) {
        const block_rows rows = column_pass(lines, x);
        row_flags flags = hn::Zero(du);
        HWY_UNROLL(8)
        for (int step = 0; step < block_size; ++step) {
            const int row = rows_downwards ? step : block_size - 1 - step;
            const words scale = hn::LoadDup128(d, &scales[row * block_size]);
            const words levels = hn::MulFixedPoint15(row_pass(rows[row], row), scale);
            store(levels, band.rows[row], x);
            flags = push_row(flags, levels);
        }
        store(non_zero_rows(flags), band.non_zero, x);
    }
}

// One call a strip: each band called in from outside would set up the constants anew.
void transform_strip(const sample_strip& samples, format_code format, int macroblocks, const scale_table& scales,
                     level_strip& levels) {
    for (const component which : all_components) {
        const auto [across, down] = shape_of(format, which);
        for (int band = 0; band < down; ++band)
            transform_band(&samples[which][band * block_size], macroblocks * across * block_size, scales,
                           levels[which][band]);
    }
}

}  // namespace
}  // namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Processing::QEL::Codecs::details::vorq {

HWY_EXPORT(transform_strip);

void forward_dct(const sample_strip& samples, format_code format, int macroblocks, const scale_table& scales,
                 level_strip& levels) {
    HWY_DYNAMIC_DISPATCH(transform_strip)(samples, format, macroblocks, scales, levels);
}

}  // namespace Processing::QEL::Codecs::details::vorq
#endif
