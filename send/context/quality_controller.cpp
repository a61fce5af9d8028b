#include "send/context/quality_controller.h"

#include <algorithm>
#include <numeric>

#include "codecs/vorq/encode/quantiser.h"
#include "codecs/vorq/frame_header.h"
#include "send/host_data.h"

namespace qel::reference::send {
namespace {

// The band around the target, and the factors from each bound to the next. Each bound is the single-precision product
// of the truncated one before, so that a host that steps by the same bounds agrees with the proposal to the byte.
constexpr float first_upper = 1.1F, next_upper = 1.2F, first_lower = 0.9F, next_lower = 0.8F;

/// Frames far below the target raise the quality only while it stays below this.
constexpr int leap_ceiling = 98;

}  // namespace

void quality_controller::update(const video_frame& frame, float scale) {
    std::array<std::uint8_t, 8> start;
    const auto header = vorq::frame_header::read(copy_blocks(frame.blocks, start));
    if (!header || frame.info.format == wire::frame_format::field_1) return;
    const bool progressive = frame.info.format == wire::frame_format::progressive;

    const std::scoped_lock lock(mutex_);
    if (frame.shape() != shape_ || progressive != progressive_) {
        shape_ = frame.shape();
        progressive_ = progressive;
        set_target(target_frame_size(shape_, scale) / (progressive ? 1 : 2));
    }
    proposal_ = propose(static_cast<std::int64_t>(wire::total_size(frame.blocks)), header->quality);
}

int quality_controller::proposal() const {
    const std::scoped_lock lock(mutex_);
    return vorq::snap_quality(proposal_);
}

void quality_controller::set_target(std::int64_t frame_size) {
    target_ = frame_size;
    frame_count_ = 0;
    float upper = static_cast<float>(frame_size) * first_upper, lower = static_cast<float>(frame_size) * first_lower;
    for (int k = 0; k < steps; ++k) {
        upper_[k] = static_cast<std::int64_t>(upper);
        lower_[k] = static_cast<std::int64_t>(lower);
        upper = static_cast<float>(upper_[k]) * next_upper;
        lower = static_cast<float>(lower_[k]) * next_lower;
    }
}

int quality_controller::propose(std::int64_t size, int current) {
    recent_sizes_[frame_count_++ % recent_sizes_.size()] = size;
    // The mean is compared as the sum of the sizes against as many targets, so that no fraction is lost.
    const std::int64_t recent_count = std::ssize(recent_sizes_);
    const std::int64_t recent_total = frame_count_ < recent_sizes_.size()
                                          ? size * recent_count
                                          : std::reduce(recent_sizes_.begin(), recent_sizes_.end());
    if (target_ <= 0) return proposal_;

    int step = 0;
    if (const auto above = std::ranges::count_if(upper_, [size](std::int64_t bound) { return size > bound; }))
        step = -static_cast<int>(above);
    else if (const auto below = std::ranges::count_if(lower_, [size](std::int64_t bound) { return size < bound; }))
        step = std::clamp(leap_ceiling - 1 - current, 0, static_cast<int>(below));
    else if (size > target_ && recent_total > target_ * recent_count)
        step = -1;
    else if (size < target_ && recent_total < target_ * recent_count)
        step = 1;
    if (step == 0) return proposal_;

    // A proposal off the scale goes one further in its own direction, unless snapping already takes it there.
    int next = current + step;
    const int snapped = vorq::snap_quality(next);
    if (next > 50 && snapped != next) {
        if (step > 0 && snapped < next) ++next;
        if (step < 0 && snapped > next) --next;
    }
    return next;
}

}  // namespace qel::reference::send
