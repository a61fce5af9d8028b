#include "codecs/vorq/decode/writers.h"

#include <array>
#include <cstring>

#include "core/byte_order.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

/// The bytes of a pixel in each of the pixel, chroma and alpha planes; 0 where the picture lacks the plane.
std::array<int, 3> bytes_per_pixel(const output_picture& to) {
    const bool deep = to.format == output_format::p216;
    return {2, deep ? 2 : 0, !to.alpha.data ? 0 : deep ? 2 : 1};
}

}  // namespace

strip_output::strip_output(region area, const output_picture& to) : area_(area), to_(to), lines_(to) {
    const auto bytes = bytes_per_pixel(to);
    output_plane* const planes[] = {&lines_.pixels, &lines_.chroma, &lines_.alpha};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!bytes[i]) continue;
        if (area.columns == strip_width)
            planes[i]->data = planes[i]->line(area.y) + area.x * bytes[i];
        else
            *planes[i] = {whole_[i][0], sizeof whole_[i][0]};
    }
}

void strip_output::finish() {
    if (area_.columns == strip_width) return;
    const auto bytes = bytes_per_pixel(to_);
    const output_plane planes[] = {to_.pixels, to_.chroma, to_.alpha};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        for (int y = 0; y < area_.lines && bytes[i]; ++y)
            std::memcpy(planes[i].line(area_.y + y) + area_.x * bytes[i], whole_[i][y], area_.columns * bytes[i]);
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
