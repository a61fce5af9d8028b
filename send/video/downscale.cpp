#include "send/video/downscale.h"

#include <algorithm>

#include "core/byte_order.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "send/video/downscale.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace qel::reference::send::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

constexpr hn::ScalableTag<std::uint32_t> tag;
constexpr hn::RebindToSigned<decltype(tag)> signed_tag;
using lanes = hn::Vec<decltype(tag)>;

// Source positions are 16.16 fixed-point numbers.
constexpr std::uint32_t step_between(int from, int to) {
    return ((static_cast<std::uint32_t>(from) << 16) - 1) / static_cast<std::uint32_t>(to);
}

/// Where the samples lie in a row: each `Pitch` bytes, after the first `Offset`.
template <class Sample, int Pitch, int Offset>
struct sample_layout {
    using sample = Sample;
    static constexpr int pitch = Pitch, offset = Offset;
};
using uyvy_luma = sample_layout<std::uint8_t, 2, 1>;
using plane8 = sample_layout<std::uint8_t, 1, 0>;
using plane16 = sample_layout<std::uint16_t, 2, 0>;

/// The two source rows of one destination row.
struct row_pair {
    const std::uint8_t* upper;
    const std::uint8_t* lower;
    std::uint32_t lower_weight;
    std::uint32_t last_sample;
};

/// `a` and `b` in the proportion 256 - weight to weight. The difference may wrap; the sum is right all the same.
constexpr std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
    return (a << 8) + weight * (b - a);
}

HWY_INLINE lanes blend(lanes a, lanes b, lanes weight) {
    return hn::Add(hn::ShiftLeft<8>(a), hn::Mul(weight, hn::Sub(b, a)));
}

template <class Layout>
std::uint32_t filter(const row_pair& rows, std::uint32_t position) {
    const auto across = [&](const std::uint8_t* row) {
        const auto sample = [&](std::uint32_t index) {
            const std::uint32_t inside = std::min(index, rows.last_sample);
            return lib::load_le<typename Layout::sample>(row + inside * Layout::pitch + Layout::offset);
        };
        return blend(sample(position >> 16), sample((position >> 16) + 1), position >> 8 & 255);
    };
    return blend(across(rows.upper), across(rows.lower), rows.lower_weight) >> 16;
}

/// The four bytes at each offset, at any alignment.
HWY_INLINE lanes load_words(const std::uint8_t* row, lanes offsets) {
    return hn::GatherOffset(tag, reinterpret_cast<const std::uint32_t*>(row), hn::BitCast(signed_tag, offsets));
}

/// One word holds a sample and its right neighbour in every layout.
template <class Layout>
HWY_INLINE lanes filter(const row_pair& rows, lanes positions) {
    const lanes mask = hn::Set(tag, (1U << 8 * sizeof(typename Layout::sample)) - 1);
    const lanes offsets = hn::ShiftLeft<Layout::pitch - 1>(hn::ShiftRight<16>(positions));
    const lanes upper = load_words(rows.upper, offsets), lower = load_words(rows.lower, offsets);
    const lanes weight = hn::Set(tag, rows.lower_weight);

    constexpr int left_bit = 8 * Layout::offset, right_bit = 8 * (Layout::offset + Layout::pitch);
    const lanes left =
        blend(hn::And(hn::ShiftRight<left_bit>(upper), mask), hn::And(hn::ShiftRight<left_bit>(lower), mask), weight);
    const lanes right =
        blend(hn::And(hn::ShiftRight<right_bit>(upper), mask), hn::And(hn::ShiftRight<right_bit>(lower), mask), weight);
    return hn::ShiftRight<16>(blend(left, right, hn::And(hn::ShiftRight<8>(positions), hn::Set(tag, 255))));
}

/// How many pixels of a destination row have their word inside the source row.
template <class Layout>
int pixels_with_whole_words(const scaling& job, std::uint32_t step) {
    const int starts = job.from_size.width - (4 / Layout::pitch - 1);
    if (starts <= 0) return 0;
    return std::min(job.to_size.width, static_cast<int>(((static_cast<std::uint32_t>(starts) << 16) - 1) / step + 1));
}

