#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "wire/quic/io/admission.h"
#include "wire/quic/io/udp_socket.h"

namespace wov_quic::details {

/// How a listening socket that has fallen behind hands on its datagrams: by the sender's address, in turns, a datagram
/// of each address at a time. In the order of arrival, one peer's flood would keep every other peer's datagrams
/// waiting behind it for as long as the socket's thread took to get through it, and once the system's queue was full
/// the system would drop everyone's alike. So what waits in the system's queue is read at once into queues of the
/// senders' addresses; the others' datagrams then wait only for their turn. When the queues hold as much as the
/// system's queue would and more waits there, the oldest datagrams of the address that has the most queued give way. A
/// socket that keeps up hands each round on where it was read, in the order of arrival. Used on the socket's worker
/// alone.
class address_turns {
public:
    /// A datagram this short is queued in a small slot of its own; a run that the system joined keeps its round's slot.
    static constexpr std::size_t small_slot_bytes = 2048;

    /// Together about as much as the system's queue holds, which they drain: 6 MiB of small slots, and a round's slots
    /// with 4 MiB of joined runs beside.
    static constexpr std::size_t most_small_slots = 3072;
    static constexpr std::size_t most_big_slots = 5 * receive_buffers::slot_count;

    /// Slots beyond the first round's go once they have not been needed for this long, so that bursts at frame rate
    /// find them.
    static constexpr std::chrono::seconds extra_slots_kept{1};

    address_turns();
    ~address_turns();

    /// The connections that the socket serves, by their peers' addresses: with one address alone there is nobody to
    /// take turns with, and each round is handed on where it was read, in the order of arrival.
    void add_peer(const address_type& peer);
    void remove_peer(const address_type& peer);
    bool takes_turns() const { return peers_.size() > 1 || !turns_.empty(); }

    /// Reads what waits in the socket. A round that emptied the system's queue, with nothing queued before it, it hands
    /// on at once in the order of arrival; else at most `most` datagrams in turns. False once none is left.
    bool serve(udp_socket& socket, std::size_t most, const udp_socket::datagram_handler& on_datagram);

    /// Frees the slots beyond the first round's once nothing is queued and they have not been needed for a while; to
    /// be called whether the socket takes turns or not.
    void shrink_when_idle();

    /// Datagrams that gave way, since the socket was made.
    std::uint64_t dropped() const { return dropped_; }

    /// The slots that hold queued datagrams, small and joined runs.
    std::size_t queued_small() const { return queued_small_; }
    std::size_t queued_big() const { return queued_big_; }

private:
    using big_slot = receive_buffers::slot;
    struct small_slot {
        std::array<std::uint8_t, small_slot_bytes + tag_size> data;
    };
    /// Datagrams of one sender, back to back, in a slot of either size.
    struct run {
        std::uint8_t* data;
        std::size_t length;
        std::size_t datagram_size;
        path route;
        big_slot* big;      // or null
        small_slot* small;  // or null
    };
    using host = asio::ip::address;
    struct queue {
        std::deque<run> runs;
        std::size_t handed_on = 0;  // of the first run's bytes
        std::size_t big = 0;        // runs in round slots
        std::size_t small = 0;      // in small slots
    };
    enum class slot_size { big, small };

    /// Reads a round into the slots that are free, up to a round's; gives the slots that were filled, and how many
    /// were offered.
    std::pair<std::span<big_slot*>, std::size_t> read_round(udp_socket& socket,
                                                            std::array<big_slot*, receive_buffers::slot_count>& round);
    void enqueue(big_slot& filled);
    void hand_on_queued(std::size_t most, const udp_socket::datagram_handler& on_datagram);
    big_slot* take_big();
    small_slot* take_small();
    void release(const run& done);
    /// Drops the oldest datagrams of the address that has the most slots of the size queued, until a round's worth of
    /// those slots is free or it has none left.
    void make_room(slot_size needed);
    void drop_oldest(queue& waiting);

    std::vector<std::unique_ptr<big_slot[]>> big_chunks_;
    std::vector<std::unique_ptr<small_slot[]>> small_chunks_;
    std::vector<big_slot*> free_big_;
    std::vector<small_slot*> free_small_;
    std::unordered_map<host, queue> queues_;       // of the addresses with datagrams queued
    std::deque<host> turns_;                       // those addresses, the next to be served first
    std::unordered_map<host, std::size_t> peers_;  // the connections of each address
    std::size_t queued_big_ = 0, queued_small_ = 0;
    std::chrono::steady_clock::time_point last_needed_;  // when the slots beyond the first round's were
    std::uint64_t dropped_ = 0;
};

}  // namespace wov_quic::details
