#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "send/video/video_frame.h"

namespace qel::reference::send {

/// Follows the sizes of the Vorq frames that a host compresses itself, and proposes the quality that brings them to the
/// stream's target. Any thread may call it.
class quality_controller {
public:
    /// `scale` is that of the target bit rate. Second fields and frames without a header don't count.
    void update(const video_frame& frame, float scale);

    /// One of the qualities in use.
    int proposal() const;

private:
    static constexpr int steps = 5;

    void set_target(std::int64_t frame_size);

    /// The quality that the next frame should have, or the present proposal.
    int propose(std::int64_t size, int current);

    mutable std::mutex mutex_;  // guards the rest
    stream_shape shape_;
    bool progressive_ = true;
    std::int64_t target_ = 0;

    // A size beyond entry k moves the quality by k + 1.
    std::array<std::int64_t, steps> upper_{};
    std::array<std::int64_t, steps> lower_{};

    std::array<std::int64_t, 4> recent_sizes_{};
    std::uint64_t frame_count_ = 0;
    int proposal_ = 98;
};

}  // namespace qel::reference::send
