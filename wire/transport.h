#pragma once

#include <functional>
#include <memory>
#include <system_error>

#include "core/api_guard.h"
#include "wire/stream_message.h"

namespace QEL_multicast {
struct send_message_t;
}

// What every transport looks like to senders and receivers. A transport carries the whole messages of one stream.
namespace wire {

enum class transport_kind { single_tcp, udp_unicast, udp_multicast, multi_tcp, quic };

/// As the log names it.
constexpr const char* transport_name(transport_kind kind) {
    constexpr const char* names[] = {"single-TCP", "UDP unicast", "UDP multicast", "multi-TCP", "QUIC"};
    return names[static_cast<std::size_t>(kind)];
}

struct outgoing_message {
    /// At least one byte. They are not copied, and must stay valid and unchanged until the completion is called.
    byte_ranges ranges;

    /// The time over which the transport may spread them; unknown means at once.
    media_duration pacing{};

    /// Optional, for UDP: these ranges as `QEL_multicast::packetize` has cut them together with those for other
    /// destinations, so that their parity is computed once.
    std::shared_ptr<const QEL_multicast::send_message_t> datagram_form{};
};

/// Called once for every message, on any thread: with false when the transport has broken down, and otherwise with
/// true, also for a message that the transport's destruction leaves unsent. It must not destroy the transport.
using completion = std::function<void(bool ok)>;

class send_transport {
public:
    /// Returns when every completion has been called. No `send_message` may be running.
    virtual ~send_transport() = default;

    /// Queues the message, first waiting while the transport's short queue is full. False when the transport is known
    /// to have broken down; the completion is called all the same. It may be empty.
    virtual bool send_message(outgoing_message message, completion done) = 0;

    /// Gives up the messages that wait, and all later ones, where the receiver could make `send_message` wait for long.
    /// Any thread may call it.
    virtual void abandon() {}

    /// For a transport that can break down while no message is on its way, as a connection that ends does: `broken`
    /// is then called once, on any thread, or at once when it has already. Its destruction starts no such call. It
    /// must not destroy the transport. Others never call it.
    virtual void watch(std::function<void()> broken) { (void)broken; }
};

/// Where a receiving transport puts its messages: one at a time, from one thread at a time. Transports call it through
/// a `message_delivery`.
class buffer_destination_t {
public:
    /// A message of `size` bytes starts, and one that was never ended is abandoned. False refuses it: nothing more is
    /// called for it.
    virtual bool begin_message(std::uint32_t size) = 0;

    /// Takes some of the next bytes and tells how many; the others are offered again. 0 gives the message up.
    virtual std::size_t append_data(byte_range bytes) = 0;

    /// `complete` is false when not all of its bytes were handed over.
    virtual void end_message(bool complete) = 0;

    /// The sender's end of the transport has gone for good, as when a connection ends, and the stream no longer comes
    /// by it. Called after the messages that came before it, and never by the transport's destruction. Transports
    /// that can't tell never call it: UDP, whose silence is only loss.
    virtual void end_transport() {}

protected:
    ~buffer_destination_t() = default;
};

class receive_transport {
public:
    /// Returns when the destination is no longer called. It must not run inside such a call.
    virtual ~receive_transport() = default;

    /// The local port to which the sender is to send.
    virtual std::uint16_t port() const = 0;
};

/// A new transport, or null when its constructor throws or leaves `has_failed` true. Then a transport that can tell
/// why, by `failure()`, tells `failure`.
template <class Transport, class... Args>
std::unique_ptr<Transport> open_transport_telling(std::error_code& failure, Args&&... args) noexcept {
    failure.clear();
    return lib::guarded([&] {
        auto transport = std::make_unique<Transport>(std::forward<Args>(args)...);
        if (!transport->has_failed()) return transport;
        if constexpr (requires { transport->failure(); }) failure = transport->failure();
        return std::unique_ptr<Transport>();
    });
}

template <class Transport, class... Args>
std::unique_ptr<Transport> open_transport(Args&&... args) noexcept {
    std::error_code unused;
    return open_transport_telling<Transport>(unused, std::forward<Args>(args)...);
}

}  // namespace wire
