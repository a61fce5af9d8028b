/*
 * Steers the quality by the byte sizes of coded pictures. A target lays out rising and falling
 * thresholds; a size beyond them moves the quality by the number crossed, and between them the
 * size and its recent average must lie on the same side of the target. The budget pulls the
 * thresholds down and drives the retries, so it has to be set before the target.
 */
#include "codecs/vorq/encode/rate_control.h"

#include <algorithm>
#include <numeric>

#include "codecs/vorq/encode/quantiser.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

// The band around the target, and the factors from each threshold to the next.
constexpr double first_upper = 1.1, next_upper = 1.2, first_lower = 0.9, next_lower = 0.8;

/// Pictures far below the target raise the quality no further than this.
constexpr int highest_leap = 97;

}  // namespace

std::optional<std::int64_t> rate_control::set_budget(std::int64_t bytes) {
    budget_ = bytes;
    // With a target of 2000, upper_[1] is about 2640, so a budget of 1200 returns 900. A zero
    // there means that no target is in force.
    if (bytes == 0 || upper_[1] == 0 || bytes >= upper_[1]) return std::nullopt;
    return bytes - bytes / 4;
}

void rate_control::set_target(std::int64_t bytes) {
    target_ = bytes;
    frame_count_ = 0;

    // Five sixths of the budget times 1.1 puts the first upper threshold near 0.92 of it, so the
    // quality starts to fall before pictures overrun.
    const std::int64_t base = budget_ != 0 && bytes != 0 ? std::min(bytes, budget_ - budget_ / 6) : bytes;
    double upper = static_cast<double>(base) * first_upper, lower = static_cast<double>(base) * first_lower;
    for (int k = 0; k < max_steps; ++k, upper *= next_upper, lower *= next_lower) {
        upper_[k] = static_cast<std::int64_t>(upper);
        lower_[k] = static_cast<std::int64_t>(lower);
    }
}

std::optional<int> rate_control::retry_quality(std::int64_t size, int quality) const {
    if (budget_ <= 0 || size <= budget_) return std::nullopt;
    const std::int64_t saved_per_step = std::max<std::int64_t>(budget_ / 8, 1);
    // Rounds up, counting on an eighth of the budget per step: 1000 bytes against 800 make two
    // steps, so 90 becomes 88.
    const std::int64_t steps = (size - budget_ + saved_per_step - 1) / saved_per_step;
    return static_cast<int>(std::max<std::int64_t>(quality - steps, quantiser::min_request));
}

std::optional<int> rate_control::propose_quality(std::int64_t size, int quality) {
    const std::int64_t average = average_with(size);
    const int steps = target_ > 0 ? steps_for(size, average, quality) : 0;
    const int next = quality + steps;
    if (steps == 0) return std::nullopt;

    // Snapping goes downwards and would undo a step up.
    return steps > 0 && snap_quality(next) < next ? next + 1 : next;
}

std::optional<int> rate_control::next_quality(std::int64_t size, int quality) {
    const std::optional<int> next = propose_quality(size, quality);
    // Snapping lifts anything under 52, so the second test drops proposals below the range.
    return next && *next <= quantiser::max_quality && *next >= snap_quality(*next) ? next : std::nullopt;
}

std::int64_t rate_control::average_with(std::int64_t size) {
    recent_sizes_[frame_count_++ % recent_sizes_.size()] = size;
    // Until four sizes are in, the ring still holds zeros or sizes from before the restart.
    if (frame_count_ < recent_sizes_.size()) return size;
    return std::reduce(recent_sizes_.begin(), recent_sizes_.end()) / std::ssize(recent_sizes_);
}

int rate_control::steps_for(std::int64_t size, std::int64_t average, int quality) const {
    const auto above = std::ranges::count_if(upper_, [size](std::int64_t limit) { return size > limit; });
    if (above > 0) return -static_cast<int>(above);

    const auto below = std::ranges::count_if(lower_, [size](std::int64_t limit) { return size < limit; });
    // At 96 three crossed thresholds still give one step, and at 98 none.
    if (below > 0) return std::clamp(highest_leap - quality, 0, static_cast<int>(below));

    if (size > target_ && average > target_) return -1;
    return size < target_ && average < target_ ? 1 : 0;
}

}  // namespace Processing::QEL::Codecs::details::vorq