/// Calls `scale_row(rows, destination row, horizontal step)` from top to bottom.
template <class ScaleRow>
HWY_INLINE void for_each_row(const scaling& job, ScaleRow scale_row) {
    if (job.to_size.empty() || job.from_size.empty()) return;
    const std::uint32_t step_x = step_between(job.from_size.width, job.to_size.width);
    const std::uint32_t step_y = step_between(job.from_size.height, job.to_size.height);
    std::uint32_t position = 0;
    for (int y = 0; y < job.to_size.height; ++y, position += step_y) {
        const auto upper = static_cast<int>(position >> 16);
        const row_pair rows{job.from.row(upper), job.from.row(std::min(upper + 1, job.from_size.height - 1)),
                            position >> 8 & 255, static_cast<std::uint32_t>(job.from_size.width - 1)};
        scale_row(rows, job.to.row(y), step_x);
    }
}

template <class Sample>
HWY_INLINE void store(lanes values, std::uint8_t* to) {
    const hn::Rebind<Sample, decltype(tag)> sample_tag;
    Sample* const samples = reinterpret_cast<Sample*>(to);
    if constexpr (sizeof(Sample) == sizeof(std::uint32_t))
        hn::StoreU(values, sample_tag, samples);
    else
        hn::StoreU(hn::DemoteTo(sample_tag, hn::BitCast(signed_tag, values)), sample_tag, samples);
}

/// The step of a width that is three times the destination's: pixel x > 0 then comes from source pixels 3x - 1 and 3x,
/// and pair p > 0 of UYVY or of chroma from source pair 3p - 1. A vector of them thus takes its samples from
/// consecutive source samples, which one interleaved load brings in without gathering.
constexpr std::uint32_t third_step = 3 * 65536 - 1;

/// The pixels from `x`, at least 1, of a 16-bit plane whose width is three times the destination's, as long as whole
/// vectors of their samples lie in the row. Returns the first pixel not written.
template <class Layout>
HWY_INLINE int scale_plane_thirds(const row_pair& rows, std::uint8_t* to, int x, int end, int source_width) {
    using sample = typename Layout::sample;
    static_assert(Layout::pitch == sizeof(sample) && Layout::offset == 0);
    const hn::Rebind<sample, decltype(tag)> sample_tag;
    const auto count = static_cast<int>(hn::Lanes(tag));
    const lanes weight_y = hn::Set(tag, rows.lower_weight);
    for (; x + count <= end && 3 * (x + count) - 1 <= source_width; x += count) {
        hn::Vec<decltype(sample_tag)> upper_left, upper_right, upper_unused, lower_left, lower_right, lower_unused;
        hn::LoadInterleaved3(sample_tag, reinterpret_cast<const sample*>(rows.upper) + 3 * x - 1, upper_left,
                             upper_right, upper_unused);
        hn::LoadInterleaved3(sample_tag, reinterpret_cast<const sample*>(rows.lower) + 3 * x - 1, lower_left,
                             lower_right, lower_unused);
        const lanes left = blend(hn::PromoteTo(tag, upper_left), hn::PromoteTo(tag, lower_left), weight_y);
        const lanes right = blend(hn::PromoteTo(tag, upper_right), hn::PromoteTo(tag, lower_right), weight_y);
        const lanes positions = hn::Mul(hn::Iota(tag, x), hn::Set(tag, third_step));
        store<sample>(hn::ShiftRight<16>(blend(left, right, hn::And(hn::ShiftRight<8>(positions), hn::Set(tag, 255)))),
                      to + x * sizeof(sample));
    }
    return x;
}

/// The step of a width that is six times the destination's: pixel x > 0 then comes from source pixels 6x - 1 and 6x,
/// and pair p > 0 of UYVY from source pair 6p - 1.
constexpr std::uint32_t sixth_step = 6 * 65536 - 1;

