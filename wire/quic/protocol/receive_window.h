#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <optional>

#include "core/memory/peer_budget.h"

namespace wov_quic::details {

namespace memory = Processing::QEL::Plugins::Lib::memory;

/// What one connection lets its peer send beyond what the library has taken: the connection's flow-control window.
/// The stack holds a peer's stream bytes only while they wait for earlier ones or for the library to read them, so the
/// window bounds what the peer can make it hold. The window is charged to the share of the peer's address, and so is
/// what the stack measurably holds beyond it, such as the buffer that one early byte of a new stream takes: however
/// many connections an address opens, they hold at most its share together.
///
/// The window widens while its peer fills it within a few round trips, or within a second, as far as the share allows;
/// a grant that the share refuses is tried again soon, so a peer whose address is full sends more slowly instead of
/// losing its connection. A plain value, used on the connection's thread.
class receive_window {
public:
    /// What the handshake grants, and so what a connection that carries nothing costs: a socket's most connections hold
    /// half the process's budget. A stream of pictures widens it within its first second. ngtcp2 tells the peer of more
    /// room whenever half of this is due.
    static constexpr std::uint64_t initial_bytes = std::uint64_t{256} << 10;
    /// The widest, for 2160p frames of several MB at a busy LAN's round trip, several streams in one connection.
    static constexpr std::uint64_t most_bytes = std::uint64_t{16} << 20;

    /// `share` must outlive it.
    explicit receive_window(memory::budget_share& share);

    /// The handshake is done, so the peer may send from now on: charges the initial grant beside `measured`, what the
    /// stack holds. False when the share can't take it.
    [[nodiscard]] bool open(ngtcp2_tstamp now, std::size_t measured);

    /// The stack has handed `size` bytes to the library. Gives how many more the peer may send: nothing until half a
    /// window is due.
    std::uint64_t on_taken(std::uint64_t size, ngtcp2_tstamp now, ngtcp2_duration round_trip);

    /// When to try again for grants that the share refused; never while there are none.
    ngtcp2_tstamp retry_time() const;
    /// Gives how many more bytes the peer may send, once the retry time has come.
    std::uint64_t retry(ngtcp2_tstamp now);

    /// Charges what the stack holds of the connection when that is more than the window. False when the share can't
    /// take it; the charge stays as it was.
    [[nodiscard]] bool cover(std::size_t measured);

    /// Granted and not yet taken, whether the peer has heard of it or not.
    std::uint64_t granted() const { return granted_; }
    /// What it keeps granted while the share allows.
    std::uint64_t size() const { return size_; }
    std::size_t charged() const { return charge_.held(); }

private:
    void end_epoch(ngtcp2_tstamp now, ngtcp2_duration round_trip);
    std::uint64_t grant_towards(std::uint64_t wanted, ngtcp2_tstamp now);
    bool charge(std::uint64_t granted);

    memory::budget_share& share_;
    memory::budget_share charge_;
    bool is_open_ = false;
    std::uint64_t size_ = initial_bytes;
    std::uint64_t granted_ = initial_bytes;
    std::uint64_t unannounced_ = 0;  // of what is granted
    std::size_t measured_ = 0;
    std::uint64_t taken_in_epoch_ = 0;
    ngtcp2_tstamp epoch_start_ = 0;
    std::optional<ngtcp2_tstamp> retry_at_;
};

}  // namespace wov_quic::details
