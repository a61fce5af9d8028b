#include "wire/udp/receive_window.h"

#include <algorithm>
#include <utility>

namespace QEL_multicast {
namespace {

/// A datagram up to this far behind the window is late. One further behind is from a sender that has started anew.
constexpr std::size_t late_parts = 8;

/// After a silence the first datagram may have overtaken this many parts.
constexpr std::size_t overtaken_parts = 7;

}  // namespace

void receive_window::add(datagram arrived) noexcept {
    const std::size_t part_number = arrived.header().sequence / datagrams_per_part;
    if (std::exchange(restarting_, false)) base_ = (part_number - overtaken_parts) % part_numbers;
    if (!move_to_include(part_number)) return;
    if (share_ && !at(index_of(part_number)).charge && !charge(part_number, part_charge(arrived))) return;
    if (at(index_of(part_number)).part.add(std::move(arrived))) link(index_of(part_number));
}

/// When the share is full, the unfinished parts before this one give way to it, or a stream that lost a datagram of
/// each of many parts would never again find room.
bool receive_window::charge(std::size_t part_number, std::size_t bytes) {
    memory::budget_charge& taken = at(index_of(part_number)).charge;
    if ((taken = memory::budget_charge(*share_, bytes))) return true;
    given_up_for_room_ += advance(index_of(part_number));
    return static_cast<bool>(taken = memory::budget_charge(*share_, bytes));
}

std::size_t receive_window::restart() {
    restarting_ = true;
    return advance(window_parts);
}

/// False for a late part.
bool receive_window::move_to_include(std::size_t part_number) {
    const std::size_t index = index_of(part_number);
    if (index < window_parts) return true;
    if (index >= part_numbers - late_parts) return false;
    advance(index < 2 * window_parts ? index - (window_parts - 1) : index);
    return true;
}

std::size_t receive_window::advance(std::size_t parts) {
    std::size_t begun = 0;
    for (std::size_t index = 0; index < std::min(parts, window_parts); ++index) {
        begun += at(index).part.count() != 0 ? 1 : 0;
        at(index) = {};
    }
    base_ = (base_ + parts) % part_numbers;
    return begun;
}

/// Joins a part that has just become complete to those around it, and delivers the message if that finishes it.
void receive_window::link(std::size_t index) {
    std::optional<std::size_t> start;
    if (at(index).part.is_first_of_message())
        start = (base_ + index) % part_numbers;
    else if (index != 0)
        start = at(index - 1).message_start;
    if (!start) return;

    at(index).message_start = start;
    while (!at(index).part.is_last_of_message()) {
        if (++index == window_parts || !at(index).part.is_complete() || at(index).message_start) return;
        at(index).message_start = start;
    }

    // The window may have moved past the start of an over-long message, even so far that its number has come round.
    const std::size_t first = index_of(*start), end = index + 1;
    if (first < end && repair(first, end) && at(first).part.is_first_of_message()) deliver(first, end);
    advance(end);
}

/// Recovers what was lost, and checks that the pieces are as a sender cuts them: never longer than the one before.
bool receive_window::repair(std::size_t first, std::size_t end) {
    for (std::size_t index = first; index < end; ++index) {
        part_slot& part = at(index).part;
        if (!part.recover()) return false;
        if (index != first && part.piece(0).size() > at(index - 1).part.piece(0).size()) return false;
        for (std::size_t position = 1; position < pieces_per_part; ++position)
            if (part.piece(position).size() > part.piece(position - 1).size()) return false;
    }
    return true;
}

void receive_window::deliver(std::size_t first, std::size_t end) {
    const auto for_each_piece = [&](auto use) {
        for (std::size_t index = first; index < end; ++index)
            for (std::size_t position = 0; position < pieces_per_part; ++position) use(at(index).part.piece(position));
    };
    std::size_t size = 0;
    for_each_piece([&](wire::byte_range piece) { size += piece.size(); });
    delivery_.begin(size);
    for_each_piece([&](wire::byte_range piece) { delivery_.append(piece); });
    delivery_.end();
}

}  // namespace QEL_multicast
