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

HWY_INLINE words low_bytes(words value) { return value & all(0x00FF); }
HWY_INLINE words high_bytes(words value) { return hn::ShiftRight<8>(value); }

/// `low` is below 256; of `high`, only the low byte counts.
HWY_INLINE words join_bytes(words low, words high) { return low | hn::ShiftLeft<8>(high); }

/// Two fixed-point values, rounded down and clamped to 0..255, as the low and the high byte.
template <int FractionBits>
HWY_INLINE words join_clamped(signed_words low, signed_words high) {
    // Highway lacks the saturating instructions that do this in half the time.
#if HWY_TARGET == HWY_NEON
    return words(vsriq_n_u16(vqshluq_n_s16(high.raw, 8 - FractionBits), vqshluq_n_s16(low.raw, 8 - FractionBits), 8));
#elif HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
    const auto lows = hn::ShiftRight<FractionBits>(low).raw, highs = hn::ShiftRight<FractionBits>(high).raw;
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

template <std::size_t N>
HWY_INLINE std::array<words, N> load(const std::uint8_t* from) {
    hn::Vec<decltype(byte_tag)> a, b, c, d;
    if constexpr (N == 1) {
        return {hn::BitCast(word_tag, hn::LoadU(byte_tag, from))};
    } else if constexpr (N == 2) {
        hn::LoadInterleaved2(byte_tag, from, a, b);
        return {hn::BitCast(word_tag, a), hn::BitCast(word_tag, b)};
    } else {
        hn::LoadInterleaved4(byte_tag, from, a, b, c, d);
        return {hn::BitCast(word_tag, a), hn::BitCast(word_tag, b), hn::BitCast(word_tag, c), hn::BitCast(word_tag, d)};
    }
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

}  // namespace Processing::QEL::Codecs::details::gorlib::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
