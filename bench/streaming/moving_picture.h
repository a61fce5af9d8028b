#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "QELlib.h"
#include "bench/photograph.h"

namespace bench {

struct video_mode {
    int width;
    int height;
    int frame_rate;
    noise picture_noise = noise::light;
};

inline constexpr video_mode mode_360p30{640, 360, 30}, mode_1080p60{1920, 1080, 60}, mode_2160p60{3840, 2160, 60};

/// The photograph with the noise that leaves a codec far more to code.
inline constexpr video_mode mode_1080p60_noisier{1920, 1080, 60, noise::strong};

/// A pan over `noisy_photograph`, which is tiled where it is too small. Each frame is a window on one tall picture,
/// so making one costs nothing, and the receiving end knows from its number what it must show.
class moving_picture {
public:
    moving_picture(video_mode mode, std::string_view photograph);

    /// UYVY, with the number as its timecode.
    QELlib_video_frame_v2_t frame(std::int64_t number) const;

    /// Whether every part of a decoded frame is close to the frame that its timecode names.
    bool is_shown_by(const QELlib_video_frame_v2_t& decoded) const;

    const video_mode mode;

private:
    std::vector<std::uint8_t> pixels_;
};

}  // namespace bench
