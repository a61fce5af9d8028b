#pragma once

#include <cstdint>

namespace QEL_multicast {

/// Chooses a socket's send buffer from what it has to carry of each message. It grows at once and shrinks reluctantly.
class send_buffer_size {
public:
    std::uint64_t update(std::uint64_t need) {
        small_messages_ = need < low_ ? small_messages_ + 1 : 0;
        if (need > high_ || small_messages_ == small_messages_to_shrink) {
            high_ = need * 150 / 100;
            low_ = need * 75 / 100;
            small_messages_ = 0;
        }
        return high_;
    }

private:
    static constexpr int small_messages_to_shrink = 120;

    std::uint64_t high_ = 0;
    std::uint64_t low_ = 0;
    int small_messages_ = 0;  // in a row
};

}  // namespace QEL_multicast
