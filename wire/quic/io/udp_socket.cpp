/*
 * Wraps a non-blocking UDP socket that moves many datagrams per system call. Listening sockets
 * stay unconnected and carry each datagram's addresses in its message, while dialled ones are
 * connected to their one peer. On the way in, a batch of messages is read into slots, each is
 * described by its control data, and joined datagrams are split before they reach the handler. On
 * the way out, a run goes as one segmented message where that works, and otherwise datagram by
 * datagram. Both directions record a refused connection in the same flag.
 */
#include "wire/quic/io/udp_socket.h"
#include "core/network/socket_options.h"

#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace wov_quic::details {
namespace {

/// Room for a burst of several frames; the system caps it.
constexpr int receive_buffer_size = 8 << 20;

// Reads errno, so nothing that may change it should run between the failing call and this.
void check(bool succeeded, const char* what) {
    if (!succeeded) throw std::system_error(errno, std::generic_category(), what);
}

lib::descriptor open_socket(bool ipv6) {
    return lib::descriptor(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

void bind_socket(const lib::descriptor& socket, bool ipv6, const address_type& local) {
    check(static_cast<bool>(socket), "socket");
    // An unspecified address becomes the wildcard of the socket's own family, since bind needs a
    // matching one; the requested port is kept either way.
    address_type wanted = !local.is_unspecified() ? local : ipv6 ? address_type(in6addr_any) : address_type(in_addr{});
    wanted.set_port(local.port());
    check(::bind(socket.get(), wanted.data(), wanted.size()) == 0, "bind");
}

template <class T>
T read_control(const cmsghdr* control) {
    // Copied out because control data need not be aligned for T.
    T value;
    std::memcpy(&value, CMSG_DATA(control), sizeof value);
    return value;
}

/// The message's control buffer must be zeroed and have room.
template <class T>
void add_control(msghdr& message, int level, int type, const T& value) {
    // The control length starts at zero and grows with each entry, so it serves both as the offset
    // of the next one and as the final length.
    auto* const control = reinterpret_cast<cmsghdr*>(static_cast<char*>(message.msg_control) + message.msg_controllen);
    control->cmsg_level = level;
    control->cmsg_type = type;
    control->cmsg_len = CMSG_LEN(sizeof value);
    std::memcpy(CMSG_DATA(control), &value, sizeof value);
    message.msg_controllen += CMSG_SPACE(sizeof value);
}

/// A machine with several addresses must answer from the one that was dialled.
void address_message(msghdr& message, const path& route) {
    message.msg_name = const_cast<sockaddr*>(route.remote.data());
    message.msg_namelen = route.remote.size();
    if (route.local.is_ipv4())
        add_control(message, IPPROTO_IP, IP_PKTINFO, in_pktinfo{0, route.local.v4().sin_addr, {}});
    else if (route.remote.is_ipv6())
        add_control(message, IPPROTO_IPV6, IPV6_PKTINFO, in6_pktinfo{route.local.v6().sin6_addr, 0});
}

}  // namespace

udp_socket udp_socket::listen(const address_type& local) {
    // Without a given family, one IPv6 socket serves both, and IPv4 is the fallback where IPv6
    // sockets can't be made. An explicit IPv6 address gets no fallback. IPV6_V6ONLY has to be
    // cleared before the bind.
    bool ipv6 = !local.is_ipv4();
    lib::descriptor socket = open_socket(ipv6);
    if (!socket && !local.is_ipv6()) socket = open_socket(ipv6 = false);
    if (ipv6) network::set_option(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
    network::set_option(socket.get(), ipv6 ? IPPROTO_IPV6 : IPPROTO_IP, ipv6 ? IPV6_RECVPKTINFO : IP_PKTINFO, 1);
    bind_socket(socket, ipv6, local);
    return {std::move(socket), false};
}

udp_socket udp_socket::dial(const address_type& local, const address_type& remote) {
    lib::descriptor socket = open_socket(remote.is_ipv6());
    bind_socket(socket, remote.is_ipv6(), local);
    // Once connected, the kernel passes on only this peer's datagrams and reports its ICMP
    // refusals as ECONNREFUSED.
    check(::connect(socket.get(), remote.data(), remote.size()) == 0, "connect");
    return {std::move(socket), true};
}

// Setting a segment size of 0 turns nothing on; it only probes whether the kernel knows the
// option. The local address is read back because binding to port 0 lets the system choose the
// port.
udp_socket::udp_socket(lib::descriptor bound, bool is_dialled)
    : descriptor_(std::move(bound)),
      is_dialled_(is_dialled),
      can_segment_(network::set_option(descriptor_.get(), SOL_UDP, UDP_SEGMENT, 0)) {
    sockaddr_in6 name{};
    socklen_t size = sizeof name;
    check(::getsockname(number(), reinterpret_cast<sockaddr*>(&name), &size) == 0, "getsockname");
    local_ = address_type(reinterpret_cast<const sockaddr*>(&name));

    network::set_option(descriptor_.get(), SOL_SOCKET, SO_RCVBUF, receive_buffer_size);
    // Lets the kernel join datagrams of one sender into a single message, which the receiving side
    // must split again.
    network::set_option(descriptor_.get(), SOL_UDP, UDP_GRO, 1);
    // The connection finds the path's datagram size by trying, so nothing may be fragmented.
    network::set_option(descriptor_.get(), IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DO);
    if (local_.is_ipv6()) network::set_option(descriptor_.get(), IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_DO);
}

void udp_socket::receive(receive_buffers& buffers, const datagram_handler& on_datagram) {
    std::array<receive_buffers::slot*, receive_buffers::slot_count> slots;
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = &buffers.slots[i];
    const std::size_t count = read(slots);
    // A message of 3000 bytes with a datagram size of 1200 is handed on from offsets 0, 1200 and
    // 2400. An empty message yields no call.
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t at = 0; at < slots[i]->length; at += slots[i]->datagram_size)
            on_datagram(slots[i]->datagram(at), slots[i]->route);
}

std::size_t udp_socket::read(std::span<receive_buffers::slot* const> into) {
    std::array<mmsghdr, receive_buffers::slot_count> messages;
    const std::size_t wanted = std::min(into.size(), messages.size());
    for (std::size_t i = 0; i < wanted; ++i) {
        receive_buffers::slot& slot = *into[i];
        slot.vector = {slot.data.data(), receive_buffers::slot_size};
        // The kernel overwrites the name and control lengths with what it filled in, so the
        // headers are built afresh for every read.
        messages[i] = {{&slot.sender, sizeof slot.sender, &slot.vector, 1, slot.control.data(), slot.control.size(), 0},
                       0};
    }
    // Nothing waiting and a failed read both return a count of -1 and end as 0 slots; of the
    // failures, only a refusal is remembered.
    const int count = ::recvmmsg(number(), messages.data(), static_cast<unsigned>(wanted), 0, nullptr);
    refused_ |= count < 0 && errno == ECONNREFUSED;
    for (int i = 0; i < count; ++i) describe(*into[i], messages[i].msg_hdr, messages[i].msg_len);
    return static_cast<std::size_t>(std::max(count, 0));
}

bool udp_socket::has_waiting() const {
    std::uint8_t byte;
    // Peeking leaves the datagram in the queue, and a result of 0 still counts, since an empty
    // datagram is also one that waits.
    return ::recv(number(), &byte, 0, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) >= 0;
}

void udp_socket::describe(receive_buffers::slot& filled, msghdr& message, std::size_t length) const {
    filled.length = length;
    // Stands unless the kernel reports a joined size. It is at least 1, so that stepping through
    // the message by it always advances.
    filled.datagram_size = std::max<std::size_t>(length, 1);
    // IPv4 peers of an IPv6 socket appear as mapped addresses; unmapping them gives the plain IPv4
    // form. The local address is a default until the packet information names the one that was
    // dialled, which comes without a port.
    filled.route = {local_, address_type(static_cast<const sockaddr*>(message.msg_name)).unmapped()};
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control; control = CMSG_NXTHDR(&message, control)) {
        const std::pair kind{control->cmsg_level, control->cmsg_type};
        if (kind == std::pair<int, int>{SOL_UDP, UDP_GRO})
            filled.datagram_size = static_cast<std::size_t>(std::max(read_control<int>(control), 1));
        else if (kind == std::pair<int, int>{IPPROTO_IP, IP_PKTINFO})
            filled.route.local = address_type(read_control<in_pktinfo>(control).ipi_addr);
        else if (kind == std::pair<int, int>{IPPROTO_IPV6, IPV6_PKTINFO})
            filled.route.local = address_type(read_control<in6_pktinfo>(control).ipi6_addr).unmapped();
    }
    filled.route.local.set_port(local_.port());
}

// Leaves in the run what is still to be sent, and an empty run means it is finished. If three
// datagrams of 1200 bytes go singly and the second meets a full socket, 2400 bytes remain for the
// next call.
void udp_socket::send(datagram_run& run) {
    if (can_segment_ && run.data.size() > run.datagram_size) {
        const int error = send_message(run);
        if (error == 0) run.data = {};
        if (error == EAGAIN) return;
        if (error == EIO) can_segment_ = false;  // The interface can't compute checksums.
    }
    // After any other error too: the first datagram alone may be too large for the path.
    while (!run.data.empty()) {
        const byte_view datagram = run.data.first(std::min(run.datagram_size, run.data.size()));
        // Only a full socket stops the loop. A datagram that fails otherwise is skipped like one
        // lost on the way, so it can't block those behind it.
        if (send_message({datagram, datagram.size(), run.route}) == EAGAIN) return;
        run.data = run.data.subspan(datagram.size());
    }
}

int udp_socket::send_message(const datagram_run& run) {
    iovec vector{const_cast<std::uint8_t*>(run.data.data()), run.data.size()};
    // Sized for the larger of the two address entries plus a segment size, the most that one
    // message carries, and zeroed as the helper requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(std::uint16_t))]{};
    msghdr message{nullptr, 0, &vector, 1, control, 0, 0};
    if (!is_dialled_) address_message(message, run.route);
    // The kernel cuts the data at this size, and the last piece may be shorter. A single datagram
    // needs no entry.
    if (run.data.size() > run.datagram_size)
        add_control(message, SOL_UDP, UDP_SEGMENT, static_cast<std::uint16_t>(run.datagram_size));

    const int error = ::sendmsg(number(), &message, MSG_NOSIGNAL) < 0 ? errno : 0;
    refused_ |= error == ECONNREFUSED;
    return error;
}

}  // namespace wov_quic::details
