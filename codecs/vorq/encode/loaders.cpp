#include "codecs/vorq/encode/loaders.h"

#include <array>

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

/// Whether the chroma of packed pairs is better taken apart within 128-bit blocks, by `gather_packed_chroma`. x86
/// reorders words across its blocks with a slow instruction, which this avoids; NEON takes words apart in one.
constexpr bool chroma_within_blocks = HWY_ARCH_X86 && lanes <= 16;

/// The chroma of a line of U Y V Y (0) or Y U Y V (1), each pair of which holds a Cb and a Cr. One byte shuffle widens
/// the Cb of each 16 bytes into their lower 64 bits and the Cr into the upper. With the even and the odd 16 bytes of
/// the line apart, joining the halves of the two leaves the pairs in order.
template <int Byte>
HWY_INLINE void gather_packed_chroma(const std::uint8_t* line, strip_line& cb_line, strip_line& cr_line) {
    const byte_tag d8;
    const hn::Repartition<std::uint64_t, word_tag> d64;
    constexpr std::uint8_t none = 0x80;  // an index that clears its byte
    // For each word, the byte of a pair's Cb (the first four words) or Cr, and a cleared byte above it.
    alignas(16) static constexpr auto gather = [] {
        std::array<std::uint8_t, 16> bytes{};
        for (int word = 0; word < 8; ++word) {
            bytes[2 * word] = static_cast<std::uint8_t>(4 * (word % 4) + 2 * (word / 4) + Byte);
            bytes[2 * word + 1] = none;
        }
        return bytes;
    }();
    const auto indices = hn::LoadDup128(d8, gather.data());
    for (int x = 0; x < chroma_width; x += lanes) {
        const std::uint8_t* const pairs = line + 4 * x;
        const auto even = hn::BitCast(d64, hn::TableLookupBytesOr0(load_even_blocks(d8, pairs), indices));
        const auto odd = hn::BitCast(d64, hn::TableLookupBytesOr0(load_even_blocks(d8, pairs + 16), indices));
        const words cb_samples = hn::BitCast(word_tag(), hn::InterleaveLower(d64, even, odd));
        const words cr_samples = hn::BitCast(word_tag(), hn::InterleaveUpper(d64, even, odd));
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
    if constexpr (chroma_within_blocks) {
        // A line at a time: the first loads from each line, which wait for the cache, then overlap the work on the
        // line before, where a pass over all the luma first leaves them bunched.
        for (int y = 0; y < lines; ++y) {
            const std::uint8_t* const line = from.line(y);
            prefetch_next_strip(line, strip_width * packed<LumaByte>::bytes);
            for (int x = 0; x < strip_width; x += lanes) store(packed<LumaByte>::read(line, x), to[luma][y], x);
            gather_packed_chroma<1 - LumaByte>(line, to[cb][y], to[cr][y]);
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
