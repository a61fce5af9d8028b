/*
 * Agrees on keys, a protocol and transport parameters between the two sides, as a state machine in
 * which each state admits one kind of message at one level. The client's `start` sends the first
 * message; the server answers with the handshake secret and then, at the next level, the traffic
 * secret, and the client's finish completes the exchange. Incoming bytes gather in `unread_` until
 * a message is whole, then go to the `take` overload for its type. Keys and outgoing messages pass
 * through `host_`. A failure is final.
 */
#include "wire/quic/protocol/handshake.h"

#include <algorithm>

namespace wov_quic::details {
namespace {

/// No message needs more, and a peer can't make a connection hold more.
constexpr std::size_t longest_body = 65534;

}  // namespace

handshake::handshake(side own, std::vector<std::string> protocols, host& connection)
    : host_(connection),
      protocols_(std::move(protocols)),
      state_(own == side::client ? state::client_unstarted : state::awaits_client_initial) {}

bool handshake::start(std::string_view server_name) {
    const bytes parameters = host_.local_parameters();
    const client_initial message{server_name, {protocols_.begin(), protocols_.end()}, parameters};
    // Only an unstarted client may send this. A second call, or one on a server, sends nothing and
    // leaves the handshake failed.
    const bool sent = state_ == state::client_unstarted && send(packet_level::initial, message.write());
    state_ = sent ? state::awaits_server_initial : state::failed;
    return sent;
}

bool handshake::receive(packet_level level, byte_view data) {
    if (state_ == state::failed) return false;
    // Each level is a stream of its own, so a message can't go on at another.
    const bool continues = unread_.empty() || awaits(level, message_type{unread_.front()});
    // Messages may arrive in pieces or several at once, so parsing always runs over the leftover
    // and the new bytes together.
    unread_.insert(unread_.end(), data.begin(), data.end());
    if (continues && take_messages(level)) return true;
    state_ = state::failed;
    return false;
}

bool handshake::awaits(packet_level level, message_type type) const {
    using enum message_type;
    switch (state_) {
        case state::awaits_client_initial: return level == packet_level::initial && type == client_initial;
        case state::awaits_server_initial: return level == packet_level::initial && type == server_initial;
        case state::awaits_server_handshake: return level == packet_level::handshake && type == server_handshake;
        case state::awaits_client_finished: return level == packet_level::handshake && type == client_finished;
        // A finished client still takes tickets, while a finished server falls to the default and
        // refuses any further message.
        case state::client_complete: return level == packet_level::application && type == ticket;
        default: return false;
    }
}

bool handshake::take_messages(packet_level level) {
    byte_view rest = unread_;
    while (!rest.empty()) {
        const message_type type{rest.front()};
        // Checked on the first byte, so a message out of turn fails without waiting for its body,
        // and again for each message, since `take` moves the state on.
        if (!awaits(level, type)) return false;
        if (rest.size() < message_header_size) break;
        const std::size_t size = body_size(rest.first<message_header_size>());
        // Refused as soon as the header is there, before the body gathers: 65534 passes, 65535
        // fails.
        if (size > longest_body) return false;
        if (rest.size() < message_header_size + size) break;
        if (!take(type, rest.subspan(message_header_size, size))) return false;
        rest = rest.subspan(message_header_size + size);
    }
    // `rest` points into `unread_`, so consumed messages may be erased only after the loop. What
    // stays is the start of an unfinished message.
    unread_.erase(unread_.begin(), unread_.end() - std::ssize(rest));
    return true;
}

bool handshake::take(message_type type, byte_view body) {
    // A body that can't be parsed gives an empty optional and so fails like a refused message.
    const auto take_valid = [this](const auto& message) { return message && take(*message); };
    switch (type) {
        case message_type::client_initial: return take_valid(client_initial::read(body));
        case message_type::server_initial: return take_valid(server_initial::read(body));
        case message_type::server_handshake: return take_valid(server_handshake::read(body));
        case message_type::client_finished: return take_valid(client_finished::read(body));
        case message_type::ticket: return true;  // Connections are never resumed.
    }
    return false;
}

bool handshake::take(const client_initial& message) {
    if (!choose_protocol(message.protocols) || !host_.accept_parameters(message.transport_parameters)) return false;

    server_initial first;
    draw_random(first.handshake_secret);
    // The first answer goes out at the initial level, because the client needs its secret before
    // it can read anything at the handshake level.
    if (!send(packet_level::initial, first.write()) || !install_keys(packet_level::handshake, first.handshake_secret))
        return false;

    // Kept as a member because the server uses it twice: now for its write key, and for its read
    // key once the client has finished.
    draw_random(traffic_secret_);
    const bytes parameters = host_.local_parameters();
    // Set ahead of the last steps; should one fail, `receive` overwrites it with `failed`.
    state_ = state::awaits_client_finished;
    return send(packet_level::handshake, server_handshake{traffic_secret_, protocol_, parameters}.write()) &&
           host_.install_key(packet_level::application, direction::write, traffic_secret_);
}

bool handshake::take(const server_initial& message) {
    state_ = state::awaits_server_handshake;
    return install_keys(packet_level::handshake, message.handshake_secret);
}

bool handshake::take(const server_handshake& message) {
    // The server may name no protocol, which leaves `protocol_` as it was; one that this side
    // didn't offer ends the handshake.
    if (message.protocol && !choose_protocol({&*message.protocol, 1})) return false;
    state_ = state::client_complete;
    return host_.accept_parameters(message.transport_parameters) &&
           send(packet_level::handshake, client_finished().write()) &&
           install_keys(packet_level::application, message.traffic_secret);
}

bool handshake::take(const client_finished&) {
    state_ = state::server_complete;
    return host_.install_key(packet_level::application, direction::read, traffic_secret_);
}

bool handshake::choose_protocol(std::span<const std::string_view> named) {
    // This side's order decides: with own protocols b, a and a peer naming a, b, the choice is b.
    const auto common = std::ranges::find_first_of(protocols_, named);
    if (common == protocols_.end()) return false;
    protocol_ = *common;
    return true;
}

bool handshake::install_keys(packet_level level, const secret& from) {
    // Both directions get the same secret, so the two sides need only one per level.
    return host_.install_key(level, direction::read, from) && host_.install_key(level, direction::write, from);
}

bool handshake::send(packet_level level, const std::optional<bytes>& message) {
    // An empty optional, from a message that couldn't be written, counts as a failed send.
    return message && host_.send(level, *message);
}

}  // namespace wov_quic::details
