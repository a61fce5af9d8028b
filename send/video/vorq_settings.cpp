/*
 * Reads the Vorq quality and chroma mode from the configuration and picks the FourCC for a picture
 * from them.
 */
#include "send/video/vorq_settings.h"

#include <algorithm>

#include "core/fourcc.h"

namespace qel::reference::send {
namespace {

constexpr std::int64_t most_pixels_in_422 = 1920 * 1080;
constexpr float lowest_scale = 0.1F, highest_scale = 5;

}  // namespace

vorq_settings vorq_settings::read(const config::configuration& settings) {
    vorq_settings result;
    const auto percent = static_cast<float>(get_int(settings, "qel.codec.vrq.quality"));
    // 100 percent gives a scale of 1; 5 percent is raised to 0.1 and 1000 percent is lowered to 5.
    result.scale = std::clamp(percent / 100, lowest_scale, highest_scale);

    const std::string& mode = get_string(settings, "qel.codec.vrq.mode");
    // A text that neither line knows leaves the mode automatic.
    if (mode == "4:2:0" || mode == "4:2:0:4") result.mode = chroma_mode::yuv420;
    if (mode == "4:2:2" || mode == "4:2:2:4" || mode == "4:4:4" || mode == "4:4:4:4") result.mode = chroma_mode::yuv422;
    return result;
}

std::uint32_t vorq_settings::choose_flavour(std::int64_t pixels, bool alpha) const {
    // Alpha decides alone: the configured mode is not looked at.
    if (alpha) return fourcc::VRQ7;
    // In automatic mode 1920x1080, which is 2,073,600 pixels, is the largest size that takes VRQ2;
    // 3840x2160 takes VRQ0.
    const bool is_422 = mode == chroma_mode::automatic ? pixels <= most_pixels_in_422 : mode == chroma_mode::yuv422;
    return is_422 ? fourcc::VRQ2 : fourcc::VRQ0;
}

}  // namespace qel::reference::send