/// The pixels from `x`, at least 1, of a plane whose width is six times the destination's, as long as whole vectors of
/// their samples lie in the row. The two samples of a pixel lie side by side, three times their size after those of
/// the pixel before: one interleaved load of both at a time brings them in. Returns the first pixel not written.
template <class Layout>
HWY_INLINE int scale_plane_sixths(const row_pair& rows, std::uint8_t* to, int x, int end, int source_width) {
    using sample = typename Layout::sample;
    using both = hwy::UnsignedFromSize<2 * sizeof(sample)>;
    static_assert(Layout::pitch == sizeof(sample) && Layout::offset == 0);
    constexpr int sample_bits = 8 * sizeof(sample);
    const hn::Rebind<both, decltype(tag)> both_tag;
    const auto count = static_cast<int>(hn::Lanes(tag));
    const lanes weight_y = hn::Set(tag, rows.lower_weight), first = hn::Set(tag, (1U << sample_bits) - 1);
    const auto load = [&](const std::uint8_t* row) HWY_ATTR {
        hn::Vec<decltype(both_tag)> pixel, unused_next, unused_after;
        hn::LoadInterleaved3(both_tag, reinterpret_cast<const both*>(row + (6 * x - 1) * sizeof(sample)), pixel,
                             unused_next, unused_after);
        if constexpr (sizeof(both) == sizeof(std::uint32_t))
            return pixel;
        else
            return hn::PromoteTo(tag, pixel);
    };
    for (; x + count <= end && 6 * (x + count) - 1 <= source_width; x += count) {
        const lanes upper = load(rows.upper), lower = load(rows.lower);
        const lanes left = blend(hn::And(upper, first), hn::And(lower, first), weight_y);
        const lanes right = blend(hn::ShiftRight<sample_bits>(upper), hn::ShiftRight<sample_bits>(lower), weight_y);
        const lanes positions = hn::Mul(hn::Iota(tag, x), hn::Set(tag, sixth_step));
        store<sample>(hn::ShiftRight<16>(blend(left, right, hn::And(hn::ShiftRight<8>(positions), hn::Set(tag, 255)))),
                      to + x * sizeof(sample));
    }
    return x;
}

template <class Layout>
void scale_plane(const scaling& job) {
    using sample = typename Layout::sample;
    for_each_row(job, [&job](const row_pair& rows, std::uint8_t* to, std::uint32_t step) HWY_ATTR {
        const auto scale_pixel = [&](int x) {
            lib::store_le<sample>(to + x * sizeof(sample), static_cast<sample>(filter<Layout>(rows, x * step)));
        };
        const auto count = static_cast<int>(hn::Lanes(tag));
        const int vector_end = pixels_with_whole_words<Layout>(job, step) - count;
        int x = 0;
        // At three times, bytes keep the gathers: loading a quarter of a vector of them interleaved was slower on NEON.
        if (sizeof(sample) == 2 && step == third_step && job.to_size.width > 1) {
            scale_pixel(0);
            x = scale_plane_thirds<Layout>(rows, to, 1, job.to_size.width, job.from_size.width);
        } else if (step == sixth_step && job.to_size.width > 1) {
            scale_pixel(0);
            x = scale_plane_sixths<Layout>(rows, to, 1, job.to_size.width, job.from_size.width);
        }
        for (; x <= vector_end; x += count)
            store<sample>(filter<Layout>(rows, hn::Mul(hn::Iota(tag, x), hn::Set(tag, step))), to + x * sizeof(sample));
        for (; x < job.to_size.width; ++x) scale_pixel(x);
    });
}

/// The offset of the four bytes that belong to the pair of pixels at a position.
constexpr std::uint32_t pair_offset(std::uint32_t position) { return position >> 17 << 2; }

/// The step of a UYVY width that is two times the destination's: pixel x > 0 then comes from source pixels 2x - 1 and
/// 2x, and pair p > 0 from source pair 2p - 1.
constexpr std::uint32_t half_step = 2 * 65536 - 1;

/// The luma samples of a vector of destination pairs, on either side of each pixel's position, and the source pair
/// whose chroma they take.
struct pair_sources {
    lanes even_left, even_right, odd_left, odd_right, chroma;
};

