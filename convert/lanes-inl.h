// The vector type of the row kernels, with everything about it that differs between instruction sets. Highway compiles
// this file once for each of them, hence the guard that toggles.
#if defined(QEL_CONVERT_LANES_INL_H) == defined(HWY_TARGET_TOGGLE)
#ifdef QEL_CONVERT_LANES_INL_H
#undef QEL_CONVERT_LANES_INL_H
#else
#define QEL_CONVERT_LANES_INL_H
#endif

#include <hwy/highway.h>

#include <array>

#include "convert/row_walker.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::gorlib::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

inline constexpr hn::ScalableTag<std::uint16_t> word_tag;
inline constexpr hn::ScalableTag<std::int16_t> signed_tag;
inline constexpr hn::ScalableTag<std::uint8_t> byte_tag;

/// One 16-bit lane for each pair of pixels. As loaded and stored, its low byte is the even pixel's and its high byte
/// the odd pixel's, so that arithmetic needs no shuffles and both pixels line up with their chroma.
using words = hn::Vec<decltype(word_tag)>;
using signed_words = hn::Vec<decltype(signed_tag)>;

/// Also the pixels of one step.
inline constexpr std::size_t vector_bytes = 2 * hn::MaxLanes(word_tag);
static_assert(block_pixels % vector_bytes == 0);

/// Negative values wrap, as all arithmetic on words does.
HWY_INLINE words all(int value) { return hn::Set(word_tag, static_cast<std::uint16_t>(value)); }
HWY_INLINE signed_words as_signed(words value) { return hn::BitCast(signed_tag, value); }

HWY_INLINE words times(words value, int factor) {
#if HWY_ARCH_X86
    // Hides a constant, for which GCC would otherwise put a slower chain of shifts and additions.
    asm("" : "+r"(factor));
#endif
    return value * all(factor);
}

/// A factor that a kernel makes once, before its loop, hidden as `times` hides its own. A factor hidden inside the
/// loop is made again for each vector wherever registers are short; one made before it is kept on the stack.
HWY_INLINE words factor(int value) {
#if HWY_ARCH_X86
    asm("" : "+r"(value));
#endif
    return all(value);
}

HWY_INLINE words low_bytes(words value) { return value & all(0x00FF); }
HWY_INLINE words high_bytes(words value) { return hn::ShiftRight<8>(value); }

/// An arithmetic shift. The AMD processors that take AVX2 shift in their two shuffle units, which the clamping that
/// follows keeps busy, while the multipliers have room: there it is the high half of a product, which rounds alike.
template <int Bits>
HWY_INLINE signed_words shift_right(signed_words value) {
    if constexpr (Bits == 0) return value;
#if HWY_TARGET == HWY_AVX2
    if constexpr (Bits > 1) return hn::MulHigh(value, hn::Set(signed_tag, 1 << (16 - Bits)));
#endif
    return hn::ShiftRight<Bits>(value);
}

/// `low` is below 256; of `high`, only the low byte counts.
HWY_INLINE words join_bytes(words low, words high) { return low | hn::ShiftLeft<8>(high); }

/// Two fixed-point values, rounded down and clamped to 0..255, as the low and the high byte.
template <int FractionBits>
HWY_INLINE words join_clamped(signed_words low, signed_words high) {
    // Highway lacks the saturating instructions that do this in half the time.
#if HWY_TARGET == HWY_NEON
    return words(vsriq_n_u16(vqshluq_n_s16(high.raw, 8 - FractionBits), vqshluq_n_s16(low.raw, 8 - FractionBits), 8));
#elif HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
    const auto lows = shift_right<FractionBits>(low).raw, highs = shift_right<FractionBits>(high).raw;
#if HWY_MAX_BYTES == 64
    const words packed{_mm512_packus_epi16(lows, highs)};
#elif HWY_MAX_BYTES == 32
    const words packed{_mm256_packus_epi16(lows, highs)};
#else
    const words packed{_mm_packus_epi16(lows, highs)};
#endif
    alignas(16) static constexpr std::uint8_t in_turn[] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
    return hn::TableLookupBytes(packed, hn::BitCast(word_tag, hn::LoadDup128(byte_tag, in_turn)));
#else
    const signed_words least = hn::Zero(signed_tag), most = hn::Set(signed_tag, 255);
    return join_bytes(hn::BitCast(word_tag, hn::Clamp(hn::ShiftRight<FractionBits>(low), least, most)),
                      hn::BitCast(word_tag, hn::Clamp(hn::ShiftRight<FractionBits>(high), least, most)));
#endif
}

