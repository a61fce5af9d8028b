#pragma once

#include <sys/socket.h>

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/ip/udp.hpp>

#include "core/network/adapter.h"
#include "core/network/io_instance.h"
#include "wire/udp/datagram.h"
#include "wire/udp/transport.h"

namespace QEL_multicast {

/// One way to the destination, for the sending thread to write on.
class path {
public:
    /// `destination` is for a socket that is not connected.
    explicit path(int socket, std::optional<asio::ip::udp::endpoint> destination = {})
        : socket_(socket), destination_(std::move(destination)) {}

    /// Waits while the socket's buffer is full. An error loses the datagrams not yet written.
    void write(std::span<mmsghdr> datagrams, std::uint64_t send_buffer_size);

private:
    int socket_;
    std::optional<asio::ip::udp::endpoint> destination_;
    std::uint64_t send_buffer_size_ = 0;
};

/// A sender's paths. There is just one to a multicast group or to this machine. Another machine is probed from each
/// adapter and replies from each of its own, and every reply opens a path, on the I/O thread. Paths are never removed.
class path_set {
public:
    explicit path_set(const send_settings& settings);
    ~path_set() { io_.stop(); }

    bool has_failed() const { return failed_; }

    /// Why it failed, when the system said.
    std::error_code failure() const { return failure_; }

    /// Whether datagrams leave this machine, where they can be lost.
    bool needs_parity() const { return needs_parity_; }

    /// Those found so far, and before the first reply one that leads from the first probe's socket. The list is valid
    /// until the next call. For the sending thread alone.
    std::span<path> current();

private:
    using socket = asio::ip::udp::socket;
    using endpoint = asio::ip::udp::endpoint;

    struct probe {
        explicit probe(asio::io_context& context) : link(context) {}

        socket link;
        asio::ip::address local;
        endpoint replier;
        std::array<std::uint8_t, datagram_header::size + 1> reply{};  // one more, to tell longer datagrams
    };

    struct connection {
        socket link;
        std::pair<asio::ip::address, endpoint> ends;
    };

    bool open_sockets(const send_settings& settings);
    bool start_probes(const network::adapter_list& adapters, const endpoint& destination);
    bool send_probe(probe& from, const endpoint& destination) const;
    void await_reply(probe& to);
    bool is_valid_reply(std::span<std::uint8_t> reply) const;
    bool add_path(const asio::ip::address& local, const endpoint& remote, std::uint8_t multicast_ttl = 0);
    bool note_failure(std::error_code error);  // false

    const std::uint32_t stream_id_;
    const std::uint16_t port_;
    bool needs_parity_ = true;
    bool failed_ = true;
    std::error_code failure_;

    io_instance io_{1, -50};
    std::deque<probe> probes_;

    std::mutex mutex_;  // guards `connections_`
    std::vector<connection> connections_;

    std::optional<path> unprobed_path_;
    std::vector<path> paths_;  // on the first of the connections
};

}  // namespace QEL_multicast
