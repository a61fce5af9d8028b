#include "codecs/vorq/encode/loaders.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codecs/vorq/encode/loaders.cpp"
#include <hwy/foreach_target.h>

#include "codecs/vorq/vector_ops-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE {
namespace {

constexpr int chroma_width = strip_width / 2;

/// 16-bit lanes at any alignment.
HWY_INLINE hn::Vec<unsigned_tag> load_raw(const std::uint8_t* line, int x) {
    return hn::BitCast(unsigned_tag(), hn::LoadU(byte_tag(), line + 2 * x));
}

struct eight_bits {
    static constexpr int bytes = 1;

    static HWY_INLINE words read(const std::uint8_t* line, int x) {
        return hn::ShiftLeft<shift_from_8_bits>(hn::PromoteTo(word_tag(), hn::LoadU(narrow_tag(), line + x)));
    }
};

struct sixteen_bits {
    static constexpr int bytes = 2;

    static HWY_INLINE words read(const std::uint8_t* line, int x) {
        return hn::BitCast(word_tag(), hn::ShiftRight<shift_to_16_bits>(load_raw(line, x)));
    }
};

/// The first (0) or second (1) of each two bytes.
template <int Byte>
struct packed {
    static constexpr int bytes = 2;

    static HWY_INLINE words read(const std::uint8_t* line, int x) {
        const auto raw = load_raw(line, x);
        const auto chosen = Byte == 0 ? raw & hn::Set(unsigned_tag(), 0xff) : hn::ShiftRight<8>(raw);
        return hn::BitCast(word_tag(), hn::ShiftLeft<shift_from_8_bits>(chosen));
    }
};

template <class Samples>
void load_plane(source_plane from, int width, int lines, strip_plane& to) {
    for (int y = 0; y < lines; ++y) {
        prefetch_next_strip(from.line(y), width * Samples::bytes);
        for (int x = 0; x < width; x += lanes) store(Samples::read(from.line(y), x), to[y], x);
    }
}

template <class Samples>
void load_chroma_pairs(source_plane from, int lines, sample_strip& to) {
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < chroma_width; x += lanes) {
            const words first = Samples::read(from.line(y), 2 * x), second = Samples::read(from.line(y), 2 * x + lanes);
            store(hn::ConcatEven(word_tag(), second, first), to[cb][y], x);
            store(hn::ConcatOdd(word_tag(), second, first), to[cr][y], x);
        }
}

/// The 16 bytes at `bytes` and, in a vector of 32 bytes, the 16 that begin 32 bytes on.
template <class D>
HWY_INLINE hn::VFromD<D> load_even_blocks(D d, const std::uint8_t* bytes) {
    if constexpr (hn::MaxLanes(d) == 16) {
        return hn::LoadU(d, bytes);
    } else {
        const hn::Half<D> half;
        return hn::Combine(d, hn::LoadU(half, bytes + 32), hn::LoadU(half, bytes));
    }
}

/// Whether the chroma of packed pairs is better taken apart by `demote_packed_chroma`. x86 reorders words across its
/// 128-bit blocks with a slow instruction, which this avoids; NEON takes words apart in one.
constexpr bool chroma_by_demotion = HWY_ARCH_X86 && lanes <= 16;

/// The chroma of a line of U Y V Y (0) or Y U Y V (1). Each 32 bits of the source hold a pair's Cb and Cr. With the
/// even and the odd 16 bytes of the source apart, the demotion from 32 bits to 16, which works within 128 bits, leaves
/// the pairs in order.
template <int Byte>
HWY_INLINE void demote_packed_chroma(const std::uint8_t* line, strip_line& cb_line, strip_line& cr_line) {
    const hn::Repartition<std::int32_t, word_tag> d32;
    const auto chosen = hn::Set(d32, 0xff);
    for (int x = 0; x < chroma_width; x += lanes) {
        const std::uint8_t* const pairs = line + 4 * x;
        const auto even = hn::BitCast(d32, load_even_blocks(byte_tag(), pairs));
        const auto odd = hn::BitCast(d32, load_even_blocks(byte_tag(), pairs + 16));
        const words cb_samples = hn::ReorderDemote2To(word_tag(), hn::ShiftRight<8 * Byte>(even) & chosen,
                                                      hn::ShiftRight<8 * Byte>(odd) & chosen);
        const words cr_samples = hn::ReorderDemote2To(word_tag(), hn::ShiftRight<8 * Byte + 16>(even) & chosen,
                                                      hn::ShiftRight<8 * Byte + 16>(odd) & chosen);
        store(hn::ShiftLeft<shift_from_8_bits>(cb_samples), cb_line, x);
        store(hn::ShiftLeft<shift_from_8_bits>(cr_samples), cr_line, x);
    }
}

