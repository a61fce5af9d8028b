#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "core/memory/peer_budget.h"
#include "core/memory/peer_slots.h"
#include "wire/quic/protocol/address.h"
#include "wire/quic/protocol/bytes.h"

#include <ngtcp2/ngtcp2.h>

namespace wov_quic::details {

namespace memory = Processing::QEL::Plugins::Lib::memory;

/// The machine at an address, an IPv4 one unmapped: what the counts and shares of peers go by.
asio::ip::address host_of(const address_type& address);

/// The header of a client's first packet, or nothing when it can't open a connection in the version spoken here.
std::optional<ngtcp2_pkt_hd> read_first_packet(byte_view datagram);

/// What a connection on `route` draws on of the process's memory: the share of the peer's address, on which all of that
/// address's connections draw. A peer on this machine is no stranger, as in the counts of slots, and each of its
/// connections has a share of its own.
std::shared_ptr<memory::budget_share> share_of(const path& route);

/// Decides whether a client's first packet may open a connection: within the socket's bound of connections, and
/// within the share of the client's address, so that one machine leaves the rest to others. A plain value, used by the
/// socket's owner on its worker.
class connection_admission {
public:
    connection_admission(std::size_t most_connections, std::size_t most_per_address)
        : most_connections_(most_connections), peer_slots_(most_per_address) {}

    struct verdict {
        memory::address_slots::slot slot;  // the address's share, to be held for as long as the connection
        bool is_welcome = false;
        /// The first refusal since the socket was last full: worth a line in the log.
        bool has_become_full = false;
        /// Refusals beyond an address's share, when the count is worth a line in the log: 1, 2, 4, 8...
        std::size_t refused_of_one_address = 0;
    };

    /// For a first packet on `route`, while the socket serves `served` connections.
    verdict admit(const path& route, std::size_t served);

    std::size_t most_connections() const { return most_connections_; }
    std::size_t most_per_address() const { return peer_slots_.per_address(); }

private:
    const std::size_t most_connections_;
    memory::address_slots peer_slots_;  // outlives the slots that it gave out
    bool is_refusing_ = false;
    std::size_t refused_of_one_address_ = 0;
};

}  // namespace wov_quic::details
