#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/quic/protocol/address.h"

// The values that describe contexts, connections and listeners.
namespace wov_quic {

using alpn_list = std::vector<std::string>;

struct connection_properties_type {
    address_type remote{};
    /// What to bind before dialling; the system chooses what is left zero. Its choice of port is filled in.
    address_type local{};
    /// When both sides say false, 1-RTT packets carry no tag. Nothing is encrypted either way.
    bool encrypt = true;
    /// Sends are copied and complete at once, not when the peer has acknowledged them.
    bool send_buffering = false;
    /// Streams take turns after every packet, not after every send.
    bool round_robin = false;
    /// The protocol that the handshake settled on.
    std::string alpn{};
};

struct listen_options_type {
    /// By default every local address, of both families.
    address_type address{};
    /// For the connections that it accepts.
    bool encrypt = true;
};

struct closed_reason_type {
    enum class initiator_type { local, transport, peer };

    /// An errno value, when the transport ended the connection.
    int status = 0;
    /// QUIC's error code.
    std::uint64_t error_code = 0;
    initiator_type initiator = initiator_type::local;
};

struct connection_statistics_type {
    std::chrono::microseconds rtt{};
    std::chrono::microseconds min_rtt{};
    std::uint64_t congestion_window = 0;
};

}  // namespace wov_quic