template <class Luma, class Chroma>
void load_colour(source_plane luma_plane, source_plane chroma_plane, int lines, int chroma_lines, sample_strip& to) {
    load_plane<Luma>(luma_plane, strip_width, lines, to[luma]);
    load_chroma_pairs<Chroma>(chroma_plane, chroma_lines, to);
}

template <int LumaByte>
void load_packed(source_plane from, int lines, sample_strip& to) {
    if constexpr (chroma_by_demotion) {
        // A line at a time: the first loads from each line, which wait for the cache, then overlap the work on the
        // line before, where a pass over all the luma first leaves them bunched.
        for (int y = 0; y < lines; ++y) {
            const std::uint8_t* const line = from.line(y);
            prefetch_next_strip(line, strip_width * packed<LumaByte>::bytes);
            for (int x = 0; x < strip_width; x += lanes) store(packed<LumaByte>::read(line, x), to[luma][y], x);
            demote_packed_chroma<1 - LumaByte>(line, to[cb][y], to[cr][y]);
        }
    } else {
        load_plane<packed<LumaByte>>(from, strip_width, lines, to[luma]);
        load_chroma_pairs<packed<1 - LumaByte>>(from, lines, to);
    }
}

void load_any(const picture& from, input_format input, bool with_alpha, int lines, sample_strip& to) {
    const auto [first, second, third] = from.planes;
    switch (input) {
        case input_format::uyvy:
        case input_format::uyva:
            load_packed<1>(first, lines, to);
            if (with_alpha) load_plane<eight_bits>(second, strip_width, lines, to[alpha]);
            break;
        case input_format::yuy2: load_packed<0>(first, lines, to); break;
        case input_format::p216:
            load_colour<sixteen_bits, sixteen_bits>(first, second, lines, lines, to);
            if (with_alpha) load_plane<sixteen_bits>(third, strip_width, lines, to[alpha]);
            break;
        case input_format::nv12:
        case input_format::nv12_contiguous:
            load_colour<eight_bits, eight_bits>(first, second, lines, (lines + 1) / 2, to);
            break;
        case input_format::yuv422p:
            load_plane<eight_bits>(first, strip_width, lines, to[luma]);
            load_plane<eight_bits>(second, chroma_width, lines, to[cb]);
            load_plane<eight_bits>(third, chroma_width, lines, to[cr]);
            break;
    }
}

void average_line_pairs(strip_plane& plane) {
    const unsigned_tag du;
    for (int y = 0; y < block_size; ++y)
        for (int x = 0; x < chroma_width; x += lanes) {
            const auto upper = hn::BitCast(du, load(plane[2 * y], x)),
                       lower = hn::BitCast(du, load(plane[2 * y + 1], x));
            store(hn::BitCast(word_tag(), hn::AverageRound(upper, lower)), plane[y], x);
        }
}

}  // namespace
}  // namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Processing::QEL::Codecs::details::vorq {

HWY_EXPORT(load_any);
HWY_EXPORT(average_line_pairs);

void load_lines(const picture& from, input_format input, bool with_alpha, int lines, sample_strip& to) {
    HWY_DYNAMIC_DISPATCH(load_any)(from, input, with_alpha, lines, to);
}

void downsample_chroma_420(sample_strip& samples) {
    for (const component which : {cb, cr}) HWY_DYNAMIC_DISPATCH(average_line_pairs)(samples[which]);
}

}  // namespace Processing::QEL::Codecs::details::vorq
#endif
