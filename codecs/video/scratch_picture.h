#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "convert/plane.h"

namespace Processing::QEL::Codecs::details {

/// Memory for a picture between two steps of a codec. It only grows, and is zero when it does.
class scratch_picture {
public:
    struct uyva_planes {
        gorlib::plane uyvy;
        gorlib::plane alpha;
    };

    /// Both throw `std::bad_alloc`, and make earlier planes invalid.
    gorlib::plane as_plane(std::size_t stride, std::size_t rows);
    uyva_planes as_uyva(gorlib::picture_size size);

private:
    std::unique_ptr<std::uint8_t, void (*)(void*)> bytes_{nullptr, std::free};
    std::size_t capacity_ = 0;
};

}  // namespace Processing::QEL::Codecs::details
