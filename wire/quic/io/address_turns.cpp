/*
 * Reads datagrams from a socket and hands them on, either straight from the slots they were read
 * into or from queues per sender address that are served in turns. A slot goes from a free list
 * into a round, then back or into a queued run, and returns once that run is handed on or dropped.
 * The counters of each queue and the totals change together with the runs. Between calls, turns_
 * names each address in queues_ exactly once, so whatever empties a queue must remove both
 * entries.
 */
#include "wire/quic/io/address_turns.h"

#include <algorithm>
#include <cstring>

#include "core/memory/give_back.h"

namespace wov_quic::details {
namespace {

namespace memory = Processing::QEL::Plugins::Lib::memory;

constexpr std::size_t round_slots = receive_buffers::slot_count;
constexpr std::size_t small_chunk_slots = 256;

/// Reading stops after this many rounds to hand on what it found, when datagrams come as fast as it reads.
constexpr std::size_t most_rounds_read = 32;

/// A free slot, from a new chunk when none is left and the chunks may grow; null when they may not.
template <class Slot>
Slot* take(std::vector<Slot*>& free, std::vector<std::unique_ptr<Slot[]>>& chunks, std::size_t chunk_slots,
           std::size_t most_slots) {
    // The bound is checked before a whole chunk is added, so it is exact when it is a multiple of
    // the chunk: 3072 small slots are 12 chunks of 256. The contents of new slots are
    // uninitialised.
    if (free.empty()) {
        if (chunks.size() * chunk_slots >= most_slots) return nullptr;
        chunks.push_back(std::make_unique_for_overwrite<Slot[]>(chunk_slots));
        for (std::size_t i = 0; i < chunk_slots; ++i) free.push_back(&chunks.back()[i]);
    }
    Slot* const taken = free.back();
    free.pop_back();
    return taken;
}

}  // namespace

// The first round's slots, which stay.
address_turns::address_turns() { free_big_.push_back(take_big()); }

address_turns::~address_turns() = default;

void address_turns::add_peer(const address_type& peer) { ++peers_[host_of(peer)]; }

// An address without an entry is ignored. The entry goes with its last connection, because
// takes_turns() counts entries, not connections.
void address_turns::remove_peer(const address_type& peer) {
    const auto found = peers_.find(host_of(peer));
    if (found != peers_.end() && --found->second == 0) peers_.erase(found);
}

bool address_turns::serve(udp_socket& socket, std::size_t most, const udp_socket::datagram_handler& on_datagram) {
    std::array<big_slot*, round_slots> round;
    if (queues_.empty()) {
        const auto [filled, offered] = read_round(socket, round);
        if (filled.size() < offered) {
            // Nothing waits behind these. The slots come back even when a datagram's handler throws.
            const auto give_back = [&] { free_big_.insert(free_big_.end(), filled.begin(), filled.end()); };
            try {
                // A slot may hold several datagrams back to back: 3000 bytes with a datagram size
                // of 1200 are handed on from offsets 0, 1200 and 2400.
                for (big_slot* each : filled)
                    for (std::size_t at = 0; at < each->length; at += each->datagram_size)
                        on_datagram(each->datagram(at), each->route);
            } catch (...) {
                give_back();
                throw;
            }
            give_back();
            return false;
        }
        // A full round may have more behind it, so its datagrams are queued first and reading goes
        // on below.
        for (big_slot* each : filled) enqueue(*each);
    }
    for (std::size_t rounds = 0; rounds < most_rounds_read; ++rounds) {
        const auto [filled, offered] = read_round(socket, round);
        for (big_slot* each : filled) enqueue(*each);
        // Without a free slot nothing could be read, so the socket is asked whether anything waits
        // before queued datagrams are sacrificed for it. The next pass then reads into the slots
        // gained.
        if (offered == 0 && socket.has_waiting())
            make_room(slot_size::big);
        else if (filled.size() < offered || offered == 0)
            break;  // the system's queue is empty
    }
    // The slots that held what was queued stay for the bursts to come.
    last_needed_ = std::chrono::steady_clock::now();
    hand_on_queued(most, on_datagram);
    return !turns_.empty();
}

std::pair<std::span<address_turns::big_slot*>, std::size_t> address_turns::read_round(
    udp_socket& socket, std::array<big_slot*, receive_buffers::slot_count>& round) {
    std::size_t offered = 0;
    while (offered < round.size())
        if (big_slot* const free = take_big())
            round[offered++] = free;
        else
            break;
    // The filled slots are the first `count`; those behind them go straight back to the free list.
    const std::size_t count = offered == 0 ? 0 : socket.read(std::span(round).first(offered));
    for (std::size_t i = count; i < offered; ++i) free_big_.push_back(round[i]);
    return {std::span(round).first(count), offered};
}

void address_turns::enqueue(big_slot& filled) {
    run queued{filled.data.data(), filled.length, filled.datagram_size, filled.route, &filled, nullptr};
    // The length of the whole run decides: two joined datagrams of 1000 bytes also move to a small
    // slot. The copy frees the large slot for the next round.
    if (filled.length <= small_slot_bytes) {
        small_slot* small = take_small();
        if (!small) {
            make_room(slot_size::small);
            small = take_small();
        }
        free_big_.push_back(&filled);
        if (!small) {
            ++dropped_;
            return;
        }
        // The datagram's tag may be written behind it, within the slot.
        std::memcpy(small->data.data(), filled.data.data(), filled.length);
        queued.data = small->data.data();
        queued.big = nullptr;
        queued.small = small;
    }
    const host sender = host_of(filled.route.remote);
    // Looked up only now, since make_room() may have erased this very sender's queue and its turn.
    queue& waiting = queues_[sender];
    // Tested before the run is added, so that an address already waiting doesn't get a second
    // turn.
    if (waiting.runs.empty()) turns_.push_back(sender);
    waiting.runs.push_back(queued);
    ++(queued.big ? waiting.big : waiting.small);
    ++(queued.big ? queued_big_ : queued_small_);
}

void address_turns::hand_on_queued(std::size_t most, const udp_socket::datagram_handler& on_datagram) {
    for (; most > 0 && !turns_.empty(); --most) {
        const host sender = turns_.front();
        turns_.pop_front();
        const auto found = queues_.find(sender);
        queue& waiting = found->second;
        // A copy, because the run leaves its queue, and perhaps the queue the map, before the
        // handler gets the route.
        const run first = waiting.runs.front();
        // The last datagram of a run may be shorter: 3000 bytes at 1200 each give 1200, 1200 and
        // 600.
        const std::span<std::uint8_t> datagram(first.data + waiting.handed_on,
                                               std::min(first.datagram_size, first.length - waiting.handed_on));
        waiting.handed_on += datagram.size();
        const bool is_done = waiting.handed_on >= first.length;
        if (is_done) {
            waiting.runs.pop_front();
            waiting.handed_on = 0;
            --(first.big ? waiting.big : waiting.small);
            --(first.big ? queued_big_ : queued_small_);
        }
        // All bookkeeping is finished before the handler runs, so a throw leaves queues and turns
        // consistent. An address with more to send goes to the back of the line.
        if (waiting.runs.empty())
            queues_.erase(found);
        else
            turns_.push_back(sender);
        // The slot goes only after the handler, since the datagram lies in it, whether the handler returns or throws.
        try {
            on_datagram(datagram, first.route);
        } catch (...) {
            if (is_done) release(first);
            throw;
        }
        if (is_done) release(first);
    }
}

address_turns::big_slot* address_turns::take_big() { return take(free_big_, big_chunks_, round_slots, most_big_slots); }

address_turns::small_slot* address_turns::take_small() {
    return take(free_small_, small_chunks_, small_chunk_slots, most_small_slots);
}

void address_turns::release(const run& done) {
    if (done.big) free_big_.push_back(done.big);
    if (done.small) free_small_.push_back(done.small);
}

void address_turns::make_room(slot_size needed) {
    // Compares addresses by their runs in slots of the needed size alone; one with many runs of
    // the other size isn't chosen for those.
    const auto held = [needed](const auto& entry) {
        return needed == slot_size::big ? entry.second.big : entry.second.small;
    };
    const auto heaviest =
        std::ranges::max_element(queues_, [&](const auto& one, const auto& other) { return held(one) < held(other); });
    if (heaviest == queues_.end() || held(*heaviest) == 0) return;
    queue& waiting = heaviest->second;
    for (std::size_t freed = 0; freed < round_slots && !waiting.runs.empty();) {
        // Runs go strictly by age, whatever their size, but only the needed size counts as freed.
        // With small slots needed, a queue of one large and one small run loses both and frees
        // one.
        const bool is_needed = (waiting.runs.front().big != nullptr) == (needed == slot_size::big);
        drop_oldest(waiting);
        freed += is_needed;
    }
    if (!waiting.runs.empty()) return;
    std::erase(turns_, heaviest->first);
    queues_.erase(heaviest);
}

void address_turns::drop_oldest(queue& waiting) {
    const run oldest = waiting.runs.front();
    const std::size_t left = oldest.length - waiting.handed_on;
    // Counts datagrams not yet handed on, rounded up: of 3000 bytes at 1200 each with 1200 handed
    // on, 1800 are left, which makes 2.
    dropped_ += (left + oldest.datagram_size - 1) / oldest.datagram_size;
    waiting.runs.pop_front();
    waiting.handed_on = 0;
    --(oldest.big ? waiting.big : waiting.small);
    --(oldest.big ? queued_big_ : queued_small_);
    release(oldest);
}

void address_turns::shrink_when_idle() {
    // Mostly there is nothing beyond the first round's slots, and so no clock to read.
    if ((big_chunks_.size() == 1 && small_chunks_.empty()) || !queues_.empty() ||
        std::chrono::steady_clock::now() - last_needed_ < extra_slots_kept)
        return;
    big_chunks_.resize(1);
    free_big_.clear();
    // With nothing queued, every slot of the first chunk is free, so the list can be rebuilt from
    // it. The old list also pointed into the chunks just freed.
    for (std::size_t i = 0; i < round_slots; ++i) free_big_.push_back(&big_chunks_.front()[i]);
    small_chunks_.clear();
    free_small_.clear();
    memory::give_back_freed_memory();
}

}  // namespace wov_quic::details
