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
constexpr std::uint32_t spare_bits = 0xC0000000;  // of a word
constexpr hn::Full128<std::uint8_t> byte_tag;
constexpr hn::Full128<std::uint16_t> sample_tag;
constexpr hn::Full128<std::uint32_t> word_tag;
using bytes = hn::Vec128<std::uint8_t>;

/// How the samples of one plane move. Each lies within two bytes of the group that no other of its plane touches.
struct group_plan {
    static constexpr std::uint8_t zero = 0x80;  // as an index of a byte

    std::array<std::uint8_t, group_bytes> from_group{}, to_group{};
    /// Multiplications stand in for shifts by a different count in each lane.
    std::array<std::uint16_t, vector_samples> up_from_field{}, up_to_field{};

    constexpr explicit group_plan(component which) {
        to_group.fill(zero);
        for (std::size_t x = 0; x < group_pixels; ++x) {
            const field at(x, which);
            for (std::size_t i = 0; i < 2; ++i) {
                const std::size_t in_plane = 2 * x + i, in_group = at.word + at.shift / 8 + i;
                from_group[in_plane] = static_cast<std::uint8_t>(in_group);
                to_group[in_group] = static_cast<std::uint8_t>(in_plane);
            }
            up_from_field[x] = static_cast<std::uint16_t>(1 << (unused_bits - at.shift % 8));
            up_to_field[x] = static_cast<std::uint16_t>(1 << at.shift % 8);
        }
    }
};

constexpr group_plan luma_plan(luma), chroma_plan(chroma);

HWY_INLINE void unpack_group(bytes group, std::uint8_t* to, const group_plan& plan) {
    const bytes picked = hn::TableLookupBytes(group, hn::LoadU(byte_tag, plan.from_group.data()));
    const auto raised = hn::BitCast(sample_tag, picked) * hn::LoadU(sample_tag, plan.up_from_field.data());
    hn::StoreU(hn::BitCast(byte_tag, raised & hn::Set(sample_tag, sample_mask << unused_bits)), byte_tag, to);
}

HWY_INLINE bytes pack_group(const std::uint8_t* from, const group_plan& plan) {
    const auto samples = hn::ShiftRight<unused_bits>(hn::BitCast(sample_tag, hn::LoadU(byte_tag, from)));
    const bytes raised = hn::BitCast(byte_tag, samples * hn::LoadU(sample_tag, plan.up_to_field.data()));
    return hn::TableLookupBytesOr0(raised, hn::LoadU(byte_tag, plan.to_group.data()));
}

#endif

void unpack_row(const std::uint8_t* from, std::uint8_t* to_y, std::uint8_t* to_uv, std::size_t width) {
    std::size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    for (const std::uint8_t* next = from; x + vector_samples <= width; x += group_pixels, next += group_bytes) {
        const bytes group = hn::LoadU(byte_tag, next);
        unpack_group(group, to_y + 2 * x, luma_plan);
        unpack_group(group, to_uv + 2 * x, chroma_plan);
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
        const bytes fields = pack_group(from_y + 2 * x, luma_plan) | pack_group(from_uv + 2 * x, chroma_plan);
        const bytes kept = hn::LoadU(byte_tag, next) & hn::BitCast(byte_tag, hn::Set(word_tag, spare_bits));
        hn::StoreU(kept | fields, byte_tag, next);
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
