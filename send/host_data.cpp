/*
 * Turns what a host passes along with a frame into forms that are ready for sending: byte ranges,
 * a usable time, metadata text and colours. gather_blocks makes the list that copy_blocks reads,
 * and frame_colors relies on checked_metadata having replaced null with an empty string.
 */
#include "send/host_data.h"

#include "core/clock.h"
#include "core/text/xml.h"

namespace qel::reference::send {

wire::byte_ranges gather_blocks(const std::uint8_t* data, std::int32_t size, const QELlib_frame_scatter_t* scatter) {
    wire::byte_ranges blocks;
    if (!scatter || !scatter->data_blocks || !scatter->data_sizes) {
        if (data && size > 0) blocks.emplace_back(data, static_cast<std::size_t>(size));
        return blocks;
    }
    std::int64_t total = 0;
    // A null block or a zero size ends the list, so sizes {100, 50, 0} give two blocks with a
    // total of 150.
    for (std::size_t i = 0; scatter->data_blocks[i] && scatter->data_sizes[i] != 0; ++i) {
        total += scatter->data_sizes[i];
        if (scatter->data_sizes[i] < 0 || total > INT32_MAX) return {};
        blocks.emplace_back(scatter->data_blocks[i], static_cast<std::size_t>(scatter->data_sizes[i]));
    }
    return blocks;
}

wire::byte_range copy_blocks(const wire::byte_ranges& blocks, std::span<std::uint8_t> buffer) {
    wire::range_cursor unread(blocks);
    std::size_t copied = 0;
    while (copied < buffer.size() && !unread.at_end()) {
        const wire::byte_range next = unread.take(buffer.size() - copied);
        std::ranges::copy(next, &buffer[copied]);
        copied += next.size();
    }
    return buffer.first(copied);
}

std::int64_t resolve_timestamp(std::int64_t given) {
    // Zero, INT64_MAX - 1 and INT64_MAX stand for the present; a negative time passes through
    // unchanged.
    return given == 0 || given >= INT64_MAX - 1 ? lib::timestamp_100ns() : given;
}

const char* checked_metadata(const char* text) { return text && *text && lib::is_well_formed_xml(text) ? text : ""; }

lib::color_info frame_colors(const char* metadata) {
    return *metadata ? lib::color_info(metadata, "qel_metadata_group") : lib::color_info();
}

}  // namespace qel::reference::send
