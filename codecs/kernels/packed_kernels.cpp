#include "codecs/kernels/packed_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codecs/kernels/packed_kernels.cpp"
#include <hwy/foreach_target.h>

#include "convert/pixels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::pixel_conversion::HWY_NAMESPACE {
namespace {

using namespace gorlib::HWY_NAMESPACE;
using gorlib::input_layout;
using gorlib::output_layout;
using gorlib::row_run;

// ---- Sources ----

struct rgb_weights {
    int red, green, blue;
};

// Studio-range BT.709: luma in 128ths, chroma in 256ths. With their offsets all sums lie within 16 unsigned bits.
constexpr rgb_weights luma_weights{23, 79, 8}, cb_weights{-26, -87, 112}, cr_weights{112, -102, -10};
constexpr int black = 16, neutral = gorlib::color_matrix::neutral_chroma;

/// The colours of a pixel in each lane.
struct colors {
    words red, green, blue;

    HWY_INLINE words sum(rgb_weights weights) const {
        return times(red, weights.red) + times(green, weights.green) + times(blue, weights.blue);
    }
};

template <byte_order Order>
struct rgb_source {
    static constexpr input_layout layout{8};

    static HWY_INLINE pixels read(const row_run& run, std::size_t x) {
        const auto [first, green, third, alpha] = load<4>(run.in[0] + 4 * x);
        const words red = Order == byte_order::rgba ? first : third, blue = Order == byte_order::rgba ? third : first;
        const colors even{low_bytes(red), low_bytes(green), low_bytes(blue)};
        const colors odd{high_bytes(red), high_bytes(green), high_bytes(blue)};
        return {join_bytes(luma(even), luma(odd)), join_bytes(chroma(even, cb_weights), chroma(odd, cr_weights)),
                alpha};
    }

private:
    static HWY_INLINE words luma(const colors& pixel) {
        return hn::ShiftRight<7>(pixel.sum(luma_weights) + all(black << 7));
    }

    static HWY_INLINE words chroma(const colors& pixel, rgb_weights weights) {
        return hn::ShiftRight<8>(pixel.sum(weights) + all(neutral << 8));
    }
};

using bgra = rgb_source<byte_order::bgra>;
using rgba = rgb_source<byte_order::rgba>;

/// "BGR " to UYVY, a pixel to a lane: UYVY stores each pixel as its chroma sample and its luma, and the chroma of an
/// even pixel is its Cb and that of an odd one its Cr. The fourth byte scales the sums by 256ths, so each result is the
/// high half of a product.
struct weighted_bgr_to_uyvy {
    /// The first two bytes of each pixel in one vector and the last two in another, for either half of a step.
    using loaded = std::array<std::array<words, 2>, 2>;

    // A step takes a pixel for each byte of a vector, and a vector of words holds half as many.
    static constexpr std::size_t half = vector_bytes / 2;

    static HWY_INLINE loaded read(const row_run& run, std::size_t x) {
        return {pixel_words(run.in[0] + 4 * x), pixel_words(run.in[0] + 4 * (x + half))};
    }

    static HWY_INLINE void write(const row_run& run, std::size_t x, const loaded& from) {
        convert<true>(from[0], run.out[0] + 2 * x);
        convert<half % 2 == 0>(from[1], run.out[0] + 2 * (x + half));
    }

private:
    template <bool EvenFirst>
    static HWY_INLINE void convert(const std::array<words, 2>& from, std::uint8_t* to) {
        const auto [blue_green, red_scale] = from;
        const colors pixel{low_bytes(red_scale), high_bytes(blue_green), low_bytes(blue_green)};
        const words scale = high_bytes(red_scale);
        // In 256ths; the green weight is one 128th more than in the other layouts.
        const words luma = hn::MulHigh(pixel.sum({2 * 23, 2 * 80, 2 * 8}), scale);
        const words chroma =
            hn::BitCast(word_tag, hn::MulHigh(as_signed(chroma_sum<EvenFirst>(pixel)), as_signed(scale)));
        // With its offset the chroma lies within 0..255, and so adds nothing to the luma byte.
        store(to, hn::ShiftLeft<8>(luma) + chroma + all(black << 8 | neutral));
    }

    static HWY_INLINE std::array<words, 2> pixel_words(const std::uint8_t* from) {
#if HWY_TARGET == HWY_SCALAR
        return {load(from), load(from + 2)};
#elif HWY_TARGET == HWY_AVX2
        const auto [low, high] =
            in_blocks::split_alternate<2>(hn::LoadU(byte_tag, from), hn::LoadU(byte_tag, from + vector_bytes));
        return {hn::BitCast(word_tag, low), hn::BitCast(word_tag, high)};
#else
        const words first = load(from), second = load(from + vector_bytes);
        return {hn::ConcatEven(word_tag, second, first), hn::ConcatOdd(word_tag, second, first)};
#endif
    }

