// Input: steps, each a byte and what it needs. The byte picks one of four connections, two from each of two senders,
// and whether bytes arrive on it (a piece), it ends, or time passes long enough to give up a gap.
#include <array>
#include <deque>

#include "fuzz/messages.h"
#include "wire/message_delivery.h"
#include "wire/tcp/packet_sequencer.h"

namespace {

using namespace QEL_tcp;

/// What the receiver keeps of a connection: the bytes that have come and wait to be read.
struct connection {
    explicit connection(memory::budget_share& share) : reader(share) {}

    packet_reader reader;
    packet_sequencer::connection_id id = 0;
    std::deque<std::uint8_t> waiting;
    // is_read marks a read that the sequencer has asked for and pump has not made yet. has_ended
    // means that no more bytes should come, though some may still wait. Once is_closed is set,
    // pump skips the connection for good.
    bool is_read = false, has_ended = false, is_closed = false;
};

class receiver {
public:
    receiver() {
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            connection& each = connections_[i];
            each.id = sequencer_.open(each.reader, i < 2 ? 7960 : 7961);
            settle();
        }
    }

    // The two high bits choose the action, 0x80 before 0x40, and the remainder by four picks the
    // connection: 0x42 ends the third one, 0x02 brings it a piece.
    void step(fuzz::input& input) {
        const auto action = input.number<std::uint8_t>();
        connection& on = connections_[action % connections_.size()];
        if (action & 0x80) {
            now_ += packet_sequencer::gap_limit;
            sequencer_.heal(now_);
            settle();
        } else if (action & 0x40) {
            on.has_ended = true;
        } else {
            const fuzz::bytes piece = input.piece();
            on.waiting.insert(on.waiting.end(), piece.begin(), piece.end());
        }
        pump();
    }

private:
    void pump() {
        // Passes repeat until one moves nothing, since bytes from one connection can make the
        // sequencer ask for a read on another that this pass has already gone by. An ended
        // connection with 5 bytes waiting and room for 3 at a time gives 3, then 2, then a count
        // of 0 that closes it, as long as the sequencer keeps asking.
        for (bool moved = true; moved;) {
            moved = false;
            for (connection& each : connections_) {
                if (!each.is_read || each.is_closed || (each.waiting.empty() && !each.has_ended)) continue;
                const std::span<std::uint8_t> space = each.reader.free_space();
                const std::size_t count = std::min(space.size(), each.waiting.size());
                std::copy_n(each.waiting.begin(), count, space.begin());
                each.waiting.erase(each.waiting.begin(), each.waiting.begin() + static_cast<std::ptrdiff_t>(count));
                each.reader.filled(count);
                // Cleared before the sequencer hears of the bytes, because settle may set it again
                // for the next read; clearing it afterwards would lose that request.
                each.is_read = false;
                each.is_closed = count == 0;
                sequencer_.arrived(each.id, count != 0, now_);
                settle();
                moved = true;
            }
        }
    }

    // Copies the sequencer's requests into the flags and only ever sets them. It runs after each
    // call that may change those requests, before pump looks at the flags again.
    void settle() {
        for (connection& each : connections_) {
            if (std::ranges::count(sequencer_.to_close(), each.id)) each.is_closed = true;
            if (std::ranges::count(sequencer_.to_read(), each.id)) each.is_read = true;
        }
    }

    wire::message_assembler assembler_ = fuzz::reading_assembler(wire::transport_kind::multi_tcp);
    wire::message_delivery delivery_{assembler_};
    memory::budget_share buffers_{8 << 20}, messages_{memory::peer_share_bytes};
    packet_sequencer sequencer_{messages_, [this](std::optional<joined_message> ended) {
                                    if (ended) delivery_.deliver(ended->ranges());
                                }};
    std::array<connection, 4> connections_{connection(buffers_), connection(buffers_), connection(buffers_),
                                           connection(buffers_)};
    // Moves only when a step lets time pass, not with a real clock, so gaps are given up at the
    // same step whenever an input is replayed.
    packet_sequencer::clock::time_point now_{};
};

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    receiver under_test;
    for (fuzz::input input({data, size}); !input.empty();) under_test.step(input);
    return 0;
}
