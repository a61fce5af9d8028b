/*
 * Converts rows of planar and semi-planar YUV to RGB, UYVY, YUVA or another sample size, one
 * vector of pixels a step. Sources load samples as 8-bit `pixels` and sinks store them; `joined`
 * pairs the two into a kernel, while the plane and chroma functions do both themselves under
 * `each_step`. The code is compiled once for each instruction set, each pass fills its own table,
 * and `kernels` picks one at run time.
 */
#include "convert/row_kernels.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for the other instruction sets, so it must name this
// very file, and the -inl.h headers must follow it to take part in each pass.
#define HWY_TARGET_INCLUDE "convert/row_kernels.cpp"
#include <hwy/foreach_target.h>

#include "convert/pixels-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::gorlib::HWY_NAMESPACE {
namespace {

// Each of these loads a step's samples, or its chroma, as bytes.

HWY_INLINE words load_16_bit(const std::uint8_t* from) { return load<2>(from)[1]; }

// A word holds the low or the high bytes of two pixels' samples, so shifting it carries bits from
// one pixel into the other; the masks drop those and whatever lies beyond 10 bits. A sample of 512
// has the bytes 0x00 and 0x02 and gives 0 | 0x80 = 128.
HWY_INLINE words load_10_bit(const std::uint8_t* from) {
    const auto [low, high] = load<2>(from);
    return (hn::ShiftRight<2>(low) & all(0x3F3F)) | (hn::ShiftLeft<6>(high) & all(0xC0C0));
}

HWY_INLINE words load_chroma(const std::uint8_t* u, const std::uint8_t* v) {
    return join_bytes(load_widened(u), load_widened(v));
}

// Here a lane is one whole sample. U needs the mask, since bits beyond 10 would otherwise land in
// V's byte; those of V leave the lane in the join.
HWY_INLINE words load_10_bit_chroma(const std::uint8_t* u, const std::uint8_t* v) {
    return join_bytes(low_bytes(hn::ShiftRight<2>(load(u))), hn::ShiftRight<2>(load(v)));
}

template <bool HasAlpha>
struct planar_source {
    // Bytes for each pair of pixels, plane by plane; the 0 of an absent alpha plane ends the
    // walker's loop over inputs.
    static constexpr input_layout layout{2, 1, 1, HasAlpha ? 2 : 0};

    static HWY_INLINE pixels read(const row_run& run, std::size_t x) {
        return {load(run.in[0] + x), load_chroma(run.in[1] + x / 2, run.in[2] + x / 2),
                HasAlpha ? load(run.in[3] + x) : opaque()};
    }
};

using planar = planar_source<false>;
using planar_alpha = planar_source<true>;

struct planar10 {
    static constexpr input_layout layout{4, 2, 2};

    static HWY_INLINE pixels read(const row_run& run, std::size_t x) {
        return {load_10_bit(run.in[0] + 2 * x), load_10_bit_chroma(run.in[1] + x, run.in[2] + x), opaque()};
    }
};

struct semi_planar {
    static constexpr input_layout layout{2, 2};

    static HWY_INLINE pixels read(const row_run& run, std::size_t x) {
        return {load(run.in[0] + x), load(run.in[1] + x), opaque()};
    }
};

struct semi_planar16 {
    static constexpr input_layout layout{4, 4};

    // Keeps the high byte of each word, so 0xFFC0 becomes 255. In the chroma plane these bytes
    // alternate between U and V, which is already the order `pixels` wants.
    static HWY_INLINE pixels read(const row_run& run, std::size_t x) {
        return {load_16_bit(run.in[0] + 2 * x), load_16_bit(run.in[1] + 2 * x), opaque()};
    }
};

struct yuva_sink {
    static constexpr output_layout layout{8};