/// The sources of the destination pairs from `pair`, at least 1, in a row that is `Factor` times as wide. They lie in
/// the source pairs from Factor x pair - 1 on: one interleaved load brings them in at three times the width, two
/// overlapping ones at two times. At six times, pair p takes source pairs 6p - 1, 6p, 6p + 2 and 6p + 3: two
/// interleaved loads, each for half the vector, whose even and odd lanes are then sorted out.
template <int Factor>
HWY_INLINE pair_sources load_sources(const std::uint8_t* row, int pair) {
    const lanes bytes = hn::Set(tag, 255);
    const auto* const pairs = reinterpret_cast<const std::uint32_t*>(row) + Factor * pair - 1;
    const auto first_y = [&](lanes of) HWY_ATTR { return hn::And(hn::ShiftRight<8>(of), bytes); };
    if constexpr (Factor == 2) {
        lanes before, at, also_at, after;
        hn::LoadInterleaved2(tag, pairs, before, at);
        hn::LoadInterleaved2(tag, pairs + 1, also_at, after);
        return {hn::ShiftRight<24>(before), first_y(at), hn::ShiftRight<24>(at), first_y(after), before};
    } else if constexpr (Factor == 3) {
        lanes before, at, after;
        hn::LoadInterleaved3(tag, pairs, before, at, after);
        return {hn::ShiftRight<24>(before), first_y(at), first_y(after), hn::ShiftRight<24>(after), before};
    } else {
#if HWY_TARGET != HWY_SCALAR
        static_assert(Factor == 6);
        // Of each load, lane 2k holds source pair 6k from where it starts and lane 2k + 1 pair 6k + 3, each with the
        // pair after it in the next channel.
        lanes first[2], second[2], unused[2];
        for (std::size_t half = 0; half < 2; ++half)
            hn::LoadInterleaved3(tag, pairs + 3 * half * hn::Lanes(tag), first[half], second[half], unused[half]);
        const lanes before = hn::ConcatEven(tag, first[1], first[0]);
        return {hn::ShiftRight<24>(before), first_y(hn::ConcatEven(tag, second[1], second[0])),
                hn::ShiftRight<24>(hn::ConcatOdd(tag, first[1], first[0])),
                first_y(hn::ConcatOdd(tag, second[1], second[0])), before};
#endif
    }
}

/// The last source pair that load_sources<Factor> reads for `count` destination pairs from `pair` on.
template <int Factor>
constexpr int last_source_pair(int pair, int count) {
    return Factor * (pair + count) - (Factor == 2 ? 1 : 2);
}

/// The pairs from `x`, an even pixel of at least 2, of a row that is `Factor` times as wide, as long as whole vectors
/// of their source pairs lie in the row. Returns the first pixel not written. Each factor is a function of its own and
/// has the registers to itself: inlined into one loop, the factor of six made the others spill on 32-bit ARM.
template <int Factor>
HWY_NOINLINE int scale_by_whole_factor(const row_pair& rows, std::uint8_t* to, int x, int end, int source_pairs) {
    constexpr std::uint32_t chroma_bits = 0x00FF00FF, step = Factor * 65536 - 1;
    const auto count = static_cast<int>(hn::Lanes(tag));
    const lanes weight_y = hn::Set(tag, rows.lower_weight);
    const auto filter_pair = [&](lanes upper_left, lanes upper_right, lanes lower_left, lanes lower_right,
                                 lanes positions) HWY_ATTR {
        const lanes left = blend(upper_left, lower_left, weight_y), right = blend(upper_right, lower_right, weight_y);
        return hn::ShiftRight<16>(blend(left, right, hn::And(hn::ShiftRight<8>(positions), hn::Set(tag, 255))));
    };
    for (; x + 2 * count <= end && last_source_pair<Factor>(x / 2, count) < source_pairs; x += 2 * count) {
        const pair_sources upper = load_sources<Factor>(rows.upper, x / 2);
        const pair_sources lower = load_sources<Factor>(rows.lower, x / 2);
        const lanes even = hn::Mul(hn::Iota(tag, x / 2), hn::Set(tag, 2 * step));
        const lanes odd = hn::Add(even, hn::Set(tag, step));
        const lanes even_luma = filter_pair(upper.even_left, upper.even_right, lower.even_left, lower.even_right, even);
        const lanes odd_luma = filter_pair(upper.odd_left, upper.odd_right, lower.odd_left, lower.odd_right, odd);
        const lanes luma = hn::Or(hn::ShiftLeft<8>(even_luma), hn::ShiftLeft<24>(odd_luma));
        store<std::uint32_t>(hn::OrAnd(luma, upper.chroma, hn::Set(tag, chroma_bits)), to + 2 * x);
    }
    return x;
}

