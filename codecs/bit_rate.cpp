/*
 * Chooses the bit rate to aim at from the format and the pixels per second. The format code
 * selects a table and a factor, the table is interpolated at the pixel rate, and the megabits are
 * rounded to whole bits. No state is kept.
 */
#include "codecs/bit_rate.h"

#include <algorithm>
#include <span>

#include "core/fourcc.h"

namespace Processing::QEL::Codecs {
namespace {

// A table must start at 0 and rise in pixel rate, because the search and the interpolation in
// `megabits_at` depend on both.
struct rate_point {
    std::int64_t pixels_per_second;
    float megabits;
};

constexpr rate_point vorq_rates[] = {{0, 5},
                                     {6'912'000, 15},
                                     {10'368'000, 50},
                                     {62'208'000, 90},
                                     {497'664'000, 200},
                                     {1'990'656'000, 500},
                                     {7'962'624'000, 700}};
constexpr rate_point h264_rates[] = {
    {0, 2}, {13'824'000, 6}, {55'296'000, 10}, {124'416'000, 16}, {497'664'000, 30}, {1'990'656'000, 100}};
constexpr rate_point hevc_rates[] = {
    {0, 2}, {13'824'000, 4}, {55'296'000, 7}, {124'416'000, 11}, {497'664'000, 21}, {1'990'656'000, 70}};

constexpr float vorq_factor = 1.25F;
constexpr float alpha_factor = 1.25F;

/// Linear between the points, and level beyond the last.
float megabits_at(std::span<const rate_point> points, double pixel_rate) {
    // Clamping to the last point keeps the conversion in range and makes sure that the search
    // finds a point.
    const auto pixels =
        static_cast<std::int64_t>(std::clamp(pixel_rate, 0.0, static_cast<double>(points.back().pixels_per_second)));
    // Skipping the first point means `high` always has a neighbour below it, even for a rate of 0.
    const auto high = std::ranges::lower_bound(points.subspan(1), pixels, {}, &rate_point::pixels_per_second);
    const auto low = high - 1;
    return low->megabits + (high->megabits - low->megabits) * static_cast<float>(pixels - low->pixels_per_second) /
                               static_cast<float>(high->pixels_per_second - low->pixels_per_second);
}

float target_megabits(std::uint32_t code, double pixel_rate) {
    using namespace fourcc;
    // 1920x1080 at 60 is 124,416,000 pixels a second, a seventh of the way from 90 to 200
    // megabits. That gives 105.7, and 132.1 after the factor.
    if (is_one_of(code, {VRQ0, vrq0, VRQ2, vrq2})) return megabits_at(vorq_rates, pixel_rate) * vorq_factor;
    if (is_one_of(code, {VRQ7, vrq7})) return megabits_at(vorq_rates, pixel_rate) * (vorq_factor * alpha_factor);
    if (is_one_of(code, {H264, h264})) return megabits_at(h264_rates, pixel_rate);
    if (is_one_of(code, {HEVC, hevc})) return megabits_at(hevc_rates, pixel_rate);
    return 0;
}

}  // namespace

int frames_per_second(std::int32_t numerator, std::int32_t denominator) {
    if (numerator <= 0 || denominator <= 0) return 0;
    // Adding half the denominator rounds to nearest: 30000/1001 becomes 30500 / 1001 = 30. The sum
    // is made in 64 bits as it may exceed 32. A rate below one half, such as 1/3, gives 0.
    return static_cast<int>((std::int64_t{numerator} + denominator / 2) / denominator);
}

int target_bit_rate(std::uint32_t code, int width, std::int64_t coded_height, int frames_per_second) {
    // A double can't overflow here, and is exact throughout the tables.
    const double pixel_rate = static_cast<double>(width) * static_cast<double>(coded_height) * frames_per_second;
    // The highest result is 700 x 1.5625 = 1,093.75 megabits, which fits an `int`. A frame rate of
    // 0 gives a known format its table's first rate, not 0.
    return static_cast<int>(target_megabits(code, pixel_rate) * 1e6 + 0.5);
}

}  // namespace Processing::QEL::Codecs
