#pragma once

#include <ngtcp2/ngtcp2.h>

#include <list>
#include <optional>

#include "wire/quic/protocol/handshake.h"
#include "wire/quic/protocol/packet_screen.h"

namespace wov_quic::details {

inline bool has_long_header(byte_view packet) { return (packet.front() & 0x80) != 0; }

/// Stands where ngtcp2 expects a TLS library: it runs the handshake of one connection, installs its keys, and writes
/// and checks the tags. It outlives ngtcp2's connection and runs on its thread.
///
/// When both sides ask for it, 1-RTT packets have no tag. ngtcp2 can't do without, but such a packet is always last in
/// its datagram, so the tag is cut off on the way out and room for one is added on the way in.
class protection final : handshake::host {
public:
    static constexpr std::size_t greatest_growth = 3;

    struct installed_key {
        packet_key key;
        bool checks_tag;
        packet_screen* screen;  // null for the key of Retry packets, which have no frames
    };

    protection(side own, std::vector<std::string> protocols, std::string server_name, bool offers_untagged);

    /// Fills in ngtcp2's cryptographic callbacks, which reach the object that was attached to their connection.
    static void add_callbacks(ngtcp2_callbacks& callbacks);
    void attach(ngtcp2_conn* connection);

    const std::string& protocol() const { return handshake_.protocol(); }

    /// Makes the `size` bytes that ngtcp2 wrote into the datagram for the wire, and gives its size. The buffer has room
    /// for `greatest_growth` more.
    std::size_t prepare(std::span<std::uint8_t> buffer, std::size_t size);

    /// Whether ngtcp2 must see this datagram with `tag_size` more bytes at its end.
    bool lacks_tag(byte_view datagram) const;

private:
    static protection& of(ngtcp2_conn* connection);

    /// Takes a packet with its room to grow, and says by how much it did.
    std::size_t widen_packet_number(std::span<std::uint8_t> packet);

    ngtcp2_crypto_aead_ctx make_key(packet_level level, const secret& from);
    bool start_client();
    bool install_initial_keys(const ngtcp2_cid& addressed);
    bool receive(ngtcp2_crypto_level level, byte_view data);
    bool is_untagged() const { return offers_untagged_ && peer_offers_untagged_.value_or(false); }

    bytes local_parameters() override;
    bool accept_parameters(byte_view transport_parameters) override;
    bool install_key(packet_level level, direction use, const secret& from) override;
    bool send(packet_level level, byte_view message) override;

    ngtcp2_conn* connection_ = nullptr;
    handshake handshake_;
    std::list<installed_key> keys_;
    std::array<packet_screen, 3> screens_;  // by level
    std::string server_name_;
    bool offers_untagged_;
    std::optional<bool> peer_offers_untagged_;
    std::uint64_t packet_number_ = 0;  // of the last 1-RTT packet sent
};

}  // namespace wov_quic::details
