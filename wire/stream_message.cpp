/*
 * Builds messages and manages the memory behind their payloads. The public factories all go
 * through construct, then attach a pooled block, a heap block or outside segments. Later growth
 * ends in move_payload_to_heap, which changes the payload's address, so spans taken earlier must
 * not be used after it. The resizing methods also keep the sizes in the header in step with the
 * payload and the info block.
 */
#include "wire/stream_message.h"

#include <stdexcept>

#include "core/api_guard.h"
#include "core/singleton.h"

namespace wire {
namespace {

/// Encoders store whole words, also at the end of their output.
constexpr std::size_t pooled_slack = 11;

message_header header_with_defaults(message_type type, std::uint16_t version, std::uint32_t info_size) {
    // The version is settled first because the default info size depends on it.
    if (version == 0) version = current_version(type);
    return {type, version, info_size != 0 ? info_size : base_info_size(type, version)};
}

/// No memory holds more than this on a 32-bit processor, and sums of two such sizes don't wrap.
std::uint32_t checked_size(std::uint64_t size) {
    if (size > INT32_MAX) throw std::length_error("payload too large");
    return static_cast<std::uint32_t>(size);
}

}  // namespace

message_ptr stream_message::construct(const message_header& header) {
    static lib::never_destroyed<memory::allocator> message_pool;
    return message_pool->make_shared<stream_message>(key{}, header);
}

message_ptr stream_message::construct_pooled(message_type type, std::uint16_t version, std::uint32_t info_size,
                                             std::size_t payload_capacity, memory::allocator& pool) {
    message_ptr message = construct(header_with_defaults(type, version, info_size));
    // The slack lies beyond the recorded capacity: a capacity of 100 takes 111 bytes, yet growing
    // the payload to 101 still moves it.
    message->pooled_block_ = pool.take(checked_size(payload_capacity) + pooled_slack);
    message->payload_ = {message->pooled_block_.get(), 0};
    message->payload_capacity_ = payload_capacity;
    return message;
}

message_ptr stream_message::construct_inline(message_type type, std::uint16_t version, std::uint32_t info_size,
                                             std::size_t payload_capacity) {
    message_ptr message = construct(header_with_defaults(type, version, info_size));
    message->move_payload_to_heap(payload_capacity);
    return message;
}

message_ptr stream_message::construct_segments(message_type type, std::uint16_t version, std::uint32_t info_size,
                                               byte_ranges segments, std::shared_ptr<const void> owner) {
    std::erase_if(segments, [](byte_range segment) { return segment.empty(); });
    message_ptr message = construct(header_with_defaults(type, version, info_size));
    // Summed before the ranges are moved away. Segments of 100, 0 and 50 bytes leave two ranges
    // and a payload size of 150, while payload_ stays empty.
    message->header_.set_payload_size(checked_size(total_size(segments)));
    message->segments_ = std::move(segments);
    message->segment_owner_ = std::move(owner);
    return message;
}

message_ptr stream_message::construct_from_header(const message_header& received, std::uint32_t reserve) noexcept {
    // Checked before construct, which allocates an info block of the size that the header
    // announces.
    if (!received.is_within_limits()) return nullptr;
    return lib::guarded([&] {
        message_ptr message = construct(received);
        message->move_payload_to_heap(checked_size(std::uint64_t{received.payload_size()} + reserve));
        // With a payload of 100 and a reserve of 32, the capacity is 132 and bytes 100 to 131 are
        // zeroed. Setting the size to 100 then moves nothing.
        std::fill_n(message->payload_.data() + received.payload_size(), reserve, 0);
        message->set_payload_size(received.payload_size());
        return message;
    });
}

void stream_message::downgrade(std::uint16_t older_version) {
    // Leading bytes are kept as they are, not converted to the older layout.
    info_.resize(base_info_size(type(), older_version));
    header_.set_version(older_version);
    header_.set_info_size(static_cast<std::uint32_t>(info_.size()));
}

void stream_message::gather_payload(byte_ranges& ranges) const {
    if (!payload_.empty()) ranges.push_back(payload_);
    ranges.insert(ranges.end(), segments_.begin(), segments_.end());
}

std::span<std::uint8_t> stream_message::set_payload_size(std::size_t size) {
    if (size > payload_capacity_) move_payload_to_heap(size);
    // The cast loses nothing, since every recorded capacity has passed checked_size.
    header_.set_payload_size(static_cast<std::uint32_t>(size));
    return payload_ = {payload_.data(), size};
}

std::span<std::uint8_t> stream_message::grow_payload(std::size_t count) {
    // Checking the count first keeps the sum from wrapping. With 100 bytes held and a count of 20,
    // the result is bytes 100 to 119.
    return set_payload_size(payload_.size() + checked_size(count)).last(count);
}

void stream_message::append_payload(byte_range bytes) { std::ranges::copy(bytes, grow_payload(bytes.size()).begin()); }

std::span<std::uint8_t> stream_message::set_info_size(std::uint32_t size) {
    info_.resize(size);
    header_.set_info_size(size);
    return info_;
}

void stream_message::reserve_payload(std::size_t capacity) {
    if (capacity > payload_capacity_) move_payload_to_heap(capacity);
}

void stream_message::clear_behind_payload(std::size_t count) {
    // Reserving may move the payload, so its address is read afterwards. A later move copies only
    // the payload, so the zeros have to be written again after it.
    reserve_payload(payload_.size() + count);
    std::fill_n(payload_.data() + payload_.size(), count, 0);
}

void stream_message::move_payload_to_heap(std::size_t capacity) {
    // The capacity must be at least the payload's size, because the copy below has no bound of its
    // own. An oversized capacity throws here, before any member changes.
    if (checked_size(capacity) >= memory::allocator::mapped_block_bytes) {
        // A long payload, such as a text of many MiB, is mapped on its own, so that its memory leaves the process with
        // it: the C allocator would keep it in the arena of the thread that read it.
        static memory::allocator* const long_payloads = new memory::allocator(0);  // outlives every message
        memory::block block = long_payloads->take(capacity);
        std::ranges::copy(payload_, block.get());
        payload_ = {block.get(), payload_.size()};
        payload_capacity_ = capacity;
        pooled_block_ = std::move(block);
        heap_block_.reset();
        return;
    }
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(checked_size(capacity));
    // The old block is released only after this copy, as payload_ may still point into it.
    std::ranges::copy(payload_, block.get());
    payload_ = {block.get(), payload_.size()};
    payload_capacity_ = capacity;
    heap_block_ = std::move(block);
    pooled_block_.reset();
}

}  // namespace wire
