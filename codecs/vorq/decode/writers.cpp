#include "codecs/vorq/decode/writers.h"

#include <cstring>

#include "core/byte_order.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codecs/vorq/decode/writers.cpp"
#include <hwy/foreach_target.h>

#include "codecs/vorq/vector_ops-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE {
namespace {

HWY_INLINE void store_raw(words values, std::uint8_t* line, int x) {
    hn::StoreU(hn::BitCast(byte_tag(), values), byte_tag(), line + 2 * x);
}

/// The chroma of the pixels from `x` on, each pair's in the low half of a 32-bit lane.
template <bool FullChroma>
HWY_INLINE sums chroma_of_pairs(const strip_line& line, int x) {
    const sum_tag wide;
    if constexpr (FullChroma) {
        const sums both = hn::BitCast(wide, load(line, x));
        return hn::ShiftRight<1>((both & hn::Set(wide, 0xffff)) + hn::ShiftRight<16>(both) + hn::Set(wide, 1));
    } else {
        return hn::PromoteTo(wide, hn::Load(hn::Half<word_tag>(), &line[x / 2]));
    }
}

template <output_format Output, bool FullChroma>
void write_colour(const sample_strip& from, bool half_height, int lines, output_plane pixels, output_plane pairs) {
    for (int y = 0; y < lines; ++y) {
        prefetch_next_strip(pixels.line(y), 2 * strip_width);
        if constexpr (Output == output_format::p216) prefetch_next_strip(pairs.line(y), 2 * strip_width);

        const strip_line &blue = from[cb][y >> half_height], &red = from[cr][y >> half_height];
        for (int x = 0; x < strip_width; x += lanes) {
            const words chroma = hn::BitCast(word_tag(), chroma_of_pairs<FullChroma>(blue, x) |
                                                             hn::ShiftLeft<16>(chroma_of_pairs<FullChroma>(red, x)));
            if constexpr (Output == output_format::uyvy) {
                store_raw(chroma | hn::ShiftLeft<8>(load(from[luma][y], x)), pixels.line(y), x);
            } else {
                store_raw(hn::ShiftLeft<shift_to_16_bits>(load(from[luma][y], x)), pixels.line(y), x);
                store_raw(hn::ShiftLeft<shift_to_16_bits>(chroma), pairs.line(y), x);
            }
        }
    }
}

template <output_format Output>
void write_alpha(const strip_plane& from, int lines, output_plane to) {
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < strip_width; x += lanes) {
            if constexpr (Output == output_format::uyvy)
                hn::StoreU(hn::DemoteTo(narrow_tag(), load(from[y], x)), narrow_tag(), to.line(y) + x);
            else
                store_raw(hn::ShiftLeft<shift_to_16_bits>(load(from[y], x)), to.line(y), x);
        }
}

template <output_format Output>
void write_as(const sample_strip& from, format_code format, int lines, const output_picture& to) {
    if (has_full_chroma(format))
        write_colour<Output, true>(from, false, lines, to.pixels, to.chroma);
    else
        write_colour<Output, false>(from, format == format_code::yuv420, lines, to.pixels, to.chroma);

    if (!to.alpha.data) return;
    if (has_alpha(format)) return write_alpha<Output>(from[alpha], lines, to.alpha);
    for (int y = 0; y < lines; ++y)
        std::memset(to.alpha.line(y), 0xff, Output == output_format::uyvy ? strip_width : 2 * strip_width);
}

/// Writes `lines` lines, each a whole strip wide and beginning where the planes do.
void write_lines(const sample_strip& from, format_code format, int lines, const output_picture& to) {
    if (to.format == output_format::uyvy)
        write_as<output_format::uyvy>(from, format, lines, to);
    else
        write_as<output_format::p216>(from, format, lines, to);
}

}  // namespace
}  // namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Processing::QEL::Codecs::details::vorq {

HWY_EXPORT(write_lines);

void write_strip(const sample_strip& samples, format_code format, region area, const output_picture& to) {
    const bool deep = to.format == output_format::p216;
    const std::array<int, 3> bytes_per_pixel = {2, deep ? 2 : 0, !to.alpha.data ? 0 : deep ? 2 : 1};
    std::array<output_plane, 3> planes = {to.pixels, to.chroma, to.alpha};
    for (std::size_t i = 0; i < planes.size(); ++i)
        if (bytes_per_pixel[i]) planes[i].data = planes[i].line(area.y) + area.x * bytes_per_pixel[i];

    const auto write_whole = [&](const std::array<output_plane, 3>& into) {
        HWY_DYNAMIC_DISPATCH(write_lines)(samples, format, area.lines, {to.format, into[0], into[1], into[2]});
    };
    if (area.columns == strip_width) return write_whole(planes);

    std::uint8_t whole[3][macroblock_size][2 * strip_width];
    constexpr std::ptrdiff_t stride = sizeof whole[0][0];
    write_whole({{{whole[0][0], stride}, {whole[1][0], stride}, {whole[2][0], stride}}});
    for (std::size_t i = 0; i < planes.size(); ++i)
        for (int y = 0; y < area.lines && bytes_per_pixel[i]; ++y)
            std::memcpy(planes[i].line(y), whole[i][y], area.columns * bytes_per_pixel[i]);
}

void complete_last_column(const output_picture& to, int x, int y, int lines, bool beside_known) {
    const auto repeat = [&](output_plane plane, int bytes_per_pixel, int from, unsigned neither) {
        if (!plane.data) return;
        for (int line = y; line < y + lines; ++line) {
            std::uint8_t* const bytes = plane.line(line);
            if (bytes_per_pixel == 1)
                bytes[x] = beside_known ? bytes[from] : static_cast<std::uint8_t>(neither);
            else
                lib::store_le<std::uint16_t>(bytes + 2 * x, beside_known ? lib::load_le<std::uint16_t>(bytes + 2 * from)
                                                                         : static_cast<std::uint16_t>(neither));
        }
    };
    constexpr unsigned grey8 = mid_grey >> shift_from_8_bits, grey16 = mid_grey << shift_to_16_bits;
    if (to.format == output_format::p216) {
        // An even column holds the Cb of its pair, and the pair on its left begins two pixels back.
        repeat(to.pixels, 2, x - 1, grey16);
        repeat(to.chroma, 2, x - 2, grey16);
        repeat(to.alpha, 2, x - 1, 0xffff);
        return;
    }
    // The U and the Y of a pair's first pixel, from the U and the second Y of the pair on its left.
    for (int line = y; line < y + lines; ++line) {
        std::uint8_t* const pair = to.pixels.line(line) + 2 * x;
        pair[0] = beside_known ? pair[-4] : grey8;
        pair[1] = beside_known ? pair[-1] : grey8;
    }
    repeat(to.alpha, 1, x - 1, 0xff);
}

}  // namespace Processing::QEL::Codecs::details::vorq
#endif
