#include "bench/photograph.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

constexpr char path[] = "/usr/share/libjxl-testdata/jxl/flower/flower.pnm";

/// Standard deviations of luma and chroma, in 8-bit steps.
struct deviations {
    double luma, chroma;
};
constexpr deviations light_noise = {2, 1}, strong_noise = {6, 3};

/// The middle of the photograph, as packed RGB.
std::vector<std::uint8_t> read_rgb() {
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    file >> magic >> width >> height >> maximum;
    const std::streamoff start = std::streamoff(file.tellg()) + 1;

    std::vector<std::uint8_t> rgb(3 * photograph_width * photograph_height);
    for (int y = 0; y < photograph_height; ++y) {
        file.seekg(start + 3 * ((y + (height - photograph_height) / 2) * width + (width - photograph_width) / 2));
        file.read(reinterpret_cast<char*>(&rgb[3 * photograph_width * y]), 3 * photograph_width);
    }
    if (!file || magic != "P6" || maximum != 255) throw std::runtime_error(std::string("cannot read ") + path);
    return rgb;
}

}  // namespace

std::vector<std::uint8_t> noisy_photograph(unsigned seed, noise amount) {
    const std::vector<std::uint8_t> rgb = read_rgb();
    const auto [luma_noise, chroma_noise] = amount == noise::light ? light_noise : strong_noise;
    std::mt19937 random(seed);
    std::normal_distribution<double> gaussian;

    std::vector<std::uint8_t> uyvy;
    const auto add = [&](double value, double deviation) {
        uyvy.push_back(
            static_cast<std::uint8_t>(std::clamp(std::lround(value + deviation * gaussian(random)), 0L, 255L)));
    };
    // BT.709, video range.
    const auto luma = [&](std::size_t at) { return 0.2126 * rgb[at] + 0.7152 * rgb[at + 1] + 0.0722 * rgb[at + 2]; };
    for (std::size_t at = 0; at < rgb.size(); at += 6) {
        const double both = luma(at) + luma(at + 3);
        add(128 + (rgb[at + 2] + rgb[at + 5] - both) * 112 / (255 * 1.8556), chroma_noise);
        add(16 + luma(at) * 219 / 255, luma_noise);
        add(128 + (rgb[at] + rgb[at + 3] - both) * 112 / (255 * 1.5748), chroma_noise);
        add(16 + luma(at + 3) * 219 / 255, luma_noise);
    }
    return uyvy;
}

}  // namespace bench
