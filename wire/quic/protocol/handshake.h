#pragma once

#include <string>

#include "wire/quic/protocol/handshake_messages.h"

namespace wov_quic::details {

enum class side { client, server };
enum class packet_level { initial, handshake, application };
enum class direction { read, write };

/// One side of the handshake that takes the place of TLS in QUIC's CRYPTO frames:
///
///     client initial    ->                       protocols and transport parameters
///                       <-  server initial       the secret of the Handshake packets
///                       <-  server handshake     the 1-RTT secret, the chosen protocol and transport parameters
///     client finished   ->
///
/// It knows no socket and no QUIC engine, and serves one thread at a time.
class handshake {
public:
    /// What the handshake asks of its connection. A false answer fails it.
    class host {
    public:
        virtual bytes local_parameters() = 0;
        virtual bool accept_parameters(byte_view transport_parameters) = 0;
        virtual bool install_key(packet_level level, direction use, const secret& from) = 0;
        virtual bool send(packet_level level, byte_view message) = 0;

    protected:
        ~host() = default;
    };

    /// `protocols` are the ALPN names that this side speaks, the preferred one first.
    handshake(side own, std::vector<std::string> protocols, host& connection);

    /// A client's first step. The name may be empty.
    [[nodiscard]] bool start(std::string_view server_name);

    /// Takes the peer's bytes in pieces of any size. After one false answer, all are false.
    [[nodiscard]] bool receive(packet_level level, byte_view data);

    bool is_complete() const { return state_ == state::client_complete || state_ == state::server_complete; }

    /// The protocol that both sides agreed on, if any.
    const std::string& protocol() const { return protocol_; }

private:
    enum class state {
        client_unstarted,
        awaits_server_initial,
        awaits_server_handshake,
        client_complete,
        awaits_client_initial,
        awaits_client_finished,
        server_complete,
        failed,
    };

    bool awaits(packet_level level, message_type type) const;
    bool take_messages(packet_level level);
    bool take(message_type type, byte_view body);
    bool take(const client_initial& message);
    bool take(const server_initial& message);
    bool take(const server_handshake& message);
    bool take(const client_finished& message);

    bool choose_protocol(std::span<const std::string_view> named);
    bool install_keys(packet_level level, const secret& from);
    bool send(packet_level level, const std::optional<bytes>& message);

    host& host_;
    std::vector<std::string> protocols_;
    state state_;
    bytes unread_;
    std::string protocol_;
    secret traffic_secret_{};
};

}  // namespace wov_quic::details
