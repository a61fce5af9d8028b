#include "codecs/kernels/v210.h"

#include <array>

#include "core/byte_order.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codecs/kernels/v210.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::pixel_conversion::HWY_NAMESPACE {
namespace {

constexpr std::uint32_t sample_mask = 0x3FF;
constexpr int unused_bits = 6;  // of a P216 sample

/// Each pixel has a sample in either plane of P216; the value is its place among the pixel's two in V210.
enum component : std::size_t { chroma = 0, luma = 1 };

/// Where a sample lies in a row of V210.
struct field {
    constexpr field(std::size_t x, component which) : word((2 * x + which) / 3 * 4), shift((2 * x + which) % 3 * 10) {}

    std::size_t word;  // in bytes
    std::size_t shift;
};

void unpack_sample(const std::uint8_t* from, std::uint8_t* to, std::size_t x, component which) {
    const field at(x, which);
    const std::uint32_t sample = lib::load_le<std::uint32_t>(from + at.word) >> at.shift & sample_mask;
    lib::store_le<std::uint16_t>(to + 2 * x, static_cast<std::uint16_t>(sample << unused_bits));
}

void pack_sample(const std::uint8_t* from, std::uint8_t* to, std::size_t x, component which) {
    const field at(x, which);
    const std::uint32_t sample = lib::load_le<std::uint16_t>(from + 2 * x) >> unused_bits;
    const std::uint32_t others = lib::load_le<std::uint32_t>(to + at.word) & ~(sample_mask << at.shift);
    lib::store_le<std::uint32_t>(to + at.word, others | sample << at.shift);
}

#if HWY_TARGET != HWY_SCALAR

namespace hn = hwy::HWY_NAMESPACE;

// A vector holds one group of V210, or the group's six samples of a P216 plane and the two that follow them.
constexpr std::size_t group_pixels = 6, group_bytes = 16, vector_samples = 8;
constexpr hn::Full128<std::uint8_t> byte_tag;
constexpr hn::Full128<std::uint16_t> sample_tag;
constexpr hn::Full128<std::uint32_t> word_tag;
using bytes = hn::Vec128<std::uint8_t>;

/// Brings the two bytes that hold a sample into its lane, where a multiplication moves it to the top.
struct unpacking {
    std::array<std::uint8_t, group_bytes> picks{};
    std::array<std::uint16_t, vector_samples> factors{};

    constexpr explicit unpacking(component which) {
        for (std::size_t x = 0; x < group_pixels; ++x) {
            const field at(x, which);
            for (std::size_t i = 0; i < 2; ++i)
                picks[2 * x + i] = static_cast<std::uint8_t>(at.word + at.shift / 8 + i);
            factors[x] = static_cast<std::uint16_t>(1 << (unused_bits - at.shift % 8));
        }
    }
};

template <component Which>
HWY_INLINE void unpack_group(bytes group, std::uint8_t* to) {
    static constexpr unpacking plan(Which);
    const auto picked = hn::BitCast(sample_tag, hn::TableLookupBytes(group, hn::LoadU(byte_tag, plan.picks.data())));
    const auto raised = picked * hn::LoadU(sample_tag, plan.factors.data());
    hn::StoreU(hn::BitCast(byte_tag, raised & hn::Set(sample_tag, sample_mask << unused_bits)), byte_tag, to);
}

/// Brings the samples that belong at `shift` into the low half of their words; 0x80 picks a zero.
constexpr std::array<std::uint8_t, group_bytes> packing_picks(component which, std::size_t shift) {
    std::array<std::uint8_t, group_bytes> picks{};
    picks.fill(0x80);
    for (std::size_t x = 0; x < group_pixels; ++x)
        if (const field at(x, which); at.shift == shift)
            for (std::size_t i = 0; i < 2; ++i) picks[at.word + i] = static_cast<std::uint8_t>(2 * x + i);
    return picks;
}

HWY_INLINE bytes load_samples(const std::uint8_t* from) {
    return hn::BitCast(byte_tag, hn::ShiftRight<unused_bits>(hn::BitCast(sample_tag, hn::LoadU(byte_tag, from))));
}

template <int Shift>
HWY_INLINE bytes pack_fields(bytes y, bytes uv) {
    static constexpr auto y_picks = packing_picks(luma, Shift), uv_picks = packing_picks(chroma, Shift);
    const bytes picked = hn::TableLookupBytesOr0(y, hn::LoadU(byte_tag, y_picks.data())) |
                         hn::TableLookupBytesOr0(uv, hn::LoadU(byte_tag, uv_picks.data()));
    return hn::BitCast(byte_tag, hn::ShiftLeft<Shift>(hn::BitCast(word_tag, picked)));
}

#endif

void unpack_row(const std::uint8_t* from, std::uint8_t* to_y, std::uint8_t* to_uv, std::size_t width) {
    std::size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    for (const std::uint8_t* next = from; x + vector_samples <= width; x += group_pixels, next += group_bytes) {
        const bytes group = hn::LoadU(byte_tag, next);
        unpack_group<luma>(group, to_y + 2 * x);
        unpack_group<chroma>(group, to_uv + 2 * x);
    }
#endif
    for (; x < width; ++x) {
        unpack_sample(from, to_y, x, luma);
        unpack_sample(from, to_uv, x, chroma);
    }
}

void pack_row(const std::uint8_t* from_y, const std::uint8_t* from_uv, std::uint8_t* to, std::size_t width) {
    std::size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    for (std::uint8_t* next = to; x + vector_samples <= width; x += group_pixels, next += group_bytes) {
        const bytes y = load_samples(from_y + 2 * x), uv = load_samples(from_uv + 2 * x);
        const bytes kept = hn::LoadU(byte_tag, next) & hn::BitCast(byte_tag, hn::Set(word_tag, 0xC0000000));
        hn::StoreU(kept | pack_fields<0>(y, uv) | pack_fields<10>(y, uv) | pack_fields<20>(y, uv), byte_tag, next);
    }
#endif
    for (; x < width; ++x) {
        pack_sample(from_y, to, x, luma);
        pack_sample(from_uv, to, x, chroma);
    }
}

}  // namespace
}  // namespace Processing::QEL::Codecs::details::pixel_conversion::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Processing::QEL::Codecs::details::pixel_conversion {

HWY_EXPORT(unpack_row);
HWY_EXPORT(pack_row);

void v210_to_p216(gorlib::const_plane from, gorlib::plane to_y, gorlib::plane to_uv, gorlib::picture_size size) {
    if (size.empty()) return;
    const auto width = static_cast<std::size_t>(size.whole_pairs().width);
    for (int row = 0; row < size.height; ++row)
        HWY_DYNAMIC_DISPATCH(unpack_row)(from.row(row), to_y.row(row), to_uv.row(row), width);
}

void p216_to_v210(gorlib::const_plane y, gorlib::const_plane uv, gorlib::plane to, gorlib::picture_size size) {
    if (size.empty()) return;
    const auto width = static_cast<std::size_t>(size.whole_pairs().width);
    for (int row = 0; row < size.height; ++row)
        HWY_DYNAMIC_DISPATCH(pack_row)(y.row(row), uv.row(row), to.row(row), width);
}

}  // namespace Processing::QEL::Codecs::details::pixel_conversion
#endif
