#include "bench/hostile/transport_shares.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "bench/hostile/peers.h"
#include "bench/hostile/receiver_shares.h"
#include "tests/support/hosts.h"
#include "wire/scrambling.h"
#include "wire/tcp/packet.h"
#include "wire/udp/datagram.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

/// The attacker's address, on the sending host beside the good sender's.
constexpr const char* attacker_address = "10.77.0.8";

constexpr int posing_senders = 6;
constexpr std::uint16_t first_port = 6150;

/// Of the picture that each multi-TCP port is given the beginning of: alone, each would fit the share of an address.
constexpr std::size_t unfinished_bytes = std::size_t{20} << 20;

/// Of the pictures that each UDP port is given all but two datagrams of each part of: a window's worth.
constexpr std::size_t unfinished_parts = 500;

std::chrono::seconds attack_time(const arena& field) { return field.size.is_short ? 3s : 10s; }

sockaddr_in address_of(const std::string& address, std::uint16_t port) {
    sockaddr_in where{AF_INET, htons(port), {}, {}};
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    return where;
}

/// Reads exactly `size` bytes, or false once `limit` has passed or the peer has closed.
bool read_exactly(int socket, std::span<std::uint8_t> into, steady::time_point limit) {
    while (!into.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - steady::now());
        pollfd wanted{socket, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wanted, 1, static_cast<int>(left.count())) != 1) return false;
        const ssize_t count = ::recv(socket, into.data(), into.size(), 0);
        if (count <= 0) return false;
        into = into.subspan(static_cast<std::size_t>(count));
    }
    return true;
}

/// The texts that the receiver writes on its control connection up to its stream request, which names its ports.
std::string read_stream_request(const connection& link) {
    const steady::time_point limit = steady::now() + 10s;
    for (;;) {
        wire::message_header header;
        if (!read_exactly(link.get(), header.bytes(), limit) || !header.is_within_limits()) return {};
        const wire::message_ptr message = wire::stream_message::construct_from_header(header);
        if (!message || !read_exactly(link.get(), message->info(), limit) ||
            !read_exactly(link.get(), message->payload(), limit) || !wire::unscramble_message(*message))
            return {};
        const std::string text(message->payload().begin(), message->payload().end());
        if (text.starts_with("<qel_enabled_streams")) return text;
    }
}

std::string attribute(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(' ' + name + "=\"");
    if (at == std::string::npos) return {};
    const std::size_t begin = at + name.size() + 3;
    return text.substr(begin, text.find('"', begin) - begin);
}

std::uint32_t number_in(const std::string& text, const std::string& name) {
    return static_cast<std::uint32_t>(std::strtoul(attribute(text, name).c_str(), nullptr, 10));
}

/// The first packets of a picture that never ends, into a receiver's multi-TCP port.
std::optional<connection> begin_tcp_picture(const std::string& victim, std::uint16_t port) {
    std::optional<connection> link = connection::open(victim, port, attacker_address);
    if (!link) return link;
    bytes packets;
    packets.reserve(unfinished_bytes + unfinished_bytes / 8);
    const std::size_t each = QEL_tcp::max_sent_packet_size - QEL_tcp::packet_header::size;
    for (std::size_t sent = 0, sequence = 0; sent < unfinished_bytes; sent += each, ++sequence) {
        const QEL_tcp::packet_header header{static_cast<std::uint16_t>(QEL_tcp::max_sent_packet_size),
                                            static_cast<std::uint16_t>(sequence),
                                            static_cast<std::uint8_t>(sent == 0 ? QEL_tcp::packet_header::first : 0)};
        const QEL_tcp::packet_header::bytes written = header.write();
        packets.insert(packets.end(), written.begin(), written.end());
        packets.resize(packets.size() + each, 0x5a);
    }
    link->write(packets, 5s);
    return link;
}

/// All but two datagrams of each of many parts, so that none of them completes, into a receiver's UDP unicast port.
void begin_udp_pictures(const std::string& victim, std::uint16_t port, std::uint32_t stream_id) {
    const lib::descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in from = address_of(attacker_address, 0), to = address_of(victim, port);
    ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from);
    bytes datagram(QEL_multicast::datagram_header::size + QEL_multicast::max_piece_size, 0x33);
    for (std::size_t part = 0; part < unfinished_parts; ++part)
        for (std::size_t position = 0; position + 2 < QEL_multicast::datagrams_per_part; ++position) {
            const auto sequence = static_cast<std::uint16_t>(part * QEL_multicast::datagrams_per_part + position);
            const QEL_multicast::datagram_header::bytes header =
                QEL_multicast::datagram_header{sequence, 0, stream_id}.write();
            std::ranges::copy(header, datagram.begin());
            ::sendto(socket.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
            if (position == 0 && part % 16 == 0) std::this_thread::sleep_for(1ms);  // within the socket's buffer
        }
}

}  // namespace

void hold_unfinished_transport_messages(arena& field) {
    field.hosts.a.shell(std::string("ip address add ") + attacker_address + "/24 dev eth0");
    std::vector<listening_socket> listeners;
    field.hosts.a.run([&] {
        for (int i = 0; i < posing_senders; ++i) listeners.emplace_back(attacker_address, first_port + i);
    });
    for (int i = 0; i < posing_senders; ++i)
        field.receiving->hold_receiver(std::string(attacker_address) + ':' + std::to_string(first_port + i));

    // The receivers come, ask for their streams and open their endpoints before the attack, which is what they are
    // then sent.
    std::vector<connection> links;
    std::vector<std::string> requests;
    field.hosts.a.run([&] {
        for (const listening_socket& each : listeners)
            if (std::optional<connection> link = each.accept(10s)) {
                requests.push_back(read_stream_request(*link));
                links.push_back(std::move(*link));
            }
    });
    std::this_thread::sleep_for(1s);

    const return_watch watch(field);
    field.attack_begins();
    const std::string victim = test::two_hosts::address_b();
    int pictures = 0, unanswered = posing_senders - static_cast<int>(requests.size());
    field.hosts.a.run([&] {
        for (const std::string& request : requests) {
            if (request.empty()) {
                ++unanswered;
                continue;
            }
            if (const auto port = static_cast<std::uint16_t>(number_in(request, "video_tcp_port_v1")); port != 0)
                if (std::optional<connection> stream = begin_tcp_picture(victim, port)) {
                    links.push_back(std::move(*stream));
                    ++pictures;
                }
            if (const auto port = static_cast<std::uint16_t>(number_in(request, "video_unicast_port_v2")); port != 0)
                begin_udp_pictures(victim, port, number_in(request, "video_unicast_id_v2"));
        }
    });
    field.remark(std::to_string(pictures) + " unfinished multi-TCP pictures" +
                 (unanswered != 0 ? ", " + std::to_string(unanswered) + " receivers never asked" : ""));
    expect_pictures_in_time(field);
    std::this_thread::sleep_for(attack_time(field));
    links.clear();
    listeners.clear();
    watch.expect_back(field);
    field.attackers_left();
}

}  // namespace hostile
