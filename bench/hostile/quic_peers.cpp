#include "bench/hostile/quic_peers.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "wire/quic/device.h"
#include "wire/quic/io/connection.h"

namespace hostile {
namespace {

namespace quic = wov_quic::details;
using namespace std::chrono_literals;

const wov_quic::alpn_list protocols{QEL_quic::details::application_protocol};

/// How long a handshake may take before the peer counts as refused.
constexpr auto handshake_patience = 12s;

/// The port's packet numbers that a peer keeps for its acknowledgements.
constexpr std::size_t numbers_heard = 64;

/// The port answers a stranger's datagram only when it is longer than the answer.
constexpr std::size_t least_datagram = 48;

// Frame types.
constexpr std::uint8_t padding = 0x00, ping = 0x01, ack = 0x02, stream_with_offset_and_length = 0x0e,
                       application_close = 0x1d;

/// The packet number takes its longest form, 4 bytes, as the library's own do.
constexpr std::uint8_t number_length_bits = 0x03;
constexpr std::size_t number_size = 4;

void put_number(wov_quic::bytes& out, std::uint64_t value) {
    if (value < (1U << 6)) {
        out.push_back(static_cast<std::uint8_t>(value));
    } else if (value < (1U << 14)) {
        out.push_back(static_cast<std::uint8_t>(0x40 | value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    } else if (value < (1ULL << 30)) {
        for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(value >> shift));
        out[out.size() - 4] |= 0x80;
    } else {
        for (const int shift : {56, 48, 40, 32, 24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(value >> shift));
        out[out.size() - 8] |= 0xc0;
    }
}

class silent_observer final : public quic::engine::observer {
public:
    void on_connected(const std::string&) override {}
    std::shared_ptr<quic::stream_observer> on_stream() override { return nullptr; }
    void on_id_issued(wov_quic::byte_view) override {}
    void on_id_retired(wov_quic::byte_view) override {}
};

}  // namespace

quic_peer::quic_peer(const wov_quic::address_type& remote, const wov_quic::address_type& local)
    : socket_(quic::udp_socket::dial(local, remote)),
      engine_(protocols, false, {socket_.local(), remote}, nullptr, *this, share_, quic::timestamp_now()) {}

void quic_peer::advance(quic::receive_buffers& room) {
    socket_.receive(room, [this](std::span<std::uint8_t> datagram, const wov_quic::path& route) {
        if (is_taken_over_)
            hear(datagram);
        else
            engine_.receive(datagram, route, quic::timestamp_now());
    });
    if (is_taken_over_) return;

    const ngtcp2_tstamp now = quic::timestamp_now();
    if (engine_.expiry() <= now) engine_.handle_expiry(now);
    std::array<std::uint8_t, quic::engine::longest_datagram> out;
    while (const std::size_t size = engine_.write(out, now)) {
        ::send(socket_.number(), out.data(), size, 0);
        if (!quic::has_long_header(out)) header_.assign(out.data(), &out[1 + quic::connection_id_size]);
    }
}

bool quic_peer::has_ended() const {
    return engine_.closed_reason().has_value() || was_reset_ ||
           (!is_connected_ && std::chrono::steady_clock::now() - started_ > handshake_patience);
}

bool quic_peer::take_over() {
    if (header_.empty() || !is_connected_) return false;
    header_[0] = static_cast<std::uint8_t>((header_[0] & ~0x03) | number_length_bits);
    is_taken_over_ = true;
    return true;
}

void quic_peer::hear(std::span<std::uint8_t> datagram) {
    const std::size_t header_size = 1 + quic::connection_id_size;
    if (datagram.size() < header_size + number_size || quic::has_long_header(datagram)) return;
    // The port has forgotten the connection when it answers with the token of the id that it was given.
    const auto token = quic::reset_token(wov_quic::byte_view(header_).subspan(1));
    if (std::ranges::equal(datagram.last(token.size()), token)) {
        was_reset_ = true;
        return;
    }
    const std::size_t length = (datagram[0] & 0x03) + 1U;
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < length; ++i) number = number << 8 | datagram[header_size + i];
    heard_.insert(number);
    if (heard_.size() > numbers_heard) heard_.erase(heard_.begin());
}

wov_quic::bytes quic_peer::acknowledgement() const {
    // Ranges of consecutive numbers, the largest first.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // largest, smallest
    for (auto number = heard_.rbegin(); number != heard_.rend(); ++number)
        if (!ranges.empty() && ranges.back().second == *number + 1)
            ranges.back().second = *number;
        else
            ranges.emplace_back(*number, *number);
    wov_quic::bytes frame{ack};
    put_number(frame, ranges.front().first);
    put_number(frame, 0);  // delay
    put_number(frame, ranges.size() - 1);
    put_number(frame, ranges.front().first - ranges.front().second);
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        put_number(frame, ranges[i - 1].second - ranges[i].first - 2);
        put_number(frame, ranges[i].first - ranges[i].second);
    }
    return frame;
}

void quic_peer::write_stream(std::uint64_t id, std::uint64_t offset, std::span<const std::uint8_t> data) {
    wov_quic::bytes frame{stream_with_offset_and_length};
    put_number(frame, id);
    put_number(frame, offset);
    put_number(frame, data.size());
    frame.insert(frame.end(), data.begin(), data.end());
    add_frame(frame);
}

void quic_peer::add_frame(const wov_quic::bytes& frame) {
    // Room for the header, the number and an acknowledgement.
    constexpr std::size_t room = datagram_size - 1 - quic::connection_id_size - number_size - 2 * numbers_heard;
    if (packet_.size() + frame.size() > room) send_packet();
    packet_.insert(packet_.end(), frame.begin(), frame.end());
}

void quic_peer::flush() {
    if (!is_taken_over_) return;
    if (packet_.empty()) packet_.push_back(ping);  // which the port acknowledges, or answers with a reset
    send_packet();
}

void quic_peer::send_packet() {
    if (packet_.empty()) return;
    wov_quic::bytes packet = header_;
    for (const int shift : {24, 16, 8, 0}) packet.push_back(static_cast<std::uint8_t>(next_number_ >> shift));
    ++next_number_;
    if (!heard_.empty()) {
        const wov_quic::bytes acknowledged = acknowledgement();
        packet.insert(packet.end(), acknowledged.begin(), acknowledged.end());
    }
    packet.insert(packet.end(), packet_.begin(), packet_.end());
    packet.resize(std::max(packet.size(), least_datagram), padding);
    ::send(socket_.number(), packet.data(), packet.size(), 0);
    packet_.clear();
}

void quic_peer::leave() {
    if (is_taken_over_) {
        wov_quic::bytes farewell{application_close};
        put_number(farewell, 0);  // no error
        put_number(farewell, 0);  // no reason
        add_frame(farewell);
        send_packet();
        return;
    }
    engine_.shutdown();
    std::array<std::uint8_t, quic::engine::longest_datagram> out;
    while (const std::size_t size = engine_.write(out, quic::timestamp_now()))
        ::send(socket_.number(), out.data(), size, 0);
}

wov_quic::bytes fresh_client_initial(const wov_quic::address_type& remote) {
    silent_observer nobody;
    quic::memory::budget_share share(quic::receive_window::most_bytes, quic::memory::own_room);
    quic::engine client(protocols, false, {{}, remote}, nullptr, nobody, share, quic::timestamp_now());
    std::array<std::uint8_t, quic::engine::longest_datagram> out;
    const std::size_t size = client.write(out, quic::timestamp_now());
    return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)};
}

