/*
 * Opens the sockets that a sender writes on, and sends batches of datagrams through them.
 * Construction either connects a single path, or sends probes and leaves the connecting to their
 * replies. A valid reply from a new pair of ends adds a connection under the mutex, and the
 * sending thread picks it up when it next asks for the current paths. Until the first one it
 * writes from a probe's socket, so sending need not wait for an answer.
 */
#include "wire/udp/path_set.h"

#include <poll.h>

#include <climits>

#include "wire/scrambling.h"
#include "wire/sockets.h"

namespace QEL_multicast {
namespace {

constexpr int probes_per_adapter = 2;

/// Far more than two machines have between them. Every reply from a new port would cost a descriptor.
constexpr std::size_t max_paths = 256;

}  // namespace

void path::write(std::span<mmsghdr> datagrams, std::uint64_t send_buffer_size) {
    // The option is set just when the wanted size changes. The remembered size starts at 0, so
    // passing 0 from the beginning leaves the socket's buffer as it is.
    if (std::exchange(send_buffer_size_, send_buffer_size) != send_buffer_size) {
        const auto size = static_cast<int>(std::min<std::uint64_t>(send_buffer_size, INT_MAX));
        network::set_option(socket_, SOL_SOCKET, SO_SNDBUF, size);
    }
    if (destination_)
        for (mmsghdr& datagram : datagrams) {
            datagram.msg_hdr.msg_name = destination_->data();
            datagram.msg_hdr.msg_namelen = static_cast<socklen_t>(destination_->size());
        }

    pollfd writable{socket_, POLLOUT, 0};
    while (!datagrams.empty()) {
        // The system may take only the front of the batch: when it takes 40 of 64 datagrams, the
        // next round offers the other 24. A full buffer or an interrupting signal loses nothing.
        const int sent = ::sendmmsg(socket_, datagrams.data(), static_cast<unsigned>(datagrams.size()), MSG_NOSIGNAL);
        if (sent > 0)
            datagrams = datagrams.subspan(static_cast<std::size_t>(sent));
        else if (errno == EAGAIN)
            ::poll(&writable, 1, -1);
        else if (errno != EINTR)
            return;
    }
}

path_set::path_set(const send_settings& settings) : stream_id_(settings.stream_id), port_(settings.port) {
    failed_ = !lib::guarded([&] { return open_sockets(settings); });
}

bool path_set::open_sockets(const send_settings& settings) {
    const network::adapter_list adapters = wire::usable_adapters(settings.subnets);
    endpoint destination(settings.address, port_);
    if (settings.address.is_multicast()) {
        needs_parity_ = !adapters.empty();
    } else if (network::is_local_address(settings.address, adapters)) {
        needs_parity_ = false;
        // A receiver on this machine is addressed through loopback, whichever of the machine's
        // addresses was given.
        if (!settings.address.is_loopback()) destination.address(asio::ip::address_v4::loopback());
    } else {
        // Adapters that don't make distinct paths are replaced by a single entry, so just one
        // socket probes.
        return start_probes(wire::are_distinct_paths(adapters) ? adapters : network::adapter_list{wire::any_adapter()},
                            destination);
    }
    return add_path(endpoint(destination.protocol(), 0).address(), destination, settings.multicast_ttl);
}

bool path_set::start_probes(const network::adapter_list& adapters, const endpoint& destination) {
    for (const network::adapter& from : adapters) {
        probes_.emplace_back(io_.context()).local = from.address;
        if (!send_probe(probes_.back(), destination)) probes_.pop_back();
    }
    if (probes_.empty()) return false;
    unprobed_path_.emplace(probes_.front().link.native_handle(), destination);
    // The handlers hold references into the deque, so receiving starts once failed probes are gone
    // and the list no longer changes.
    for (probe& sent : probes_) await_reply(sent);
    return true;
}

bool path_set::send_probe(probe& from, const endpoint& destination) const {
    std::error_code error;
    from.link.open(destination.protocol(), error);
    if (error || !wire::bind_sending_port(from.link, from.local)) return false;

    const datagram_header::bytes bytes = probe_header(stream_id_).write();
    bool sent = false;
    for (int i = 0; i < probes_per_adapter; ++i) {
        from.link.send_to(asio::buffer(bytes), destination, 0, error);
        sent |= !error;
    }
    return sent;
}

void path_set::await_reply(probe& to) {
    to.link.async_receive_from(asio::buffer(to.reply), to.replier,
                               [this, &to](std::error_code error, std::size_t size) {
                                   if (error) return;
                                   if (is_valid_reply(std::span(to.reply).first(size)))
                                       lib::guarded([&] { add_path(to.local, to.replier); });
                                   // Listens again after a bad or repeated reply too, since one
                                   // probe can be answered from several addresses. An error ends
                                   // the chain.
                                   await_reply(to);
                               });
}

bool path_set::is_valid_reply(std::span<std::uint8_t> reply) const {
    if (reply.size() != datagram_header::size) return false;
    const auto header = [&] { return datagram_header::read(reply.first<datagram_header::size>()); };
    if (header().stream_id != stream_id_) wire::unscramble_block(reply, port_);
    return header().stream_id == stream_id_ && header().flags == datagram_header::probe;
}

bool path_set::add_path(const asio::ip::address& local, const endpoint& remote, std::uint8_t multicast_ttl) {
    const std::scoped_lock lock(mutex_);
    const std::pair ends(local, remote);
    // A repeated reply counts as success. With two adapters here and two sockets there, the two
    // probes from each adapter bring up to 8 replies, but only 4 different pairs of ends.
    if (std::ranges::find(connections_, ends, &connection::ends) != connections_.end()) return true;
    if (connections_.size() == max_paths) return false;

    socket link(io_.context());
    std::error_code error;
    link.open(remote.protocol(), error);
    if (!error) link.bind(endpoint(local, 0), error);
    if (error) return note_failure(error);
    if (multicast_ttl != 0 && local.is_v4()) wire::set_option(link, IPPROTO_IP, IP_MULTICAST_TTL, int{multicast_ttl});
    if (multicast_ttl != 0 && local.is_v6())
        wire::set_option(link, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, int{multicast_ttl});
    // Without a route to the address, such as a multicast route, this is where the system says so.
    link.connect(remote, error);
    if (error) return note_failure(error);
    connections_.push_back({std::move(link), ends});
    return true;
}

bool path_set::note_failure(std::error_code error) {
    failure_ = error;
    return false;
}

// Path n stands on connection n. It copies just the descriptor, which stays the same when the
// growing vector moves the sockets.
std::span<path> path_set::current() {
    const std::scoped_lock lock(mutex_);
    while (paths_.size() < connections_.size()) paths_.emplace_back(connections_[paths_.size()].link.native_handle());
    return paths_.empty() ? std::span(&*unprobed_path_, 1) : std::span(paths_);
}

}  // namespace QEL_multicast
