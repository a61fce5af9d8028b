#include "tests/codecs/vorq/fixtures.h"

namespace test {
namespace {

std::uint32_t scramble(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::uint32_t value = a * 0x9e3779b1U + b * 0x85ebca6bU + c * 0xc2b2ae35U + 1;
    for (int i = 0; i < 2; ++i) value = (value ^ value >> 15) * 0x2c1b3c6dU;
    return value >> 24;
}

struct plane_size {
    int bytes = 0, lines = 0;
};

planes make_planes(const std::array<plane_size, 3>& sizes, bool with_gaps, const pattern& fill) {
    planes made;
    for (int i = 0; i < 3 && sizes[i].lines; ++i) {
        const int stride = sizes[i].bytes + (with_gaps ? 3 + 2 * i : 0);
        made.strides[i] = stride;
        made.data[i].resize(std::size_t(sizes[i].lines - 1) * stride + sizes[i].bytes);
        for (int y = 0; y < sizes[i].lines; ++y)
            for (int x = 0; x < sizes[i].bytes; ++x)
                made.data[i][y * stride + x] = static_cast<std::uint8_t>(fill(i, x, y));
    }
    return made;
}

}  // namespace

vorq::picture planes::source() const {
    return {{{{data[0].data(), strides[0]}, {data[1].data(), strides[1]}, {data[2].data(), strides[2]}}}};
}

vorq::output_picture planes::output(vorq::output_format format, bool with_alpha) {
    const auto plane = [&](int i, bool wanted) {
        return wanted ? vorq::output_plane{data[i].data(), strides[i]} : vorq::output_plane{};
    };
    const bool deep = format == vorq::output_format::p216;
    return {format, plane(0, true), plane(1, deep), plane(deep ? 2 : 1, with_alpha)};
}

planes make_planes(vorq::input_format input, int width, int height, const pattern& fill) {
    using enum vorq::input_format;
    const int even = width + width % 2, half = (height + 1) / 2;
    const auto make = [&](plane_size first, plane_size second = {}, plane_size third = {}) {
        return make_planes({first, second, third}, true, fill);
    };
    switch (input) {
        case uyvy: return make({2 * even, height});
        case uyva: return make({2 * even, height}, {width, height});
        case yuy2: return make({2 * width, height});
        case p216: return make({2 * width, height}, {2 * width, height}, {2 * width, height});
        case nv12: return make({width, height}, {even, half});
        case nv12_contiguous: return make({even, height + half});
        default: return make({width, height}, {even / 2, height}, {even / 2, height});
    }
}

planes blank_planes(vorq::output_format format, int width, int height) {
    const plane_size wide{2 * width, height}, narrow{width, height};
    const auto sizes =
        format == vorq::output_format::p216 ? std::array{wide, wide, wide} : std::array{wide, narrow, plane_size{}};
    return make_planes(sizes, false, [](int, int, int) { return 0xee; });
}

int patchwork(int plane, int x, int y) {
    const int patch = static_cast<int>(scramble(plane, x / 32, y / 8)), noise = static_cast<int>(scramble(x, y, plane));
    switch (y / 16 % 3 == 1 && x < 96 ? 0 : patch % 7) {
        case 0: return 128;
        case 1: return 255;
        case 2: return patch;
        case 3: return (3 * x + 5 * y) % 256;
        case 4: return 100 + noise % 9;
        case 5: return noise;
        default: return harsh_noise(plane, x, y);
    }
}

int harsh_noise(int plane, int x, int y) { return scramble(x, y, plane) % 2 * 255; }

bytes frame_from(const std::function<std::size_t(std::span<std::uint8_t>)>& encode) {
    bytes buffer(1 << 18, 0xee);
    const std::size_t size = encode(buffer);
    return {buffer.begin(), buffer.begin() + size};
}

bytes encode(const vorq::encoder_settings& settings, const planes& source) {
    return frame_from(
        [&](auto output) { return vorq::encoder::create(settings)->encode_progressive(source.source(), output); });
}

}  // namespace test
