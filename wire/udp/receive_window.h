#pragma once

#include <optional>

#include "core/memory/peer_budget.h"
#include "wire/message_delivery.h"
#include "wire/udp/part_slot.h"

namespace QEL_multicast {

/// Puts the datagrams of a stream back together, in any order of arrival, within a window of 512 parts. A message is
/// delivered as soon as all its parts are complete, and the unfinished ones before it are given up.
///
/// Each part that has begun to arrive is charged to `share`, when there is one, as if all its datagrams had come and
/// each took the memory that its first one takes: one atomic add per part, not per datagram. A datagram that begins a
/// part for which the share has no room, even once the unfinished parts before it have been given up, is dropped.
class receive_window {
public:
    /// `share` must outlive the window.
    explicit receive_window(wire::buffer_destination_t& destination, memory::budget_share* share = nullptr)
        : delivery_(destination), share_(share) {}

    /// What a part whose first datagram is `first` holds of the share. A datagram of 1.5 kB takes a page of its own
    /// where the C allocator has run out of room for arenas, as a process with many threads in a 32-bit address space
    /// does; charged so, the parts that a sender leaves unfinished take no more than its share.
    static std::size_t part_charge(const datagram& first) {
        return datagrams_per_part * memory::allocator::footprint(first.block.get());
    }

    /// Takes a data or parity datagram.
    void add(datagram arrived) noexcept;

    /// After a silence: forgets everything, and starts again wherever the next datagram is. Tells how many unfinished
    /// parts it gave up.
    std::size_t restart();

    /// How many unfinished parts it has given up, since it began, to make room in the share for later ones.
    std::size_t given_up_for_room() const { return given_up_for_room_; }

private:
    static constexpr std::size_t window_parts = 512;
    static constexpr std::size_t part_numbers = 65'536 / datagrams_per_part;

    struct slot {
        part_slot part;
        std::optional<std::size_t> message_start;  // its first part's number, once all parts from there are complete
        memory::budget_charge charge;              // from its first datagram on
    };

    // Indexes count parts from the start of the window.
    std::size_t index_of(std::size_t part_number) const { return (part_number - base_) % part_numbers; }
    slot& at(std::size_t index) { return slots_[(base_ + index) % window_parts]; }

    bool move_to_include(std::size_t part_number);
    bool charge(std::size_t part_number, std::size_t bytes);
    /// Tells how many of the parts that it gives up had begun.
    std::size_t advance(std::size_t parts);
    void link(std::size_t index);
    bool repair(std::size_t first, std::size_t end);
    void deliver(std::size_t first, std::size_t end);

    wire::message_delivery delivery_;
    memory::budget_share* const share_;
    std::vector<slot> slots_{window_parts};
    std::size_t base_ = 0;  // the number of the first part
    bool restarting_ = false;
    std::size_t given_up_for_room_ = 0;
};

}  // namespace QEL_multicast
