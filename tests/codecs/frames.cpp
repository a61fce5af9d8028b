/*
 * Renders a synthetic scene into a pixel buffer of a chosen layout and measures how far two such
 * buffers differ. Building a picture from a scene first sizes and fills the buffer, then draws it
 * pixel by pixel through draw_pixel. The offsets used there must agree with size_of and
 * bytes_per_pixel, so a change to a layout touches all three.
 */
#include "tests/codecs/frames.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/byte_order.h"
#include "tests/support/coded_pictures.h"

namespace test {
namespace {

using namespace fourcc;

bool is_rgb(std::uint32_t layout) { return is_one_of(layout, {BGRA, BGRX, RGBA, RGBX, BGR, RGB}); }
bool is_16_bit(std::uint32_t layout) { return layout == P216 || layout == PA16; }

std::size_t bytes_per_pixel(std::uint32_t layout) {
    if (layout == RGB) return 3;
    if (is_rgb(layout) || layout == AYUV) return 4;
    return layout == NV12 || layout == YV12 ? 1 : 2;
}

// The stride is that of the first plane in bytes. NV12 and YV12 add half the lines, rounded down:
// a height of 5 gives 7 strides.
std::size_t size_of(std::uint32_t layout, std::size_t stride, std::size_t height) {
    if (layout == NV12 || layout == YV12) return stride * (height + height / 2);
    if (layout == UYVA) return stride * height * 3 / 2;
    return stride * height * (layout == PA16 ? 3 : layout == P216 ? 2 : 1);
}

std::uint8_t to_byte(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// Expands luma from 16..235 to 0..255, then solves the luma equation for green. That step needs
// red and blue before clamping, or out-of-range colours would shift green. A matrix other than 601
// or 2020 counts as 709.
std::array<std::uint8_t, 3> red_green_blue(const scene& shown, int x, int y) {
    const double kr = shown.matrix == 601 ? 0.299 : shown.matrix == 2020 ? 0.2627 : 0.2126;
    const double kb = shown.matrix == 601 ? 0.114 : shown.matrix == 2020 ? 0.0593 : 0.0722;
    const double luma = (shown.luma(x, y) - 16) * 255 / 219;
    const double red = luma + 2 * (1 - kr) * (shown.cr(x, y) - 128) * 255 / 224;
    const double blue = luma + 2 * (1 - kb) * (shown.cb(x, y) - 128) * 255 / 224;
    return {to_byte(red), to_byte((luma - kr * red - kb * blue) / (1 - kr - kb)), to_byte(blue)};
}

void draw_pixel(picture& to, const scene& shown, int x, int y) {
    const std::uint8_t luma = to_byte(shown.luma(x, y)), alpha = to_byte(shown.alpha(x, y));
    // Even columns carry cb and odd ones cr, each sampled at its own x rather than averaged over
    // the pair.
    const std::uint8_t cb = to_byte(shown.cb(x, y)), cr = to_byte(shown.cr(x, y)), chroma = x % 2 ? cr : cb;
    const auto [red, green, blue] = red_green_blue(shown, x, y);
    const std::size_t at = y * to.stride + x * bytes_per_pixel(to.layout), plane = to.stride * shown.height;
    const auto put = [&](std::size_t offset, std::initializer_list<std::uint8_t> values) {
        std::ranges::copy(values, &to.data.at(offset));
    };
    // With an odd height the last line has no chroma row: at height 5, y = 4 gives 2 < 2, and
    // writing would run past the buffer.
    const bool has_chroma_row = y / 2 < shown.height / 2;

    switch (to.layout) {
        case UYVA: put(plane + y * to.stride / 2 + x, {alpha}); [[fallthrough]];
        case UYVY: return put(at, {chroma, luma});
        case YUY2: return put(at, {luma, chroma});
        case AYUV: return put(at, {luma, cb, cr, alpha});
        // Samples are 16 bits with the low byte first, so the 8-bit value goes into the second
        // byte.
        case PA16: put(2 * plane + at, {0, alpha}); [[fallthrough]];
        case P216: put(plane + at, {0, chroma}); return put(at, {0, luma});
        case NV12:
            if (has_chroma_row) put(plane + y / 2 * to.stride + x, {chroma});
            return put(at, {luma});
        case YV12:
            // Odd columns, holding cr, fill the first chroma plane; cb follows height / 2 rows of
            // stride / 2 bytes later.
            if (has_chroma_row) put(plane + (y / 2 + (x % 2 ? 0 : shown.height / 2)) * to.stride / 2 + x / 2, {chroma});
            return put(at, {luma});
        case RGB: return put(at, {blue, green, red});
        case RGBA:
        case RGBX: return put(at, {red, green, blue, alpha});
        default: return put(at, {blue, green, red, alpha});
    }
}

}  // namespace

bytes with_header(const bytes& payload, const header_fields& fields) {
    return coded_pictures::compressed_frame(payload, fields.fourcc, fields.keyframe, fields.extradata, fields.sequence);
}

// data is sized from the stride member, so stride must stay declared before it. A 64 pixel wide
// UYVY line takes 64 * 2 + 12 = 140 bytes. The fill value of 1 stays in the padding, where
// difference compares it.
picture::picture(std::uint32_t code, int width, int height)
    : layout(code), stride(width * bytes_per_pixel(code) + 12), data(size_of(code, stride, height), 1) {}

picture::picture(std::uint32_t code, const scene& shown) : picture(code, shown.width, shown.height) {
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) draw_pixel(*this, shown, x, y);
}

int difference(const picture& a, const picture& b) {
    const std::size_t step = is_16_bit(a.layout) ? 2 : 1;
    int largest = 0;
    // For 16-bit layouts this starts at byte 1 and compares high bytes only.
    for (std::size_t i = step - 1; i < a.data.size(); i += step)
        largest = std::max(largest, std::abs(a.data[i] - b.data.at(i)));
    return largest;
}

int tolerance(std::uint32_t layout) { return is_rgb(layout) ? 8 : 4; }

// The explicit length keeps all four bytes, in memory order, even if one is zero.
std::string name_of(std::uint32_t code) { return {reinterpret_cast<const char*>(&code), sizeof code}; }

}  // namespace test
