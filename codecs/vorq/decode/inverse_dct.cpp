#include "codecs/vorq/decode/inverse_dct.h"

#include <algorithm>
#include <bit>

#include "codecs/vorq/tables.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codecs/vorq/decode/inverse_dct.cpp"
#include <hwy/foreach_target.h>

#include "codecs/vorq/dct_ops-inl.h"
#include "codecs/vorq/decode/writers-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE {
namespace {

constexpr auto matrices = make_row_matrices(direction::inverse);

/// Row 0 carries the rounding of the last shift; the others offset the truncations of the column pass.
constexpr std::int32_t row_biases[block_size] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
constexpr int row_shift = 11;

/// The scan stays in the upper left quarter of a block up to this index: the first four rows, their first four columns.
constexpr int upper_half_extent = 9;

HWY_INLINE sums row_bias(int row) {
    return splat<sum_tag, row_biases[0], row_biases[1], row_biases[2], row_biases[3], row_biases[4], row_biases[5],
                 row_biases[6], row_biases[7]>(row);
}

/// What the row pass makes of a row without levels.
HWY_INLINE words empty_row(int row) {
    constexpr auto empty = [](int of) { return static_cast<std::int16_t>(row_biases[of] >> row_shift); };
    return splat<word_tag, empty(0), empty(1), empty(2), empty(3), empty(4), empty(5), empty(6), empty(7)>(row);
}

// The product with the step wraps at 16 bits, as does the whole column pass; streams of other encoders get there. With
// `Columns` 4, only the left half of the row may hold levels.
template <int Columns = block_size>
HWY_INLINE words row_pass(coefficient_band& band, int row, int x, const dequant_table& steps) {
    const word_tag d;
    const words values = hn::ShiftRight<4>(load(band.rows[row], x) * hn::LoadDup128(d, &steps[row * block_size]));
    store(hn::Zero(d), band.rows[row], x);

    // Stored in the order 0 2 4 6 1 3 5 7, the left half's columns are the first two of each half.
    const sums even = multiply_add<0, Columns / 2>(row_bias(row), values, matrices[row].even);
    const sums odd = multiply_add<1, Columns / 2>(hn::Zero(sum_tag()), values, matrices[row].odd);
    return join_mirrored<row_shift>(even + odd, even - odd);
}

HWY_INLINE block_rows column_pass(const block_rows& x) {
    const words u = x[3] + scale_down<tan_3_less_one>(x[3]) - x[5];
    const words v = x[5] + scale_down<tan_3_less_one>(x[5]) + x[3];
    const words w1 = x[1] + scale_down<tan_1>(x[7]), w2 = scale_down<tan_1>(x[1]) - x[7];
    const words b0 = w1 + v, p = w1 - v, q = w2 + u, b3 = w2 - u;
    const words b1 = hn::ShiftLeft<1>(scale_down<cos_4 / 2>(p + q)),
                b2 = hn::ShiftLeft<1>(scale_down<cos_4 / 2>(p - q));

    const words e1 = x[2] + scale_down<tan_2>(x[6]), e2 = scale_down<tan_2>(x[2]) - x[6];
    const words s = x[0] + x[4], d = x[0] - x[4];
    const words a0 = s + e1, a1 = d + e2, a2 = d - e2, a3 = s - e1;
    return {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
}

/// Eighths of an 11-bit sample, clamped to the sample's range.
HWY_INLINE words clamped(words values) {
    return hn::Min(hn::Max(values, hn::Zero(word_tag())), constant<((max_sample + 1) << fraction_bits) - 1>());
}

/// Clamped eighths at the output's depth and in the top bits of each word, as the pixels take the luma: one shift in
/// place of the two that moving them down to the depth and up again would take.
template <output_format Output>
HWY_INLINE words in_top_bits(words eighths) {
    static_assert(std::has_single_bit(unsigned{max_sample} + 1));
    constexpr int bits = std::bit_width(unsigned{max_sample}) + fraction_bits;
    constexpr int depth = Output == output_format::uyvy ? 8 : 16 - shift_to_16_bits;
    return hn::ShiftLeft<16 - bits>(eighths) & constant<static_cast<std::int16_t>(0xffff << (16 - depth))>();
}

/// The first scan index in `row` of a block.
constexpr int first_reaching(int row) {
    return static_cast<int>(std::ranges::find_if(zigzag_scan, [row](int place) { return place / block_size == row; }) -
                            zigzag_scan.begin());
}

static_assert(first_reaching(4) == upper_half_extent + 1);

static_assert(std::all_of(zigzag_scan.begin(), zigzag_scan.begin() + upper_half_extent + 1,
                          [](int place) { return place / block_size < 4 && place % block_size < 4; }));

/// Gives `put` the clamped eighths of each line `y` of the band from column `x` on.
template <class Put>
HWY_INLINE void transform_band(coefficient_band& band, int columns, const dequant_table& steps, Put&& put) {
    for (int x = 0; x < columns; x += lanes) {
        const words offset = hn::Broadcast<0>(load(band.offsets, x));
        const std::uint8_t* const extents = &band.extents[x / block_size];
        // Which of the blocks reaches further is anyone's guess. Left to itself, GCC takes the larger by a branch that
        // it joins to the test for a flat pair; held in a register, the larger is taken without one.
        int extent = 0;
        for (int block = 0; block < lanes / block_size; ++block) extent = std::max<int>(extent, extents[block]);
        asm("" : "+r"(extent));
        if (extent == 0) {
            const words flat = clamped(offset + empty_row(0));
            HWY_UNROLL(8)
            for (int y = 0; y < block_size; ++y) put(y, x, flat);
            continue;
        }

        block_rows rows;
        if (extent > upper_half_extent) {
            // Beyond the upper left quarter, the scan has reached row 4. A row that it has not reached is zero, and is
            // left so; rows 5 and 6 are reached at about the same index, and one test serves both.
            HWY_UNROLL(5)
            for (int row = 0; row < 5; ++row) rows[row] = row_pass(band, row, x, steps);
            const bool lower = extent >= first_reaching(5), last = extent >= first_reaching(7);
            rows[5] = lower ? row_pass(band, 5, x, steps) : empty_row(5);
            rows[6] = lower ? row_pass(band, 6, x, steps) : empty_row(6);
            rows[7] = last ? row_pass(band, 7, x, steps) : empty_row(7);
        } else {
            HWY_UNROLL(4)
            for (int row = 0; row < 4; ++row) rows[row] = row_pass<4>(band, row, x, steps);
            HWY_UNROLL(4)
            for (int row = 4; row < block_size; ++row) rows[row] = empty_row(row);
        }
        rows[0] += offset;

        const block_rows results = column_pass(rows);
        HWY_UNROLL(8)
        for (int y = 0; y < block_size; ++y) put(y, x, clamped(results[y]));
    }
}

// Out of line: inlined beside the luma's transform, it made a strip slower.
HWY_NOINLINE void transform_to_lines(coefficient_band& band, int columns, const dequant_table& steps, int shift,
                                     strip_line* into) {
    transform_band(band, columns, steps, [into, shift](int y, int x, words eighths) HWY_ATTR {
        store(hn::ShiftRightSame(eighths, shift), into[y], x);
    });
}

/// The chroma and alpha go to lines of the strip first; the luma then goes from the transform to the pixels.
template <output_format Output, bool FullChroma, bool HalfHeight>
void decode_as(coefficient_strip& levels, format_code format, int macroblocks, const dequant_table& steps,
               sample_strip& samples, int lines, const output_picture& to) {
    constexpr int shift = fraction_bits + (Output == output_format::uyvy ? shift_from_8_bits : 0);
    for (const component which : {cb, cr, alpha}) {
        const auto [across, down] = shape_of(format, which);
        for (int band = 0; band < down; ++band)
            transform_to_lines(levels[which][band], macroblocks * across * block_size, steps, shift,
                               &samples[which][band * block_size]);
    }

    for (int band = 0; band < 2; ++band) {
        const band_writer<Output, FullChroma, HalfHeight> pixels(samples, band * block_size, lines, to);
        const auto put = [&pixels](int y, int x, words eighths)
                             HWY_ATTR { pixels.write(y, x, in_top_bits<Output>(eighths)); };
        transform_band(levels[luma][band], macroblocks * macroblock_size, steps, put);
    }
    write_alpha<Output>(samples, has_alpha(format), lines, to.alpha);
}

template <output_format Output>
void decode_into(coefficient_strip& levels, format_code format, int macroblocks, const dequant_table& steps,
                 sample_strip& samples, int lines, const output_picture& to) {
    const auto decode = has_full_chroma(format)         ? decode_as<Output, true, false>
                        : format == format_code::yuv420 ? decode_as<Output, false, true>
                                                        : decode_as<Output, false, false>;
    decode(levels, format, macroblocks, steps, samples, lines, to);
}

void decode_strip(coefficient_strip& levels, format_code format, int macroblocks, const dequant_table& steps,
                  sample_strip& samples, int lines, const output_picture& to) {
    (to.format == output_format::uyvy
         ? decode_into<output_format::uyvy>
         : decode_into<output_format::p216>)(levels, format, macroblocks, steps, samples, lines, to);
}

}  // namespace
}  // namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Processing::QEL::Codecs::details::vorq {

HWY_EXPORT(decode_strip);

dequant_table::dequant_table(int quality) {
    for (int i = 0; i < 64; ++i)
        (*this)[i - i % block_size + stored_column(i % block_size)] =
            static_cast<std::int16_t>(i == 0 ? 16 : intra_matrix[i] * (100 - quality));
}

void inverse_dct(coefficient_strip& levels, format_code format, int macroblocks, const dequant_table& steps,
                 sample_strip& samples, int lines, const output_picture& to) {
    HWY_DYNAMIC_DISPATCH(decode_strip)(levels, format, macroblocks, steps, samples, lines, to);
}

}  // namespace Processing::QEL::Codecs::details::vorq
#endif
