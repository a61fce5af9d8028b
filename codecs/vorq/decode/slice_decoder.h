#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/vorq/frame_header.h"
#include "codecs/vorq/picture.h"
#include "codecs/vorq/segment.h"
#include "codecs/vorq/slice_turns.h"

namespace Processing::QEL::Codecs::details::vorq {

/// One picture or field, and where it goes.
struct coded_picture {
    frame_header header;
    format_code format;
    int width;
    int height;
    std::span<const std::uint8_t> body;  ///< from its first length on
    output_picture output;
};

/// The most pieces that a picture is divided into.
inline constexpr int most_slices = standard_slices * runs_per_job;

/// How many pieces `coded` is divided into: the four slices of the standard layout, or runs of rows of the extended
/// layout, `runs_per_job` for each of the four jobs.
int slice_count(const coded_picture& coded);

/// Decodes each piece of a picture that no other job has taken from `taken`, one flag a piece, from `first` on, in one
/// set of working memory. The pieces write different pixels, so jobs may run at the same time. False when the data of
/// any of them is malformed.
[[nodiscard]] bool decode_untaken_slices(const coded_picture& coded, std::span<std::atomic<bool>> taken,
                                         std::size_t first);

}  // namespace Processing::QEL::Codecs::details::vorq
