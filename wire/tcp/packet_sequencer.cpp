/*
 * Takes the packets of several connections in the order of their numbers, passes them to the
 * joiner and names the connections to read or close next. `open`, `arrived` and `heal` each begin
 * by emptying both lists, so the owner must act on them before it calls again. `take_from` drains
 * one connection until it is held, closed or named to be read, and `take_held` does the same for
 * held ones whose number has come up. An id is in `held_` exactly while its connection's `held` is
 * set.
 */
#include "wire/tcp/packet_sequencer.h"

#include <algorithm>
#include <bit>

namespace QEL_tcp {

packet_sequencer::packet_sequencer(memory::budget_share& share, packet_handler on_packet, report_handler report)
    : joiner_(share), on_packet_(std::move(on_packet)), report_(std::move(report)) {
    held_.reserve(max_connections);
    to_read_.reserve(max_connections);
    to_close_.reserve(max_connections);
}

void packet_sequencer::begin_call() {
    to_read_.clear();
    to_close_.clear();
}

packet_sequencer::connection_id packet_sequencer::open(packet_reader& reader, std::uint16_t sender_port) {
    begin_call();
    // Before the newcomer is added: it has carried nothing, and would itself be the one to go if
    // all the others had carried something.
    if (!has_room(1)) make_room();
    const connection_id id = next_id_++;
    connections_.emplace(id, connection{&reader, sender_port, 0, std::nullopt, {}});
    to_read_.push_back(id);
    return id;
}

void packet_sequencer::arrived(connection_id from, bool is_open, clock::time_point now) {
    begin_call();
    const auto found = connections_.find(from);
    if (found == connections_.end() || (is_open && found->second.held)) return;
    if (!is_open) {
        close(from);
        // Its sender may have been the last, and another one waits to start over.
        const auto waiting = std::ranges::find_if(held_, [this](connection_id id) {
            return starts_another_sender(connections_.at(id), *connections_.at(id).held);
        });
        if (waiting != held_.end()) {
            joiner_.restart();
            take_held(now);
        }
    } else {
        take_from(from, now);
        take_held(now);
    }
    while (is_gap_unfillable()) give_up_gap(now);
    note_carriers(now);
}

void packet_sequencer::heal(clock::time_point now) {
    begin_call();
    // `close` takes the id out of `held_`, which moves the next one to index i, so i advances only
    // past a connection that stays.
    for (std::size_t i = 0; i < held_.size();) {
        if (now - connections_.at(held_[i]).held_since < stale_limit) {
            ++i;
            continue;
        }
        note(stale_closed_, "Closed a connection whose packet the stream went on without");
        close(held_[i]);
    }
    // The wait counts from the last packet taken, not from the start of the hold: with one held at
    // 0 ms and a packet taken elsewhere at 900 ms, the gap is given up from 1,900 ms on.
    if (!held_.empty() && now - waiting_since_ >= gap_limit) give_up_gap(now);
    while (is_gap_unfillable()) give_up_gap(now);
    note_carriers(now);
}

bool packet_sequencer::has_a_carrier() const {
    return !last_sender_port_ ||
           std::ranges::any_of(connections_, [](const auto& each) { return each.second.taken > 0; });
}

void packet_sequencer::note_carriers(clock::time_point now) {
    // Later calls leave a time that is already set, so that `has_ended` measures from when the
    // loss was first seen.
    if (has_a_carrier())
        carriers_left_at_.reset();
    else if (!carriers_left_at_)
        carriers_left_at_ = now;
}

// Without the first test, no connections at all would count as all held, and `give_up_gap` needs
// at least one held packet.
bool packet_sequencer::is_gap_unfillable() const { return !held_.empty() && held_.size() == connections_.size(); }

void packet_sequencer::give_up_gap(clock::time_point now) {
    note(gaps_given_up_, "Gave up a gap in the packets of a stream");
    const std::uint16_t next = first_held_after_gap();
    // Searches `held_` from the front as `release_next_held` does, so the flag comes from the
    // packet that is taken next. A held connection is not read, so its packet is still whole at
    // the front of its reader.
    const connection& first = connections_.at(
        *std::ranges::find_if(held_, [&](connection_id id) { return connections_.at(id).held == next; }));
    joiner_.resume_at(next, first.reader->front()->header.flags & packet_header::first);
    take_held(now);
}

void packet_sequencer::take_from(connection_id id, clock::time_point now) {
    connection& from = connections_.at(id);
    std::optional<received_packet> packet;
    // With 7 expected and 7, 8 and 10 in the reader, this takes 7 and 8 and leaves with 10 in
    // `packet`, so the connection is held until 9 has come on another. When the reader has no
    // whole packet left, `packet` is empty, and the connection is closed if broken or else read
    // again.
    while ((packet = from.reader->front())) {
        const std::uint16_t sequence = packet->header.sequence;
        if (sequence != expected() && starts_another_sender(from, sequence)) joiner_.restart();
        if (sequence != expected()) break;

        const std::size_t refused = joiner_.refused();
        std::optional<joined_message> ended = joiner_.add(*packet);
        if (joiner_.refused() != refused)
            note(refused_messages_, "Dropped a message beyond the memory that a stream may hold");
        from.reader->pop(*packet);
        ++from.taken;
        waiting_since_ = now;
        last_sender_port_ = from.sender_port;
        on_packet_(std::move(ended));
    }
    if (packet)
        hold(id, packet->header.sequence, now);
    else if (from.reader->is_broken())
        close(id);
    else
        to_read_.push_back(id);
}

// Searches afresh each time, since a packet taken from one connection can make the number of
// another the expected one, and `take_from` may hold the same connection again.
void packet_sequencer::take_held(clock::time_point now) {
    for (std::optional<connection_id> next; (next = release_next_held());) take_from(*next, now);
}

std::optional<packet_sequencer::connection_id> packet_sequencer::release_next_held() {
    const auto next =
        std::ranges::find_if(held_, [this](connection_id id) { return connections_.at(id).held == expected(); });
    if (next == held_.end()) return std::nullopt;
    const connection_id id = *next;
    held_.erase(next);
    connections_.at(id).held.reset();
    return id;
}

bool packet_sequencer::starts_another_sender(const connection& early, std::uint16_t sequence) const {
    if (sequence != 0 || !last_sender_port_ || early.sender_port == *last_sender_port_) return false;
    return std::ranges::none_of(connections_,
                                [this](const auto& each) { return each.second.sender_port == *last_sender_port_; });
}

void packet_sequencer::hold(connection_id id, std::uint16_t sequence, clock::time_point now) {
    // Only the first to be held starts the wait; otherwise each newcomer would put off the end of
    // the gap.
    if (held_.empty()) waiting_since_ = now;
    connections_.at(id).held = sequence;
    connections_.at(id).held_since = now;
    held_.push_back(id);
}

// The id is a copy because `heal` passes an element of `held_`, which is erased here before the id
// is used again.
void packet_sequencer::close(connection_id id) {
    std::erase(held_, id);
    connections_.erase(id);
    to_close_.push_back(id);
}

void packet_sequencer::make_room() {
    note(evictions_, "Closed a connection beyond the most that a stream keeps");
    close(std::ranges::min_element(connections_, {}, [](const auto& each) { return each.second.taken; })->first);
}

void packet_sequencer::note(std::size_t& count, const char* what) const {
    if (std::has_single_bit(++count) && report_) report_(what, count);
}

/// The sender is the one whose connections have carried most of the stream; a stranger's have carried little. The
/// numbers that its held connections wait for lie close together behind the widest gap between them.
std::uint16_t packet_sequencer::first_held_after_gap() const {
    const std::uint16_t sender_port =
        connections_
            .at(*std::ranges::max_element(held_, {}, [this](connection_id id) { return connections_.at(id).taken; }))
            .sender_port;
    std::vector<std::uint16_t> numbers;
    numbers.reserve(held_.size());
    for (const connection_id id : held_)
        if (connections_.at(id).sender_port == sender_port) numbers.push_back(*connections_.at(id).held);
    std::ranges::sort(numbers);
    // Two equal numbers would seem 65,535 apart, as 5 - 5 - 1 wraps round, and that would pass for
    // the widest gap.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::size_t after_widest = 0;
    std::uint16_t widest = 0;
    // The numbers lie on a circle, so the last is also compared with the first. For 2, 5 and
    // 65,530 the gaps are 2, 65,524 and, across the wrap, 7: the widest ends at 65,530, which is
    // the oldest although it is the largest. A single number is its own neighbour and is returned.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::size_t next = (i + 1) % numbers.size();
        const auto gap = static_cast<std::uint16_t>(numbers[next] - numbers[i] - 1);
        if (i == 0 || gap > widest) {
            widest = gap;
            after_widest = next;
        }
    }
    return numbers[after_widest];
}

}  // namespace QEL_tcp
