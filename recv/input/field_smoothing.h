#pragma once

#include "recv/frames/buffer_layout.h"

namespace qel::reference::recv {

/// Makes an interleaved, decoded frame progressive in place: every line of every plane becomes the [1 2 1] / 4 mix of
/// itself and its neighbours.
void smooth_fields(video_record& frame);

}  // namespace qel::reference::recv
