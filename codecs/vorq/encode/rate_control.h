#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace Processing::QEL::Codecs::details::vorq {

/// Chooses qualities from the sizes of the pictures coded so far. Of two fields only the first counts.
class rate_control {
public:
    /// 0 for no budget. When the thresholds in force are too high for it, returns the target that suits it.
    [[nodiscard]] std::optional<std::int64_t> set_budget(std::int64_t bytes);

    /// 0 for a fixed quality. Restarts the average of the recent sizes.
    void set_target(std::int64_t bytes);

    /// The quality at which to code a picture again that overran the budget.
    std::optional<int> retry_quality(std::int64_t size, int quality) const;

    /// Notes a picture's final size and returns the quality that the next one should have, if it should change. That
    /// may lie beyond the qualities in use.
    std::optional<int> propose_quality(std::int64_t size, int quality);

    /// `propose_quality` without the proposals that the encoder can't follow.
    std::optional<int> next_quality(std::int64_t size, int quality);

private:
    static constexpr int max_steps = 5;

    std::int64_t average_with(std::int64_t size);
    int steps_for(std::int64_t size, std::int64_t average, int quality) const;

    std::int64_t budget_ = 0;
    std::int64_t target_ = 0;

    // A size beyond entry k moves the quality by k + 1.
    std::array<std::int64_t, max_steps> upper_{};
    std::array<std::int64_t, max_steps> lower_{};

    std::array<std::int64_t, 4> recent_sizes_{};
    std::uint64_t frame_count_ = 0;
};

}  // namespace Processing::QEL::Codecs::details::vorq
