#pragma once

#include <cstdint>
#include <vector>

namespace bench {

inline constexpr int photograph_width = 1920, photograph_height = 1080;

/// A real photograph as a camera would deliver it: packed UYVY with a little sensor noise, which `seed` varies. Throws
/// `std::runtime_error` when the package that holds it (see scripts/install-deps bench) is not installed.
std::vector<std::uint8_t> noisy_photograph(unsigned seed = 1);

}  // namespace bench
