#pragma once

#include "QELlib.h"
#include "core/color_info.h"
#include "wire/byte_ranges.h"

// What the video and audio frames of a host have in common.
namespace qel::reference::send {

/// The blocks of a scatter list, or without one the single block given. None when a size is negative or their sum
/// exceeds INT32_MAX.
wire::byte_ranges gather_blocks(const std::uint8_t* data, std::int32_t size, const QELlib_frame_scatter_t* scatter);

/// Copies the first bytes of the blocks, as many as `buffer` holds or as there are, and returns the copy.
wire::byte_range copy_blocks(const wire::byte_ranges& blocks, std::span<std::uint8_t> buffer);

/// The present time in place of the values by which a host asks for it.
std::int64_t resolve_timestamp(std::int64_t given);

/// A frame's metadata as it travels: empty when it is null or not well-formed.
const char* checked_metadata(const char* text);

/// The colour description in a frame's checked metadata.
lib::color_info frame_colors(const char* metadata);

}  // namespace qel::reference::send
