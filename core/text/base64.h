#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib {

/// Decodes up to the first character outside the alphabet of RFC 4648. Padding is not required.
std::vector<std::uint8_t> base64_decode(std::string_view text);

/// Padded, without line breaks.
std::string base64_encode(std::span<const std::uint8_t> data);

}  // namespace Processing::QEL::Plugins::Lib