void scale_uyvy(const scaling& job) {
    for_each_row(job, [&job](const row_pair& rows, std::uint8_t* to, std::uint32_t step) HWY_ATTR {
        constexpr std::uint32_t chroma_bits = 0x00FF00FF;
        const auto scale_pair = [&](int x) {
            const std::uint32_t even = x * step;
            const auto pair = lib::load_le<std::uint32_t>(rows.upper + pair_offset(even));
            const std::uint32_t luma = filter<uyvy_luma>(rows, even) << 8 | filter<uyvy_luma>(rows, even + step) << 24;
            lib::store_le<std::uint32_t>(to + 2 * x, luma | (pair & chroma_bits));
        };
        const auto count = static_cast<int>(2 * hn::Lanes(tag));
        const int vector_end = pixels_with_whole_words<uyvy_luma>(job, step) - count;
        int x = 0;
        const int end = job.to_size.width, source_pairs = job.from_size.width / 2;
        if ((step == half_step || step == third_step) && end > 2) {
            scale_pair(0);
            x = step == half_step ? scale_by_whole_factor<2>(rows, to, 2, end, source_pairs)
                                  : scale_by_whole_factor<3>(rows, to, 2, end, source_pairs);
        }
#if HWY_TARGET != HWY_SCALAR
        // Needs two lanes to a vector, and so is left out where a vector has one.
        if (step == sixth_step && end > 2) {
            scale_pair(0);
            x = scale_by_whole_factor<6>(rows, to, 2, end, source_pairs);
        }
#endif
        for (; x <= vector_end; x += count) {
            const lanes even = hn::Mul(hn::Iota(tag, x / 2), hn::Set(tag, 2 * step));
            const lanes odd = hn::Add(even, hn::Set(tag, step));
            const lanes pairs = load_words(rows.upper, hn::ShiftLeft<2>(hn::ShiftRight<17>(even)));
            const lanes luma = hn::Or(hn::ShiftLeft<8>(filter<uyvy_luma>(rows, even)),
                                      hn::ShiftLeft<24>(filter<uyvy_luma>(rows, odd)));
            store<std::uint32_t>(hn::OrAnd(luma, pairs, hn::Set(tag, chroma_bits)), to + 2 * x);
        }
        for (; x < job.to_size.width; x += 2) scale_pair(x);
    });
}

void scale_bytes(const scaling& job) { scale_plane<plane8>(job); }
void scale_words(const scaling& job) { scale_plane<plane16>(job); }

void pick_pairs(const scaling& job) {
    for_each_row(job, [&job](const row_pair& rows, std::uint8_t* to, std::uint32_t step) HWY_ATTR {
        int x = 0;
        if (step == third_step && job.to_size.width > 2) {
            std::memcpy(to, rows.upper, 4);
            const auto count = static_cast<int>(hn::Lanes(tag));
            const auto* const pairs = reinterpret_cast<const std::uint32_t*>(rows.upper);
            for (x = 2; x + 2 * count <= job.to_size.width && 3 * (x / 2 + count) - 1 <= job.from_size.width / 2;
                 x += 2 * count) {
                lanes picked, unused_at, unused_after;
                hn::LoadInterleaved3(tag, pairs + 3 * (x / 2) - 1, picked, unused_at, unused_after);
                store<std::uint32_t>(picked, to + 2 * x);
            }
        }
        for (; x < job.to_size.width; x += 2) std::memcpy(to + 2 * x, rows.upper + pair_offset(x * step), 4);
    });
}

}  // namespace
}  // namespace qel::reference::send::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qel::reference::send {

HWY_EXPORT(scale_uyvy);
HWY_EXPORT(scale_bytes);
HWY_EXPORT(scale_words);
HWY_EXPORT(pick_pairs);

void scale_bilinear(const scaling& job) { HWY_DYNAMIC_DISPATCH(scale_uyvy)(job); }
void scale_plane8(const scaling& job) { HWY_DYNAMIC_DISPATCH(scale_bytes)(job); }
void scale_plane16(const scaling& job) { HWY_DYNAMIC_DISPATCH(scale_words)(job); }
void scale_chroma16(const scaling& job) { HWY_DYNAMIC_DISPATCH(pick_pairs)(job); }

}  // namespace qel::reference::send
#endif
