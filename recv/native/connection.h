#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/descriptor.h"
#include "core/memory/peer_budget.h"
#include "recv/native/source_address.h"
#include "wire/stream_message.h"

namespace qel::reference::recv {

/// The receiver's end of the TCP control connection. One thread owns it and writes; its own, "qelr:conn", reads.
class connection {
public:
    enum class outcome { connected, failed, timed_out };

    /// Gets every message, and null once when the link has ended.
    using handler = std::function<void(const wire::message_ptr&)>;

    /// Binds to `local_address` (network byte order, 0 for any). What it reads draws on `sender`, the share of the
    /// sender's address, which must outlive it. A request on `stop` breaks the link off.
    connection(std::uint32_t local_address, memory::budget_share& sender, const std::stop_token& stop);
    ~connection();

    outcome connect(source_address sender);
    void start_reading(handler on_packet);

    bool is_alive() const { return alive_; }
    /// Whether the link ended at a message beyond the limits of its kind, or beyond what its sender's address may make
    /// the receiver hold.
    bool has_refused() const { return refused_; }

    /// Why the link ended, when this side did not end it.
    struct ending {
        std::string why;
        bool is_failure;  // rather than the sender closing it
    };
    std::optional<ending> how_it_ended() const;

    /// Scrambles the message and writes it. The link ends when that makes no progress for half a second.
    void send(wire::stream_message& message);

private:
    static constexpr int still_open = -1, closed_here = -2, closed_by_sender = 0;

    /// Keeps what ended the link first: an error of the system's, `closed_by_sender` or `closed_here`.
    void note_end(int cause);
    void shut_down();
    wire::message_ptr read_message();
    bool read_exactly(std::span<std::uint8_t> bytes);
    bool write_all(wire::byte_range bytes, int flags);

    const lib::descriptor socket_;
    std::atomic<bool> alive_ = true;
    std::atomic<bool> refused_ = false;
    std::atomic<int> end_cause_ = still_open;
    // What the message being read holds: a short one in room of its own, so that the sender's texts get through while
    // its address holds all it may, any other in the share of the sender's address.
    memory::budget_share received_share_;
    memory::budget_share own_room_;
    const std::stop_callback<std::function<void()>> on_stop_;
    std::thread thread_;
};

}  // namespace qel::reference::recv
