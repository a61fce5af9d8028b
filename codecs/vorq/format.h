#pragma once

#include <cstdint>
#include <optional>

#include "core/fourcc.h"

/// Vorq, the library's own intra-frame video codec: `encoder` and `encoder_slices` write its frames, `decoder` reads
/// them. Its code tables are constants, so nothing has to be set up beforehand.
namespace Processing::QEL::Codecs::details::vorq {

/// What a frame holds. The number is the digit of the stream's FourCC.
enum class format_code { yuv420 = 0, yuv422 = 2, yuv444 = 4, yuva422 = 7, yuva444 = 9 };

/// Nothing for any FourCC but "VRQ0", "VRQ2", "VRQ4", "VRQ7" and "VRQ9".
constexpr std::optional<format_code> format_of(std::uint32_t code) {
    switch (code) {
        case fourcc::VRQ0: return format_code::yuv420;
        case fourcc::VRQ2: return format_code::yuv422;
        case fourcc::VRQ4: return format_code::yuv444;
        case fourcc::VRQ7: return format_code::yuva422;
        case fourcc::VRQ9: return format_code::yuva444;
        default: return std::nullopt;
    }
}

constexpr bool has_alpha(format_code format) {
    return format == format_code::yuva422 || format == format_code::yuva444;
}

constexpr bool has_full_chroma(format_code format) {
    return format == format_code::yuv444 || format == format_code::yuva444;
}

/// The largest width and height, which the extended header can still hold.
inline constexpr int max_picture_size = 65535;

constexpr bool is_valid_size(int width, int height) {
    return width >= 1 && width <= max_picture_size && height >= 1 && height <= max_picture_size;
}

}  // namespace Processing::QEL::Codecs::details::vorq

namespace vorq = Processing::QEL::Codecs::details::vorq;
