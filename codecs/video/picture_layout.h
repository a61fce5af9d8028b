#pragma once

#include <cstdint>
#include <limits>

#include "codecs/vorq/format.h"
#include "convert/plane.h"

// Where the planes of a picture lie that is given as one address and one stride.
namespace Processing::QEL::Codecs::details {

/// The plane of the same stride that follows `rows` rows of `before`.
template <class Plane>
Plane plane_after(Plane before, int rows) {
    return {before.data + rows * before.stride, before.stride};
}

/// The same with half the stride: the alpha of "UYVA", or the first chroma plane of "YV12".
template <class Plane>
Plane narrow_plane_after(Plane before, int rows) {
    return {before.data + rows * before.stride, before.stride / 2};
}

/// Whether the codecs take a picture of this size: its offsets then fit 32 bits in every layout.
constexpr bool is_usable_size(gorlib::picture_size size) {
    constexpr int most_bytes_per_pixel = 6;
    return ::vorq::is_valid_size(size.width, size.height) &&
           std::int64_t{size.width} * size.height * most_bytes_per_pixel <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace Processing::QEL::Codecs::details
