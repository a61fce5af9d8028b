#pragma once

#include <functional>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "wire/udp/part_slot.h"

namespace QEL_multicast {

struct arrival {
    datagram contents;
    asio::ip::udp::endpoint source;
};

/// One bound socket of a receiver. It reads in batches, on one I/O thread at a time, so its datagrams keep their order.
class receive_socket {
public:
    /// Gets the well-formed datagrams of the stream, and moves away those that it keeps.
    using handler = std::function<void(std::span<arrival>)>;

    receive_socket(asio::ip::udp::socket bound, std::uint32_t stream_id, memory::allocator& pool, handler on_arrivals)
        : socket_(std::move(bound)), stream_id_(stream_id), pool_(pool), on_arrivals_(std::move(on_arrivals)) {}

    /// Reads for as long as the I/O context runs.
    void start();

    /// From any thread. The reply is lost when it can't be sent at once.
    void reply_to_probe(const asio::ip::udp::endpoint& prober);

private:
    /// Waking another thread costs as much as reading dozens of datagrams, and each batch wakes one.
    static constexpr std::size_t batch_size = 128;

    /// Then the other sockets, and a stop, get their turn.
    static constexpr int batches_per_turn = 8;

    /// True when more may be waiting.
    bool read_batch();
    bool belongs_to_stream(const datagram& received) const;

    asio::ip::udp::socket socket_;
    const int handle_ = socket_.native_handle();
    const std::uint32_t stream_id_;
    memory::allocator& pool_;
    const handler on_arrivals_;
    std::array<arrival, batch_size> batch_;
};

}  // namespace QEL_multicast
