#pragma once

#include <cstdint>

namespace Processing::QEL::Codecs {

/// The most pixels of a picture that a receiver decodes: 8K television (7680x4320) and 8K cinema (8192x4320), the
/// largest pictures that a sender's rate rules name. A stream that describes a larger picture is refused before any
/// decoder allocates room for it, since a few bytes of parameter set or header can describe a huge one.
inline constexpr std::int64_t largest_picture_pixels = std::int64_t{8192} * 4320;

}  // namespace Processing::QEL::Codecs
