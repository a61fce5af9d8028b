/*
 * Converts between the first bytes of a frame and a `frame_header`. The first byte alone tells the
 * layout and so the header's length, which reading checks before it touches the rest. Writing
 * takes the geometry as arguments, since the struct does not keep it.
 */
#include "codecs/vorq/frame_header.h"

#include "codecs/vorq/segment.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

/// Added to the quality in the extended layout.
constexpr int extended_mark = 100;

/// A quality byte below this counts from it.
constexpr int lowest_quality = 50;

constexpr std::size_t field_offset_at = 1, width_at = 1, height_at = 3, format_at = 5, dc_precision_at = 6;
constexpr std::uint8_t short_dc_bits = 3;

}  // namespace

std::optional<frame_header> frame_header::read(std::span<const std::uint8_t> frame) {
    if (frame.empty()) return std::nullopt;
    // 175 means the extended layout at quality 75, while 100 is still the standard layout.
    frame_header header{.quality = frame[0], .extended = frame[0] > extended_mark};
    if (frame.size() < header.size()) return std::nullopt;

    if (header.extended) {
        header.quality -= extended_mark;
        header.short_dc = (frame[dc_precision_at] & short_dc_bits) != 0;
    } else {
        if (header.quality < lowest_quality) header.quality += lowest_quality;
        header.field_offset = load_length(&frame[field_offset_at]);
    }
    return header;
}

void frame_header::write(std::span<std::uint8_t> frame, int width, int height, format_code format) const {
    // An extended quality has to be at least 1: 0 would be stored as 100, which `read` takes for
    // the standard layout.
    frame[0] = static_cast<std::uint8_t>(extended ? quality + extended_mark : quality);
    if (!extended) return store_length(&frame[field_offset_at], field_offset);

    lib::store_le<std::uint16_t>(&frame[width_at], static_cast<std::uint16_t>(width));
    lib::store_le<std::uint16_t>(&frame[height_at], static_cast<std::uint16_t>(height));
    frame[format_at] = static_cast<std::uint8_t>(static_cast<int>(format) << 4);
    // Storing 16 bits also sets the header's last byte, to 0.
    lib::store_le<std::uint16_t>(&frame[dc_precision_at], short_dc ? short_dc_bits : 0);
}

}  // namespace Processing::QEL::Codecs::details::vorq
