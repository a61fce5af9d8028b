#pragma once

#include <cstdint>

#include "core/time_arithmetic.h"

namespace qel::reference::recv {

/// Gives frames that arrive with the same timestamp consecutive ones.
class timestamp_repair {
public:
    /// The timestamp for a frame that lasts `count` periods of `rate` Hz. Without a positive rate it stays as it came.
    std::int64_t next(std::int64_t arrived, std::int32_t count, std::int32_t rate) {
        if (arrived != last_arrived_ || rate <= 0) return last_given_ = last_arrived_ = arrived;
        const std::int64_t duration = lib::duration_of(count, rate);
        if (__builtin_add_overflow(last_given_, duration, &last_given_)) last_given_ = arrived;
        return last_given_;
    }

private:
    std::int64_t last_arrived_ = INT64_MAX;
    std::int64_t last_given_ = 0;
};

}  // namespace qel::reference::recv