forged_source::forged_source() : socket_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)) {
    if (!socket_) throw std::runtime_error("no raw socket");
}

void forged_source::send(const std::string& from, std::uint16_t from_port, const std::string& to, std::uint16_t to_port,
                         wov_quic::byte_view payload) const {
    wov_quic::bytes datagram(sizeof(iphdr) + sizeof(udphdr) + payload.size());
    iphdr ip{};
    ip.version = 4;
    ip.ihl = sizeof ip / 4;
    ip.tot_len = htons(static_cast<std::uint16_t>(datagram.size()));
    ip.ttl = 64;
    ip.protocol = IPPROTO_UDP;
    ::inet_pton(AF_INET, from.c_str(), &ip.saddr);
    ::inet_pton(AF_INET, to.c_str(), &ip.daddr);
    // The kernel fills in the identification and the checksum of the IP header; a UDP checksum of 0 means none.
    udphdr udp{};
    udp.source = htons(from_port);
    udp.dest = htons(to_port);
    udp.len = htons(static_cast<std::uint16_t>(sizeof udp + payload.size()));
    std::memcpy(datagram.data(), &ip, sizeof ip);
    std::memcpy(datagram.data() + sizeof ip, &udp, sizeof udp);
    std::ranges::copy(payload, datagram.begin() + sizeof ip + sizeof udp);
    sockaddr_in destination{AF_INET, htons(to_port), {ip.daddr}, {}};
    ::sendto(socket_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
             sizeof destination);
}

}  // namespace hostile
