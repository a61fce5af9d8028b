#pragma once

#include "convert/plane.h"

// Scalers of one plane, for the low-quality stream. Luma and alpha are filtered bilinearly with 8-bit weights; chroma
// is taken from the nearest earlier pair. Sizes are in pixels, at most 65535, and the destination is no larger than the
// source. They keep no state and allocate nothing.
namespace qel::reference::send {

struct scaling {
    gorlib::const_plane from;
    gorlib::picture_size from_size;
    gorlib::plane to;
    gorlib::picture_size to_size;
};

/// UYVY of an even width. An odd destination width writes one pixel more.
void scale_bilinear(const scaling& job);

void scale_plane8(const scaling& job);

/// Luma or alpha.
void scale_plane16(const scaling& job);

/// Interleaved 16-bit U and V, one pair for two pixels.
void scale_chroma16(const scaling& job);

}  // namespace qel::reference::send
