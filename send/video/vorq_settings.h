#pragma once

#include <cstdint>

#include "core/config/configuration.h"

namespace qel::reference::send {

/// What the configuration says about Vorq.
struct vorq_settings {
    enum class chroma_mode { automatic, yuv420, yuv422 };

    static vorq_settings read(const config::configuration& settings);

    /// "VRQ0", "VRQ2" or "VRQ7" for a frame of so many pixels.
    std::uint32_t choose_flavour(std::int64_t pixels, bool alpha) const;

    float scale = 1;  // of the bit rate
    chroma_mode mode = chroma_mode::automatic;
};

}  // namespace qel::reference::send
