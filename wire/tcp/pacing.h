#pragma once

#include <chrono>

#include "wire/stream_message.h"

namespace QEL_tcp {

/// Spaces the packets of a message evenly over seven eighths of its duration.
class pacing {
public:
    /// `random`, below 32,768, delays them all by up to half a gap, so that several streams don't burst together.
    pacing(wire::media_duration duration, std::size_t packet_count, std::uint32_t random) : count_(packet_count) {
        if (duration.numerator <= 0 || duration.denominator <= 0 || packet_count == 0) return;
        spread_ =
            scaled(std::uint64_t{std::nano::den} * duration.numerator, 7, std::uint64_t{8} * duration.denominator);
        offset_ = scaled(spread_, random, count_ * 65'535);
    }

    bool is_paced() const { return spread_ != 0; }

    /// When a packet is due, from the start of the message.
    std::chrono::nanoseconds due(std::size_t packet) const {
        return std::chrono::nanoseconds(offset_ + scaled(spread_, packet, count_));
    }

private:
    /// value x factor / divisor to the nearest, without forming the whole product.
    static std::uint64_t scaled(std::uint64_t value, std::uint64_t factor, std::uint64_t divisor) {
        return value / divisor * factor + (value % divisor * factor + divisor / 2) / divisor;
    }

    std::uint64_t count_;
    std::uint64_t spread_ = 0;  // nanoseconds, like the offset
    std::uint64_t offset_ = 0;
};

}  // namespace QEL_tcp