/// Half a vector of bytes, one into each lane.
HWY_INLINE words load_widened(const std::uint8_t* from) {
    return hn::PromoteTo(word_tag, hn::LoadU(hn::Rebind<std::uint8_t, decltype(word_tag)>(), from));
}

// load<N> deals N vectors of bytes out to N channels in turn; store interleaves its channels likewise.
#if HWY_TARGET == HWY_SCALAR

template <std::size_t N>
HWY_INLINE std::array<words, N> load(const std::uint8_t* from) {
    std::array<words, N> channels;
    for (std::size_t i = 0; i < N; ++i) channels[i] = all(from[i] | from[N + i] << 8);
    return channels;
}

template <class... Words>
HWY_INLINE void store(std::uint8_t* to, Words... channels) {
    ((*to++ = static_cast<std::uint8_t>(hn::GetLane(channels))), ...);
    ((*to++ = static_cast<std::uint8_t>(hn::GetLane(channels) >> 8)), ...);
}

#else

#if HWY_TARGET == HWY_AVX2
// Highway deinterleaves with a lane permute, which on AMD processors takes a shuffle unit more than twice as long as
// an in-block shuffle. These regroup the 128-bit blocks first, which the shuffle units do not do, so that only in-block
// shuffles are left.
namespace in_blocks {

using bytes = hn::Vec<decltype(byte_tag)>;
inline constexpr hn::ScalableTag<std::uint32_t> quad_tag;
inline constexpr hn::ScalableTag<std::uint64_t> octet_tag;

/// The elements of each 16-byte block in the order of their channel, those of channel 0 first.
template <std::size_t Channels, std::size_t ElementBytes = 1>
HWY_INLINE bytes sorted(bytes blocks) {
    alignas(16) static constexpr auto order = [] {
        constexpr std::size_t per_channel = 16 / ElementBytes / Channels;
        std::array<std::uint8_t, 16> result{};
        for (std::size_t i = 0; i < result.size(); ++i) {
            const std::size_t slot = i / ElementBytes, channel = slot / per_channel, index = slot % per_channel;
            result[i] = static_cast<std::uint8_t>((index * Channels + channel) * ElementBytes + i % ElementBytes);
        }
        return result;
    }();
    return hn::TableLookupBytes(blocks, hn::LoadDup128(byte_tag, order.data()));
}

/// The even and the odd elements of two vectors in a row.
template <std::size_t ElementBytes>
HWY_INLINE std::array<bytes, 2> split_alternate(bytes first, bytes second) {
    const auto lower = hn::BitCast(octet_tag, sorted<2, ElementBytes>(hn::ConcatLowerLower(byte_tag, second, first)));
    const auto upper = hn::BitCast(octet_tag, sorted<2, ElementBytes>(hn::ConcatUpperUpper(byte_tag, second, first)));
    return {hn::BitCast(byte_tag, hn::InterleaveLower(octet_tag, lower, upper)),
            hn::BitCast(byte_tag, hn::InterleaveUpper(octet_tag, lower, upper))};
}

/// Four channels of bytes from four vectors in a row.
HWY_INLINE std::array<bytes, 4> split_four(bytes a, bytes b, bytes c, bytes d) {
    // Blocks 0 and 4, 1 and 5, 2 and 6, 3 and 7: each then holds four pixels of either half of the result.
    const auto first = hn::BitCast(quad_tag, sorted<4>(hn::ConcatLowerLower(byte_tag, c, a)));
    const auto second = hn::BitCast(quad_tag, sorted<4>(hn::ConcatUpperUpper(byte_tag, c, a)));
    const auto third = hn::BitCast(quad_tag, sorted<4>(hn::ConcatLowerLower(byte_tag, d, b)));
    const auto fourth = hn::BitCast(quad_tag, sorted<4>(hn::ConcatUpperUpper(byte_tag, d, b)));
    const auto channels_01_a = hn::BitCast(octet_tag, hn::InterleaveLower(quad_tag, first, second));
    const auto channels_23_a = hn::BitCast(octet_tag, hn::InterleaveUpper(quad_tag, first, second));
    const auto channels_01_b = hn::BitCast(octet_tag, hn::InterleaveLower(quad_tag, third, fourth));
    const auto channels_23_b = hn::BitCast(octet_tag, hn::InterleaveUpper(quad_tag, third, fourth));
    return {hn::BitCast(byte_tag, hn::InterleaveLower(octet_tag, channels_01_a, channels_01_b)),
            hn::BitCast(byte_tag, hn::InterleaveUpper(octet_tag, channels_01_a, channels_01_b)),
            hn::BitCast(byte_tag, hn::InterleaveLower(octet_tag, channels_23_a, channels_23_b)),
            hn::BitCast(byte_tag, hn::InterleaveUpper(octet_tag, channels_23_a, channels_23_b))};
}

}  // namespace in_blocks
#endif

