#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>

namespace wov_quic::details {

/// The allocator of one ngtcp2 connection: the heap, with a count of what is held. It outlives the connection.
class memory_meter {
public:
    memory_meter();
    memory_meter(const memory_meter&) = delete;
    memory_meter& operator=(const memory_meter&) = delete;

    const ngtcp2_mem* functions() const { return &functions_; }
    std::size_t held() const { return held_; }

private:
    ngtcp2_mem functions_{};
    std::size_t held_ = 0;
};

}  // namespace wov_quic::details
