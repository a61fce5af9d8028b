#pragma once

#include <atomic>
#include <chrono>

#include "core/descriptor.h"
#include "wire/tcp/packet.h"

namespace QEL_tcp {

/// The blocking operations of a sender's thread, which another thread can end with `stop`.
class packet_writer {
public:
    /// Throws when there is no descriptor to be had.
    packet_writer();

    /// Writes a whole packet of at most `packet_t::max_pieces`, for however long that takes. False when the connection
    /// has failed, or when it would have to wait after `stop`.
    bool write(int connection, const packet_header& header, std::span<const wire::byte_range> payload);

    /// Like `lib::sleep_until`.
    void sleep_until(std::chrono::nanoseconds time);

    void stop();
    bool is_stopped() const { return stopped_; }

private:
    bool wait_until_writable(int connection);

    std::atomic<bool> stopped_ = false;
    lib::descriptor stop_event_;
};

}  // namespace QEL_tcp
