#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <span>

#include "core/descriptor.h"
#include "wire/quic/protocol/address.h"
#include "wire/quic/protocol/packet_key.h"

namespace wov_quic::details {

/// Room for one round of reading. The system may join many datagrams of one sender in each slot.
struct receive_buffers {
    static constexpr std::size_t slot_count = 16;
    static constexpr std::size_t slot_size = 65536;

    struct slot {
        std::array<std::uint8_t, slot_size + tag_size> data;
        alignas(cmsghdr) std::array<std::uint8_t, 128> control;
        sockaddr_in6 sender;
        iovec vector;

        // What was read into it: datagrams of one sender, back to back, all but the last of one size.
        std::size_t length = 0;
        std::size_t datagram_size = 0;
        path route;

        /// The datagram at `at`; `tag_size` writable bytes follow it.
        std::span<std::uint8_t> datagram(std::size_t at) {
            return std::span(data).subspan(at, std::min(datagram_size, length - at));
        }
    };

    std::unique_ptr<slot[]> slots = std::make_unique_for_overwrite<slot[]>(slot_count);
};

/// Datagrams for one path, back to back. All but the last have the same size.
struct datagram_run {
    byte_view data;
    std::size_t datagram_size = 0;
    path route;
};

/// A non-blocking UDP socket that moves many datagrams per system call where the system can, and knows to which of
/// its addresses each one came.
class udp_socket {
public:
    /// `tag_size` writable bytes follow the datagram.
    using datagram_handler = std::function<void(std::span<std::uint8_t> datagram, const path& route)>;

    /// The default address stands for all, of both families. Throws `std::system_error`, like `dial`.
    static udp_socket listen(const address_type& local);
    static udp_socket dial(const address_type& local, const address_type& remote);

    void close() { descriptor_.reset(); }

    int number() const { return descriptor_.get(); }
    const address_type& local() const { return local_; }

    /// Reads one round of what has arrived.
    void receive(receive_buffers& buffers, const datagram_handler& on_datagram);

    /// Reads into as many of the slots as have something, up to a round's; gives how many.
    std::size_t read(std::span<receive_buffers::slot* const> into);

    /// Whether a datagram waits to be read.
    bool has_waiting() const;

    /// Removes from the run what it has sent, or lost to an error. What is left has to wait for room in the socket.
    void send(datagram_run& run);

    /// Whether the dialled machine has answered that nothing listens on the port.
    bool was_refused() const { return refused_; }

private:
    udp_socket(lib::descriptor bound, bool is_dialled);

    /// Sets what the slot's control messages tell of its datagrams.
    void describe(receive_buffers::slot& filled, msghdr& message, std::size_t length) const;

    /// 0 or an errno value.
    int send_message(const datagram_run& run);

    lib::descriptor descriptor_;
    address_type local_;
    bool is_dialled_;
    bool can_segment_;
    bool refused_ = false;
};

}  // namespace wov_quic::details
