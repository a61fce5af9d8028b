#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "core/descriptor.h"
#include "wire/byte_ranges.h"

namespace qel::reference::send {

/// The IPv4 addresses of a connection's two ends, in network byte order; 0 for one that can't be had.
struct connection_ends {
    std::uint32_t local = 0;
    std::uint32_t peer = 0;
};
connection_ends ends_of(int socket);

/// The TCP connection that a receiver has opened. One thread reads, one writes, and any may close it.
class control_socket {
public:
    explicit control_socket(lib::descriptor accepted);

    /// These two block until all the bytes have passed. False when the connection has ended.
    bool read(std::span<std::uint8_t> bytes);
    /// From then on reads and writes fail, within the socket's call time-out; none for no end. For the reading thread
    /// only, while it is also the only one that writes.
    void end_calls_at(std::optional<std::chrono::nanoseconds> deadline) { deadline_ = deadline; }
    bool write(std::span<const wire::byte_range> ranges);

    /// Ends the connection and wakes both threads. The descriptor stays open as long as the object, so that its number
    /// can't go to another file while one of them is about to use it.
    void close();
    bool is_closed() const { return closed_; }

    // IPv4, in network byte order.
    std::uint32_t local_address() const { return local_address_; }
    std::uint32_t peer_address() const { return peer_address_; }

    /// The peer's address and port, for the log.
    const char* name() const { return name_.c_str(); }

private:
    const lib::descriptor socket_;
    std::atomic<bool> closed_ = false;
    std::optional<std::chrono::nanoseconds> deadline_;
    std::uint32_t local_address_ = 0;
    std::uint32_t peer_address_ = 0;
    std::string name_ = "UNK";
};

}  // namespace qel::reference::send
