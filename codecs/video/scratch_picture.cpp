#include "codecs/video/scratch_picture.h"

#include <new>

#include "codecs/video/picture_layout.h"

namespace Processing::QEL::Codecs::details {

gorlib::plane scratch_picture::as_plane(std::size_t stride, std::size_t rows) {
    if (stride * rows > capacity_) {
        bytes_.reset();
        capacity_ = 0;
        // calloc touches no page, so a huge size that a peer merely claims costs no memory.
        bytes_.reset(static_cast<std::uint8_t*>(std::calloc(rows, stride)));
        if (!bytes_) throw std::bad_alloc();
        capacity_ = stride * rows;
    }
    return {bytes_.get(), static_cast<std::ptrdiff_t>(stride)};
}

scratch_picture::uyva_planes scratch_picture::as_uyva(gorlib::picture_size size) {
    const gorlib::plane uyvy{as_plane(3 * size.width, size.height).data, 2 * size.width};
    return {uyvy, narrow_plane_after(uyvy, size.height)};
}

}  // namespace Processing::QEL::Codecs::details
