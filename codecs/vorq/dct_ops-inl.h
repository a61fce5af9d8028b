// What both transforms are made of. A vector holds the same row of as many blocks as fit, one block in each 128 bits.
// The operations for which Highway needs several NEON instructions where one will do have a form of their own.

#if defined(QEL_VORQ_DCT_OPS_INL_H) == defined(HWY_TARGET_TOGGLE)
#ifdef QEL_VORQ_DCT_OPS_INL_H
#undef QEL_VORQ_DCT_OPS_INL_H
#else
#define QEL_VORQ_DCT_OPS_INL_H
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "codecs/vorq/vector_ops-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE {

using block_rows = std::array<words, block_size>;

// The factors of the column passes, in Q15.
inline constexpr std::int16_t tan_1 = 6518;             // tan(pi / 16)
inline constexpr std::int16_t tan_2 = 13573;            // tan(2 pi / 16)
inline constexpr std::int16_t tan_3_less_one = -10873;  // tan(3 pi / 16) - 1
inline constexpr std::int16_t cos_4 = 23170;            // cos(4 pi / 16)

/// The factor of the row passes for `frequency` at `position` 0 to 3. Each row's factors are scaled by what the column
/// pass leaves out for that row.
constexpr std::int16_t row_factor(int row, int frequency, int position) {
    constexpr std::int16_t cosines[4][7] = {{22725, 21407, 19266, 16384, 12873, 8867, 4520},
                                            {31521, 29692, 26722, 22725, 17855, 12299, 6270},
                                            {29692, 27969, 25172, 21407, 16819, 11585, 5906},
                                            {26722, 25172, 22654, 19266, 15137, 10426, 5315}};
    const auto& scaled = cosines[std::min(row, 8 - row) % 4];
    if (frequency == 0) return scaled[3];

    const int turn = (2 * position + 1) * frequency % 32;
    const int angle = std::min(turn, 32 - turn);  // in sixteenths of pi
    return angle < 8 ? scaled[angle - 1] : static_cast<std::int16_t>(-scaled[15 - angle]);
}

// GCC builds a constant vector anew inside each loop that uses it, from a scalar register or from a 128-bit half. Taken
// whole from memory, it becomes an operand of the instruction that uses it. Where all lanes are the same, GCC sees
// through a load from a constant too, so those vectors lie in a table that is never written but may be.

/// A vector of `Tag` for each of `Values`, that in every lane.
template <class Tag, hn::TFromD<Tag>... Values>
alignas(64) inline constinit auto every_lane = [] {
    std::array<std::array<hn::TFromD<Tag>, hn::MaxLanes(Tag())>, sizeof...(Values)> vectors{};
    const hn::TFromD<Tag> values[] = {Values...};
    for (std::size_t i = 0; i < vectors.size(); ++i) vectors[i].fill(values[i]);
    return vectors;
}();

/// The `which`th of `Values` in every lane. NEON makes such a vector from an immediate in one instruction.
template <class Tag, hn::TFromD<Tag>... Values>
HWY_INLINE hn::VFromD<Tag> splat(std::size_t which = 0) {
    if constexpr (HWY_ARCH_ARM) {
        constexpr hn::TFromD<Tag> values[] = {Values...};
        return hn::Set(Tag(), values[which]);
    } else {
        return hn::Load(Tag(), every_lane<Tag, Values...>[which].data());
    }
}

template <std::int16_t Value>
HWY_INLINE words constant() {
    return splat<word_tag, Value>();
}

/// Eight words in each 128 bits of a vector, `Count` / 8 vectors of them.
template <int Count>
struct alignas(64) repeated {
    std::array<std::int16_t, Count / 8 * lanes> spread{};

    constexpr void set(int index, std::int16_t value) {
        for (int block = 0; block < lanes / 8; ++block) spread[index / 8 * lanes + block * 8 + index % 8] = value;
    }

    constexpr repeated() = default;
    constexpr explicit repeated(const std::int16_t (&values)[Count]) {
        for (int i = 0; i < Count; ++i) set(i, values[i]);
    }

    HWY_INLINE words vector(int which) const { return hn::Load(word_tag(), &spread[which * lanes]); }
};

/// A 4 x 4 matrix in the order in which `multiply_add` reads it.
struct matrix : repeated<16> {
    constexpr void set_at(int input, int output, std::int16_t value) {
        set(HWY_TARGET == HWY_NEON ? 4 * input + output : 8 * (input / 2) + 2 * output + input % 2, value);
    }
};

