#pragma once

#include <cstddef>
#include <cstdint>

namespace Processing::QEL::Codecs::details::gorlib {

/// Rows of samples that are read. The stride is in bytes and negative for a plane stored bottom-up. Nothing needs to be
/// aligned, not even 16-bit samples.
struct const_plane {
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;

    const std::uint8_t* row(int index) const { return data + index * stride; }
};

/// Rows of samples that are written.
struct plane {
    std::uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;

    std::uint8_t* row(int index) const { return data + index * stride; }
    operator const_plane() const { return {data, stride}; }
};

/// In pixels.
struct picture_size {
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }

    /// Without the last column of an odd width.
    picture_size whole_pairs() const { return {width / 2 * 2, height}; }

    /// The rows of an NV12 chroma plane: the last row of an odd height has none of its own.
    picture_size half_height() const { return {width, height / 2}; }
};

}  // namespace Processing::QEL::Codecs::details::gorlib

namespace gorlib = Processing::QEL::Codecs::details::gorlib;