template <std::size_t N>
HWY_INLINE std::array<words, N> load(const std::uint8_t* from) {
    std::array<hn::Vec<decltype(byte_tag)>, N> channels;
    if constexpr (N == 1) {
        channels[0] = hn::LoadU(byte_tag, from);
#if HWY_TARGET == HWY_AVX2
    } else if constexpr (N == 2) {
        channels = in_blocks::split_alternate<1>(hn::LoadU(byte_tag, from), hn::LoadU(byte_tag, from + vector_bytes));
    } else {
        channels = in_blocks::split_four(hn::LoadU(byte_tag, from), hn::LoadU(byte_tag, from + vector_bytes),
                                         hn::LoadU(byte_tag, from + 2 * vector_bytes),
                                         hn::LoadU(byte_tag, from + 3 * vector_bytes));
#else
    } else if constexpr (N == 2) {
        hn::LoadInterleaved2(byte_tag, from, channels[0], channels[1]);
    } else {
        hn::LoadInterleaved4(byte_tag, from, channels[0], channels[1], channels[2], channels[3]);
#endif
    }
    std::array<words, N> result;
    for (std::size_t i = 0; i < N; ++i) result[i] = hn::BitCast(word_tag, channels[i]);
    return result;
}

template <class... Words>
HWY_INLINE void store(std::uint8_t* to, Words... channels) {
    if constexpr (sizeof...(Words) == 1) hn::StoreU(hn::BitCast(byte_tag, channels)..., byte_tag, to);
    if constexpr (sizeof...(Words) == 2) hn::StoreInterleaved2(hn::BitCast(byte_tag, channels)..., byte_tag, to);
    if constexpr (sizeof...(Words) == 3) hn::StoreInterleaved3(hn::BitCast(byte_tag, channels)..., byte_tag, to);
    if constexpr (sizeof...(Words) == 4) hn::StoreInterleaved4(hn::BitCast(byte_tag, channels)..., byte_tag, to);
}

#endif

HWY_INLINE words load(const std::uint8_t* from) { return load<1>(from)[0]; }

/// Makes a row kernel's loop of `Step`, which converts one vector of pixels from the given column on.
template <void Step(const row_run&, std::size_t)>
void each_step(const row_run& given) {
    // A copy can stay in registers; the caller's could be changed by any byte that is stored.
    const row_run run = given;
    for (std::size_t x = 0; x < run.pixels; x += vector_bytes) Step(run, x);
}

/// Makes a row kernel's loop of a `Kernel`, made once for the row: `read` loads one vector of pixels from the given
/// column on and `write` converts and stores what `read` gave. Each vector is loaded before the one before it is
/// written. In program order its loads and shuffles would otherwise wait behind a whole vector's arithmetic, and a
/// processor whose scheduler holds little more than one vector's instructions would leave units idle meanwhile.
template <class Kernel>
void each_step_ahead(const row_run& given) {
    const row_run run = given;
    if (run.pixels == 0) return;
    const Kernel kernel;
    auto loaded = kernel.read(run, 0);
    std::size_t x = 0;
    for (; x + vector_bytes < run.pixels; x += vector_bytes) {
        const auto next = kernel.read(run, x + vector_bytes);
        kernel.write(run, x, loaded);
        loaded = next;
    }
    kernel.write(run, x, loaded);
}

/// Makes a row kernel's loop over every row of a picture from its loop over one row, which it takes in.
template <void Row(const row_run&)>
HWY_FLATTEN void each_row(const picture_rows& given) {
    const picture_rows rows = given;
    for (int row = 0; row < rows.count; ++row) Row(rows.row(row));
}

}  // namespace Processing::QEL::Codecs::details::gorlib::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