    /// For each lane of a block, the chroma weights of its pixel.
    struct chroma_lanes {
        alignas(16) std::array<std::uint16_t, 8> red{}, green{}, blue{};

        constexpr explicit chroma_lanes(bool even_first) {
            for (std::size_t lane = 0; lane < red.size(); ++lane) {
                const rgb_weights& weights = (lane % 2 == 0) == even_first ? cb_weights : cr_weights;
                red[lane] = static_cast<std::uint16_t>(weights.red);
                green[lane] = static_cast<std::uint16_t>(weights.green);
                blue[lane] = static_cast<std::uint16_t>(weights.blue);
            }
        }
    };

    template <bool EvenFirst>
    static HWY_INLINE words chroma_sum(const colors& pixel) {
        static constexpr chroma_lanes weights(EvenFirst);
        return pixel.red * hn::LoadDup128(word_tag, weights.red.data()) +
               pixel.green * hn::LoadDup128(word_tag, weights.green.data()) +
               pixel.blue * hn::LoadDup128(word_tag, weights.blue.data());
    }
};

struct ayuv {
    static constexpr input_layout layout{8};

    static HWY_INLINE pixels read(const row_run& run, std::size_t x) {
        const auto [luma, cb, cr, alpha] = load<4>(run.in[0] + 4 * x);
        return {luma, join_bytes(low_bytes(cb), cr), alpha};
    }
};

template <bool HasAlpha>
struct uyvy_source {
    static constexpr input_layout layout{4, HasAlpha ? 2 : 0};

    static HWY_INLINE pixels read(const row_run& run, std::size_t x) {
        const auto [chroma, luma] = load<2>(run.in[0] + 2 * x);
        return {luma, chroma, HasAlpha ? load(run.in[1] + x) : opaque()};
    }
};

using uyvy = uyvy_source<false>;
using uyva = uyvy_source<true>;

struct yuy2 {
    static constexpr input_layout layout{4};

    static HWY_INLINE pixels read(const row_run& run, std::size_t x) {
        const auto [luma, chroma] = load<2>(run.in[0] + 2 * x);
        return {luma, chroma, opaque()};
    }
};

// ---- Sinks ----

struct uyva_sink {
    static constexpr output_layout layout{4, 2};

    static HWY_INLINE void write(const row_run& run, std::size_t x, const pixels& from) {
        uyvy_sink::write(run, x, from);
        store(run.out[1] + x, from.alpha);
    }
};

struct semi_planar_sink {
    static constexpr output_layout layout{2, 2};

    static HWY_INLINE void write(const row_run& run, std::size_t x, const pixels& from) {
        store(run.out[0] + x, from.luma);
        store(run.out[1] + x, from.chroma);
    }
};

struct luma_sink {
    static constexpr output_layout layout{2};

    static HWY_INLINE void write(const row_run& run, std::size_t x, const pixels& from) {
        store(run.out[0] + x, from.luma);
    }
};

struct expanded_luma_sink {
    static constexpr output_layout layout{2};

    static HWY_INLINE void write(const row_run& run, std::size_t x, const pixels& from) {
        store(run.out[0] + x, join_clamped<0>(expanded(low_bytes(from.luma)), expanded(high_bytes(from.luma))));
    }

private:
    /// ((luma - 17) * 301) >> 8, with the whole 256 of the gain taken out to stay within 16 bits.
    static HWY_INLINE signed_words expanded(words luma) {
        const words above_black = hn::SaturatedSub(luma, all(17));
        return as_signed(above_black + hn::ShiftRight<8>(times(above_black, 301 - 256)));
    }
};

/// A colour is (luma * Y + cb * Cb + cr * Cr + offset) >> 8, from the samples as they are stored.
struct rgb24_weights {
    int luma, cb, cr, offset;
};

struct rgb24_matrix {
    rgb24_weights blue, green, red;
};

constexpr rgb24_matrix rgb24_bt601{{298, 517, 0, -70635}, {298, -99, -207, 34680}, {298, 0, 409, -56865}};
constexpr rgb24_matrix rgb24_bt709{{299, 541, 0, -73695}, {298, -54, -136, 19635}, {298, 0, 459, -63240}};

template <rgb24_matrix Matrix>
class rgb24_sink {
public:
    static constexpr output_layout layout{6};

