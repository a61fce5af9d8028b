#pragma once

#include <string_view>

#include "bench/hostile/arena.h"

namespace hostile {

/// Lets loose each attack whose name contains `filter` on a victim with a good stream beside it, and prints a row for
/// each. False when any check failed.
bool soak(std::string_view filter, const form& size);

}  // namespace hostile
