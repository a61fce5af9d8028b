/*
 * Keeps two positions in a stream's sends: the blocks still to be packed and the requests still to
 * be acknowledged. push feeds both, mark_sent advances the first and acknowledge the second.
 * Blocks are views, so a request is held past its last sent byte, until acknowledge or clear drops
 * it.
 */
#include "wire/quic/protocol/send_queue.h"

#include <algorithm>
#include <iterator>

#include "core/api_guard.h"

namespace wov_quic::details {

send_request::send_request(std::span<const byte_view> blocks, std::function<void(bool)> completion)
    : completion_(std::move(completion)) {
    blocks_.reserve(blocks.size());
    // An empty block at the end would stay unsent for good, as mark_sent stops once its count is
    // used up.
    std::ranges::remove_copy_if(blocks, std::back_inserter(blocks_), &byte_view::empty);
}

send_request::~send_request() {
    lib::guarded([this] { completion_(succeeded_); });
}

std::shared_ptr<send_request> send_request::copy() const {
    const auto joined = std::make_shared<bytes>();
    for (const byte_view block : blocks_) joined->insert(joined->end(), block.begin(), block.end());
    const byte_view whole = *joined;
    // The completion does nothing but own the joined bytes, which live as long as it does.
    return std::make_shared<send_request>(std::span(&whole, 1), [joined](bool) {});
}

void send_queue::push(std::shared_ptr<send_request> request) {
    const std::span<const byte_view> blocks = request->blocks();
    for (const byte_view data : blocks) queued_ += data.size();
    // Ends are stream offsets: sends of 100 and 50 bytes end at 100 and 150, so acknowledging 120
    // completes only the first.
    requests_.push_back({std::move(request), queued_});
    for (const byte_view& data : blocks) unsent_.push_back({data, &data == &blocks.back()});
    acknowledge(acknowledged_);  // It may have no bytes to wait for.
}

std::size_t send_queue::peek(std::span<byte_view> out) const {
    std::size_t count = 0;
    for (const block& next : unsent_) {
        out[count++] = next.data;
        if (next.ends_request || count == out.size()) break;
    }
    return count;
}

bool send_queue::mark_sent(std::size_t count) {
    while (count > 0) {
        block& front = unsent_.front();
        // Blocks of 100 and 50 bytes with a count of 120 leave 30 bytes of the second.
        if (count < front.data.size()) {
            front.data = front.data.subspan(count);
            break;
        }
        count -= front.data.size();
        const bool ends_request = front.ends_request;
        unsent_.pop_front();
        if (ends_request) return true;
    }
    return false;
}

void send_queue::acknowledge(std::uint64_t offset) {
    acknowledged_ = std::max(acknowledged_, offset);
    while (!requests_.empty() && requests_.front().end <= acknowledged_) {
        requests_.front().request->succeed();
        requests_.pop_front();
    }
}

void send_queue::clear() {
    unsent_.clear();
    while (!requests_.empty()) requests_.pop_front();
}

}  // namespace wov_quic::details
