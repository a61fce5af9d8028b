/*
 * Translates the host's colour format into receiver options, then answers which compressed video
 * and audio codes may pass through undecoded. The pass-through levels are cumulative thresholds:
 * each code has a lowest level, and a higher level keeps whatever a lower one lets through. Video
 * and audio have separate levels.
 */
#include "recv/receiver_options.h"

#include "recv/frames/frame_formats.h"

namespace qel::reference::recv {
namespace {

// Without a second argument audio stays at level 0, so `eight_bit(4)` passes HEVC video but no
// compressed audio.
receiver_options eight_bit(int video_level, int audio_level = 0) {
    return {fourcc::UYVY, fourcc::UYVA, false, true, video_level, audio_level};
}

receiver_options sixteen_bit(int video_level) { return {fourcc::P216, fourcc::PA16, true, true, video_level}; }

// An unknown format yields nothing, which `for_color_format` hands on to its caller.
std::optional<receiver_options> look_up(std::int32_t color_format) {
    switch (color_format) {
        case QELlib_recv_color_format_BGRX_BGRA: return receiver_options{fourcc::BGRX, fourcc::BGRA};
        case QELlib_recv_color_format_UYVY_BGRA: return receiver_options{fourcc::UYVY, fourcc::BGRA};
        case QELlib_recv_color_format_RGBX_RGBA: return receiver_options{fourcc::RGBX, fourcc::RGBA};
        case QELlib_recv_color_format_UYVY_RGBA: return receiver_options{fourcc::UYVY, fourcc::RGBA};
        case QELlib_recv_color_format_native: return eight_bit(0);
        case QELlib_recv_color_format_16bit: return sixteen_bit(0);
        case QELlib_recv_color_format_passthrough_300: return eight_bit(1);
        case QELlib_recv_color_format_passthrough_301: return eight_bit(2);
        case QELlib_recv_color_format_passthrough_302: return eight_bit(3);
        case QELlib_recv_color_format_passthrough_303: return eight_bit(4);
        case QELlib_recv_color_format_passthrough_304: return eight_bit(3, 3);
        // Audio level 4 passes AAC but not Opus, which needs 5.
        case QELlib_recv_color_format_passthrough_305: return eight_bit(4, 4);
        case QELlib_recv_color_format_passthrough_307: return eight_bit(5);
        case QELlib_recv_color_format_passthrough_308: return eight_bit(5, 5);
        case QELlib_recv_color_format_passthrough_309: return sixteen_bit(2);
        case QELlib_recv_color_format_passthrough_310: return sixteen_bit(3);
        case QELlib_recv_color_format_passthrough_311: return sixteen_bit(4);
        case QELlib_recv_color_format_passthrough_312: return sixteen_bit(5);
        default: return std::nullopt;
    }
}

// The mask drops the top byte, which holds the fourth character. VRQ1 differs from `VRQ0` only
// there, so it matches. The letters must be all upper or all lower case: a mix such as VrQ0
// matches neither.
bool is_vorq(std::uint32_t code) {
    constexpr std::uint32_t first_three = 0x00FFFFFF;
    return ((code ^ fourcc::VRQ0) & first_three) == 0 || ((code ^ fourcc::vrq0) & first_three) == 0;
}

}  // namespace

std::optional<receiver_options> receiver_options::for_color_format(std::int32_t color_format, bool allow_fields) {
    std::optional<receiver_options> options = look_up(color_format);
    // Fields are smoothed only when the host doesn't allow them and the format passes nothing
    // compressed.
    if (options) options->smooth_fields = !allow_fields && !options->passes_compressed();
    return options;
}

bool receiver_options::passes_video(std::uint32_t code) const {
    // The cases compare the code that `high_quality_code` returns, while `is_vorq` gets the code
    // as it came. At level 4, H264 and HEVC pass but A264 and AEVC don't.
    switch (high_quality_code(code)) {
        case fourcc::H264: return pass_through_level >= 3;
        case fourcc::HEVC: return pass_through_level >= 4;
        case fourcc::A264:
        case fourcc::AEVC: return pass_through_level >= 5;
        default: return passes_compressed() && is_vorq(code);
    }
}

bool receiver_options::passes_audio(std::uint32_t code) const {
    // Compares the code directly, without `high_quality_code`; any other audio code is refused at
    // every level.
    return (code == fourcc::AAC && audio_pass_through_level >= 3) ||
           (code == fourcc::Opus && audio_pass_through_level >= 5);
}

}  // namespace qel::reference::recv
