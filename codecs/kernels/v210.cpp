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

// A block of 128 bits holds one group of V210, or the group's six samples of a P216 plane and the two that follow them.
constexpr std::size_t group_pixels = 6, group_bytes = 16, block_samples = 8;
constexpr std::uint32_t spare_bits = 0xC0000000;  // of a word
constexpr hn::Full128<std::uint8_t> block_tag;
constexpr hn::Full128<std::uint16_t> sample_tag;
constexpr hn::ScalableTag<std::uint8_t> vector_tag;
using block = hn::Vec128<std::uint8_t>;

/// How the samples of one plane move. Each lies within two bytes of the group that no other of its plane touches.
struct group_plan {
    static constexpr std::uint8_t zero = 0x80;  // as an index of a byte

    alignas(group_bytes) std::array<std::uint8_t, group_bytes> from_group{}, to_group{};
    /// Multiplications stand in for shifts by a different count in each lane.
    alignas(group_bytes) std::array<std::uint16_t, block_samples> up_from_field{}, up_to_field{};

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

HWY_INLINE void unpack_group(block group, std::uint8_t* to, const group_plan& plan) {
    const block picked = hn::TableLookupBytes(group, hn::LoadU(block_tag, plan.from_group.data()));
    const auto raised = hn::BitCast(sample_tag, picked) * hn::LoadU(sample_tag, plan.up_from_field.data());
    hn::StoreU(hn::BitCast(block_tag, raised & hn::Set(sample_tag, sample_mask << unused_bits)), block_tag, to);
}

/// For each word of a vector, the word of a plane that it takes: the samples of a group begin 12 bytes after those of
/// the one before, and each block begins with its group's.
template <std::size_t Words>
constexpr std::array<std::int32_t, Words> group_words() {
    constexpr std::size_t block_words = 4, words_apart = 3;
    std::array<std::int32_t, Words> words{};
    for (std::size_t i = 0; i < Words; ++i)
        words[i] = static_cast<std::int32_t>(i / block_words * words_apart + i % block_words);
    return words;
}

/// The samples of one plane for as many groups as a vector has blocks.
template <class Bytes>
HWY_INLINE hn::Vec<Bytes> load_groups(Bytes tag, const std::uint8_t* from) {
    const auto loaded = hn::LoadU(tag, from);
    if constexpr (hn::MaxLanes(tag) == group_bytes) {
        return loaded;
    } else {
        const hn::Repartition<std::uint32_t, Bytes> word_tag;
        static constexpr auto words = group_words<hn::MaxLanes(word_tag)>();
        return hn::BitCast(
            tag, hn::TableLookupLanes(hn::BitCast(word_tag, loaded), hn::SetTableIndices(word_tag, words.data())));
    }
}

/// The fields of one plane's samples, each in its place in the group, and all other bits clear.
template <class Bytes>
HWY_INLINE hn::Vec<Bytes> plane_fields(Bytes tag, const std::uint8_t* from, const group_plan& plan) {
    const hn::Repartition<std::uint16_t, Bytes> samples_tag;
    const auto samples = hn::ShiftRight<unused_bits>(hn::BitCast(samples_tag, load_groups(tag, from)));
    const auto raised = hn::BitCast(tag, samples * hn::LoadDup128(samples_tag, plan.up_to_field.data()));
    return hn::TableLookupBytesOr0(raised, hn::LoadDup128(tag, plan.to_group.data()));
}

/// Packs whole vectors of groups from column `x` on, while their samples lie within the row, and returns the column
/// after them.
template <class Bytes>
HWY_INLINE std::size_t pack_groups(Bytes tag, const std::uint8_t* from_y, const std::uint8_t* from_uv, std::uint8_t* to,
                                   std::size_t x, std::size_t width) {
    constexpr std::size_t vector_pixels = hn::MaxLanes(tag) / group_bytes * group_pixels;
    const auto spare = hn::BitCast(tag, hn::Set(hn::Repartition<std::uint32_t, Bytes>(), spare_bits));
    std::uint8_t* next = to + x / group_pixels * group_bytes;
    for (; x + hn::MaxLanes(tag) / 2 <= width; x += vector_pixels, next += hn::MaxLanes(tag)) {
        const auto fields =
            plane_fields(tag, from_y + 2 * x, luma_plan) | plane_fields(tag, from_uv + 2 * x, chroma_plan);
        hn::StoreU(hn::OrAnd(fields, hn::LoadU(tag, next), spare), tag, next);
    }
    return x;
}

#endif

void unpack_row(const std::uint8_t* from, std::uint8_t* to_y, std::uint8_t* to_uv, std::size_t width) {
    std::size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    for (const std::uint8_t* next = from; x + block_samples <= width; x += group_pixels, next += group_bytes) {
        const block group = hn::LoadU(block_tag, next);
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
    // The widest vectors first, then single groups for the rest of the row.
    if constexpr (hn::MaxLanes(vector_tag) > group_bytes) x = pack_groups(vector_tag, from_y, from_uv, to, x, width);
    x = pack_groups(block_tag, from_y, from_uv, to, x, width);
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
