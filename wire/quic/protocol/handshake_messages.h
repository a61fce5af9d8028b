#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wire/quic/protocol/packet_key.h"

// The bytes of the handshake's messages. Each is a type, a 24-bit big-endian length and a body. `write` gives a whole
// message, or nothing when a field is too long; `read` takes a body, gives views into it, and gives nothing when a
// field lies outside the body or its extension.
namespace wov_quic::details {

enum class message_type : std::uint8_t {
    client_initial = 1,
    client_finished,
    server_initial,
    server_handshake,
    ticket
};

inline constexpr std::size_t message_header_size = 4;

/// The length of the body that follows a message's header.
std::size_t body_size(std::span<const std::uint8_t, message_header_size> header);

/// Laid out like a TLS ClientHello.
struct client_initial {
    std::string_view server_name;
    std::vector<std::string_view> protocols;
    byte_view transport_parameters;

    std::optional<bytes> write() const;
    static std::optional<client_initial> read(byte_view body);
};

struct server_initial {
    secret handshake_secret;

    std::optional<bytes> write() const;
    static std::optional<server_initial> read(byte_view body);
};

struct server_handshake {
    secret traffic_secret;
    /// A server need not name one.
    std::optional<std::string_view> protocol;
    byte_view transport_parameters;

    std::optional<bytes> write() const;
    static std::optional<server_handshake> read(byte_view body);
};

struct client_finished {
    std::optional<bytes> write() const;
    static std::optional<client_finished> read(byte_view body);
};

/// Adds the transport parameter by which a side offers to leave the tag off its 1-RTT packets.
void offer_untagged_packets(bytes& transport_parameters);
bool offers_untagged_packets(byte_view transport_parameters);

}  // namespace wov_quic::details