    static HWY_INLINE void write(const row_run& run, std::size_t x, const pixels& from) {
        const words cb = low_bytes(from.chroma), cr = high_bytes(from.chroma);
        store(run.out[0] + 4 * x, from.luma, join_bytes(cb, cb), join_bytes(cr, cr), from.alpha);
    }
};

// Gathers the bits of all samples in the row with OR, so a single one above 1023 leaves a bit that
// survives the shift. Luma takes two vectors a step, each chroma plane one.
bool fits_10_bits(const row_run& run) {
    words seen = all(0);
    for (std::size_t x = 0; x < run.pixels; x += vector_bytes) {
        const words luma = load(run.in[0] + 2 * x) | load(run.in[0] + 2 * x + vector_bytes);
        seen = seen | luma | load(run.in[1] + x) | load(run.in[2] + x);
    }
    return hn::AllTrue(word_tag, hn::ShiftRight<10>(seen) == all(0));
}

/// Samples beyond 10 bits, which no sound picture has, overflow the lanes: such a row goes pixel by pixel.
template <byte_order Order>
void planar10_to_rgb(const row_run& run) {
    if (fits_10_bits(run)) return each_step_ahead<joint<planar10, rgb_sink<Order>>>(run);

    // Keeps the high bits that `load_10_bit` masks away: 1024 counts as 256 here but would load as
    // 0 there.
    const auto sample = [](const std::uint8_t* row, std::size_t i) { return (row[2 * i] | row[2 * i + 1] << 8) >> 2; };
    const auto clamped = [](int sum) {
        return static_cast<std::uint8_t>(std::clamp(sum >> color_matrix::fraction_bits, 0, 255));
    };
    constexpr std::size_t red = Order == byte_order::rgba ? 0 : 2, blue = 2 - red;
    for (std::size_t x = 0; x < run.pixels; ++x) {
        const int luma = color_matrix::luma_gain * sample(run.in[0], x) + color_matrix::luma_offset;
        const int cb = sample(run.in[1], x / 2) - color_matrix::neutral_chroma;
        const int cr = sample(run.in[2], x / 2) - color_matrix::neutral_chroma;
        std::uint8_t* const pixel = run.out[0] + 4 * x;
        pixel[red] = clamped(luma + run.matrix.cr_to_red * cr);
        pixel[1] = clamped(luma - run.matrix.cb_to_green * cb - run.matrix.cr_to_green * cr);
        pixel[blue] = clamped(luma + run.matrix.cb_to_blue * cb);
        pixel[3] = 255;
    }
}

// The zero goes first, so the sample becomes the high byte of a little-endian word: 0x80 is stored
// as 0x8000.
HWY_INLINE void plane8_to_16(const row_run& run, std::size_t x) {
    store(run.out[0] + 2 * x, all(0), load(run.in[0] + x));
}

HWY_INLINE void plane10_to_8(const row_run& run, std::size_t x) {
    store(run.out[0] + x, load_10_bit(run.in[0] + 2 * x));
}

// Each sample has a lane to itself, so a step fills two vectors. The shift moves 10 bits to the
// top and pushes higher ones out: 1023 becomes 0xFFC0.
HWY_INLINE void plane10_to_16(const row_run& run, std::size_t x) {
    store(run.out[0] + 2 * x, hn::ShiftLeft<6>(load(run.in[0] + 2 * x)));
    store(run.out[0] + 2 * x + vector_bytes, hn::ShiftLeft<6>(load(run.in[0] + 2 * x + vector_bytes)));
}

HWY_INLINE void plane16_to_8(const row_run& run, std::size_t x) {
    store(run.out[0] + x, load_16_bit(run.in[0] + 2 * x));
}

HWY_INLINE void chroma8_to_8(const row_run& run, std::size_t x) {
    store(run.out[0] + x, load_chroma(run.in[0] + x / 2, run.in[1] + x / 2));
}

HWY_INLINE void chroma10_to_8(const row_run& run, std::size_t x) {
    store(run.out[0] + x, load_10_bit_chroma(run.in[0] + x, run.in[1] + x));
}

HWY_INLINE void chroma10_to_16(const row_run& run, std::size_t x) {
    const words u = hn::ShiftLeft<6>(load(run.in[0] + x)), v = hn::ShiftLeft<6>(load(run.in[1] + x));
    // The store alternates the bytes of its channels, so low bytes go in one and high bytes in the
    // other to come out as whole words, U before V: 1023 and 512 give C0 FF 00 80.
    store(run.out[0] + 2 * x, join_bytes(low_bytes(u), v), join_bytes(high_bytes(u), high_bytes(v)));
}

const row_kernels* kernel_table() {
    static constexpr row_kernels table{
        .planar_to_bgra = joined<planar, bgra_sink>,
        .planar_to_rgba = joined<planar, rgba_sink>,
        .planar_to_uyvy = joined<planar, uyvy_sink>,
        .planar_to_yuva = joined<planar, yuva_sink>,
        .planar_alpha_to_bgra = joined<planar_alpha, bgra_sink>,
        .planar_alpha_to_rgba = joined<planar_alpha, rgba_sink>,
        .planar10_to_bgra = {planar10_to_rgb<byte_order::bgra>, planar10::layout, bgra_sink::layout},
        .planar10_to_rgba = {planar10_to_rgb<byte_order::rgba>, planar10::layout, rgba_sink::layout},
        .planar10_to_uyvy = joined<planar10, uyvy_sink>,
        .semi_planar_to_bgra = joined<semi_planar, bgra_sink>,
        .semi_planar_to_rgba = joined<semi_planar, rgba_sink>,
        .semi_planar_to_uyvy = joined<semi_planar, uyvy_sink>,
        .semi_planar_to_yuva = joined<semi_planar, yuva_sink>,
        .semi_planar16_to_bgra = joined<semi_planar16, bgra_sink>,
        .semi_planar16_to_rgba = joined<semi_planar16, rgba_sink>,
        .semi_planar16_to_uyvy = joined<semi_planar16, uyvy_sink>,
        .plane8_to_16 = {each_step<plane8_to_16>, {2}, {4}},
        .plane10_to_8 = {each_step<plane10_to_8>, {4}, {2}},
        .plane10_to_16 = {each_step<plane10_to_16>, {4}, {4}},
        .plane16_to_8 = {each_step<plane16_to_8>, {4}, {2}},
        .chroma8_to_8 = {each_step<chroma8_to_8>, {1, 1}, {2}},
        .chroma10_to_8 = {each_step<chroma10_to_8>, {2, 2}, {2}},
        .chroma10_to_16 = {each_step<chroma10_to_16>, {2, 2}, {4}},
    };
    return &table;
}

}  // namespace
}  // namespace Processing::QEL::Codecs::details::gorlib::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Processing::QEL::Codecs::details::gorlib {

HWY_EXPORT(kernel_table);

const row_kernels& kernels() { return *HWY_DYNAMIC_DISPATCH(kernel_table)(); }

}  // namespace Processing::QEL::Codecs::details::gorlib
#endif
