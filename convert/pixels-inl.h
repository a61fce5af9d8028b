// A row kernel is a source, which loads pixels, joined to a sink, which stores them. This file has the joint and the
// sinks that several families share.
#if defined(QEL_CONVERT_PIXELS_INL_H) == defined(HWY_TARGET_TOGGLE)
#ifdef QEL_CONVERT_PIXELS_INL_H
#undef QEL_CONVERT_PIXELS_INL_H
#else
#define QEL_CONVERT_PIXELS_INL_H
#endif

#include "convert/lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::gorlib::HWY_NAMESPACE {

/// One vector of 8-bit 4:2:2 pixels. The chroma has Cb in its low bytes and Cr in its high bytes.
struct pixels {
    words luma, chroma, alpha;
};

HWY_INLINE words opaque() { return all(0xFFFF); }

enum class byte_order { bgra, rgba };

struct uyvy_sink {
    static constexpr output_layout layout{4};

    static HWY_INLINE void write(const row_run& run, std::size_t x, const pixels& from) {
        store(run.out[0] + 2 * x, from.chroma, from.luma);
    }
};

template <byte_order Order>
struct rgb_sink {
    static constexpr output_layout layout{8};

    static HWY_INLINE void write(const row_run& run, std::size_t x, const pixels& from) {
        const color_matrix& matrix = run.matrix;
        const words cb = low_bytes(from.chroma) - all(color_matrix::neutral_chroma);
        const words cr = high_bytes(from.chroma) - all(color_matrix::neutral_chroma);
        const signed_words even = luma_term(low_bytes(from.luma)), odd = luma_term(high_bytes(from.luma));

        const words red = channel(even, odd, times(cr, matrix.cr_to_red));
        const words green = channel(even, odd, times(cb, -matrix.cb_to_green) + times(cr, -matrix.cr_to_green));
        const words blue = channel(even, odd, times(cb, matrix.cb_to_blue));
        if constexpr (Order == byte_order::bgra)
            store(run.out[0] + 4 * x, blue, green, red, from.alpha);
        else
            store(run.out[0] + 4 * x, red, green, blue, from.alpha);
    }

private:
    static HWY_INLINE signed_words luma_term(words luma) {
        return as_signed(times(luma, color_matrix::luma_gain) + all(color_matrix::luma_offset));
    }

    // Each term fits 16 bits. Their sum may not, but where it saturates the result is 255 either way.
    static HWY_INLINE words channel(signed_words even, signed_words odd, words chroma_term) {
        return join_clamped<color_matrix::fraction_bits>(hn::SaturatedAdd(even, as_signed(chroma_term)),
                                                         hn::SaturatedAdd(odd, as_signed(chroma_term)));
    }
};

using bgra_sink = rgb_sink<byte_order::bgra>;
using rgba_sink = rgb_sink<byte_order::rgba>;

template <class Source, class Sink>
struct joint {
    HWY_INLINE pixels read(const row_run& run, std::size_t x) const { return source.read(run, x); }
    HWY_INLINE void write(const row_run& run, std::size_t x, const pixels& from) const { sink.write(run, x, from); }

    [[no_unique_address]] Source source;
    [[no_unique_address]] Sink sink;
};

// On 32-bit ARM the loop over every row made some kernels faster and others slower, so there each row keeps its call.
template <class Source, class Sink>
inline constexpr row_kernel joined{each_step_ahead<joint<Source, Sink>>, Source::layout, Sink::layout,
                                   HWY_TARGET == HWY_NEON ? nullptr : each_row<each_step_ahead<joint<Source, Sink>>>};

}  // namespace Processing::QEL::Codecs::details::gorlib::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
