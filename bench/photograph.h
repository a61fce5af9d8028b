#pragma once

#include <cstdint>
#include <vector>

namespace bench {

inline constexpr int photograph_width = 1920, photograph_height = 1080;

/// How much sensor noise a picture has: a little, as from a good camera in daylight, or as much as from a small one in
/// dim light, which leaves a codec far more detail to code.
enum class noise { light, strong };

/// A real photograph as a camera would deliver it: packed UYVY with sensor noise, which `seed` varies. Throws
/// `std::runtime_error` when the package that holds it (see scripts/install-deps bench) is not installed.
std::vector<std::uint8_t> noisy_photograph(unsigned seed = 1, noise amount = noise::light);

}  // namespace bench