    HWY_INLINE void write(const row_run& run, std::size_t x, const pixels& from) const {
        const samples each{low_bytes(from.chroma), high_bytes(from.chroma), low_bytes(from.luma),
                           high_bytes(from.luma)};
        store(run.out[0] + 3 * x, blue_(each), green_(each), red_(each));
    }

private:
    struct samples {
        words cb, cr, even, odd;
    };

    template <rgb24_weights Weights>
    class channel {
    public:
        channel()
            : wholes_(factor((Weights.offset >> 8) - lift)),
              rests_(factor((Weights.offset & 255) + 256 * lift)),
              cb_rest_(factor(rest(Weights.cb))),
              cr_rest_(factor(rest(Weights.cr))),
              gain_(factor(rest(Weights.luma))) {}

        HWY_INLINE words operator()(const samples& from) const {
            const words wholes =
                plus_times<whole(Weights.cr)>(plus_times<whole(Weights.cb)>(wholes_, from.cb), from.cr);
            words rests = rests_;
            if constexpr (rest(Weights.cb) != 0) rests = rests + from.cb * cb_rest_;
            if constexpr (rest(Weights.cr) != 0) rests = rests + from.cr * cr_rest_;
            return join_clamped<0>(as_signed(from.even + wholes + high_bytes(from.even * gain_ + rests)),
                                   as_signed(from.odd + wholes + high_bytes(from.odd * gain_ + rests)));
        }

    private:
        // The sums need 18 bits, so each weight is split into a multiple of 256, which needs no shift, and a small
        // rest.
        static constexpr int whole(int weight) { return (weight + 128) >> 8; }
        static constexpr int rest(int weight) { return weight - 256 * whole(weight); }

        /// `sum` + `Times` x `value`, for the few wholes there are.
        template <int Times>
        static HWY_INLINE words plus_times(words sum, words value) {
            static_assert(Times >= -2 && Times <= 2);
            if constexpr (Times > 0) return plus_times<Times - 1>(sum + value, value);
            if constexpr (Times < 0) return plus_times<Times + 1>(sum - value, value);
            return sum;
        }

        // The offset is split so that the sum of the rests is never negative.
        static constexpr int lift = -std::min(rest(Weights.cb), 0) - std::min(rest(Weights.cr), 0);
        static_assert(whole(Weights.luma) == 1 && rest(Weights.luma) >= 0);
        static_assert(rest(Weights.luma) + rest(Weights.cb) + rest(Weights.cr) + 2 * lift < 255);

        // Too many to keep in registers: made once for each row, they are read from the stack.
        words wholes_, rests_, cb_rest_, cr_rest_, gain_;
    };

    channel<Matrix.blue> blue_;
    channel<Matrix.green> green_;
    channel<Matrix.red> red_;
};

const packed_kernels* kernel_table() {
    static constexpr packed_kernels table{
        .bgra_to_uyva = joined<bgra, uyva_sink>,
        .rgba_to_uyva = joined<rgba, uyva_sink>,
        .bgrx_to_uyvy = joined<bgra, uyvy_sink>,
        .rgbx_to_uyvy = joined<rgba, uyvy_sink>,
        .weighted_bgr_to_uyvy = {each_step_ahead<weighted_bgr_to_uyvy>, {8}, {4}},
        .ayuv_to_uyva = joined<ayuv, uyva_sink>,
        .yuy2_to_uyvy = joined<yuy2, uyvy_sink>,
        .uyvy_to_bgra = joined<uyvy, bgra_sink>,
        .uyvy_to_rgba = joined<uyvy, rgba_sink>,
        .uyva_to_bgra = joined<uyva, bgra_sink>,
        .uyva_to_rgba = joined<uyva, rgba_sink>,
        .uyvy_to_rgb24_bt601 = joined<uyvy, rgb24_sink<rgb24_bt601>>,
        .uyvy_to_rgb24_bt709 = joined<uyvy, rgb24_sink<rgb24_bt709>>,
        .uyvy_to_semi_planar = joined<uyvy, semi_planar_sink>,
        .uyvy_to_luma = joined<uyvy, luma_sink>,
        .uyvy_to_expanded_luma = joined<uyvy, expanded_luma_sink>,
    };
    return &table;
}

}  // namespace
}  // namespace Processing::QEL::Codecs::details::pixel_conversion::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Processing::QEL::Codecs::details::pixel_conversion {

HWY_EXPORT(kernel_table);

const packed_kernels& kernels() { return *HWY_DYNAMIC_DISPATCH(kernel_table)(); }

}  // namespace Processing::QEL::Codecs::details::pixel_conversion
#endif