struct row_matrices {
    matrix even;  ///< the even frequencies
    matrix odd;
};

enum class direction { forward, inverse };

constexpr std::array<row_matrices, block_size> make_row_matrices(direction way) {
    std::array<row_matrices, block_size> rows{};
    for (int row = 0; row < block_size; ++row)
        for (int pair = 0; pair < 4; ++pair)
            for (int position = 0; position < 4; ++position) {
                const int input = way == direction::forward ? position : pair;
                const int output = way == direction::forward ? pair : position;
                rows[row].even.set_at(input, output, row_factor(row, 2 * pair, position));
                rows[row].odd.set_at(input, output, row_factor(row, 2 * pair + 1, position));
            }
    return rows;
}

#if HWY_TARGET == HWY_NEON

/// (value x factor) >> 15.
template <std::int16_t Factor>
HWY_INLINE words scale_down(words value) {
    return words(vqdmulhq_s16(value.raw, vdupq_n_s16(Factor)));
}

/// `sum` plus the product of `by` and the left (0) or right (1) four values of each block, of which only the first
/// `Inputs` (2 or 4) may differ from zero.
template <int Half, int Inputs = 4>
HWY_INLINE sums multiply_add(sums sum, words values, const matrix& by) {
    const int16x4_t inputs = Half == 0 ? vget_low_s16(values.raw) : vget_high_s16(values.raw);
    const int16x8_t first = by.vector(0).raw;
    int32x4_t result = vmlal_lane_s16(sum.raw, vget_low_s16(first), inputs, 0);
    result = vmlal_lane_s16(result, vget_high_s16(first), inputs, 1);
    if constexpr (Inputs == 2) return sums(result);
    const int16x8_t second = by.vector(1).raw;
    result = vmlal_lane_s16(result, vget_low_s16(second), inputs, 2);
    return sums(vmlal_lane_s16(result, vget_high_s16(second), inputs, 3));
}

/// Each block's row from right to left.
HWY_INLINE words mirror(words row) { return words(vrev64q_s16(vextq_s16(row.raw, row.raw, 4))); }

/// The upper 16 bits of `even` and `odd` in turn.
HWY_INLINE words interleave_upper_halves(sums even, sums odd) {
    return words(vreinterpretq_s16_s32(vsriq_n_s32(odd.raw, even.raw, 16)));
}

/// Each block's `left` and then its `right` backwards, shifted down and saturated.
template <int Shift>
HWY_INLINE words join_mirrored(sums left, sums right) {
    return words(vcombine_s16(vqshrn_n_s32(left.raw, Shift), vrev64_s16(vqshrn_n_s32(right.raw, Shift))));
}

#else

template <std::int16_t Factor>
HWY_INLINE words scale_down(words value) {
    return hn::MulHigh(value, constant<2 * Factor>());
}

template <int Half, int Inputs = 4>
HWY_INLINE sums multiply_add(sums sum, words values, const matrix& by) {
    const word_tag d;
    const sum_tag wide;
    const sums pairs = hn::BitCast(wide, values);
    sums rest = hn::Zero(wide);
    sum = hn::ReorderWidenMulAccumulate(wide, hn::BitCast(d, hn::Broadcast<2 * Half>(pairs)), by.vector(0), sum, rest);
    if constexpr (Inputs == 4)
        sum = hn::ReorderWidenMulAccumulate(wide, hn::BitCast(d, hn::Broadcast<2 * Half + 1>(pairs)), by.vector(1), sum,
                                            rest);
    return hn::RearrangeToOddPlusEven(sum, rest);
}

HWY_INLINE words mirror(words row) {
    static constexpr repeated<8> backwards({0x0f0e, 0x0d0c, 0x0b0a, 0x0908, 0x0706, 0x0504, 0x0302, 0x0100});
    return hn::TableLookupBytes(row, backwards.vector(0));
}

HWY_INLINE words interleave_upper_halves(sums even, sums odd) {
    return hn::OddEven(hn::BitCast(word_tag(), odd), hn::BitCast(word_tag(), hn::ShiftRight<16>(even)));
}

template <int Shift>
HWY_INLINE words join_mirrored(sums left, sums right) {
    return hn::ReorderDemote2To(word_tag(), hn::ShiftRight<Shift>(left), hn::Shuffle0123(hn::ShiftRight<Shift>(right)));
}

#endif

}  // namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
